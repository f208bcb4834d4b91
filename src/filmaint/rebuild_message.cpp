// The message file rebuild: a new message text file is written under its
// work-file name with the bodies of every surviving header back to back, in
// the order of (conference, message number). Deleted headers go with their
// bodies, kept headers get the status letter of their expiry value, every
// header that stays points at its new body, the conferences are recounted,
// and cross-references whose message is gone are removed. All of it is one
// transaction of the database, whose commit, with the database's next
// generation number, is the commit point; a plan written before it puts the
// new text file in place and the previous one under the .FIB name.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/body_copy.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;

// How many headers, spread over the table, the job looks at first to judge
// what share of them go or change STATUS.
constexpr int kSampledHeaders = 2048;
// An index that the changes of more than one header in this many would
// touch is set aside for the passes and made again after them: moving its
// entries one by one through the page cache then costs more than sorting
// them. Measured at 1,000,000 headers: with a tenth of the headers going and
// 3 % of the status letters changing, setting aside gained nothing (at
// 100,000 it lost); with half going or every letter changing it halved the
// time.
constexpr std::int64_t kTouchedShareWorthRemaking = 4;
// The same for an index whose order is not the walk's, so that the entries
// the changes touch lie all over it: with a tenth of the headers going and
// 3 % of the status letters changing, remaking "StatIndex" instead of
// moving its entries took a tenth off the job at 1,000,000 headers.
constexpr std::int64_t kScatteredShareWorthRemaking = 32;
// How many of the bodies cut to the text that exists the job names.
constexpr std::size_t kCutKeysNamed = 3;
// Bytes of the new text file gathered for one write to the disk.
constexpr std::size_t kGatheredBytes = 256 * 1024;
// Stored positions that the header table may leave unused, beyond one for
// each header, for its new places to be kept by position.
constexpr std::int64_t kSparePositions = 4096;

// An array of zeros whose memory the system hands out as its pages are
// first written, so that what the job never writes costs nothing.
template <typename T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t size)
      : items_(static_cast<T*>(std::calloc(size, sizeof(T)))), size_(size) {
    if (items_ == nullptr && size > 0) throw std::bad_alloc();
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return items_.get()[i]; }

 private:
  struct Free {
    void operator()(T* items) const { std::free(items); }
  };
  std::unique_ptr<T, Free> items_;
  std::size_t size_ = 0;
};

// A number as the progress lines show it: a blank or a minus sign, the
// digits, one trailing blank.
std::string ProgressNumber(std::int32_t value) {
  const std::int64_t wide = value;
  return (wide < 0 ? "-" : " ") + std::to_string(wide < 0 ? -wide : wide) + " ";
}

std::string Size(std::int64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%s bytes", Thousands(bytes).c_str());
  }
  return text;
}

// What the job does with a header. Headers of record type 2 and keys below
// (0, 0) are passed over: not counted, not removed, not changed but for
// where their body now is.
enum class Fate { kPassedOver, kRemoved, kKept };

Fate FateOf(const store::Record& header) {
  using namespace files::hdr;
  const std::int32_t conference = header.Int(CNUM);
  const std::int32_t message = header.Int(MNUM);
  const bool below_first = conference < 0 || (conference == 0 && message < 0);
  if (header.Int(RECTYPE) == 2 || below_first) return Fate::kPassedOver;
  const char status = header.Text(STATUS)[0];
  if (status == 'D' || status == 'C' || header.Int(EXPDATE) == -1) return Fate::kRemoved;
  return Fate::kKept;
}

// The status letter a kept header gets from its expiry value; none when it
// keeps its own.
std::string_view KeptStatus(std::int32_t expiry) {
  if (expiry == 0 || expiry > 366) return "O";
  if (expiry == 1) return "N";
  return {};
}

// The counts of one conference, made from its kept headers and the
// cross-references that name it.
struct Counts {
  std::int64_t new_count = 0;
  std::int64_t archived = 0;
  std::int64_t total = 0;
};

class MessageFileRebuild : ReaderFilesJob {
 public:
  explicit MessageFileRebuild(files::JobContext& job) : ReaderFilesJob(job) {}

  void Run() {
    files::RunReaderJob(
        job_, files_,
        {.notice = "   Re-Building Message File ....",
         .option = files::kRebuildMessageOption,
         .completed = "Rebuild Messagefile: the rebuild that was stopped is complete"},
        // Damage met anywhere in the walk stops the job before its commit:
        // the repair reads what the old file still holds.
        [&](files::ReaderJob& run) { SuggestingRepair([&] { Rebuild(run); }); });
  }

 private:
  void Rebuild(files::ReaderJob& run) {
    CheckFiles();

    // The whole rebuild is one transaction that holds the database's
    // exclusive lock: no other program reads headers that point into a text
    // file that is not there yet.
    store::OpenTables tables(store_);
    tables.Open(kHeaderHandle, files_.database, files::kHeaderTable, files::HeaderLayout(),
                store::Access::kExisting);
    store_.HoldExclusive(kHeaderHandle);
    store_.SetIndex(kHeaderHandle, "MessIndex");
    tables.Open(kConferenceHandle, files_.database, files::kConferenceTable,
                files::ConferenceLayout(), store::Access::kExisting);
    store_.SetIndex(kConferenceHandle, "ConfIndex");
    store_.Retrieve(kConferenceHandle, conference_);  // an empty "ConfHdr" stops here
    tables.Open(kCrossRefHandle, files_.database, files::kCrossRefTable, files::CrossRefLayout(),
                store::Access::kExisting);
    store_.SetIndex(kCrossRefHandle, "MessIndex");
    const std::int32_t generation = store_.Generation(kHeaderHandle);
    ReadConferenceNumbers();

    source_ = job_.dos.OpenByteFileForReading(files_.text);
    source_length_ = source_->Length();
    files::RequireRoom(job_,
                       {{files_.new_text, source_length_ + files::kRoomSlack},
                        {files_.database, files::JournalRoom(job_.dos.FileSize(files_.database))}});
    destination_ = job_.dos.CreateByteFile(files_.new_text);
    // The bodies still move in pieces; the disk sees them in large writes,
    // made by a thread of their own while the walk goes on, each passing the
    // gate here in its place among the job's other changes.
    destination_->WriteInBackground(kGatheredBytes);
    copy_ = std::make_unique<BodyCopy>(*source_, *destination_);
    write_position_ = 0;

    PlanIndexesToRemake();
    SetWalkingCache();
    PlanPlaces();
    files::JobProgress progress(job_, ProgressPhases(), kShareAndTimeLeft);
    progress_ = &progress;
    HeaderPass();
    copy_->Finish();
    DrawProgressLines();  // the last header, whenever it was seen
    progress.Begin("Places");
    WritePlaces();
    progress.Begin(files::kCrossRefTable);
    CrossReferencePass();
    WriteCounts();
    progress.Begin("Indexes");
    RemakeIndexes();
    store_.SetGeneration(kHeaderHandle, generation + 1);

    progress.Begin("Commit");
    destination_->Sync();
    copy_.reset();
    destination_.reset();
    source_.reset();

    files::Plan plan;
    plan.job = files::kRebuildMessageOption;
    plan.generation = generation + 1;
    plan.steps.push_back({.from = files_.new_text,
                          .to = files_.text,
                          .keep_as = files_.old_text,
                          .database = false});
    plan.steps.push_back(
        {.from = files_.old_text, .to = files_.previous_text, .keep_as = "", .database = false});
    plan.deletions.push_back({files_.deletions});
    run.WritePlan(plan);
    // The commit point: the headers and the generation the plan waits for,
    // followed at once by the rename of the new text file.
    run.CommitAndFinish([&] { tables.Close(); });
    progress.Finish();
    progress_ = nullptr;

    std::string summary = "Rebuild Messagefile: " + Thousands(kept_) + " messages kept, " +
                          Thousands(removed_) + " removed, text " + Size(source_length_) + " to " +
                          Size(write_position_);
    if (cut_bodies_ > 0) summary += "; " + CutBodies();
    files::Summarize(job_, summary);
    if (cut_bodies_ > 0) {
      ShowJobNote(job_,
                  "Rebuild Messagefile: " + CutBodies() +
                      ", as they lay wholly or partly outside " + files_.text,
                  {"Rebuild Messagefile: " + std::to_string(cut_bodies_) +
                       " message bodies lay outside the text file",
                   "and were cut to the bytes there: " + std::to_string(missing_bytes_) +
                       " bytes missing"});
    }
  }

  // What the job needs besides the tables, checked before anything changes.
  void CheckFiles() {
    files::RequireMessageDatabase(job_, files_.database, files::RecordLayouts::kCurrent);
    dos::Dos& dos = job_.dos;
    if (!dos.FileExists(files_.text)) {
      std::string message = dos::MessageOf(dos::ErrorKind::kTextFileNotFound);
      if (dos.FileExists(files_.previous_text)) {
        message += " (the previous one, " + files_.previous_text +
                   ", is still there: give it the name of the text file to use it)";
      }
      throw dos::DosError(dos::ErrorKind::kTextFileNotFound, message, files_.text);
    }
    for (const std::string* path : {&files_.text, &files_.database}) {
      if (!dos.IsWritable(*path)) throw dos::DosError(dos::ErrorKind::kPermissionDenied, *path);
    }
  }

  void ReadConferenceNumbers() {
    store_.MoveFirst(kConferenceHandle);
    while (!store_.AtEnd(kConferenceHandle)) {
      store_.Retrieve(kConferenceHandle, conference_);
      conferences_.insert(conference_.Int(files::conf::CONFNO));
      store_.MoveNext(kConferenceHandle);
    }
  }

  // A removed header takes its entries out of every index of "MainHdr"; a
  // kept header whose STATUS changes moves its entry in each index over
  // STATUS (or on an expression or with a WHERE clause, which may read it).
  // A spread of the headers tells what share of them does either for each
  // index. Past a share worth remaking, an index is dropped before the
  // first change and made again from its stored SQL after the passes, in
  // the same transaction, so a stop undoes both. An index that leads with
  // the conference, as the walk does, has the entries it loses within the
  // stretch of the conference being walked, which the page cache holds;
  // any other index has them all over the file, each a page read and
  // written, so it is worth remaking at a much smaller share. The file
  // lists its indexes in the order they were made, so every index made
  // after the first of them is made again too, each in its place. The
  // "MessIndex" the job walks stays through the passes: its entries go in
  // the order it is walked.
  void PlanIndexesToRemake() {
    std::int64_t& sampled = sampled_;
    std::int64_t& removed = sampled_removed_;
    std::int64_t changed = 0;
    store_.SampleRecords(kHeaderHandle, kSampledHeaders, header_, [&] {
      ++sampled;
      const Fate fate = FateOf(header_);
      if (fate == Fate::kRemoved) ++removed;
      if (fate != Fate::kKept) return;
      const std::string_view status = KeptStatus(header_.Int(files::hdr::EXPDATE));
      if (!status.empty() && status != header_.Text(files::hdr::STATUS)) ++changed;
    });
    const auto& layout = files::HeaderLayout();
    const auto& status_field = layout.field(files::hdr::STATUS).name;
    const auto& walked_field = layout.field(files::hdr::CNUM).name;
    const auto may_read_status = [&](const store::FileIndex& entry) {
      const std::vector<std::string>& columns = entry.index.columns;
      return columns.empty() || entry.partial ||
             std::any_of(columns.begin(), columns.end(), [&](const std::string& column) {
               return CompareNoCase(column, status_field) == 0;
             });
    };
    const auto touched = [&](const store::FileIndex& entry) {
      if (CompareNoCase(entry.table, files::kHeaderTable) != 0 ||
          CompareNoCase(entry.index.name, "MessIndex") == 0) {
        return false;
      }
      const std::vector<std::string>& columns = entry.index.columns;
      const bool follows_walk =
          !columns.empty() && CompareNoCase(columns.front(), walked_field) == 0;
      const std::int64_t touches = removed + (may_read_status(entry) ? changed : 0);
      return touches * (follows_walk ? kTouchedShareWorthRemaking : kScatteredShareWorthRemaking) >
             sampled;
    };
    std::vector<store::FileIndex> indexes = store_.FileIndexes(files_.database);
    // The new status letters can wait for the pass in stored order when no
    // index that may read STATUS stands through the walk: they then move no
    // index entry at all.
    status_in_stored_order_ = std::none_of(indexes.begin(), indexes.end(), [&](const auto& entry) {
      return CompareNoCase(entry.table, files::kHeaderTable) == 0 && may_read_status(entry) &&
             !touched(entry);
    });
    const auto first = std::find_if(indexes.begin(), indexes.end(), touched);
    for (auto it = first; it != indexes.end(); ++it) {
      const bool set_aside = touched(*it);
      if (set_aside) store_.DropIndex(kHeaderHandle, it->sql_name);
      remade_.push_back({std::move(*it), set_aside});
    }
  }

  // The header pass deletes headers in key order: each index of "MainHdr"
  // that stands through it loses entries in the stretch of the conference
  // being walked, which the page cache holds for each of them, up to
  // store::kWalkingPageCache_KiB for all of the header indexes.
  void SetWalkingCache() {
    std::int64_t standing = 0;
    for (const store::FileIndex& entry : store_.FileIndexes(files_.database)) {
      if (CompareNoCase(entry.table, files::kHeaderTable) == 0) ++standing;
    }
    constexpr int kBase_KiB = 1024;
    constexpr int kEachIndex_KiB = (store::kWalkingPageCache_KiB - kBase_KiB) / 8;
    store_.SetPageCache(kHeaderHandle,
                        static_cast<int>(std::min<std::int64_t>(
                            store::kWalkingPageCache_KiB, kBase_KiB + kEachIndex_KiB * standing)));
  }

  // The indexes set aside, and those after them that stood through the
  // passes, made again in the file's order from their stored SQL.
  void RemakeIndexes() {
    std::vector<std::string> stored_sql;
    for (const IndexToRemake& entry : remade_) {
      if (!entry.set_aside) store_.DropIndex(kHeaderHandle, entry.index.sql_name);
      stored_sql.push_back(entry.index.sql);
    }
    if (stored_sql.empty()) return;
    // The phase's units are the headers; each index built is a share of
    // them, by what SQLite's build of it costs: about eight steps on each
    // record and one more for each column of its key.
    std::vector<double> done_after;
    double cost = 0;
    for (const IndexToRemake& entry : remade_) {
      cost += 8.0 + static_cast<double>(std::max<std::size_t>(entry.index.index.columns.size(), 1));
      done_after.push_back(cost);
    }
    const auto headers = static_cast<double>(progress_->current_units());
    store_.MakeIndexesAgain(kHeaderHandle, stored_sql, [&](std::size_t built) {
      progress_->Advance(static_cast<std::int64_t>(headers * done_after[built - 1] / cost));
    });
  }

  // Every header in "MessIndex" order over the whole table, so that the new
  // text file holds the bodies of all that stay, keys below (0, 0) first.
  // The order comes from one scan of "MainHdr" through SQLite's sorter; the
  // headers that go are deleted in that order, where each index that leads
  // with the conference has their entries in the stretch being walked.
  void HeaderPass() {
    using namespace files::hdr;
    static constexpr int kWalked[] = {RECTYPE, STATUS, EXPDATE, CNUM, MNUM, MPTR, MLEN};
    store_.ForEachSorted(kHeaderHandle, kWalked, header_, [&](std::int64_t position, bool fits) {
      position_ = position;
      whole_record_ = !fits;
      const std::int32_t conference = header_.Int(CNUM);
      Recount(conference);
      const Fate fate = FateOf(header_);
      if (fate == Fate::kPassedOver) {
        MoveBody();
        return;
      }
      if (fate == Fate::kRemoved) {
        store_.DeleteAt(kHeaderHandle, position);
        ++removed_;
        ShowProgress("Deleted");
        return;
      }

      Counts& counts = counts_[conference];
      const std::int32_t expiry = header_.Int(EXPDATE);
      if (expiry == 0) ++counts.archived;
      if (expiry == 1) ++counts.new_count;
      const std::string_view status = KeptStatus(expiry);
      if (!status.empty() && status != header_.Text(STATUS)) {
        header_.SetText(STATUS, status);
        status_changed_ = true;
      }
      ++counts.total;
      ++kept_;
      MoveBody();
      ShowProgress("Message");
    });
  }

  // Each cross-reference that still names a header counts in the conference
  // that it lists the message in; one whose header is gone is removed. A
  // cross-reference into a conference that does not exist is kept and
  // counted nowhere.
  void CrossReferencePass() {
    using namespace files::xref;
    // Cross-references come in the order of their message, so the answer for
    // one message serves every further conference that lists it.
    bool looked_up = false;
    std::int32_t looked_up_conference = 0, looked_up_message = 0;
    bool header_exists = false;
    std::int64_t visited = 0;
    store_.MoveFirst(kCrossRefHandle);
    while (!store_.AtEnd(kCrossRefHandle)) {
      progress_->Advance(visited++);
      store_.Retrieve(kCrossRefHandle, cross_reference_);
      const std::int32_t listed_in = cross_reference_.Int(CONFNO);
      Recount(listed_in);
      if (conferences_.count(listed_in) != 0) {
        const std::int32_t conference = cross_reference_.Int(CNUM);
        const std::int32_t message = cross_reference_.Int(MNUM);
        if (!looked_up || conference != looked_up_conference || message != looked_up_message) {
          header_exists = store_.HoldsKey(kHeaderHandle, {conference, message});
          looked_up = true;
          looked_up_conference = conference;
          looked_up_message = message;
        }
        if (!header_exists) {
          store_.Delete(kCrossRefHandle);  // the next one becomes current
          continue;
        }
        ++counts_[listed_in].total;
      }
      store_.MoveNext(kCrossRefHandle);
    }
  }

  // Every conference that had a header or a cross-reference when the job
  // started gets its new counts, so one whose every message went counts 0;
  // one with neither keeps what it had. Counts go to the first conference
  // record of a number in "ConfIndex" order.
  void WriteCounts() {
    using namespace files::conf;
    const auto clamp = [](std::int64_t count) {
      return static_cast<std::int32_t>(
          std::min<std::int64_t>(count, std::numeric_limits<std::int16_t>::max()));
    };
    for (std::int32_t number : conferences_) {
      if (!recounted_[Slot(number)]) continue;
      store_.SeekEqual(kConferenceHandle, {number});
      store_.Retrieve(kConferenceHandle, conference_);
      const Counts& counts = counts_[number];
      conference_.SetInt(NEW, clamp(counts.new_count));
      conference_.SetInt(ARCHIVED, clamp(counts.archived));
      conference_.SetInt(TOTALMSGS, clamp(counts.total));
      conference_.SetInt(DELETED, 0);
      store_.Update(kConferenceHandle, conference_);
    }
  }

  static std::size_t Slot(std::int32_t number) { return static_cast<std::uint16_t>(number); }
  void Recount(std::int32_t number) { recounted_[Slot(number)] = true; }

  // Copies the current header's body to the end of the new text file and
  // writes the header back, pointing at it.
  void MoveBody() {
    using namespace files::hdr;
    const std::int64_t body_offset = static_cast<std::int64_t>(header_.Int(MPTR)) - 1;
    const std::int64_t body_length = ReadableLength(header_.Int(MPTR), header_.Int(MLEN));
    // MPTR and MLEN are 32-bit: a text file past that cannot be addressed.
    if (write_position_ + body_length >= std::numeric_limits<std::int32_t>::max()) {
      throw dos::DosError(dos::ErrorKind::kTextFileTooLarge, files_.text);
    }
    const std::int32_t declared_length = header_.Int(MLEN);
    if (body_length != declared_length) {
      ++cut_bodies_;
      missing_bytes_ += std::max<std::int64_t>(declared_length, 0) - body_length;
      if (cut_keys_.size() < kCutKeysNamed) {
        cut_keys_.push_back("CNUM " + std::to_string(header_.Int(CNUM)) + ", MNUM " +
                            std::to_string(header_.Int(MNUM)));
      }
    }
    const auto place = static_cast<std::int32_t>(write_position_ + 1);
    header_.SetInt(MPTR, place);
    header_.SetInt(MLEN, static_cast<std::int32_t>(body_length));
    WriteBack(body_length != declared_length);
    CopyBody(body_offset, body_length);
  }

  // The header just walked, with its new place, length and status letter:
  // kept for the pass in stored order where it can wait, else written now.
  void WriteBack(bool cut) {
    using namespace files::hdr;
    const bool status_changed = std::exchange(status_changed_, false);
    if (whole_record_) {
      // A record of values the store reads otherwise is written back whole,
      // as the store reads it.
      static constexpr int kEvery[] = {RECTYPE, STATUS, STATUS2, DATETIME, EXPDATE, MTO,
                                       MFROM,   MSUBJ,  CNUM,    MNUM,     MPTR,    MLEN};
      store_.UpdateAt(kHeaderHandle, position_, kEvery, header_);
      return;
    }
    static constexpr int kChanged[] = {STATUS, MPTR, MLEN};
    if (places_.empty()) {
      store_.UpdateAt(kHeaderHandle, position_, kChanged, header_);
      return;
    }
    const auto slot = static_cast<std::size_t>(position_ - first_position_);
    places_[slot] = header_.Int(MPTR);
    if (cut) cut_lengths_[slot] = header_.Int(MLEN);
    if (!status_changed) return;
    if (status_in_stored_order_) {
      SetWaitingStatus(slot, header_.Text(STATUS)[0]);
      statuses_waiting_ = true;
    } else {
      // The indexes over STATUS stand: their entries move in the walk's
      // order, the conference's stretch of each index in the cache.
      static constexpr int kStatus[] = {STATUS};
      store_.UpdateAt(kHeaderHandle, position_, kStatus, header_);
    }
  }

  // Where the new places and lengths of the headers wait for the pass in
  // stored order: one slot a stored position, when the positions are dense
  // enough for that to cost a few bytes a header. Otherwise every header is
  // written back in the walk, as it is met.
  void PlanPlaces() {
    const auto range = store_.PositionRange(kHeaderHandle);
    if (!range) return;
    const std::int64_t span = range->second - range->first + 1;
    const std::int64_t headers = store_.CountRecords(files_.database, files::kHeaderTable);
    if (span <= 0 || span > 2 * headers + kSparePositions) return;
    first_position_ = range->first;
    places_ = ZeroedArray<std::int32_t>(static_cast<std::size_t>(span));
    if (status_in_stored_order_) {
      statuses_ = ZeroedArray<std::uint8_t>((static_cast<std::size_t>(span) + 3) / 4);
    }
  }

  // The new status letters wait two bits a header: none, "O" or "N", the
  // only letters a header's expiry value gives it.
  void SetWaitingStatus(std::size_t slot, char status) {
    const std::uint8_t code = status == 'O' ? 1 : 2;
    statuses_[slot / 4] = static_cast<std::uint8_t>(statuses_[slot / 4] | code << (slot % 4 * 2));
  }
  char WaitingStatus(std::size_t slot) {
    switch ((statuses_[slot / 4] >> (slot % 4 * 2)) & 3) {
      case 1:
        return 'O';
      case 2:
        return 'N';
      default:
        return '\0';
    }
  }

  // Every header that stays takes its new place (and, if its body was cut,
  // length and, if it waited, status letter) in one pass in stored order:
  // each page of "MainHdr" read and written once, where writing them back
  // in the walk's order reads and writes a page for nearly every header.
  void WritePlaces() {
    if (places_.empty()) return;
    using namespace files::hdr;
    // Only the fields that something changes: each costs a call a header.
    std::vector<int> fields = {MPTR};
    if (!cut_lengths_.empty()) fields.push_back(MLEN);
    if (statuses_waiting_) fields.push_back(STATUS);
    std::int64_t visited = 0;
    store_.RewriteInStoredOrder(kHeaderHandle, fields, header_, [&](std::int64_t position) {
      progress_->Advance(++visited);
      const auto slot = static_cast<std::size_t>(position - first_position_);
      if (slot >= places_.size() || places_[slot] == 0) return false;
      bool changed = header_.Int(MPTR) != places_[slot];
      header_.SetInt(MPTR, places_[slot]);
      if (const auto cut = cut_lengths_.find(slot); cut != cut_lengths_.end()) {
        changed = changed || header_.Int(MLEN) != cut->second;
        header_.SetInt(MLEN, cut->second);
      }
      if (const char status = statuses_waiting_ ? WaitingStatus(slot) : '\0'; status != '\0') {
        changed = changed || header_.Text(STATUS)[0] != status;
        header_.SetText(STATUS, std::string_view(&status, 1));
      }
      return changed;
    });
    places_ = {};
    statuses_ = {};
  }

  // "2 bodies cut to the text that exists, 1,024 bytes missing: CNUM 1,
  // MNUM 5; CNUM 2, MNUM 1"
  std::string CutBodies() const {
    std::string text = Thousands(cut_bodies_) + (cut_bodies_ == 1 ? " body" : " bodies") +
                       " cut to the text that exists, " + Thousands(missing_bytes_) +
                       " bytes missing: ";
    for (std::size_t i = 0; i < cut_keys_.size(); ++i) text += (i == 0 ? "" : "; ") + cut_keys_[i];
    if (cut_bodies_ > static_cast<std::int64_t>(cut_keys_.size())) text += " and more";
    return text;
  }

  // The part of a body that lies inside the previous text file: a body that
  // starts before position 1 or has a negative length has none, one that runs
  // past the end of the file is cut there.
  std::int64_t ReadableLength(std::int32_t position, std::int32_t length) const {
    if (position < 1 || length < 0) return 0;
    const std::int64_t offset = static_cast<std::int64_t>(position) - 1;
    if (offset >= source_length_) return 0;
    return std::min<std::int64_t>(length, source_length_ - offset);
  }

  void CopyBody(std::int64_t offset, std::int64_t length) {
    copy_->Copy(offset, length, write_position_);
    write_position_ += length;
  }

  // The share of the job and the time left go in columns 2 to 28 of row 25,
  // which the progress lines, from column 30 on, leave free: the lines stay
  // as they are, and the window above them is the notice's.
  static constexpr files::ProgressPlacement kShareAndTimeLeft{
      .row = 25, .column = 2, .width = 27, .show_phase = false};

  // What each phase costs against walking one header that stays, measured
  // at 1,000,000 headers: a header that goes (its entry in every index that
  // stands goes too), its new place in the pass in stored order, a
  // cross-reference, an index made again (for each header it holds), and
  // the commit with the text file's flush. The share of headers that go
  // comes from the sample the indexes were planned by, so the share of the
  // job follows the time whatever the shape of the files.
  static constexpr double kRemovedCost = 3.5;
  static constexpr double kPlaceCost = 0.14;
  static constexpr double kCrossReferenceCost = 0.25;
  static constexpr double kIndexCost = 0.1;
  static constexpr double kCommitCost = 0.1;

  std::vector<files::ProgressPhase> ProgressPhases() {
    const std::int64_t headers = store_.CountRecords(files_.database, files::kHeaderTable);
    const std::int64_t cross_references =
        store_.CountRecords(files_.database, files::kCrossRefTable);
    const double removed_share =
        sampled_ > 0 ? static_cast<double>(sampled_removed_) / static_cast<double>(sampled_) : 0.0;
    const double kept_share = 1.0 - removed_share;
    return {
        {std::string(files::kHeaderTable), headers, 1.0 + kRemovedCost * removed_share},
        {"Places", headers, kPlaceCost * kept_share},
        {std::string(files::kCrossRefTable), cross_references, kCrossReferenceCost},
        {"Indexes", headers, kIndexCost * kept_share * static_cast<double>(remade_.size()), false},
        {"Commit", headers, kCommitCost, false}};
  }

  // Rows 24 and 25 of the screen, written over whatever they showed, for the
  // current header; drawn when the job's progress line is, a few times a
  // second, since a picture for each of a million headers costs more than
  // the copying. Between drawings the header that would be shown is kept.
  void ShowProgress(const char* word) {
    using namespace files::hdr;
    shown_.word = word;
    shown_.expiry = header_.Int(EXPDATE);
    shown_.status = header_.Text(STATUS)[0];
    shown_.message = header_.Int(MNUM);
    shown_.conference = header_.Int(CNUM);
    // The clock is asked only every so many headers: a million of them come
    // by in a few seconds.
    constexpr std::int64_t kAdvanceEvery = 64;
    const std::int64_t walked = kept_ + removed_;
    if (walked % kAdvanceEvery == 0 && progress_->Advance(walked)) DrawProgressLines();
  }

  void DrawProgressLines() {
    if (shown_.word == nullptr) return;
    screen::VirtualScreen& screen = job_.ui.screen;
    std::string line = ProgressNumber(shown_.expiry);
    // Print zones are 14 columns wide, starting at columns 1, 15, 29, 43, …
    const int column = 30 + static_cast<int>(line.size());
    const int next_zone = ((column - 1) / 14 + 1) * 14 + 1;
    line.append(static_cast<std::size_t>(next_zone - column), ' ');
    line.push_back(shown_.status);
    screen.Locate(24, 30);
    screen.Print(line);

    line.assign(shown_.word);
    line += ProgressNumber(shown_.message);
    line += " in Conference";
    line += ProgressNumber(shown_.conference);
    line += "     ";
    screen.Locate(25, 30);
    screen.Print(line);
  }

  std::unique_ptr<dos::ByteFile> source_;
  std::unique_ptr<dos::ByteFile> destination_;
  std::int64_t source_length_ = 0;
  std::int64_t write_position_ = 0;
  std::unique_ptr<BodyCopy> copy_;

  struct IndexToRemake {
    store::FileIndex index;
    bool set_aside;  // dropped for the passes, not only after them
  };
  std::vector<IndexToRemake> remade_;
  // No index that may read STATUS stands through the passes.
  bool status_in_stored_order_ = false;
  // The sample the indexes were planned by: its headers, and those that go.
  std::int64_t sampled_ = 0;
  std::int64_t sampled_removed_ = 0;
  // The header being walked: its position, whether the walk read it whole
  // (it holds values the store reads otherwise) and whether its status
  // letter changed.
  std::int64_t position_ = 0;
  bool whole_record_ = false;
  bool status_changed_ = false;

  // The new place of each header by stored position from `first_position_`
  // (0: none), the lengths of the few bodies that were cut, and the new
  // status letters when they wait for the pass in stored order, two bits a
  // header (SetWaitingStatus).
  std::int64_t first_position_ = 0;
  ZeroedArray<std::int32_t> places_;
  std::unordered_map<std::size_t, std::int32_t> cut_lengths_;
  ZeroedArray<std::uint8_t> statuses_;
  bool statuses_waiting_ = false;

  std::set<std::int32_t> conferences_;  // the numbers that have a record
  // By conference number as 16 bits: had a header or a cross-reference.
  // Marked once per record, so a flag table rather than a search.
  std::vector<bool> recounted_ = std::vector<bool>(65536, false);
  std::map<std::int32_t, Counts> counts_;
  std::int64_t kept_ = 0;
  std::int64_t removed_ = 0;
  // Bodies that lay wholly or partly outside the previous text file.
  std::int64_t cut_bodies_ = 0;
  std::int64_t missing_bytes_ = 0;
  std::vector<std::string> cut_keys_;  // the first of them, in key order

  files::JobProgress* progress_ = nullptr;
  // What the progress lines show for the last header that asked for them.
  struct ShownHeader {
    const char* word = nullptr;  // "Message" or "Deleted"; none yet
    std::int32_t expiry = 0;
    char status = ' ';
    std::int32_t message = 0;
    std::int32_t conference = 0;
  } shown_;
};

}  // namespace

void RebuildMessageFile(files::JobContext& job) {
  MessageFileRebuild(job).Run();
}

}  // namespace qwk::filmaint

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
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;

// Bodies move through one buffer of this size, whatever their length.
constexpr std::size_t kPieceBytes = 5120;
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
constexpr std::size_t kGatheredBytes = 1024 * 1024;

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

class MessageFileRebuild {
 public:
  explicit MessageFileRebuild(files::JobContext& job)
      : job_(job),
        store_(job.store),
        files_(job.config),
        header_(job.buffers.header),
        conference_(job.buffers.conference),
        cross_reference_(job.buffers.cross_reference) {}

  void Run() {
    files::RunReaderJob(
        job_, files_,
        {.notice = "   Re-Building Message File ....",
         .option = "/REBUILDMSG",
         .completed = "Rebuild Messagefile: the rebuild that was stopped is complete"},
        [&](files::ReaderJob& run) { Rebuild(run); });
  }

 private:
  void Rebuild(files::ReaderJob& run) {
    CheckFiles();

    // The whole rebuild is one transaction that holds the database's
    // exclusive lock: no other program reads headers that point into a text
    // file that is not there yet.
    store_.Open(kHeaderHandle, files_.database, files::kHeaderTable, files::HeaderLayout(),
                store::Access::kExisting);
    store_.HoldExclusive(kHeaderHandle);
    // The header pass deletes and rewrites headers in key order, all over
    // "MainHdr" and its indexes.
    store_.SetPageCache(kHeaderHandle, store::kWalkingPageCache_KiB);
    store_.SetIndex(kHeaderHandle, "MessIndex");
    store_.Open(kConferenceHandle, files_.database, files::kConferenceTable,
                files::ConferenceLayout(), store::Access::kExisting);
    store_.SetIndex(kConferenceHandle, "ConfIndex");
    store_.Retrieve(kConferenceHandle, conference_);  // an empty "ConfHdr" stops here
    store_.Open(kCrossRefHandle, files_.database, files::kCrossRefTable, files::CrossRefLayout(),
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
    // The bodies still move in pieces; the disk sees them in large writes.
    destination_->GatherWrites(kGatheredBytes);
    write_position_ = 0;

    PlanIndexesToRemake();
    files::JobProgress progress(job_, ProgressPhases(), kShareAndTimeLeft);
    progress_ = &progress;
    HeaderPass();
    DrawProgressLines();  // the last header, whenever it was seen
    progress.Begin(files::kCrossRefTable);
    CrossReferencePass();
    WriteCounts();
    progress.Begin("Indexes");
    RemakeIndexes();
    store_.SetGeneration(kHeaderHandle, generation + 1);

    progress.Begin("Commit");
    destination_->Sync();
    destination_.reset();
    source_.reset();

    files::Plan plan;
    plan.job = "/REBUILDMSG";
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
    run.CommitAndFinish([&] { store_.Close({kConferenceHandle, kHeaderHandle, kCrossRefHandle}); });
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
    std::int64_t sampled = 0, removed = 0, changed = 0;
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
    const auto touched = [&](const store::FileIndex& entry) {
      if (CompareNoCase(entry.table, "MainHdr") != 0 ||
          CompareNoCase(entry.index.name, "MessIndex") == 0) {
        return false;
      }
      const std::vector<std::string>& columns = entry.index.columns;
      const bool may_read_status =
          columns.empty() || entry.partial ||
          std::any_of(columns.begin(), columns.end(), [&](const std::string& column) {
            return CompareNoCase(column, status_field) == 0;
          });
      const bool follows_walk =
          !columns.empty() && CompareNoCase(columns.front(), walked_field) == 0;
      const std::int64_t touches = removed + (may_read_status ? changed : 0);
      return touches * (follows_walk ? kTouchedShareWorthRemaking : kScatteredShareWorthRemaking) >
             sampled;
    };
    std::vector<store::FileIndex> indexes = store_.FileIndexes(files_.database);
    const auto first = std::find_if(indexes.begin(), indexes.end(), touched);
    for (auto it = first; it != indexes.end(); ++it) {
      const bool set_aside = touched(*it);
      if (set_aside) store_.DropIndex(kHeaderHandle, it->sql_name);
      remade_.push_back({std::move(*it), set_aside});
    }
  }

  // The indexes set aside, and those after them that stood through the
  // passes, made again in the file's order from their stored SQL.
  void RemakeIndexes() {
    std::vector<std::string> stored_sql;
    for (const IndexToRemake& entry : remade_) {
      if (!entry.set_aside) store_.DropIndex(kHeaderHandle, entry.index.sql_name);
      stored_sql.push_back(entry.index.sql);
    }
    if (!stored_sql.empty()) store_.MakeIndexesAgain(kHeaderHandle, stored_sql);
  }

  // Every header in "MessIndex" order over the whole table, so that the new
  // text file holds the bodies of all that stay, keys below (0, 0) first.
  void HeaderPass() {
    using namespace files::hdr;
    store_.MoveFirst(kHeaderHandle);
    while (!store_.AtEnd(kHeaderHandle)) {
      store_.Retrieve(kHeaderHandle, header_);
      const std::int32_t conference = header_.Int(CNUM);
      Recount(conference);
      const Fate fate = FateOf(header_);
      if (fate == Fate::kPassedOver) {
        MoveBody();
        store_.MoveNext(kHeaderHandle);
        continue;
      }
      if (fate == Fate::kRemoved) {
        store_.Delete(kHeaderHandle);  // the next header becomes current
        ++removed_;
        ShowProgress("Deleted");
        continue;
      }

      Counts& counts = counts_[conference];
      const std::int32_t expiry = header_.Int(EXPDATE);
      if (expiry == 0) ++counts.archived;
      if (expiry == 1) ++counts.new_count;
      const std::string_view status = KeptStatus(expiry);
      if (!status.empty()) header_.SetText(STATUS, status);
      ++counts.total;
      ++kept_;
      MoveBody();
      ShowProgress("Message");
      store_.MoveNext(kHeaderHandle);
    }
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
          store_.SeekEqual(kHeaderHandle, {conference, message});
          header_exists = !store_.AtEnd(kHeaderHandle);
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
    header_.SetInt(MPTR, static_cast<std::int32_t>(write_position_ + 1));
    header_.SetInt(MLEN, static_cast<std::int32_t>(body_length));
    store_.Update(kHeaderHandle, header_);
    CopyBody(body_offset, body_length);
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
    while (length > 0) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length, kPieceBytes));
      const std::span<std::byte> piece(piece_.data(), size);
      if (source_->ReadAt(offset, piece) != size) {
        throw dos::DosError(dos::ErrorKind::kDeviceError, "Read fault", source_->dos_path());
      }
      destination_->WriteAt(write_position_, piece);
      write_position_ += static_cast<std::int64_t>(size);
      offset += static_cast<std::int64_t>(size);
      length -= static_cast<std::int64_t>(size);
    }
  }

  // The share of the job and the time left go in columns 2 to 28 of row 25,
  // which the progress lines, from column 30 on, leave free: the lines stay
  // as they are, and the window above them is the notice's.
  static constexpr files::ProgressPlacement kShareAndTimeLeft{
      .row = 25, .column = 2, .width = 27, .show_phase = false};

  // The header pass weighs most; the cross-reference pass and the commit are
  // weighed by what they cost on the 1,000,000-message sample against a
  // header of the pass. Whether the indexes over STATUS are made again is
  // known only during the pass, so they weigh nothing: the share stands
  // while they are made.
  std::vector<files::ProgressPhase> ProgressPhases() {
    const std::int64_t headers = store_.CountRecords(files_.database, files::kHeaderTable);
    const std::int64_t cross_references =
        store_.CountRecords(files_.database, files::kCrossRefTable);
    return {{std::string(files::kHeaderTable), headers, 1.0},
            {std::string(files::kCrossRefTable), cross_references, 0.38},
            {"Indexes", 0, 0.0, false},
            {"Commit", headers, 0.01, false}};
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
    if (progress_->Advance(kept_ + removed_)) DrawProgressLines();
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

  files::JobContext& job_;
  store::TableStore& store_;
  const files::ReaderFiles files_;
  store::Record& header_;
  store::Record& conference_;
  store::Record& cross_reference_;

  std::unique_ptr<dos::ByteFile> source_;
  std::unique_ptr<dos::ByteFile> destination_;
  std::int64_t source_length_ = 0;
  std::int64_t write_position_ = 0;
  std::array<std::byte, kPieceBytes> piece_{};

  struct IndexToRemake {
    store::FileIndex index;
    bool set_aside;  // dropped for the passes, not only after them
  };
  std::vector<IndexToRemake> remade_;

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

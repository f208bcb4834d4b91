// The repair of a damaged message database: every record that can still be
// read from the old file's pages (also from damaged pages and from pages
// that no table reaches any more) goes into a freshly created database under
// its work-file name, in the documented layout, with repeated keys mended,
// bodies kept inside the text file, orphan cross-references removed, the
// conferences recounted and every index made from the records. A plan puts
// the new database in place and keeps the damaged file, untouched, under a
// second name. One pass over the old file's records writes them; walks of
// the new tables under work indexes then mend keys, bodies and
// cross-references, so that the memory used does not grow with the file.
// Sound mail (nothing passed over, nothing to mend, SQLite's integrity check
// without a finding) is left as it is. Once the new files are in place the
// repair has succeeded, whatever fails after that.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_progress.h"
#include "files/job_start.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"
#include "store/page_salvage.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;
using files::kMasterHandle;
using store::SalvagedRow;
using store::SalvagedValue;

// The order the salvage is given the tables in, and reads them in.
enum Table : int { kMaster, kConference, kHeader, kCrossRef };

// Keys a summary line names at most.
constexpr std::size_t kKeysShown = 5;
// Records between two looks at the clock for the progress line.
constexpr std::int64_t kProgressEvery = 1024;
// What a record costs in each phase of the job, against one read from the
// damaged file (measured at 100,000 messages).
constexpr double kReadCost = 1.0;
constexpr double kKeyWalkCost = 0.9;
constexpr double kBodyWalkCost = 0.8;
constexpr double kCrossRefWalkCost = 2.3;
constexpr double kIndexCost = 0.5;  // of a record, for each of its table's indexes
// SQLite's integrity check of sound mail, for each header and cross-reference.
constexpr double kIntegrityCost = 5.5;
// A file whose tables cannot be counted: about this many bytes a record.
constexpr std::int64_t kBytesPerRecord = 128;
// The work indexes of the new tables, gone before the commit.
constexpr std::string_view kKeyIndex = "RepairKey";
constexpr std::string_view kBodyIndex = "RepairBody";
// Bytes of the text file moved at once when it is copied.
constexpr std::size_t kCopyBytes = 1 << 20;

std::string HeaderKeyText(std::int32_t conference, std::int32_t message) {
  return "CNUM " + std::to_string(conference) + ", MNUM " + std::to_string(message);
}

// A kind of change or loss: how often, and the first keys.
struct Tally {
  std::int64_t count = 0;
  std::vector<std::string> keys;
  void Add(std::string key) {
    ++count;
    if (keys.size() < kKeysShown) keys.push_back(std::move(key));
  }
};

// (CONFNO, CNUM, MNUM), every field of a cross-reference, as one number.
std::uint64_t PackCrossRef(const store::Record& record) {
  using namespace files::xref;
  return (std::uint64_t{static_cast<std::uint16_t>(record.Int(CONFNO))} << 48) |
         (std::uint64_t{static_cast<std::uint16_t>(record.Int(CNUM))} << 32) |
         static_cast<std::uint32_t>(record.Int(MNUM));
}

// The record of the layout from the values as the file holds them. A value
// that the field cannot hold takes the field's empty value (0, or zero
// bytes); a text of another length is padded with blanks or cut, as a text
// assigned to the field is. The names of the fields that changed go to
// `misfits`.
void FitRecord(const SalvagedRow& row, store::Record& record, std::string& misfits) {
  record.Clear();
  misfits.clear();
  const auto& fields = record.layout().fields();
  const auto misfit = [&](const std::string& name) {
    misfits += (misfits.empty() ? "" : ", ") + name;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const store::Field& field = fields[i];
    const int number = static_cast<int>(i);
    if (i >= row.values.size()) {
      misfit(field.name);
      continue;
    }
    const SalvagedValue& value = row.values[i];
    if (field.type == store::FieldType::kChar) {
      const bool text =
          value.kind == SalvagedValue::Kind::kBlob || value.kind == SalvagedValue::Kind::kText;
      if (text) record.SetText(number, value.bytes);
      if (value.kind != SalvagedValue::Kind::kBlob ||
          value.bytes.size() != static_cast<std::size_t>(field.width)) {
        misfit(field.name);
      }
      continue;
    }
    const std::int64_t low = field.type == store::FieldType::kInt16
                                 ? std::numeric_limits<std::int16_t>::min()
                                 : std::numeric_limits<std::int32_t>::min();
    const std::int64_t high = field.type == store::FieldType::kInt16
                                  ? std::numeric_limits<std::int16_t>::max()
                                  : std::numeric_limits<std::int32_t>::max();
    if (value.kind == SalvagedValue::Kind::kInteger && value.integer >= low &&
        value.integer <= high) {
      record.SetInt(number, static_cast<std::int32_t>(value.integer));
    } else {
      misfit(field.name);
    }
  }
  if (row.values.size() > fields.size()) misfit("values beyond the last field");
}

class Repair : ReaderFilesJob {
 public:
  explicit Repair(files::JobContext& job) : ReaderFilesJob(job) {}

  std::vector<std::string> Run() {
    const files::JobOpening opening = {
        .notice = "   Repairing Database ....",
        .option = files::kRepairOption,
        .completed = "Repair: the repair that was stopped is complete"};
    if (!files::RunReaderJob(job_, files_, opening, [&](files::ReaderJob& run) { Mend(run); })) {
      return {opening.completed};
    }
    return lines_;
  }

 private:
  void Mend(files::ReaderJob& run) {
    dos::Dos& dos = job_.dos;
    RequirePair();
    RefuseEarlierLayout();
    Hold();
    const std::string before = dos.Fingerprint(files_.database);
    // The new database holds what the old one does, every index made anew:
    // about its size (at 100,000 messages it comes out 4 KB smaller, and the
    // work indexes, dropped before the documented ones are made, leave it
    // no larger). Its journals hold only the pages it had before each
    // transaction, within the slack. The new text file, which only bodies
    // that share bytes need, is counted once they are known.
    new_database_room_ = dos.FileSize(files_.database) + files::kRoomSlack;
    files::RequireRoom(job_, {{files_.new_database, new_database_room_}});
    text_length_ = dos.FileSize(files_.text);

    store::PageSalvage salvage(dos, files_.database,
                               {&files::MasterLayout(), &files::ConferenceLayout(),
                                &files::HeaderLayout(), &files::CrossRefLayout()});
    // Pages that already show damage make a repair certain: without a free
    // name for the damaged file it is refused before anything is written.
    // A file whose pages are sound is repaired in the work files all the
    // same, and kept as it is when the repair found nothing to mend.
    const bool pages_sound = salvage.counts().PassedOverNothing();
    kept_as_ = KeepName(!pages_sound);
    StartProgress(pages_sound);
    ReadRecords(salvage);
    // Where SQLite could not tell the layout, the conferences' records do:
    // those of the earlier layout have one field more.
    if (earlier_conferences_ * 2 > read_[kConference]) RefuseEarlierLayoutNow();
    if (read_[kMaster] + read_[kConference] + read_[kHeader] + read_[kCrossRef] == 0) {
      throw dos::DosError(dos::ErrorKind::kDatabaseDamaged,
                          "Nothing of the database could be read; restore it from a backup, or "
                          "make a new, empty one with Build DB (/NEWDB), which keeps none of its "
                          "mail",
                          files_.database);
    }
    FinishDatabase();
    if (dos.Fingerprint(files_.database) != before) {
      throw dos::DosError(dos::ErrorKind::kFileInUse,
                          "Another program changed the file during the job, which was undone",
                          files_.database);
    }
    const store::SalvageCounts& counts = salvage.counts();
    if (pages_sound && Sound(counts)) {
      KeepSoundDatabase(run);
      return;
    }
    if (kept_as_.empty()) kept_as_ = KeepName(true);
    std::int32_t generation = counts.header_read ? counts.generation : 0;
    if (generation < std::numeric_limits<std::int32_t>::max()) ++generation;
    SetGeneration(job_, files_.new_database, generation);
    progress_->Finish();

    files::Plan plan;
    plan.job = files::kRepairOption;
    plan.steps.push_back({.from = files_.new_database,
                          .to = files_.database,
                          .keep_as = kept_as_,
                          .database = true});
    if (new_text_) {
      // The new text file holds the old one's bytes where they were, so the
      // damaged file's headers still find their bodies in it.
      new_text_->Sync();
      new_text_.reset();
      old_text_.reset();
      plan.steps.push_back(
          {.from = files_.new_text, .to = files_.text, .keep_as = "", .database = false});
    }
    Install(run, plan);
    Report(counts);
  }

  // The database and the text file are there; where one is not, the
  // refusal says what can be done instead.
  void RequirePair() {
    dos::Dos& dos = job_.dos;
    if (!dos.FileExists(files_.database)) {
      std::string advice = "; restore it from a backup";
      if (dos.FileExists(files_.previous_database)) {
        advice += " (" + files_.previous_database +
                  " is the database before the last Rebuild Headerfile: give it the .HDR name)";
      }
      advice += ", or make a new, empty one with Build DB (/NEWDB)";
      throw dos::DosError(dos::ErrorKind::kDatabaseNotFound,
                          dos::MessageOf(dos::ErrorKind::kDatabaseNotFound) + advice,
                          files_.database);
    }
    if (!dos.FileExists(files_.text)) {
      std::string advice =
          "; the repair keeps every body where it is and needs it: restore it "
          "from a backup";
      if (dos.FileExists(files_.previous_text)) {
        advice += ", or give " + files_.previous_text +
                  " (the text file before the last Rebuild Messagefile) the .FIL name";
      }
      advice +=
          "; to save the headers without their bodies, put an empty file of that name there and "
          "run /REPAIR again";
      throw dos::DosError(dos::ErrorKind::kTextFileNotFound,
                          dos::MessageOf(dos::ErrorKind::kTextFileNotFound) + advice, files_.text);
    }
  }

  // Sound mail: nothing that a reading of every page passed over, nothing
  // that the repair mended, the tables and indexes of the documented format
  // and SQLite's integrity check (the one "/CHECK" makes) without a finding.
  // What the message file rebuild tidies (counters to recount,
  // cross-references to missing messages) is no damage.
  bool Sound(const store::SalvageCounts& counts) {
    if (!counts.PassedOverNothing() || !have_master_ || missing_conferences_) return false;
    for (const Tally* mended :
         {&misfits_, &renumbered_, &cut_bodies_, &moved_, &copied_cross_references_,
          &copied_conferences_, &lost_conferences_, &extra_masters_, &lost_headers_}) {
      if (mended->count != 0) return false;
    }
    try {
      const std::string& path = files_.database;
      const std::pair<std::string_view, const store::Layout*> layouts[] = {
          {files::kMasterTable, &files::MasterLayout()},
          {files::kConferenceTable, &files::ConferenceLayout()},
          {files::kHeaderTable, &files::HeaderLayout()},
          {files::kCrossRefTable, &files::CrossRefLayout()}};
      for (const auto& [table, layout] : layouts) {
        if (store_.TableLayout(path, table, *layout) != store::TableState::kSameLayout) {
          return false;
        }
      }
      const std::pair<std::string_view, const std::vector<store::StoredIndex>*> indexes[] = {
          {files::kHeaderTable, &files::HeaderIndexSet()},
          {files::kCrossRefTable, &files::CrossRefIndexSet()},
          {files::kConferenceTable, &files::ConferenceIndexPair()}};
      for (const auto& [table, defined] : indexes) {
        if (!HasIndexes(store_.IndexDefinitions(path, table), *defined)) return false;
      }
      // The check cannot tell how far it has come: the share moves on as
      // far as the pace of the job so far says it should have, short of its
      // end.
      progress_->Begin("Integrity check");
      const std::int64_t started_ms = job_.clock.SteadyMs();
      const double expected_ms = static_cast<double>(started_ms - progress_started_ms_) *
                                 integrity_weight_ / std::max(work_weight_, 1.0);
      const auto working = [&] {
        const auto waited_ms = static_cast<double>(job_.clock.SteadyMs() - started_ms);
        const double share = expected_ms > 0 ? std::min(waited_ms / expected_ms, 0.95) : 0.95;
        progress_->Advance(
            static_cast<std::int64_t>(share * static_cast<double>(integrity_units_)));
      };
      return store_.IntegrityFindings(path, working).empty();
    } catch (const dos::DosError& error) {
      if (error.kind() == dos::ErrorKind::kFileInUse) throw;
      return false;
    }
  }

  // Every index of `defined` is among `stored`, unique as defined and on its
  // columns.
  static bool HasIndexes(const std::vector<store::StoredIndex>& stored,
                         const std::vector<store::StoredIndex>& defined) {
    return std::all_of(defined.begin(), defined.end(), [&](const store::StoredIndex& index) {
      return std::any_of(stored.begin(), stored.end(), [&](const store::StoredIndex& found) {
        return CompareNoCase(found.name, index.name) == 0 && found.unique == index.unique &&
               std::equal(found.columns.begin(), found.columns.end(), index.columns.begin(),
                          index.columns.end(), [](const std::string& a, const std::string& b) {
                            return CompareNoCase(a, b) == 0;
                          });
      });
    });
  }

  // Sound mail stays as it is: the work files go, no copy is kept and the
  // summary says so.
  void KeepSoundDatabase(files::ReaderJob& run) {
    new_text_.reset();
    old_text_.reset();
    files::DeleteStoreFile(job_.dos, files_.new_database);
    if (job_.dos.FileExists(files_.new_text)) job_.dos.Delete(files_.new_text);
    LetGoOfOldFile();
    run.Done();
    progress_->Finish();
    lines_.push_back(dos::DosError("Repair: the database is sound, with nothing to mend; it was "
                                   "not changed and no copy was kept",
                                   files_.database)
                         .what());
    for (const std::string& line : lines_) files::Summarize(job_, line);
  }

  // The commit and the steps of the plan. Once the new files are in place
  // the repair has succeeded: what fails after that (removing the plan or a
  // work file) is told in the summary, and the next job finishes it.
  void Install(files::ReaderJob& run, const files::Plan& plan) {
    dos::Dos& dos = job_.dos;
    std::vector<std::pair<std::string, std::string>> installed;  // target, new content
    for (const files::PlanStep& step : plan.steps) {
      installed.emplace_back(step.to, dos.Fingerprint(step.from));
    }
    run.WritePlan(plan);  // the commit point
    try {
      run.Finish();
    } catch (const dos::DosError& error) {
      for (const auto& [target, content] : installed) {
        if (dos.Fingerprint(target) != content) throw;
      }
      AfterInstall(error);
    }
    LetGoOfOldFile();
  }
  // The old file was only read: its hold ends in a rollback, which a
  // damaged file cannot refuse as it may refuse a commit after a read that
  // met its damage. The hold is the last handle open by then.
  void LetGoOfOldFile() { hold_.CloseWithoutChanges(); }
  void AfterInstall(const dos::DosError& error) {
    after_install_.push_back(
        "Repair: the new database is in place; after that this failed, which the next job "
        "finishes: " +
        std::string(error.what()));
  }

  // A database of the earlier record layout is Special's to convert: read
  // in the current layout its records would be garbled. A file too damaged
  // for SQLite to tell is told by its conferences once they are read.
  void RefuseEarlierLayout() {
    bool earlier = false;
    try {
      const std::string& path = files_.database;
      earlier = store_.Probe(path) == store::FileState::kDatabase &&
                (store_.TableLayout(path, files::kConferenceTable, files::AltConferenceLayout()) ==
                     store::TableState::kSameLayout ||
                 store_.TableLayout(path, files::kHeaderTable, files::AltHeaderLayout()) ==
                     store::TableState::kSameLayout);
    } catch (const dos::DosError& error) {
      if (error.kind() == dos::ErrorKind::kFileInUse) throw;
    }
    if (earlier) RefuseEarlierLayoutNow();
  }
  [[noreturn]] void RefuseEarlierLayoutNow() const {
    throw dos::DosError(dos::ErrorKind::kNotAMessageDatabase,
                        "The database has the earlier record layout, which Special (/SPECIAL) "
                        "converts; the repair reads only the current one, so where Special "
                        "stops on damage, restore the file from a backup",
                        files_.database);
  }

  // Keeps other programs out of the old file while it is read, when SQLite
  // can still open it; a file too damaged for that is watched by its
  // fingerprint instead.
  void Hold() {
    try {
      hold_.Open(kHoldHandle, files_.database, files::kMasterTable, files::MasterLayout(),
                 store::Access::kExisting);
      store_.HoldExclusive(kHoldHandle);
    } catch (const dos::DosError& error) {
      hold_.CloseWithoutChanges();
      if (error.kind() == dos::ErrorKind::kFileInUse) throw;
    }
  }

  // The first of MAILFILE.DMG, .DM1 … .DM9 that is free: the damaged file
  // keeps that name, and an earlier damaged file is never replaced. Without
  // one: refused when `required`, else nothing.
  std::string KeepName(bool required) const {
    for (const std::string& name : files_.damaged_copies) {
      if (!job_.dos.FileExists(name)) return name;
    }
    if (!required) return "";
    throw dos::DosError(dos::ErrorKind::kFileExists,
                        "Ten damaged databases are kept already; move them away first",
                        files_.damaged_copies.front());
  }

  // The one pass over the old file: the master and conference records are
  // kept for the end, the headers and cross-references go into the new
  // tables as they are read, in the documented layout and with their bodies
  // cut to the text file.
  void ReadRecords(store::PageSalvage& salvage) {
    const std::string& path = files_.new_database;
    new_tables_.Open(kMasterHandle, path, files::kMasterTable, files::MasterLayout());
    new_tables_.Open(kHeaderHandle, path, files::kHeaderTable, files::HeaderLayout());
    new_tables_.Open(kCrossRefHandle, path, files::kCrossRefTable, files::CrossRefLayout());
    new_tables_.Open(kConferenceHandle, path, files::kConferenceTable, files::ConferenceLayout());
    conference_exists_.assign(65536, false);
    std::string misfits;
    std::int64_t done = 0;
    salvage.ForEachRow([&](const SalvagedRow& row) {
      Advance(++done);
      ++read_[row.table];
      switch (row.table) {
        case kMaster:
          if (read_[kMaster] > 1) {
            extra_masters_.Add("record " + std::to_string(read_[kMaster]));
            return;
          }
          FitRecord(row, master_, misfits);
          if (!misfits.empty()) misfits_.Add("MasterRec: " + misfits);
          have_master_ = true;
          return;
        case kConference:
          if (row.values.size() == files::AltConferenceLayout().fields().size()) {
            ++earlier_conferences_;
          }
          GatherConference(row);
          return;
        case kHeader: {
          using namespace files::hdr;
          FitRecord(row, header_, misfits);
          if (!misfits.empty()) {
            misfits_.Add("MainHdr " + HeaderKeyText(header_.Int(CNUM), header_.Int(MNUM)) + ": " +
                         misfits);
          }
          CutBody(&cut_bodies_);
          store_.Insert(kHeaderHandle, header_);
          break;
        }
        case kCrossRef: {
          using namespace files::xref;
          FitRecord(row, cross_reference_, misfits);
          if (!misfits.empty()) misfits_.Add("AltHdr " + CrossRefText() + ": " + misfits);
          store_.Insert(kCrossRefHandle, cross_reference_);
          break;
        }
        default:
          return;
      }
    });
    Advance(done, true);
  }

  // Row 25 shows the share of the whole job with the time left. The records
  // are counted in the damaged file where SQLite still can; where it cannot,
  // the file's size stands in for them and the reading is drawn uncounted.
  // Mail whose pages are sound may need SQLite's integrity check at the end.
  void StartProgress(bool integrity_check) {
    bool counted = true;
    const auto count = [&](std::string_view table) -> std::int64_t {
      try {
        return store_.CountRecords(files_.database, table);
      } catch (const dos::DosError& error) {
        if (error.kind() == dos::ErrorKind::kFileInUse) throw;
        if (error.kind() != dos::ErrorKind::kTableNotFound) counted = false;
        return 0;
      }
    };
    std::int64_t headers = count(files::kHeaderTable);
    const std::int64_t cross_references = count(files::kCrossRefTable);
    const std::int64_t others = count(files::kConferenceTable) + count(files::kMasterTable);
    if (!counted) headers = std::max(headers, job_.dos.FileSize(files_.database) / kBytesPerRecord);
    std::vector<files::ProgressPhase> phases{
        {"Records read", headers + cross_references + others, kReadCost, counted},
        {"MainHdr keys", headers, kKeyWalkCost},
        {"MainHdr bodies", headers, kBodyWalkCost},
        {"AltHdr", cross_references, kCrossRefWalkCost},
        {"Indexes", IndexUnits(headers, cross_references), kIndexCost, false}};
    for (const files::ProgressPhase& phase : phases) {
      work_weight_ += static_cast<double>(phase.units) * phase.cost_per_unit;
    }
    if (integrity_check) {
      integrity_units_ = headers + cross_references;
      integrity_weight_ = static_cast<double>(integrity_units_) * kIntegrityCost;
      phases.push_back({"Integrity check", integrity_units_, kIntegrityCost, false});
    }
    progress_started_ms_ = job_.clock.SteadyMs();
    progress_.emplace(job_, std::move(phases));
    progress_->Begin("Records read");
  }
  static std::int64_t IndexUnits(std::int64_t headers, std::int64_t cross_references) {
    return headers * static_cast<std::int64_t>(files::HeaderIndexSet().size()) +
           cross_references * static_cast<std::int64_t>(files::CrossRefIndexSet().size());
  }
  // The documented indexes of the headers and cross-references one by one,
  // so that row 25 moves on between them.
  void CreateIndexes() {
    std::int64_t done = 0;
    const auto create = [&](int handle, const std::vector<store::StoredIndex>& indexes,
                            std::int64_t records) {
      for (const store::StoredIndex& index : indexes) {
        store_.CreateIndex(handle, index.name, index.unique, index.columns);
        done += records;
        progress_->Advance(done, IndexUnits(read_[kHeader], read_[kCrossRef]));
      }
    };
    create(kHeaderHandle, files::HeaderIndexSet(), read_[kHeader]);
    create(kCrossRefHandle, files::CrossRefIndexSet(), read_[kCrossRef]);
  }
  // `done` records of the current phase, of `total` once they are known.
  void Advance(std::int64_t done, bool phase_done = false, std::int64_t total = -1) {
    if (phase_done || done % kProgressEvery == 0) progress_->Advance(done, total);
  }

  std::string CrossRefText() const {
    using namespace files::xref;
    return "CONFNO " + std::to_string(cross_reference_.Int(CONFNO)) + ", " +
           HeaderKeyText(cross_reference_.Int(CNUM), cross_reference_.Int(MNUM));
  }

  // Walks the headers in key order (the first of equal keys is the first
  // read) under a work index of the new table: counts them as the message
  // file rebuild does, finds the highest number of each conference, and
  // then gives each further header of a repeated key the next free number of
  // its conference.
  void RenumberRepeatedKeys() {
    using namespace files::hdr;
    store_.CreateIndex(kHeaderHandle, kKeyIndex, false, {"CNUM", "MNUM"});
    std::vector<std::int64_t> last_number(65536, std::numeric_limits<std::int64_t>::min());
    std::vector<std::pair<std::int32_t, std::int32_t>> repeated;
    bool first = true;
    std::int32_t previous_conference = 0, previous_message = 0;
    std::int64_t done = 0;
    for (store_.SetIndex(kHeaderHandle, kKeyIndex); !store_.AtEnd(kHeaderHandle);
         store_.MoveNext(kHeaderHandle)) {
      Advance(done++, false, read_[kHeader]);
      store_.Retrieve(kHeaderHandle, header_);
      const std::int32_t conference = header_.Int(CNUM);
      const std::int32_t message = header_.Int(MNUM);
      if (!first && conference == previous_conference && message == previous_message) {
        repeated.emplace_back(conference, message);
      }
      first = false;
      previous_conference = conference;
      previous_message = message;
      std::int64_t& last = last_number[static_cast<std::uint16_t>(conference)];
      last = std::max<std::int64_t>(last, message);
      Counts& counts = counts_[conference];  // the rebuild recounts it
      if (!Counted(header_)) continue;
      const std::int32_t expiry = header_.Int(EXPDATE);
      if (expiry == 0) ++counts.archived;
      if (expiry == 1) ++counts.new_count;
      ++counts.total;
    }
    Advance(done, true, read_[kHeader]);
    for (const auto& [conference, message] : repeated) {
      // The first of the key stays; the next one takes a new number.
      store_.SeekEqual(kHeaderHandle, {conference, message});
      store_.MoveNext(kHeaderHandle);
      store_.Retrieve(kHeaderHandle, header_);
      std::int64_t& last = last_number[static_cast<std::uint16_t>(conference)];
      if (last >= std::numeric_limits<std::int32_t>::max()) {
        lost_headers_.Add(HeaderKeyText(conference, message));
        store_.Delete(kHeaderHandle);
        continue;
      }
      ++last;
      header_.SetInt(MNUM, static_cast<std::int32_t>(last));
      store_.Update(kHeaderHandle, header_);
      renumbered_.Add(HeaderKeyText(conference, message) + " to MNUM " + std::to_string(last));
    }
  }

  // Walks the headers in the order of their bodies under a second work
  // index: a body that begins before an earlier one (by position) ends
  // shares bytes with it, and its header gets a copy of its own at the end of
  // the text file.
  void GiveSharedBodiesCopies() {
    using namespace files::hdr;
    store_.CreateIndex(kHeaderHandle, kBodyIndex, false, {"MPTR", "MLEN"});
    std::vector<std::pair<std::int32_t, std::int32_t>> sharing;
    std::int64_t furthest_end = 0;
    std::int64_t copied_bytes = 0;  // of the bodies that get a copy
    std::int64_t done = 0;
    for (store_.SetIndex(kHeaderHandle, kBodyIndex); !store_.AtEnd(kHeaderHandle);
         store_.MoveNext(kHeaderHandle)) {
      Advance(done++, false, read_[kHeader]);
      store_.Retrieve(kHeaderHandle, header_);
      const std::int64_t length = header_.Int(MLEN);
      if (length <= 0) continue;
      const std::int64_t start = header_.Int(MPTR);
      if (start < furthest_end) {
        sharing.emplace_back(header_.Int(CNUM), header_.Int(MNUM));
        copied_bytes += length;
      } else {
        furthest_end = start + length;
      }
    }
    Advance(done, true, read_[kHeader]);
    store_.DeleteIndex(kHeaderHandle, kBodyIndex);
    store_.SetIndex(kHeaderHandle, kKeyIndex);
    if (!sharing.empty()) StartNewTextFile(copied_bytes);
    for (const auto& [conference, message] : sharing) {
      store_.SeekEqual(kHeaderHandle, {conference, message});
      store_.Retrieve(kHeaderHandle, header_);
      MoveBody();
      store_.Update(kHeaderHandle, header_);
    }
  }

  // Walks the cross-references in key order under a work index: a repeated
  // one is a copy and goes, one whose message is missing goes, and the
  // others count in the conference that lists the message, as the rebuild
  // counts them.
  void TidyCrossReferences() {
    using namespace files::xref;
    store_.CreateIndex(kCrossRefHandle, kKeyIndex, false, {"CNUM", "MNUM", "CONFNO"});
    bool first = true;
    std::uint64_t previous = 0;
    bool looked_up = false;
    std::int32_t looked_up_conference = 0, looked_up_message = 0;
    bool exists = false, stays = false;
    store_.SetIndex(kCrossRefHandle, kKeyIndex);
    std::int64_t done = 0;
    while (!store_.AtEnd(kCrossRefHandle)) {
      Advance(done++, false, read_[kCrossRef]);
      store_.Retrieve(kCrossRefHandle, cross_reference_);
      const std::uint64_t key = PackCrossRef(cross_reference_);
      if (!first && key == previous) {
        copied_cross_references_.Add(CrossRefText());
        store_.Delete(kCrossRefHandle);  // the next one becomes current
        continue;
      }
      first = false;
      previous = key;
      const std::int32_t conference = cross_reference_.Int(CNUM);
      const std::int32_t message = cross_reference_.Int(MNUM);
      if (!looked_up || conference != looked_up_conference || message != looked_up_message) {
        store_.SeekEqual(kHeaderHandle, {conference, message});
        exists = !store_.AtEnd(kHeaderHandle);
        if (exists) store_.Retrieve(kHeaderHandle, header_);
        stays = exists && !Removed(header_);
        looked_up = true;
        looked_up_conference = conference;
        looked_up_message = message;
      }
      if (!exists) {
        orphan_cross_references_.Add(CrossRefText());
        store_.Delete(kCrossRefHandle);
        continue;
      }
      ++saved_cross_references_;
      const std::int32_t listed_in = cross_reference_.Int(CONFNO);
      Counts& counts = counts_[listed_in];
      if (stays && conference_exists_[static_cast<std::uint16_t>(listed_in)]) ++counts.total;
      store_.MoveNext(kCrossRefHandle);
    }
    Advance(done, true, read_[kCrossRef]);
    store_.DeleteIndex(kCrossRefHandle, kKeyIndex);
  }

  // A conference that repeats the key of "UsedConf" (RECTYPE, CONFNO) is
  // dropped: as a copy when it differs in nothing but the counters that the
  // recount writes, otherwise as a record that cannot be saved beside the
  // first.
  void GatherConference(const SalvagedRow& row) {
    using namespace files::conf;
    std::string misfits;
    FitRecord(row, conference_, misfits);
    const std::string key = "RECTYPE " + std::to_string(conference_.Int(RECTYPE)) + ", CONFNO " +
                            std::to_string(conference_.Int(CONFNO));
    if (!misfits.empty()) misfits_.Add("ConfHdr " + key + ": " + misfits);
    const auto without_counters = [](store::Record record) {
      for (int field : {NEW, ARCHIVED, DELETED, TOTALMSGS}) record.SetInt(field, 0);
      return record.bytes();
    };
    for (const store::Record& earlier : conferences_) {
      if (earlier.Int(RECTYPE) != conference_.Int(RECTYPE) ||
          earlier.Int(CONFNO) != conference_.Int(CONFNO)) {
        continue;
      }
      if (without_counters(earlier) == without_counters(conference_)) {
        copied_conferences_.Add(key);
      } else {
        lost_conferences_.Add(key);
      }
      return;
    }
    conferences_.push_back(conference_);
    conference_exists_[static_cast<std::uint16_t>(conference_.Int(CONFNO))] = true;
  }

  // The message file rebuild passes over headers of record type 2 and keys
  // below (0, 0), removes those of STATUS "D" or "C" or EXPDATE -1 from the
  // others, and counts the rest.
  static bool PassedOver(const store::Record& header) {
    using namespace files::hdr;
    const std::int32_t conference = header.Int(CNUM);
    return header.Int(RECTYPE) == 2 || conference < 0 || (conference == 0 && header.Int(MNUM) < 0);
  }
  static bool Removed(const store::Record& header) {
    using namespace files::hdr;
    const char status = header.Text(STATUS)[0];
    return !PassedOver(header) && (status == 'D' || status == 'C' || header.Int(EXPDATE) == -1);
  }
  static bool Counted(const store::Record& header) {
    return !PassedOver(header) && !Removed(header);
  }

  // The master record, the conferences and every index, once the records
  // are in.
  void FinishDatabase() {
    if (!have_master_) {
      // As a new database has it.
      master_.Clear();
      master_.SetInt(files::master::NOCONFS, 2);
      master_.SetText(files::master::BBSNAME, "");
      master_.SetText(files::master::USERNAME, "");
      master_.SetInt(files::master::DEFEXPIRY, 14);
      master_.SetInt(files::master::KILLDELAY, 2);
    }
    store_.Insert(kMasterHandle, master_);
    if (conferences_.empty()) {
      missing_conferences_ = true;
      for (const auto& [name, number] : {std::pair{"Personal Mail", 9001}, {"Replies", 9002}}) {
        conference_.Clear();
        conference_.SetInt(files::conf::RECTYPE, 5);
        conference_.SetText(files::conf::CONFNAME, name);
        conference_.SetInt(files::conf::CONFNO, number);
        conferences_.push_back(conference_);
        conference_exists_[static_cast<std::uint16_t>(number)] = true;
      }
    }
    progress_->Begin("MainHdr keys");
    RenumberRepeatedKeys();
    progress_->Begin("MainHdr bodies");
    GiveSharedBodiesCopies();
    progress_->Begin("AltHdr");
    TidyCrossReferences();
    progress_->Begin("Indexes");
    store_.DeleteIndex(kHeaderHandle, kKeyIndex);
    saved_headers_ = store_.CountRecords(files_.new_database, files::kHeaderTable);
    WriteConferences();
    CreateIndexes();
    files::CreateConferenceIndexes(store_, kConferenceHandle);
    new_tables_.Close();
  }

  // MLEN cut to the bytes of the body that the text file holds, as the
  // message file rebuild cuts it.
  void CutBody(Tally* cut) {
    using namespace files::hdr;
    const std::int32_t position = header_.Int(MPTR);
    const std::int32_t length = header_.Int(MLEN);
    std::int64_t readable = 0;
    if (position >= 1 && length > 0) {
      const std::int64_t offset = static_cast<std::int64_t>(position) - 1;
      readable = offset >= text_length_ ? 0 : std::min<std::int64_t>(length, text_length_ - offset);
    }
    if (readable == length) return;
    header_.SetInt(MLEN, static_cast<std::int32_t>(readable));
    if (cut == nullptr) return;
    if (length > 0) missing_bytes_ += length - readable;
    cut->Add(HeaderKeyText(header_.Int(CNUM), header_.Int(MNUM)));
  }

  // The new text file starts as a copy of the old one, so that every body
  // stays where it is, and the bodies that get a copy (`copied_bytes`) are
  // appended to it. Before it is written: room for it beside what the new
  // database still takes of the room counted for it at the start.
  void StartNewTextFile(std::int64_t copied_bytes) {
    dos::Dos& dos = job_.dos;
    const std::int64_t database_still =
        std::max<std::int64_t>(0, new_database_room_ - dos.FileSize(files_.new_database));
    files::RequireRoom(job_, {{files_.new_text, text_length_ + copied_bytes + files::kRoomSlack},
                              {files_.new_database, database_still}});
    old_text_ = dos.OpenByteFileForReading(files_.text);
    new_text_ = dos.CreateByteFile(files_.new_text);
    new_text_->GatherWrites(kCopyBytes);
    for (std::int64_t at = 0; at < text_length_; at += kCopyBytes) {
      Copy(at, std::min<std::int64_t>(kCopyBytes, text_length_ - at));
    }
  }
  // The current header's body, copied to the end of the new text file.
  void MoveBody() {
    using namespace files::hdr;
    const std::int64_t end = new_text_length_;
    if (end + header_.Int(MLEN) >= std::numeric_limits<std::int32_t>::max()) {
      throw dos::DosError(dos::ErrorKind::kTextFileTooLarge, files_.text);
    }
    Copy(static_cast<std::int64_t>(header_.Int(MPTR)) - 1, header_.Int(MLEN));
    moved_.Add(HeaderKeyText(header_.Int(CNUM), header_.Int(MNUM)));
    header_.SetInt(MPTR, static_cast<std::int32_t>(end + 1));
  }

  // Bytes of the old text file to the end of the new one.
  void Copy(std::int64_t offset, std::int64_t length) {
    piece_.resize(kCopyBytes);
    while (length > 0) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length, kCopyBytes));
      const std::span<std::byte> piece(piece_.data(), size);
      if (old_text_->ReadAt(offset, piece) != size) {
        throw dos::DosError(dos::ErrorKind::kDeviceError, "Read fault", files_.text);
      }
      new_text_->WriteAt(new_text_length_, piece);
      new_text_length_ += static_cast<std::int64_t>(size);
      offset += static_cast<std::int64_t>(size);
      length -= static_cast<std::int64_t>(size);
    }
  }

  // Every conference that has a header or a cross-reference gets the counts
  // of the message file rebuild, in its first record of that number.
  void WriteConferences() {
    using namespace files::conf;
    const auto clamp = [](std::int64_t count) {
      return static_cast<std::int32_t>(
          std::min<std::int64_t>(count, std::numeric_limits<std::int16_t>::max()));
    };
    std::unordered_set<std::int32_t> written;
    for (store::Record& record : conferences_) {
      const std::int32_t number = record.Int(CONFNO);
      const auto counted = counts_.find(number);
      if (counted != counts_.end() && written.insert(number).second) {
        const std::vector<std::byte> before = record.bytes();
        record.SetInt(NEW, clamp(counted->second.new_count));
        record.SetInt(ARCHIVED, clamp(counted->second.archived));
        record.SetInt(TOTALMSGS, clamp(counted->second.total));
        record.SetInt(DELETED, 0);
        if (record.bytes() != before) recounted_.Add("CONFNO " + std::to_string(number));
      }
      store_.Insert(kConferenceHandle, record);
    }
  }

  // One summary line: the count, the first keys, the database's path.
  void Line(const std::string& what, const Tally& tally) {
    if (tally.count == 0) return;
    std::string line = what + ": " + Thousands(tally.count);
    if (!tally.keys.empty()) {
      line += " (";
      for (std::size_t i = 0; i < tally.keys.size(); ++i)
        line += (i > 0 ? "; " : "") + tally.keys[i];
      line += tally.count > static_cast<std::int64_t>(tally.keys.size()) ? "; ...)" : ")";
    }
    lines_.push_back(dos::DosError(line, files_.database).what());
  }

  // A list of pages as a tally: its count and the first pages, with where
  // they are.
  static Tally Pages(const store::PageList& list, const std::string& before = "") {
    Tally tally;
    tally.count = list.count;
    for (const store::PageList::Page& page : list.first) {
      if (tally.keys.size() == kKeysShown) break;
      tally.keys.push_back(before + "page " + std::to_string(page.number) +
                           (page.where.empty() ? "" : " of " + page.where));
    }
    return tally;
  }

  void Report(const store::SalvageCounts& counts) {
    lines_.push_back(dos::DosError("Repair: " + Thousands(saved_headers_) + " headers, " +
                                       Thousands(saved_cross_references_) +
                                       " cross-references and " + Thousands(conferences_.size()) +
                                       " conferences saved in a new database; the damaged file "
                                       "is kept as " +
                                       kept_as_,
                                   files_.database)
                         .what());
    // What was changed.
    Tally found_outside;
    found_outside.count = counts.orphan_rows;
    Line("Records read from pages that no table reached", found_outside);
    Line("Values that did not fit their field, set to the field's empty value", misfits_);
    Line("Headers that repeated a key, given the next free message number", renumbered_);
    Line("Bodies cut to the bytes the text file holds (" + Thousands(missing_bytes_) +
             " bytes missing)",
         cut_bodies_);
    Line("Bodies that shared bytes with another, given a copy at the end of the text file", moved_);
    Line("Cross-references whose message is missing, removed", orphan_cross_references_);
    Line("Repeated cross-references dropped as exact copies", copied_cross_references_);
    Line("Repeated conferences dropped as copies", copied_conferences_);
    Line("Master records beyond the first, dropped", extra_masters_);
    Line("Conferences recounted", recounted_);
    if (!have_master_) {
      lines_.push_back(dos::DosError("The master record was missing; written as for a new database",
                                     files_.database)
                           .what());
    }
    if (missing_conferences_) {
      lines_.push_back(dos::DosError("The conferences were missing; written as for a new database",
                                     files_.database)
                           .what());
    }
    // How the pages were read: every page that two trees claim was read
    // for each table whose tree reaches it.
    Line(
        "Pages that two trees claim (or a tree and the free list), read for each table whose "
        "tree reaches them",
        Pages(counts.cross_links));
    Line("Pages whose cell count runs past their cells, read as far as the cells hold together",
         Pages(counts.cell_overrun));
    // What could not be saved.
    Line("Not saved: pages of a table that could not be read", Pages(counts.damaged));
    Tally cells = Pages(counts.unreadable_pages, "on ");
    cells.count = counts.unreadable_cells;
    Line("Not saved: records that could not be read", cells);
    Tally unplaced;
    unplaced.count = counts.unplaced_rows;
    Line("Not saved: records on pages no table reached that fit no table's layout", unplaced);
    Line("Not saved: conferences repeating the key of an earlier one with other values",
         lost_conferences_);
    Line("Not saved: headers of a conference without a free message number", lost_headers_);
    // What was passed over, with nothing of the mail in it or saved elsewhere.
    Line("Passed over: pages of an index that could not be read (every index is made anew)",
         Pages(counts.damaged_index));
    Line(
        "Passed over: pages of the other kind than their tree (a table's page in an index, or "
        "an index's in a table)",
        Pages(counts.wrong_kind));
    Line("Passed over: child pointers of 0, on the pages named", Pages(counts.zero_children));
    Line("Passed over: pages that a tree reaches more than once, read the first time",
         Pages(counts.reached_twice));
    Line("Passed over: damage of the free list, which the new database does not need",
         Pages(counts.free_list));
    Line("Passed over: pages outside every tree and the free list that hold no record",
         Pages(counts.unowned));
    Tally foreign;
    foreign.count = counts.foreign_rows;
    Line(
        "Passed over: records of another table's layout on a page that table claims too, saved "
        "with it",
        foreign);
    Tally copies;
    copies.count = counts.copies;
    Line("Passed over: copies of records that a table holds, on pages no table reached", copies);
    Tally older;
    older.count = counts.older_versions;
    Line("Passed over: older versions of records on pages no table reached", older);
    Tally others;
    for (const std::string& table : counts.other_tables) others.Add(table);
    Line("Passed over: tables that are no part of the message database, not copied", others);
    for (const std::string& line : after_install_) lines_.push_back(line);
    for (const std::string& line : lines_) files::Summarize(job_, line);
  }

  struct Counts {
    std::int64_t new_count = 0;
    std::int64_t archived = 0;
    std::int64_t total = 0;
  };

  // The hold on the old file, and the tables of the new database while they
  // are filled.
  store::OpenTables hold_{store_};
  store::OpenTables new_tables_{store_};

  std::string kept_as_;
  std::int64_t new_database_room_ = 0;  // counted for the new database at the start
  std::int64_t text_length_ = 0;
  std::int64_t read_[4] = {0, 0, 0, 0};
  std::int64_t earlier_conferences_ = 0;  // read with the earlier layout's fields
  bool have_master_ = false;
  std::optional<files::JobProgress> progress_;  // from the first reading to the new file's end
  std::int64_t progress_started_ms_ = 0;
  double work_weight_ = 0;  // of the phases before the integrity check
  std::int64_t integrity_units_ = 0;
  double integrity_weight_ = 0;
  bool missing_conferences_ = false;
  std::vector<store::Record> conferences_;
  std::vector<bool> conference_exists_;  // by CONFNO as 16 bits
  std::map<std::int32_t, Counts> counts_;
  std::int64_t saved_headers_ = 0;
  std::int64_t saved_cross_references_ = 0;
  std::int64_t missing_bytes_ = 0;

  std::unique_ptr<dos::ByteFile> old_text_;
  std::unique_ptr<dos::ByteFile> new_text_;
  std::int64_t new_text_length_ = 0;
  std::vector<std::byte> piece_;

  Tally misfits_, renumbered_, cut_bodies_, orphan_cross_references_, copied_cross_references_,
      copied_conferences_, lost_conferences_, extra_masters_, recounted_, lost_headers_, moved_;
  std::vector<std::string> lines_;
  std::vector<std::string> after_install_;  // failures after the new files were in place
};

}  // namespace

std::vector<std::string> RepairDatabase(files::JobContext& job) {
  return Repair(job).Run();
}

}  // namespace qwk::filmaint

// The check opens the database for reading only and holds one read of it
// from start to end, so that no job changes it meanwhile. SQLite's
// integrity check runs on a connection of its own, beside the walks that
// check_*.cpp make in this order: the master record, the text file, the
// tables and their indexes, the conferences, every header once (in
// "MessIndex" order when that index is sound, else in stored order) with its
// body, and every cross-reference once. A read that meets damage ends that
// walk with a finding; every other walk still runs. Should a finding of the
// integrity check name an index, the walks are made again without following
// any index. What the message file rebuild would tidy and free is known only
// from a whole reading.
#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "files/job_progress.h"
#include "filmaint/check_walks.h"
#include "filmaint/maintenance.h"
#include "store/rolled_back_copy.h"

namespace qwk::filmaint {

namespace {

using dos::DosError;
using dos::ErrorKind;
using namespace check;

class FileCheck {
 public:
  FileCheck(files::JobContext& job, CheckOutput output)
      : job_(job),
        store_(job.store),
        files_(job.config),
        database_(files_.database),
        output_(output),
        at_terminal_(job.ui.message_sink == nullptr) {
    report_.database = database_;
    report_.text_file = files_.text;
  }

  CheckReport Run() {
    // Nothing of the check writes, creates or rolls back a file of the
    // user's, whatever it meets; a private copy goes with the check.
    struct ReadOnlyWhileChecking {
      FileCheck& check;
      explicit ReadOnlyWhileChecking(FileCheck& c) : check(c) { check.store_.SetReadOnly(true); }
      ~ReadOnlyWhileChecking() {
        check.hold_.CloseWithoutChanges();  // the files are read only
        check.store_.ReadInstead(check.database_, {});
        check.private_copy_.reset();
        check.store_.SetReadOnly(false);
      }
    } read_only{*this};

    if (job_.dos.LockHeld(files_.lock)) throw DosError(ErrorKind::kFileInUse, database_);
    FindWhatStoppedJobsLeft(check_, private_copy_);
    if (at_terminal_) files::ShowProgressNotice(job_, "Check," + database_);
    LearnWhatJobsNeed();
    if (RecogniseDatabase(check_)) CheckRecognised();
    progress_.Finish();
    return Finish();
  }

 private:
  // What keeps the jobs that a finding may name from running on these
  // files now, learnt before the first finding: each finding then names its
  // job with what must come first, or what to do instead.
  void LearnWhatJobsNeed() {
    JobsNeed& need = findings_.need;
    need.text_missing = !job_.dos.FileExists(files_.text);
    need.database_read_only = job_.dos.FileExists(database_) && job_.dos.IsReadOnly(database_);
    need.copies_full =
        std::all_of(files_.damaged_copies.begin(), files_.damaged_copies.end(),
                    [&](const std::string& name) { return job_.dos.FileExists(name); });
  }

  // SQLite's integrity check, by far the longest question, runs on a
  // connection of its own beside the walks, which meanwhile take the indexes
  // for sound. Its findings come first; should one of them name an index,
  // the walks are made again without following any index.
  void CheckRecognised() {
    HoldRead();
    findings_.need.nothing_to_save = TablesEmpty(check_) && NothingToSave(check_);
    if (at_terminal_) progress_.Start(job_, database_);
    store::TableStore apart(job_.dos);
    apart.SetReadOnly(true);
    if (private_copy_) apart.ReadInstead(database_, private_copy_->host_path());
    auto integrity = std::async(std::launch::async,
                                [&apart, this] { return apart.IntegrityFindings(database_); });
    const std::size_t integrity_at = findings_.Mark();
    const bool stopped_before = reads_.stopped;
    GuardedWalks(true);
    std::vector<Finding> walked = findings_.TakeSince(integrity_at);
    if (IntegrityFindings(check_, integrity)) {
      findings_.found.insert(findings_.found.end(), std::make_move_iterator(walked.begin()),
                             std::make_move_iterator(walked.end()));
    } else {
      walked_ = {};
      reads_.stopped = stopped_before;
      GuardedWalks(false);
    }
    if (reads_.stopped) return;
    rebuild_line_ = NoteRebuild(check_, walked_);
    report_.compaction = MeasureCompaction(check_, walked_);
  }

  // Every question after the integrity check; `indexes_sound` says whether
  // the walks may follow an index that is there as defined.
  void Walks(bool indexes_sound) {
    CheckMasterRecords(check_);
    CheckTextFile(check_, walked_);
    const bool has_conferences = CheckTable(check_, kConferenceTable, files::ConferenceLayout());
    const bool has_cross_references = CheckTable(check_, kCrossRefTable, files::CrossRefLayout());
    if (has_conferences) {
      CheckIndexes(check_, kConferenceTable, files::ConferenceIndexPair());
      reads_.Guarded(kConferenceTable, [&] { ReadConferences(check_, walked_); });
    }
    const bool in_key_order =
        CheckIndexes(check_, kHeaderTable, files::HeaderIndexSet()) && indexes_sound;
    HeaderKeys keys;
    BodyCheck bodies(check_, walked_);
    WalkHeaders(check_, in_key_order, walked_, keys, bodies);
    bodies.Finish();
    if (has_cross_references) {
      const bool cross_references_in_order =
          CheckIndexes(check_, kCrossRefTable, files::CrossRefIndexSet()) && indexes_sound;
      WalkCrossReferences(check_, cross_references_in_order, keys, walked_);
    }
  }

  // Damage met where no walk guards against it ends the walks with a
  // finding, never the check.
  void GuardedWalks(bool indexes_sound) {
    try {
      Walks(indexes_sound);
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
      HoldRead();
      reads_.stopped = true;
      findings_.Damage(findings_.At(FindingKind::kIntegrity, "", kRepairJob),
                       "Reading the database stopped: " + error.message());
    }
  }

  // One read of the database, held from the first question to the last, sees
  // it as it stands and keeps every job from changing it meanwhile; taken
  // again after damage ended the walks.
  void HoldRead() {
    hold_.CloseWithoutChanges();
    reads_.Guarded(kMasterTable, [&] {
      try {
        hold_.Open(files::kHoldHandle, database_, kMasterTable, files::MasterLayout(),
                   store::Access::kExisting);
        store_.MoveFirst(files::kHoldHandle);
      } catch (...) {
        hold_.CloseWithoutChanges();
        throw;
      }
    });
  }

  CheckReport Finish() {
    Report(report_, findings_, rebuild_line_);
    if (job_.ui.message_sink != nullptr) {
      job_.ui.message_sink->ShowMessageLines(output_ == CheckOutput::kJson ? report_.JsonLines()
                                                                           : report_.Lines());
    } else {
      hold_.CloseWithoutChanges();
      PageThroughLines(job_.ui, report_.Lines());
    }
    return std::move(report_);
  }

  files::JobContext& job_;
  store::TableStore& store_;
  const files::ReaderFiles files_;
  const std::string database_;
  const CheckOutput output_;
  const bool at_terminal_;
  Findings findings_{files_, database_};
  TableReads reads_{store_, findings_};
  CheckProgress progress_;
  CheckContext check_{job_, files_, database_, findings_, reads_, progress_};
  store::OpenTables hold_{store_};  // the one read, held
  CheckReport report_;
  Walked walked_;
  std::string rebuild_line_;  // all that the message file rebuild tidies, in one line
  // The database and its journal rolled back, read in the database's place.
  std::optional<store::RolledBackCopy> private_copy_;
};

}  // namespace

namespace check {

// Records read between two looks at the clock for the progress line.
constexpr std::int64_t kProgressStep = 1024;
// What a record costs in each phase, against a header read in the header
// walk: the walks run beside the integrity check, and what it takes beyond
// them is the wait at the end. That wait grows faster than the walks, since
// the check looks up every index entry of every record: measured, it was 4.05
// times the walks' time at 100,000 headers and 5.67 times at 1,000,000.
constexpr double kHeaderCost = 1.0;
constexpr double kCrossRefCost = 2.0;
constexpr double kWaitAt100000 = 4.05;
constexpr double kWaitPerTenfold = 1.62;

// The wait for the integrity check against the walks' time, for a database
// of `headers` headers.
double WaitAgainstWalks(std::int64_t headers) {
  const double tenfolds = std::log10(std::max<double>(static_cast<double>(headers), 1.0) / 1e5);
  return std::max(1.0, kWaitAt100000 + kWaitPerTenfold * tenfolds);
}

void CheckProgress::Start(files::JobContext& job, const std::string& database) {
  const auto count = [&](std::string_view table) -> std::int64_t {
    try {
      return job.store.CountRecords(database, table);
    } catch (const DosError& error) {
      // The walks meet whatever kept it from being counted.
      if (error.kind() == ErrorKind::kFileInUse) throw;
      return 0;
    }
  };
  job_ = &job;
  const std::int64_t headers = count(kHeaderTable);
  header_units_ = headers;
  const std::int64_t cross_references = count(kCrossRefTable);
  walks_weight_ = static_cast<double>(headers) * kHeaderCost +
                  static_cast<double>(cross_references) * kCrossRefCost;
  wait_against_walks_ = WaitAgainstWalks(headers);
  const double wait_per_header =
      headers > 0 ? walks_weight_ * wait_against_walks_ / static_cast<double>(headers) : 0.0;
  progress_.emplace(job, std::vector<files::ProgressPhase>{
                             {std::string(kHeaderTable), headers, kHeaderCost},
                             {std::string(kCrossRefTable), cross_references, kCrossRefCost},
                             {std::string(kIntegrityPhase), headers, wait_per_header, false}});
  walks_started_ms_ = job.clock.SteadyMs();
}

void CheckProgress::Begin(std::string_view phase) {
  if (progress_) progress_->Begin(phase);
}

void CheckProgress::Advance(std::int64_t done, bool phase_done) {
  if (progress_ && (phase_done || done % kProgressStep == 0)) progress_->Advance(done);
}

void CheckProgress::WhileWaiting(const std::function<bool(std::int64_t)>& ready) {
  if (!progress_) return;
  const std::int64_t waiting_since_ms = job_->clock.SteadyMs();
  const double expected_wait_ms =
      static_cast<double>(waiting_since_ms - walks_started_ms_) * wait_against_walks_;
  while (!ready(files::JobProgress::kDrawEveryMs)) {
    const double waited_ms = static_cast<double>(job_->clock.SteadyMs() - waiting_since_ms);
    const double share = expected_wait_ms > 0 ? std::min(waited_ms / expected_wait_ms, 0.95) : 0.95;
    progress_->Advance(static_cast<std::int64_t>(share * static_cast<double>(header_units_)));
  }
}

void CheckProgress::Finish() {
  if (progress_) progress_->Finish();
}

}  // namespace check

CheckReport CheckFiles(files::JobContext& job, CheckOutput output) {
  return FileCheck(job, output).Run();
}

}  // namespace qwk::filmaint

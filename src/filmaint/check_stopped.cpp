// What a stopped job left beside the pair, which comes before anything else
// and is never folded: the plan, the journal of a writer stopped before its
// commit, and the work files, each as the next job deals with it.
#include <algorithm>

#include "files/generation.h"
#include "filmaint/check_walks.h"
#include "store/store_paths.h"

namespace qwk::filmaint::check {

namespace {

// A journal beside the database. One that holds the changes of a writer
// stopped before its commit (a job killed, another program that crashed)
// keeps SQLite from reading the file for reading only: the next program to
// open it for writing rolls them back. The check then reads the database as
// that program will find it, from a copy of the pair rolled back in a
// private folder, and leaves both files as they are.
void JournalFinding(CheckContext& check, std::optional<store::RolledBackCopy>& private_copy) {
  Findings& findings = check.findings;
  const std::string journal = store::JournalPath(check.database);
  if (!check.store().JournalIsHot(check.database)) {
    findings.Stopped(
        FindingKind::kStoppedJob,
        "A journal of changes to the database is there with nothing to roll back (a program "
        "is writing to the database, or one stopped before it changed the file); the next "
        "job removes it, and the check reads the database as it stands",
        journal);
    return;
  }
  private_copy.emplace(check.job.dos, check.database);
  check.store().ReadInstead(check.database, private_copy->host_path());
  const std::string stopped =
      "A job or another program stopped before its commit and left the journal of its changes "
      "to the database";
  if (private_copy->rolled_back()) {
    // Any job opens the database for writing, and the lightest changes
    // nothing else that the reader sees.
    findings.Stopped(FindingKind::kStoppedJob,
                     stopped +
                         "; the next job rolls them back, and the check reads the database as it "
                         "will be then",
                     journal, kReindexJob);
  } else {
    findings.Stopped(FindingKind::kStoppedJob,
                     stopped + ", which cannot be rolled back (" + private_copy->failure() +
                         "); the check reads the database as the program left it",
                     journal, kRepairJob, true);
  }
}

// A state that a reader must not meet (new headers with the old text, a
// damaged plan, a file of neither generation) comes first of all, as
// damage: the line itself says what to do. Then what the next job does with
// the plan, as its recovery judges it. True when the plan stops every job.
bool PlanFindings(CheckContext& check) {
  Findings& findings = check.findings;
  if (const auto stopped = files::DescribeStoppedJob(check.job, check.files)) {
    Finding finding;
    finding.kind = FindingKind::kStoppedJob;
    finding.damage = true;
    finding.file = check.files.plan;
    finding.line = *stopped;  // it names its file itself
    findings.stopped.push_back(std::move(finding));
  }
  const files::StoppedPlan plan = files::JudgeStoppedPlan(check.job, check.files);
  if (plan == files::StoppedPlan::kDue) {
    findings.Stopped(FindingKind::kStoppedJob,
                     "A stopped job left its plan, past its commit point; the next job finishes it",
                     check.files.plan);
  } else if (plan == files::StoppedPlan::kNotDue) {
    findings.Stopped(FindingKind::kStoppedJob,
                     "A stopped job left its plan before its commit point; the next job undoes it",
                     check.files.plan);
  }
  return plan == files::StoppedPlan::kStopsEveryJob;
}

// Each work file there, as every job's start leaves it, as a plan that stops
// every job keeps it, or as the next job finishes or undoes it.
void WorkFileFindings(CheckContext& check, bool jobs_stop) {
  const std::vector<std::string>& unplaced = check.findings.need.unplaced;
  std::vector<std::string> work_files = check.files.WorkFiles();
  work_files.push_back(check.files.new_database);
  work_files.push_back(check.files.new_previous);
  for (const std::string& path : work_files) {
    if (!check.job.dos.FileExists(path)) continue;
    if (std::find(unplaced.begin(), unplaced.end(), path) != unplaced.end()) {
      // The words every job's start says as it leaves the file.
      check.findings.Stopped(
          FindingKind::kWorkFile,
          "Every job leaves this work file as it is: " + files::UnplacedReason(check.files, path),
          path);
    } else if (jobs_stop) {
      check.findings.Stopped(FindingKind::kWorkFile,
                             "A stopped job left a work file, which no job removes while its "
                             "plan stops them; keep it",
                             path);
    } else {
      check.findings.Stopped(FindingKind::kWorkFile,
                             "A stopped job left a work file; the next job finishes or undoes it",
                             path);
    }
  }
}

}  // namespace

void FindWhatStoppedJobsLeft(CheckContext& check,
                             std::optional<store::RolledBackCopy>& private_copy) {
  const bool jobs_stop = PlanFindings(check);
  if (check.job.dos.FileExists(store::JournalPath(check.database))) {
    JournalFinding(check, private_copy);
  }
  check.findings.need.unplaced = files::UnplacedWorkFiles(check.job, check.files);
  WorkFileFindings(check, jobs_stop);
}

}  // namespace qwk::filmaint::check

#include "files/generation.h"

#include <map>
#include <span>
#include <sstream>

#include "dos/dos_error.h"
#include "files/schema.h"
#include "store/store_paths.h"

namespace qwk::files {

namespace {

constexpr const char* kPlanHeading = "qwkmaint plan 1";

void DeleteIfPresent(dos::Dos& dos, const std::string& path) {
  if (dos.FileExists(path)) dos.Delete(path);
}

// The folder part of a DOS path, its last backslash included.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadWhole(dos::ByteFile& file) {
  std::string text(static_cast<std::size_t>(file.Length()), '\0');
  const std::size_t read =
      file.ReadAt(0, std::as_writable_bytes(std::span<char>(text.data(), text.size())));
  text.resize(read);
  return text;
}

// True when the file that the step replaces is still the one the plan saw,
// also while a stop has left it under its second name only (a file system
// without second names moves it aside before the new file comes).
bool Unchanged(dos::Dos& dos, const PlanStep& step) {
  const std::string now = dos.Fingerprint(step.to);
  if (now == step.expect) return true;
  return now == "none" && !step.keep_as.empty() && dos.Fingerprint(step.keep_as) == step.expect;
}

// Carries out the steps that are not done yet. A file that another program
// changed after the plan was written is never replaced: a plan whose commit
// point is the plan itself is then given up (the job has to run again on the
// changed files), and one that the database commit made due stops the job
// with both texts left in place.
bool CarryOut(JobContext& job, const Plan& plan) {
  dos::Dos& dos = job.dos;
  for (const PlanStep& step : plan.steps) {
    if (!dos.FileExists(step.from)) continue;  // done before a stop
    if (step.database) job.store.SettleJournal(step.to);
    if (!step.expect.empty() && !Unchanged(dos, step)) {
      if (plan.generation == Plan::kCommittedByPlan) return false;
      throw dos::DosError(dos::ErrorKind::kOther,
                          "Another program changed this file after a job was stopped; the new "
                          "file " +
                              step.from + " is kept beside it",
                          step.to);
    }
    if (!step.keep_as.empty() && !dos.FileExists(step.keep_as) && dos.FileExists(step.to)) {
      // A second name keeps the file in place until the new one replaces
      // it; without second names it moves aside for a moment.
      if (!dos.LinkFile(step.to, step.keep_as)) dos.Rename(step.to, step.keep_as);
      dos.SyncFolder(step.keep_as);
    }
    dos.ReplaceFile(step.from, step.to);
    dos.SyncFolder(step.to);
  }
  for (const std::string& path : plan.deletions) {
    if (dos.FileExists(path)) {
      dos.Delete(path);
      dos.SyncFolder(path);
    }
  }
  return true;
}

bool IsCommitted(JobContext& job, const ReaderFiles& files, const Plan& plan) {
  if (plan.generation == Plan::kCommittedByPlan) return true;
  // Reading the generation plays back the journal of a commit that did not
  // finish, so the answer is the generation the database really holds.
  job.store.Close({kMasterHandle});
  job.store.Open(kMasterHandle, files.database, "MasterRec", MasterLayout(),
                 store::Access::kExisting);
  const std::int32_t generation = job.store.Generation(kMasterHandle);
  job.store.Close({kMasterHandle});
  return generation == plan.generation;
}

}  // namespace

ReaderFiles::ReaderFiles(const config::Configuration& config)
    : database(DatabaseFile(config, ".HDR")),
      previous_database(DatabaseFile(config, ".HDB")),
      new_database(DatabaseFile(config, ".HR~")),
      new_previous(DatabaseFile(config, ".HB~")),
      deletions(DatabaseFile(config, ".DEL")),
      plan(DatabaseFile(config, ".PLN")),
      plan_draft(DatabaseFile(config, ".PL~")),
      lock(DatabaseFile(config, ".LCK")),
      text(TextFile(config, ".FIL")),
      previous_text(TextFile(config, ".FIB")),
      new_text(TextFile(config, ".FL~")),
      old_text(TextFile(config, ".FB~")) {}

std::vector<std::string> ReaderFiles::WorkFiles() const {
  return {plan_draft, new_text, old_text};
}

std::string PlanText(const Plan& plan) {
  std::string text = std::string(kPlanHeading) + "\n";
  text += "job " + plan.job + "\n";
  text += "generation " + std::to_string(plan.generation) + "\n";
  for (const PlanStep& step : plan.steps) {
    text += "install " + step.from + "\n";
    text += "to " + step.to + "\n";
    if (!step.keep_as.empty()) text += "keep " + step.keep_as + "\n";
    if (step.database) text += "database\n";
    if (!step.expect.empty()) text += "expect " + step.expect + "\n";
  }
  for (const std::string& path : plan.deletions) text += "delete " + path + "\n";
  text += "end\n";
  return text;
}

Plan ParsePlan(const std::string& text, const std::string& dos_path) {
  const auto damaged = [&] { return dos::DosError(dos::ErrorKind::kPlanDamaged, dos_path); };
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kPlanHeading) throw damaged();
  Plan plan;
  bool ended = false;
  while (std::getline(lines, line)) {
    if (ended) throw damaged();
    const auto blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "end" && value.empty()) {
      ended = true;
    } else if (key == "job") {
      plan.job = value;
    } else if (key == "generation") {
      try {
        std::size_t used = 0;
        plan.generation = std::stoi(value, &used);
        if (used != value.size()) throw damaged();
      } catch (const std::logic_error&) {
        throw damaged();
      }
    } else if (key == "install" && !value.empty()) {
      PlanStep step;
      step.from = value;
      plan.steps.push_back(std::move(step));
    } else if (key == "to" && !value.empty() && !plan.steps.empty() &&
               plan.steps.back().to.empty()) {
      plan.steps.back().to = value;
    } else if (key == "keep" && !value.empty() && !plan.steps.empty()) {
      plan.steps.back().keep_as = value;
    } else if (key == "expect" && !value.empty() && !plan.steps.empty()) {
      plan.steps.back().expect = value;
    } else if (key == "database" && value.empty() && !plan.steps.empty()) {
      plan.steps.back().database = true;
    } else if (key == "delete" && !value.empty()) {
      plan.deletions.push_back(value);
    } else {
      throw damaged();
    }
  }
  if (!ended) throw damaged();
  for (const PlanStep& step : plan.steps) {
    if (step.to.empty()) throw damaged();
  }
  return plan;
}

void DeleteStoreFile(dos::Dos& dos, const std::string& path) {
  DeleteIfPresent(dos, store::JournalPath(path));
  DeleteIfPresent(dos, path);
}

Recovery RecoverReaderFiles(JobContext& job, const ReaderFiles& files, std::string* carried_out) {
  dos::Dos& dos = job.dos;
  Recovery recovery = Recovery::kNothingLeft;
  if (dos.FileExists(files.plan)) {
    const Plan plan = [&] {
      auto file = dos.OpenByteFileForReading(files.plan);
      return ParsePlan(ReadWhole(*file), files.plan);
    }();
    recovery = IsCommitted(job, files, plan) && CarryOut(job, plan) ? Recovery::kCarriedOut
                                                                    : Recovery::kThrownAway;
    if (recovery == Recovery::kCarriedOut && carried_out != nullptr) *carried_out = plan.job;
    // Once the steps are done, or known never to be due, the plan goes.
    dos.Delete(files.plan);
    dos.SyncFolder(files.plan);
  }
  // With no plan left, every work file is a leftover of a job that never
  // reached its commit point.
  DeleteStoreFile(dos, files.new_database);
  DeleteStoreFile(dos, files.new_previous);
  for (const std::string& path : files.WorkFiles()) DeleteIfPresent(dos, path);
  return recovery;
}

ReaderJob::ReaderJob(JobContext& job, const ReaderFiles& files)
    : job_(job), files_(files), lock_(job.dos.LockFile(files.lock, files.database)) {
  try {
    RecoverReaderFiles(job_, files_, &completed_job_);
  } catch (...) {
    job_.store.Abandon();
    throw;
  }
}

ReaderJob::~ReaderJob() {
  if (finished_) return;
  // A failure ends here: what was not committed is rolled back and its work
  // files go; a plan that was committed is carried out. When the disk still
  // refuses, the next job does it.
  job_.store.Abandon();
  try {
    RecoverReaderFiles(job_, files_);
  } catch (const dos::DosError&) {
  }
  job_.store.Abandon();
}

void ReaderJob::WritePlan(Plan plan) {
  dos::Dos& dos = job_.dos;
  for (PlanStep& step : plan.steps) step.expect = dos.Fingerprint(step.to);
  // The work files are complete: their names must be on disk before the
  // plan that installs them is.
  for (const PlanStep& step : plan.steps) {
    if (dos.FileExists(step.from)) dos.SyncFolder(step.from);
  }
  {
    auto draft = dos.CreateByteFile(files_.plan_draft);
    const std::string text = PlanText(plan);
    draft->WriteAt(0, std::as_bytes(std::span<const char>(text.data(), text.size())));
    draft->Sync();
  }
  dos.ReplaceFile(files_.plan_draft, files_.plan);
  dos.SyncFolder(files_.plan);
}

void ReaderJob::Finish() {
  const Recovery recovery = RecoverReaderFiles(job_, files_);
  finished_ = true;
  if (recovery != Recovery::kCarriedOut) {
    throw dos::DosError(dos::ErrorKind::kFileInUse,
                        "Another program changed the file during the job, which was undone",
                        files_.database);
  }
}

void RequireRoom(JobContext& job, const std::vector<Room>& needs) {
  std::map<std::uint64_t, std::pair<std::int64_t, std::string>> by_file_system;
  for (const Room& need : needs) {
    auto& [bytes, folder] = by_file_system[job.dos.FileSystemOf(need.folder_of)];
    bytes += need.bytes;
    if (folder.empty()) folder = FolderOf(need.folder_of);
  }
  for (const auto& [id, need] : by_file_system) {
    if (job.dos.FreeBytes(need.second) < need.first) {
      throw dos::DosError(dos::ErrorKind::kDiskFull, need.second);
    }
  }
}

}  // namespace qwk::files

#include "files/generation.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <set>
#include <span>
#include <sstream>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/schema.h"
#include "store/store_paths.h"

namespace qwk::files {

namespace {

constexpr const char* kPlanHeading = "qwkmaint plan 3";
// A plan of the version before, whose deletions say nothing of what the file
// held: it is carried out, and the files it would delete are left.
constexpr const char* kEarlierPlanHeading = "qwkmaint plan 2";
constexpr const char* kClaimHeading = "qwkmaint work files 1";

void DeleteIfPresent(dos::Dos& dos, const std::string& path) {
  if (dos.FileExists(path)) dos.Delete(path);
}

// The folder part of a DOS path, its last backslash included.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

std::string ReadWhole(dos::ByteFile& file) {
  std::string text(static_cast<std::size_t>(file.Length()), '\0');
  const std::size_t read =
      file.ReadAt(0, std::as_writable_bytes(std::span<char>(text.data(), text.size())));
  text.resize(read);
  return text;
}

std::string PlanDigest(std::string_view lines) {
  Fnv1a digest;
  digest.Add(lines);
  return digest.Hex();
}

dos::DosError Damaged(const ReaderFiles& files) {
  return dos::DosError(
      dos::ErrorKind::kPlanDamaged,
      "Plan file damaged: " + files.plan +
          " (it is not a whole plan written for this database; nothing was changed: keep "
          "every work file, and see \"A damaged plan\" in the reliability guide before you "
          "remove it)",
      "");
}

// The message names the file to look at in its text.
dos::DosError Neither(const std::string& found, const std::string& what_to_do) {
  return dos::DosError(
      dos::ErrorKind::kOther,
      "A stopped job cannot be finished: " + found + "; nothing was changed. " + what_to_do, "");
}

// What the plan expects of one step now, judged by content.
enum class StepState { kDone, kDue, kNeither };

struct StepFinding {
  StepState state;
  std::string detail;  // for kNeither
};

StepFinding Judge(dos::Dos& dos, const Plan& plan, std::size_t index) {
  const PlanStep& step = plan.steps[index];
  const std::string now = dos.Fingerprint(step.to);
  // When the new file holds the same bytes as the old one, content cannot
  // tell them apart, and either is right: the step is due while its work
  // file is there.
  if (now == step.new_content &&
      (step.new_content != step.old_content || !dos.FileExists(step.from))) {
    return {StepState::kDone, ""};
  }
  const std::string kept = step.keep_as.empty() ? "none" : dos.Fingerprint(step.keep_as);
  const bool holds_old = now == step.old_content ||
                         // A file system without second names moves the old file aside for a
                         // moment before the new one comes.
                         (now == "none" && !step.keep_as.empty() && kept == step.old_content);
  if (!holds_old) {
    return {StepState::kNeither,
            step.to + " is neither the file the stopped job replaces nor the new one (" +
                (now == "none" ? std::string("it is missing") : "another program changed it") +
                ")"};
  }
  // The second name that keeps the old file is free or holds it already:
  // a file there that holds anything else would be lost, and the old file
  // with it.
  if (kept != "none" && kept != step.old_content) {
    return {StepState::kNeither, step.keep_as + ", the name that keeps " + step.to +
                                     ", holds another file (another program wrote it)"};
  }
  // The new file must be there, under its work-file name, or come from an
  // earlier step that keeps the old file under that name.
  const std::string coming = dos.Fingerprint(step.from);
  if (coming == step.new_content) return {StepState::kDue, ""};
  if (coming == "none") {
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      if (plan.steps[earlier].keep_as == step.from) return {StepState::kDue, ""};
    }
  }
  return {StepState::kNeither,
          "the new file " + step.from + " that the stopped job installs is missing or changed"};
}

// Carries out the steps that are not done yet, after every step has been
// found to hold the old or the new file, so that a file that holds neither
// stops the job before any change.
void CarryOut(JobContext& job, const Plan& plan) {
  dos::Dos& dos = job.dos;
  std::vector<StepState> states;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (plan.steps[i].database) job.store.SettleJournal(plan.steps[i].to);
    const StepFinding finding = Judge(dos, plan, i);
    if (finding.state == StepState::kNeither) {
      throw Neither(finding.detail,
                    "Put back the file that was there as it was and run any job again, or see "
                    "\"A stopped job that cannot be finished\" in the reliability guide");
    }
    states.push_back(finding.state);
  }
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& step = plan.steps[i];
    if (states[i] == StepState::kDone) continue;
    // An earlier step may have made this one: judge it again.
    if (Judge(dos, plan, i).state == StepState::kDone) continue;
    // The earlier step that gives the old file its second name was done
    // before this plan was read, by a file that already held the new bytes.
    if (!dos.FileExists(step.from)) continue;
    if (!step.keep_as.empty() && !dos.FileExists(step.keep_as) && dos.FileExists(step.to)) {
      // A second name keeps the file in place until the new one replaces
      // it; without second names it moves aside for a moment.
      if (!dos.LinkFile(step.to, step.keep_as)) dos.Rename(step.to, step.keep_as);
      dos.SyncFolder(step.keep_as);
    }
    dos.ReplaceFile(step.from, step.to);
    dos.SyncFolder(step.to);
  }
  for (const PlanDeletion& deletion : plan.deletions) {
    const std::string now = dos.Fingerprint(deletion.path);
    if (now == "none") continue;
    if (now != deletion.content) {
      // Only what the plan saw is removed; what came since is someone's.
      Summarize(job,
                "Left " + deletion.path + " as it is: it is not the file that the plan of " +
                    plan.job + " removes (" +
                    (deletion.content.empty() ? std::string("the plan does not say what it held")
                                              : "another program wrote it") +
                    ")");
      continue;
    }
    dos.Delete(deletion.path);
    dos.SyncFolder(deletion.path);
  }
}

// A plan that waits for a generation and is not due must have changed
// nothing yet: no target may hold its new file.
void RequireNothingInstalled(dos::Dos& dos, const Plan& plan) {
  for (const PlanStep& step : plan.steps) {
    if (step.new_content != step.old_content && dos.Fingerprint(step.to) == step.new_content) {
      throw Neither(step.to + " holds the new file while the database does not hold its commit",
                    "Keep every file, and see \"A stopped job that cannot be finished\" in "
                    "the reliability guide");
    }
  }
}

// The generation the database holds: the plan's own, the one before it, or
// neither, which means the plan is not for this database.
enum class Commit { kDue, kNotDue };

Commit CommitOf(JobContext& job, const ReaderFiles& files, const Plan& plan) {
  if (plan.generation == Plan::kCommittedByPlan) return Commit::kDue;
  // Reading the generation plays back the journal of a commit that did not
  // finish, so the answer is the generation the database really holds.
  store::OpenTables master(job.store);
  master.Open(kMasterHandle, files.database, kMasterTable, MasterLayout(),
              store::Access::kExisting);
  const std::int32_t generation = job.store.Generation(kMasterHandle);
  master.Close();
  if (generation == plan.generation) return Commit::kDue;
  if (generation == plan.generation_before) return Commit::kNotDue;
  throw Neither("the database " + files.database + " holds generation " +
                    std::to_string(generation) + ", and the plan expects " +
                    std::to_string(plan.generation_before) + " or " +
                    std::to_string(plan.generation),
                "Put back the database that was there, or see \"A stopped job that cannot be "
                "finished\" in the reliability guide");
}

std::optional<Plan> ReadPlan(dos::Dos& dos, const ReaderFiles& files) {
  if (!dos.FileExists(files.plan)) return std::nullopt;
  auto file = dos.OpenByteFileForReading(files.plan);
  return ParsePlan(ReadWhole(*file), files);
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
      claim(DatabaseFile(config, ".WK~")),
      text(TextFile(config, ".FIL")),
      previous_text(TextFile(config, ".FIB")),
      new_text(TextFile(config, ".FL~")),
      old_text(TextFile(config, ".FB~")) {
  for (const char* extension :
       {".DMG", ".DM1", ".DM2", ".DM3", ".DM4", ".DM5", ".DM6", ".DM7", ".DM8", ".DM9"}) {
    damaged_copies.push_back(DatabaseFile(config, extension));
  }
}

std::vector<std::string> ReaderFiles::WorkFiles() const {
  return {plan_draft, claim, new_text, old_text};
}

std::vector<ReaderFiles::PlanName> ReaderFiles::PlanNames() const {
  const auto main = [](const std::string& path, unsigned uses) {
    return PlanName{"main", NameOf(path), path, uses};
  };
  const auto in_text = [](const std::string& path, unsigned uses) {
    return PlanName{"text", NameOf(path), path, uses};
  };
  std::vector<PlanName> names = {
      main(database, kReplaced),      main(previous_database, kReplaced | kDeleted),
      main(new_database, kInstalled), main(new_previous, kInstalled),
      main(deletions, kDeleted),
  };
  for (const std::string& path : damaged_copies) names.push_back(main(path, kKept));
  names.push_back(in_text(text, kReplaced));
  names.push_back(in_text(previous_text, kReplaced | kDeleted));
  names.push_back(in_text(new_text, kInstalled));
  names.push_back(in_text(old_text, kInstalled | kKept));
  return names;
}

namespace {

std::string PlanNameOf(const ReaderFiles& files, const std::string& path, ReaderFiles::Use use) {
  for (const ReaderFiles::PlanName& name : files.PlanNames()) {
    if (name.path == path && (name.uses & use) != 0) return name.folder + " " + name.name;
  }
  throw dos::DosError(dos::ErrorKind::kOther,
                      "A plan may name only the pair's own files, each for what it is", path);
}

// The DOS path of a plan's "<folder> <name>", which must be one of the
// pair's own names, used for what a plan may do with it.
std::optional<std::string> PathOfPlanName(const ReaderFiles& files, const std::string& value,
                                          ReaderFiles::Use use) {
  for (const ReaderFiles::PlanName& name : files.PlanNames()) {
    if (value.size() == name.folder.size() + 1 + name.name.size() &&
        value.compare(0, name.folder.size() + 1, name.folder + " ") == 0 &&
        CompareNoCase(value.substr(name.folder.size() + 1), name.name) == 0) {
      if ((name.uses & use) == 0) return std::nullopt;
      return name.path;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string PlanText(const Plan& plan, const ReaderFiles& files) {
  using Use = ReaderFiles::Use;
  std::string text = std::string(kPlanHeading) + "\n";
  text += "job " + plan.job + "\n";
  text += "generation " + std::to_string(plan.generation) + "\n";
  text += "generation-before " + std::to_string(plan.generation_before) + "\n";
  for (const PlanStep& step : plan.steps) {
    text += "install " + PlanNameOf(files, step.from, Use::kInstalled) + "\n";
    text += "to " + PlanNameOf(files, step.to, Use::kReplaced) + "\n";
    if (!step.keep_as.empty()) text += "keep " + PlanNameOf(files, step.keep_as, Use::kKept) + "\n";
    if (step.database) text += "database\n";
    text += "old " + step.old_content + "\n";
    text += "new " + step.new_content + "\n";
  }
  for (const PlanDeletion& deletion : plan.deletions) {
    text += "delete " + PlanNameOf(files, deletion.path, Use::kDeleted) + "\n";
    text += "old " + deletion.content + "\n";
  }
  text += "digest " + PlanDigest(text) + "\n";
  return text;
}

Plan ParsePlan(const std::string& text, const ReaderFiles& files) {
  using Use = ReaderFiles::Use;
  const auto damaged = [&] { return Damaged(files); };
  // The digest line is the last; it covers every byte before it.
  const auto digest_at = text.rfind("digest ");
  if (digest_at == std::string::npos || text.empty() || text.back() != '\n' ||
      (digest_at != 0 && text[digest_at - 1] != '\n') ||
      text.substr(digest_at) != "digest " + PlanDigest(text.substr(0, digest_at)) + "\n") {
    throw damaged();
  }
  std::istringstream lines(text.substr(0, digest_at));
  std::string line;
  if (!std::getline(lines, line) || (line != kPlanHeading && line != kEarlierPlanHeading)) {
    throw damaged();
  }
  const bool earlier = line == kEarlierPlanHeading;
  const auto number = [&](const std::string& value) {
    try {
      std::size_t used = 0;
      const int parsed = std::stoi(value, &used);
      if (used != value.size()) throw damaged();
      return parsed;
    } catch (const std::logic_error&) {
      throw damaged();
    }
  };
  const auto path = [&](const std::string& value, Use use) {
    const auto found = PathOfPlanName(files, value, use);
    if (!found) throw damaged();
    return *found;
  };
  // What the lines after an "install" or a "delete" line belong to.
  enum class Last { kNothing, kInstall, kStep, kDeletion } last = Last::kNothing;
  Plan plan;
  while (std::getline(lines, line)) {
    const auto blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const bool in_step = last == Last::kStep;
    if (key == "job") {
      plan.job = value;
    } else if (key == "generation") {
      plan.generation = number(value);
    } else if (key == "generation-before") {
      plan.generation_before = number(value);
    } else if (key == "install") {
      PlanStep step;
      step.from = path(value, Use::kInstalled);
      plan.steps.push_back(std::move(step));
      last = Last::kInstall;
    } else if (key == "to" && last == Last::kInstall) {
      plan.steps.back().to = path(value, Use::kReplaced);
      last = Last::kStep;
    } else if (key == "keep" && in_step) {
      plan.steps.back().keep_as = path(value, Use::kKept);
    } else if (key == "old" && in_step && !value.empty()) {
      plan.steps.back().old_content = value;
    } else if (key == "new" && in_step && !value.empty()) {
      plan.steps.back().new_content = value;
    } else if (key == "database" && value.empty() && in_step) {
      plan.steps.back().database = true;
    } else if (key == "delete") {
      plan.deletions.push_back({path(value, Use::kDeleted)});
      last = Last::kDeletion;
    } else if (key == "old" && last == Last::kDeletion && !earlier && !value.empty() &&
               plan.deletions.back().content.empty()) {
      plan.deletions.back().content = value;
    } else {
      throw damaged();
    }
  }
  for (const PlanStep& step : plan.steps) {
    if (step.to.empty() || step.old_content.empty() || step.new_content.empty()) throw damaged();
  }
  for (const PlanDeletion& deletion : plan.deletions) {
    if (deletion.content.empty() && !earlier) throw damaged();
  }
  if (plan.generation != Plan::kCommittedByPlan && plan.generation_before == plan.generation) {
    throw damaged();
  }
  return plan;
}

void DeleteStoreFile(dos::Dos& dos, const std::string& path) {
  DeleteIfPresent(dos, store::JournalPath(path));
  DeleteIfPresent(dos, path);
}

namespace {

// The work files of Message file Dir, the one folder that two databases of
// the same name may share.
std::vector<std::string> TextWorkFiles(const ReaderFiles& files) {
  return {files.new_text, files.old_text};
}

std::string ClaimText(const std::vector<std::string>& paths, const ReaderFiles& files) {
  std::string text = std::string(kClaimHeading) + "\n";
  for (const std::string& path : paths) {
    text += PlanNameOf(files, path, ReaderFiles::Use::kInstalled) + "\n";
  }
  return text + "digest " + PlanDigest(text) + "\n";
}

// The work files in Message file Dir that this database's job made, as its
// claim names them. A claim that is not whole was being written when its job
// stopped, before the file it names was made: it names nothing.
std::set<std::string> ClaimedWorkFiles(dos::Dos& dos, const ReaderFiles& files) {
  std::set<std::string> claimed;
  if (!dos.FileExists(files.claim)) return claimed;
  auto file = dos.OpenByteFileForReading(files.claim);
  const std::string text = ReadWhole(*file);
  const auto digest_at = text.rfind("digest ");
  if (digest_at == std::string::npos ||
      text.substr(digest_at) != "digest " + PlanDigest(text.substr(0, digest_at)) + "\n") {
    return claimed;
  }
  std::istringstream lines(text.substr(0, digest_at));
  std::string line;
  if (!std::getline(lines, line) || line != kClaimHeading) return {};
  while (std::getline(lines, line)) {
    const auto path = PathOfPlanName(files, line, ReaderFiles::Use::kInstalled);
    const auto text_files = TextWorkFiles(files);
    if (!path || std::find(text_files.begin(), text_files.end(), *path) == text_files.end()) {
      return {};
    }
    claimed.insert(*path);
  }
  return claimed;
}

// The work files of Message file Dir that this database's plan names.
void AddNamedByPlan(const Plan& plan, std::set<std::string>& named) {
  for (const PlanStep& step : plan.steps) {
    named.insert(step.from);
    if (!step.keep_as.empty()) named.insert(step.keep_as);
  }
}

// Makes durable, before the job writes its text work file, that the file
// is this database's job's: a stop from then on leaves it to this database's
// next job to remove. A ".FL~" that is there already is not this database's
// (the recovery removed its own) and is never written over.
void ClaimTextWorkFile(JobContext& job, const ReaderFiles& files) {
  dos::Dos& dos = job.dos;
  const std::set<std::string> claimed = ClaimedWorkFiles(dos, files);
  if (claimed.count(files.new_text) != 0) return;
  // The recovery removed this database's own: what is there is another's,
  // and the message file rebuild would need ".FB~" for the old text file.
  for (const std::string& path : TextWorkFiles(files)) {
    if (claimed.count(path) != 0 || !dos.FileExists(path)) continue;
    throw dos::DosError(
        dos::ErrorKind::kFileInUse,
        "A work file that no job of " + files.database + " made is in the way: " + path +
            " (another database of that name may use Message file Dir " + FolderOf(path) +
            " too); nothing was changed: finish that database's job, or remove the file if no "
            "job uses it",
        "");
  }
  const std::string text = ClaimText({files.new_text}, files);
  {
    auto claim = dos.CreateByteFile(files.claim);
    claim->WriteAt(0, std::as_bytes(std::span<const char>(text.data(), text.size())));
    claim->Sync();
  }
  dos.SyncFolder(files.claim);
}

}  // namespace

std::string UnplacedReason(const ReaderFiles& files, const std::string& path) {
  return "no plan or job of " + files.database +
         " made it (another database of that name may use Message file Dir " + FolderOf(path) +
         " too)";
}

Recovery RecoverReaderFiles(JobContext& job, const ReaderFiles& files, std::string* carried_out) {
  dos::Dos& dos = job.dos;
  Recovery recovery = Recovery::kNothingLeft;
  std::set<std::string> own = ClaimedWorkFiles(dos, files);
  if (const std::optional<Plan> plan = ReadPlan(dos, files)) {
    AddNamedByPlan(*plan, own);
    if (CommitOf(job, files, *plan) == Commit::kDue) {
      CarryOut(job, *plan);
      recovery = Recovery::kCarriedOut;
      if (carried_out != nullptr) *carried_out = plan->job;
    } else {
      RequireNothingInstalled(dos, *plan);
      recovery = Recovery::kThrownAway;
    }
    // Once the steps are done, or known never to be due, the plan goes.
    dos.Delete(files.plan);
    dos.SyncFolder(files.plan);
  }
  // With no plan left, every work file of this database is a leftover of a
  // job that never reached its commit point. Main Dir's are its own by
  // their place; in Message file Dir only those its plan or its job's claim
  // names.
  DeleteStoreFile(dos, files.new_database);
  DeleteStoreFile(dos, files.new_previous);
  DeleteIfPresent(dos, files.plan_draft);
  bool removed = false;
  for (const std::string& path : TextWorkFiles(files)) {
    if (own.count(path) != 0 && dos.FileExists(path)) {
      dos.Delete(path);
      removed = true;
    }
  }
  // The claim goes once what it names is gone for good.
  if (removed) dos.SyncFolder(files.new_text);
  if (dos.FileExists(files.claim)) {
    dos.Delete(files.claim);
    dos.SyncFolder(files.claim);
  }
  return recovery;
}

std::vector<std::string> UnplacedWorkFiles(JobContext& job, const ReaderFiles& files) {
  dos::Dos& dos = job.dos;
  std::set<std::string> own = ClaimedWorkFiles(dos, files);
  try {
    if (const std::optional<Plan> plan = ReadPlan(dos, files)) AddNamedByPlan(*plan, own);
  } catch (const dos::DosError&) {
    return {};
  }
  std::vector<std::string> unplaced;
  for (const std::string& path : TextWorkFiles(files)) {
    if (own.count(path) == 0 && dos.FileExists(path)) unplaced.push_back(path);
  }
  return unplaced;
}

namespace {

// What the next job does with the plan, and the line a reader must see
// first, if any: the recovery's own judgement, made without a change.
struct StoppedJob {
  StoppedPlan plan = StoppedPlan::kNone;
  std::optional<std::string> line;
};

StoppedJob JudgeStoppedJob(JobContext& job, const ReaderFiles& files) {
  dos::Dos& dos = job.dos;
  if (!dos.FileExists(files.plan)) return {};
  Plan plan;
  try {
    plan = *ReadPlan(dos, files);
  } catch (const dos::DosError& error) {
    return {StoppedPlan::kStopsEveryJob, error.what()};
  }
  const auto stops = [](std::string line) {
    return StoppedJob{StoppedPlan::kStopsEveryJob, "A stopped job cannot be finished: " + line};
  };
  bool due = plan.generation == Plan::kCommittedByPlan;
  if (!due) {
    const std::optional<std::int32_t> generation = job.store.StoredGeneration(files.database);
    due = generation == plan.generation;
    if (generation && *generation != plan.generation && *generation != plan.generation_before) {
      return stops("the database " + files.database + " holds generation " +
                   std::to_string(*generation) + ", and its plan expects " +
                   std::to_string(plan.generation_before) + " or " +
                   std::to_string(plan.generation));
    }
  }
  if (!due) {
    for (const PlanStep& step : plan.steps) {
      if (step.new_content != step.old_content && dos.Fingerprint(step.to) == step.new_content) {
        return stops(step.to + " holds the new file while the database does not hold its commit");
      }
    }
    return {StoppedPlan::kNotDue, std::nullopt};  // the next job throws the work files away
  }
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepFinding finding = Judge(dos, plan, i);
    if (finding.state == StepState::kNeither) return stops(finding.detail);
    if (finding.state == StepState::kDue && plan.steps[i].to == files.text &&
        plan.generation != Plan::kCommittedByPlan) {
      return {StoppedPlan::kDue,
              "The headers are new and the text file is the old one: a message file rebuild was "
              "stopped after its commit; run any job (qwkmaint /REINDEX) before the reader"};
    }
  }
  return {StoppedPlan::kDue, std::nullopt};  // the next job finishes it
}

}  // namespace

std::optional<std::string> DescribeStoppedJob(JobContext& job, const ReaderFiles& files) {
  return JudgeStoppedJob(job, files).line;
}

StoppedPlan JudgeStoppedPlan(JobContext& job, const ReaderFiles& files) {
  return JudgeStoppedJob(job, files).plan;
}

ReaderJob::ReaderJob(JobContext& job, const ReaderFiles& files) : job_(job), files_(files) {
  // DOS's read-only attribute: no job replaces or changes such a database,
  // and none creates anything beside it.
  if (job_.dos.FileExists(files_.database) && job_.dos.IsReadOnly(files_.database)) {
    throw dos::DosError(dos::ErrorKind::kPermissionDenied, "Access denied", files_.database);
  }
  lock_ = job_.dos.LockFile(files_.lock, files_.database);
  try {
    if (const auto stopped = DescribeStoppedJob(job_, files_)) Summarize(job_, *stopped);
    for (const std::string& path : UnplacedWorkFiles(job_, files_)) {
      Summarize(job_, "Left " + path + " as it is: " + UnplacedReason(files_, path));
    }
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
  // refuses, or a file holds neither generation, the next job does it or
  // says so.
  job_.store.Abandon();
  try {
    RecoverReaderFiles(job_, files_);
  } catch (const dos::DosError&) {
  }
  job_.store.Abandon();
}

void ReaderJob::WritePlan(Plan plan) {
  dos::Dos& dos = job_.dos;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    PlanStep& step = plan.steps[i];
    step.old_content = dos.Fingerprint(step.to);
    step.new_content = dos.Fingerprint(step.from);
    // A work file that an earlier step makes gets the file that step keeps.
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (plan.steps[earlier].keep_as == step.from) {
        step.new_content = plan.steps[earlier].old_content;
      }
    }
  }
  for (PlanDeletion& deletion : plan.deletions) deletion.content = dos.Fingerprint(deletion.path);
  if (plan.generation != Plan::kCommittedByPlan) plan.generation_before = plan.generation - 1;
  // The work files are complete: their names must be on disk before the
  // plan that installs them is.
  for (const PlanStep& step : plan.steps) {
    if (dos.FileExists(step.from)) dos.SyncFolder(step.from);
  }
  {
    auto draft = dos.CreateByteFile(files_.plan_draft);
    const std::string text = PlanText(plan, files_);
    draft->WriteAt(0, std::as_bytes(std::span<const char>(text.data(), text.size())));
    draft->Sync();
  }
  dos.ReplaceFile(files_.plan_draft, files_.plan);
  dos.SyncFolder(files_.plan);
  written_ = std::move(plan);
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

void ReaderJob::CommitAndFinish(const std::function<void()>& commit) {
  assert(written_ && !written_->steps.empty() && written_->generation != Plan::kCommittedByPlan);
  dos::Dos& dos = job_.dos;
  const Plan& plan = *written_;
  // Everything that can be judged or made before the commit is.
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepFinding finding = Judge(dos, plan, i);
    if (finding.state == StepState::kNeither) {
      throw Neither(finding.detail, "The job was undone; run it again");
    }
  }
  const PlanStep& first = plan.steps.front();
  bool move_aside = false;
  if (!first.keep_as.empty() && !dos.FileExists(first.keep_as) && dos.FileExists(first.to)) {
    // The second name keeps the old file under its own name too, so the
    // old generation stays whole until the commit.
    if (dos.LinkFile(first.to, first.keep_as)) {
      dos.SyncFolder(first.keep_as);
    } else {
      move_aside = true;
    }
  }
  commit();
  if (move_aside) {
    dos.Rename(first.to, first.keep_as);
    dos.SyncFolder(first.keep_as);
  }
  dos.ReplaceFile(first.from, first.to);
  dos.SyncFolder(first.to);
  Finish();
}

std::int64_t JournalRoom(std::int64_t bytes) {
  return bytes + bytes / 128 + kRoomSlack;
}

namespace {

// "1.6" in `unit`s: the need rounded up and what is free rounded down, so
// that a need just over the free room never reads as the same figure.
std::string Tenths(std::int64_t bytes, std::int64_t unit, bool round_up) {
  const std::int64_t tenth = unit / 10;
  const std::int64_t tenths = bytes / tenth + (round_up && bytes % tenth != 0 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

void RequireRoom(JobContext& job, const std::vector<Room>& needs) {
  struct OnFileSystem {
    std::uint64_t id;
    std::int64_t bytes;
    std::vector<std::string> folders;  // in the order the needs name them
  };
  std::vector<OnFileSystem> by_file_system;
  for (const Room& need : needs) {
    const std::uint64_t id = job.dos.FileSystemOf(need.folder_of);
    auto found = std::find_if(by_file_system.begin(), by_file_system.end(),
                              [&](const OnFileSystem& entry) { return entry.id == id; });
    if (found == by_file_system.end()) {
      by_file_system.push_back({id, 0, {}});
      found = by_file_system.end() - 1;
    }
    found->bytes += need.bytes;
    const std::string folder = FolderOf(need.folder_of);
    if (std::find(found->folders.begin(), found->folders.end(), folder) == found->folders.end()) {
      found->folders.push_back(folder);
    }
  }
  for (const OnFileSystem& need : by_file_system) {
    const std::int64_t free_bytes = job.dos.FreeBytes(need.folders.front());
    if (free_bytes >= need.bytes) continue;
    const auto [unit, unit_name] = need.bytes >= 1'000'000'000 ? std::pair{1'000'000'000LL, "GB"}
                                   : need.bytes >= 1'000'000   ? std::pair{1'000'000LL, "MB"}
                                                               : std::pair{1'000LL, "KB"};
    std::string folders;
    for (const std::string& folder : need.folders) {
      folders += (folders.empty() ? "" : " and ") + folder;
    }
    throw dos::DosError(dos::ErrorKind::kDiskFull,
                        "Disk full: needs " + Tenths(need.bytes, unit, true) + " " + unit_name +
                            " free in " + folders + ", " + Tenths(free_bytes, unit, false) + " " +
                            unit_name + " available; nothing was changed",
                        "");
  }
  const ReaderFiles files(job.config);
  if (std::any_of(needs.begin(), needs.end(), [&](const Room& need) {
        return need.folder_of == files.text || need.folder_of == files.new_text;
      })) {
    ClaimTextWorkFile(job, files);
  }
}

}  // namespace qwk::files

// How a job changes the reader's files without ever leaving them between two
// generations. It builds its new files beside the old ones under work-file
// names, flushes them, writes a plan of the renames that put them in place,
// and then passes its one commit point: the plan itself, or the database
// commit that gives the database the generation number the plan names. Every
// job on a database first takes its lock file and then carries out a plan
// that was committed, or throws away what an uncommitted one left, so a job
// stopped at any moment is finished or undone by the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "dos/dos.h"
#include "files/job_context.h"

namespace qwk::files {

// The reader's files of one configuration and the work files beside them.
struct ReaderFiles {
  explicit ReaderFiles(const config::Configuration& config);

  std::string database;           // MainDir + name + ".HDR"
  std::string previous_database;  // ".HDB"
  std::string new_database;       // ".HR~", the database being built
  std::string new_previous;       // ".HB~", the next ".HDB" being built
  std::string deletions;          // ".DEL"
  std::string plan;               // ".PLN", a committed or pending plan
  std::string plan_draft;         // ".PL~", a plan being written
  std::string lock;               // ".LCK", held while a job runs
  // ".WK~": the work files in Message file Dir that the running job made,
  // written before the first of them is.
  std::string claim;
  std::string text;           // MessageDir + name + ".FIL"
  std::string previous_text;  // ".FIB"
  std::string new_text;       // ".FL~", the text file being built
  std::string old_text;       // ".FB~", the text file on its way to ".FIB"
  // ".DMG", ".DM1" … ".DM9": the names under which a repair keeps damaged
  // databases, the first free one for each repair.
  std::vector<std::string> damaged_copies;

  // The work files that a stopped job may leave and no plan needs.
  std::vector<std::string> WorkFiles() const;

  // What a plan may do with a file of the pair's names. Work files are
  // installed; the pair's files and their previous generations are
  // replaced; only previous generations and the .DEL file are deleted; the
  // kept copies of a damaged database are only ever a second name. So no
  // plan deletes the database or the text file, or moves either away.
  enum Use : unsigned { kInstalled = 1, kReplaced = 2, kKept = 4, kDeleted = 8 };

  // How a plan names a file of the pair: by the folder it lies in ("main",
  // the plan's own folder, or "text", Message file Dir) and its name, never
  // by a DOS path, which depends on the mapping of the drives. Only the
  // pair's own files and work files have such a name.
  struct PlanName {
    std::string folder;
    std::string name;
    std::string path;  // the DOS path it stands for under this configuration
    unsigned uses;     // Use bits
  };
  std::vector<PlanName> PlanNames() const;
};

// One step of a plan: the work file `from` takes the name `to`. Before a
// step is taken its target must hold the file the plan replaces (`old_content`)
// or the new one (`new_content`, then the step is done); anything else stops
// the job before it changes anything.
struct PlanStep {
  std::string from;       // the work file
  std::string to;         // the name it takes, replacing the file of that name
  std::string keep_as;    // when set, the file named `to` keeps this name too
  bool database = false;  // `to` is a store file: settle its journal first
  // The fingerprints (by content) of `to` and of `from` when the plan was
  // written.
  std::string old_content = {};
  std::string new_content = {};
};

// A file that a plan removes after its steps, only while it holds what it
// held when the plan was written (`content`, its fingerprint; "none": no
// file then, so there is nothing to remove).
struct PlanDeletion {
  std::string path;
  std::string content = {};
};

struct Plan {
  std::string job;  // the option of the job, for people who read the file
  // The plan is committed once the database holds this generation number;
  // kCommittedByPlan: once the plan is on disk.
  static constexpr std::int32_t kCommittedByPlan = -1;
  std::int32_t generation = kCommittedByPlan;
  // For a plan that waits for a generation: the one the database held when
  // the plan was written.
  std::int32_t generation_before = kCommittedByPlan;
  std::vector<PlanStep> steps;
  std::vector<PlanDeletion> deletions;  // removed after the steps
};

// The text of a plan file and back. The text ends with a digest over the
// lines before it; a text that is not whole, that names a file outside the
// pair's own names, uses a name for what a plan may not do with it (deletes
// the database, say) or whose digest does not match is refused with "Plan
// file damaged: <path>" and what to do, before anything changes.
std::string PlanText(const Plan& plan, const ReaderFiles& files);
Plan ParsePlan(const std::string& text, const ReaderFiles& files);

// What a stopped job left that a reader must not meet, in one plain line:
// new headers with the old text (a message file rebuild stopped after its
// commit), a damaged plan, or a file that holds neither generation. Nothing
// when there is no plan, or one that the next job simply finishes or throws
// away. Reads only; changes nothing.
std::optional<std::string> DescribeStoppedJob(JobContext& job, const ReaderFiles& files);

// What the next job does with a plan that a stopped job left: none there,
// carries it out (its commit point was passed), throws it away with its work
// files (it was not), or stops, changing nothing, as every job does while
// the plan is damaged or a file holds neither generation (DescribeStoppedJob
// then says which). Reads only; changes nothing.
enum class StoppedPlan { kNone, kDue, kNotDue, kStopsEveryJob };
StoppedPlan JudgeStoppedPlan(JobContext& job, const ReaderFiles& files);

// The work files in Message file Dir (".FL~", ".FB~") that neither this
// database's plan nor its running or stopped job (the claim) names: another
// database of the same name in the same Message file Dir made them, or
// another program. No job of this database deletes or writes them. Reads
// only; nothing for a damaged plan, which is refused by itself.
std::vector<std::string> UnplacedWorkFiles(JobContext& job, const ReaderFiles& files);
// Why the jobs leave such a file, in the words every job's start uses: "no
// plan or job of C:\OTHER\MAILFILE.HDR made it (another database …)".
std::string UnplacedReason(const ReaderFiles& files, const std::string& path);

// A job on the reader's files, from its lock to its commit. Creating it takes
// the lock file ("File is in use" when another program holds it; "Access
// denied" for a database without write permission, before anything is
// created), says in one line what a stopped job left, if anything, and
// recovers it. A job that leaves without Finish() is undone: its
// store files are rolled back and its work files removed, unless its commit
// point was passed, when its plan is carried out instead.
class ReaderJob {
 public:
  ReaderJob(JobContext& job, const ReaderFiles& files);
  ~ReaderJob();
  ReaderJob(const ReaderJob&) = delete;
  ReaderJob& operator=(const ReaderJob&) = delete;

  // Makes the work files' names durable, then writes the plan, with what
  // the files it replaces and the new files hold, and makes it durable. A plan
  // committed by itself is the commit point.
  void WritePlan(Plan plan);
  // Carries out the plan after its commit point and removes it.
  void Finish();
  // For a plan that waits for the database's commit: checks every step of
  // the plan just written and gives the file that its first step replaces
  // its second name, then runs `commit`, which passes the commit point, and
  // takes the first step's rename at once; then Finish(). Between the
  // commit and that rename nothing else touches the disk. (A file system
  // without second names moves the old file aside after the commit: two
  // renames with a flush of the folder between.)
  void CommitAndFinish(const std::function<void()>& commit);
  // For a job that committed in place, without a plan.
  void Done() { finished_ = true; }
  // True when the recovery carried out a committed plan of the job named by
  // its option ("/REBUILDHDR"): a stopped run of the same job is complete.
  bool Completed(const std::string& option) const { return completed_job_ == option; }

 private:
  JobContext& job_;
  const ReaderFiles& files_;
  std::unique_ptr<dos::FileLock> lock_;
  bool finished_ = false;
  std::string completed_job_;
  std::optional<Plan> written_;  // by WritePlan
};

// Carries out or throws away what a stopped job left beside the reader's
// files; the caller holds the lock. When a file holds neither what the plan
// replaces nor what it installs, nothing is changed and the job stops with a
// message that names the file. Work files in Main Dir are the database's own
// by their place; one in Message file Dir is removed only when the plan or
// the claim names it (UnplacedWorkFiles are left).
// The option of the job whose plan was carried out goes to `carried_out`.
enum class Recovery { kNothingLeft, kCarriedOut, kThrownAway };
Recovery RecoverReaderFiles(JobContext& job, const ReaderFiles& files,
                            std::string* carried_out = nullptr);

// Removes a store file with its journal, the journal first: a journal left
// without its file would be played into the next file of that name.
void DeleteStoreFile(dos::Dos& dos, const std::string& path);

// Room for what a new file holds beyond its records (its empty tables'
// pages, the journals of a file being filled, which hold only the few pages
// it had before each transaction), and for a plan, a claim and a lock file.
inline constexpr std::int64_t kRoomSlack = 1 << 20;
// The most that the rollback journal of one transaction on a store file of
// `bytes` takes: every page once with its page number and checksum (8 bytes
// a page, pages of 1,024 bytes or more), its header, and what the file
// grows by meanwhile within kRoomSlack.
std::int64_t JournalRoom(std::int64_t bytes);

// What a job will write on one file system: `folder_of` names a file or
// folder there, the work file itself where there is one.
struct Room {
  std::string folder_of;
  std::int64_t bytes;
};
// Before a job writes its first work file: refuses, with nothing written, a
// job whose work files would not fit, with both figures and the folders
// ("Disk full: needs 1.6 GB free in C:\QWK\, 0.9 GB available; nothing was
// changed"). Needs on one file system are added up. A need that names the
// text file or its work file (".FL~") says that the job is about to write
// that work file, which no other database's job may have made: the job's
// claim to it (ReaderFiles::claim) is made durable first, and a ".FL~" or
// ".FB~" already there that this database's job did not make refuses the
// job (the message file rebuild keeps the old text file under ".FB~").
// Call it within a ReaderJob for those.
void RequireRoom(JobContext& job, const std::vector<Room>& needs);

}  // namespace qwk::files

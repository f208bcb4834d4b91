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
#include <memory>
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
  std::string text;               // MessageDir + name + ".FIL"
  std::string previous_text;      // ".FIB"
  std::string new_text;           // ".FL~", the text file being built
  std::string old_text;           // ".FB~", the text file on its way to ".FIB"

  // The work files that a stopped job may leave and no plan needs.
  std::vector<std::string> WorkFiles() const;
};

// One step of a plan. It is carried out only while its work file `from`
// exists, so a plan can be carried out again after a stop in the middle.
struct PlanStep {
  std::string from;       // the work file
  std::string to;         // the name it takes, replacing the file of that name
  std::string keep_as;    // when set, the file named `to` keeps this name too
  bool database = false;  // `to` is a store file: settle its journal first
  // The fingerprint of the file named `to` when the plan was written: a file
  // that has changed since is not replaced.
  std::string expect;
};

struct Plan {
  std::string job;  // the option of the job, for people who read the file
  // The plan is committed once the database holds this generation number;
  // kCommittedByPlan: once the plan is on disk.
  static constexpr std::int32_t kCommittedByPlan = -1;
  std::int32_t generation = kCommittedByPlan;
  std::vector<PlanStep> steps;
  std::vector<std::string> deletions;  // removed after the steps
};

// The text of a plan file and back; a text that is not a whole plan is
// refused with "Plan of an interrupted job is damaged".
std::string PlanText(const Plan& plan);
Plan ParsePlan(const std::string& text, const std::string& dos_path);

// A job on the reader's files, from its lock to its commit. Creating it takes
// the lock file ("File is in use" when another program holds it) and recovers
// what a stopped job left. A job that leaves without Finish() is undone: its
// store files are rolled back and its work files removed, unless its commit
// point was passed, when its plan is carried out instead.
class ReaderJob {
 public:
  ReaderJob(JobContext& job, const ReaderFiles& files);
  ~ReaderJob();
  ReaderJob(const ReaderJob&) = delete;
  ReaderJob& operator=(const ReaderJob&) = delete;

  // Makes the work files' names durable, then writes the plan, with the
  // fingerprints of the files it replaces, and makes it durable. A plan
  // committed by itself is the commit point.
  void WritePlan(Plan plan);
  // Carries out the plan after its commit point and removes it.
  void Finish();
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
};

// Carries out or throws away what a stopped job left beside the reader's
// files; the caller holds the lock.
// The option of the job whose plan was carried out goes to `carried_out`.
enum class Recovery { kNothingLeft, kCarriedOut, kThrownAway };
Recovery RecoverReaderFiles(JobContext& job, const ReaderFiles& files,
                            std::string* carried_out = nullptr);

// Removes a store file with its journal, the journal first: a journal left
// without its file would be played into the next file of that name.
void DeleteStoreFile(dos::Dos& dos, const std::string& path);

// Refuses with "Disk full", before anything changes, a job whose files would
// not fit: each need names a file or folder and the bytes the job will write
// there; needs on one file system are added up.
struct Room {
  std::string folder_of;  // a file or folder on the file system
  std::int64_t bytes;
};
void RequireRoom(JobContext& job, const std::vector<Room>& needs);

}  // namespace qwk::files

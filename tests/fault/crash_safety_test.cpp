// Every job is stopped at each change it makes to the disk, and made to fail
// there once with "Disk full" and with an I/O error; afterwards an
// independent checker must find the reader's pair whole in its old or its
// new generation, and running the job again must complete it and leave no
// work file. The short form stops at every flush, rename, link, delete and
// create; with QWK_FAULT_LONG=1 in the environment every write counts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "files/database_jobs.h"
#include "files/generation.h"
#include "files/job_test_support.h"
#include "filmaint/check.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/fault_gate.h"
#include "support/pair_checker.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk {
namespace {

namespace fs = std::filesystem;
using filmaint::test::Body;
using filmaint::test::Conference;
using filmaint::test::CrossRef;
using filmaint::test::JobFixture;
using filmaint::test::Message;
using test::FaultGate;
using test::Generation;
using test::PairPaths;

// These runs flush the disk some thousand times; on a memory file system,
// where there is one, a flush costs nothing and the runs are the same.
const bool kOnMemoryFileSystem = [] {
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm")) {
    setenv("TMPDIR", "/dev/shm", 0);
    return true;
  }
  return false;
}();

bool LongForm() {
  const char* value = std::getenv("QWK_FAULT_LONG");
  return value != nullptr && std::string(value) == "1";
}

// DOS services on a file system without second names for a file (FAT).
class NoLinksDos : public dos::Dos {
 public:
  using dos::Dos::Dos;
  bool LinkFile(std::string_view, std::string_view) override { return false; }
};

// Main Dir and Message file Dir: two folders, or one folder for both.
enum class Folders { kTwo, kOne };

// Where a run finds the pair: the host folder of drive C: (and of D:, when
// set) and the configuration's two folders.
struct Place {
  fs::path drive_c;
  fs::path drive_d;  // none when empty
  std::string main_dir = "C:\\MAIN\\";
  std::string message_dir = "C:\\MSG\\";
};

Place PlaceOf(const fs::path& root, Folders folders = Folders::kTwo) {
  Place place;
  place.drive_c = root;
  if (folders == Folders::kOne) place.message_dir = place.main_dir;
  return place;
}

// The host folder of one of the place's DOS folders ("C:\\MAIN\\").
fs::path HostFolder(const Place& place, const std::string& dos_folder) {
  std::string relative = dos_folder.substr(3);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return (dos_folder[0] == 'D' ? place.drive_d : place.drive_c) / relative;
}

std::unique_ptr<dos::Dos> MakeDos(const Place& place, bool links) {
  dos::DriveMap drives;
  drives.Set('C', place.drive_c);
  if (!place.drive_d.empty()) drives.Set('D', place.drive_d);
  if (links) return std::make_unique<dos::Dos>(drives, place.drive_c);
  return std::make_unique<NoLinksDos>(drives, place.drive_c);
}

// One run of the program on the pair: its own DOS services and job world,
// all gone when it ends.
struct Process {
  Process(const Place& place, dos::IoGate* gate, bool links = true)
      : dos(MakeDos(place, links)), world(*dos) {
    dos->SetGate(gate);
    world.config.MainDir = place.main_dir;
    world.config.MessageDir = place.message_dir;
    world.config.ScratchDir = "C:\\SCRATCH\\";
    world.config.DatabaseName = "MAILFILE";
  }

  std::unique_ptr<dos::Dos> dos;
  files::test::JobWorld world;
};

struct JobCase {
  const char* option;
  std::function<void(files::JobContext&)> run;
  bool earlier_layout = false;  // the fixture is a database of the earlier layout
  bool packet = false;          // the job's file is the packet database
  bool links = true;            // the file system gives a file second names
  const char* name = nullptr;   // of the test, when not the option's
};

const JobCase kJobs[] = {
    {"/NEWDB", [](files::JobContext& job) { files::BuildDatabase(job); }},
    {"/QWKDB", [](files::JobContext& job) { files::UpdatePacketDatabase(job); }, false, true},
    {"/SPECIAL", [](files::JobContext& job) { filmaint::SpecialConversion(job); }, true},
    {"/REBUILDMSG", [](files::JobContext& job) { filmaint::RebuildMessageFile(job); }},
    {"/REBUILDHDR", [](files::JobContext& job) { filmaint::RebuildHeaderFile(job); }},
    {"/REINDEX", [](files::JobContext& job) { filmaint::ReindexFiles(job); }},
    {"/REPAIR", [](files::JobContext& job) { filmaint::RepairDatabase(job); }},
    {"/REPAIR", [](files::JobContext& job) { filmaint::RepairDatabase(job); }, false, false, false,
     "REPAIR_WithoutSecondNames"},
    {"/REBUILDMSG", [](files::JobContext& job) { filmaint::RebuildMessageFile(job); }, false, false,
     false, "REBUILDMSG_WithoutSecondNames"},
};

// A small database with what the jobs treat apart: kept, deleted and
// passed-over headers, a key below (0, 0), bodies of several pieces,
// cross-references (one orphaned), the reader's two conferences, indexes of
// other programs, an older .HDB and .FIB and a .DEL file.
void BuildFixture(const fs::path& root, bool earlier_layout, bool packet) {
  JobFixture f;
  std::string text;
  std::vector<Message> messages;
  int seed = 0;
  auto add = [&](Message m, std::size_t length) {
    m.mptr = static_cast<std::int32_t>(text.size()) + 1;
    m.mlen = static_cast<std::int32_t>(length);
    text += Body(++seed, length);
    text += "gap";  // bytes no header addresses
    messages.push_back(m);
  };
  for (int conference : {1, 2, 3}) {
    for (int n = 1; n <= 6; ++n) {
      const char* statuses[] = {"O", "N", "D", "A", "C", "O"};
      const std::int16_t expiries[] = {1, 0, 5, 400, 1, -1};
      add({.cnum = static_cast<std::int16_t>(conference),
           .mnum = 100 - n,
           .status = statuses[n - 1],
           .expdate = expiries[n - 1],
           .rectype = static_cast<std::int16_t>(n == 4 && conference == 2 ? 2 : 1)},
          static_cast<std::size_t>(300 * n + 37 * conference));
    }
  }
  add({.cnum = 9001, .mnum = 1, .expdate = 1}, 6000);
  add({.cnum = -2, .mnum = 4, .expdate = 1}, 120);
  add({.cnum = 3, .mnum = 7, .expdate = 1}, 0);
  const std::vector<Conference> conferences = {{.confno = 1, .total = 3},
                                               {.confno = 2, .total = 7, .new_count = 2},
                                               {.confno = 3, .total = 1, .deleted = 4},
                                               {.confno = 9001, .total = 1, .rectype = 5},
                                               {.confno = 9002, .rectype = 5}};
  const std::vector<CrossRef> cross_references = {{9002, 1, 99}, {3, 1, 98},   {1, 2, 99},
                                                  {2, 3, 96},    {9002, 5, 5}, {1, 3, 7}};
  if (earlier_layout) {
    f.BuildEarlierDatabase(conferences, messages, cross_references);
  } else {
    f.BuildDatabase(conferences, messages, cross_references);
    f.AddForeignIndexes();
  }
  f.WriteHost(f.Text(), text);
  f.WriteHost(f.PreviousText(), "an older text file");
  f.WriteHost(f.Previous(), "an older .HDB");
  f.WriteHost(files::DatabaseFile(f.config, ".DEL"), "deletions");
  if (packet) {
    fs::create_directories(f.tmp.path() / "SCRATCH");
    f.config.ScratchDir = "C:\\SCRATCH\\";
    f.store.Open(files::kHeaderHandle, files::PacketDatabaseFile(f.config), "QWKHdr",
                 files::HeaderLayout());
    f.store.Insert(files::kHeaderHandle, f.MakeHeader({.cnum = 1, .mnum = 1}));
    f.store.CloseAll();
  }
  fs::copy(f.tmp.path(), root, fs::copy_options::recursive);
}

// The repair leaves sound mail as it is: its fixture has what it mends, a
// value that does not fit its field and a body that shares bytes with
// another (whose copy makes a new text file too).
void DamageForRepair(const fs::path& root) {
  test::PlainSqlite sql(root / "MAIN" / "MAILFILE.HDR");
  sql.Run("UPDATE MainHdr SET STATUS = 7 WHERE CNUM = 1 AND MNUM = 99");
  sql.Run("UPDATE MainHdr SET MPTR = MPTR - 10 WHERE CNUM = 1 AND MNUM = 98");
}

// The test names of the jobs, in ctest's list too.
void PrintTo(const JobCase& job, std::ostream* out) {
  *out << (job.name != nullptr ? job.name : job.option);
}

PairPaths PairOf(const fs::path& root, const JobCase& job, Folders folders = Folders::kTwo) {
  if (job.packet) return {root / "SCRATCH" / "Messages.HDR", {}};
  return {root / "MAIN" / "MAILFILE.HDR",
          root / (folders == Folders::kOne ? "MAIN" : "MSG") / "MAILFILE.FIL"};
}

// Puts the text files of Message file Dir into Main Dir.
void MakeOneFolder(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root / "MSG")) {
    fs::rename(entry.path(), root / "MAIN" / entry.path().filename());
  }
}

std::vector<fs::path> FoldersOf(const fs::path& root) {
  return {root / "MAIN", root / "MSG", root / "SCRATCH"};
}

// Runs the job; the message of its failure, or nothing.
std::string RunJobAt(const JobCase& job, const Place& place, dos::IoGate* gate) {
  Process process(place, gate, job.links);
  try {
    job.run(process.world.job);
  } catch (const dos::DosError& error) {
    return error.what();
  }
  return "";
}

std::string RunJob(const JobCase& job, const fs::path& root, dos::IoGate* gate,
                   Folders folders = Folders::kTwo) {
  return RunJobAt(job, PlaceOf(root, folders), gate);
}

// The changes to the disk between the message file rebuild's commit (the
// removal of the database's journal) and the rename that gives the new text
// file its name, each as "<op> <path under root>"; both ends left out.
std::vector<std::string> ChangesBetweenCommitAndRename(
    const std::vector<FaultGate::Change>& changes, const fs::path& root) {
  const auto under_root = [&](const std::string& host) {
    return fs::path(host).lexically_relative(root).generic_string();
  };
  const auto rename = std::find_if(changes.begin(), changes.end(), [&](const auto& c) {
    return c.op == dos::IoOp::kRename && under_root(c.host) == "MSG/MAILFILE.FIL";
  });
  const auto commit =
      std::find_if(std::make_reverse_iterator(rename), changes.rend(), [&](const auto& c) {
        return c.op == dos::IoOp::kDelete && under_root(c.host) == "MAIN/MAILFILE.HDR-journal";
      });
  if (rename == changes.end() || commit == changes.rend()) return {"no commit or no rename"};
  std::vector<std::string> between;
  for (auto it = commit.base(); it != rename; ++it) {
    between.push_back(std::string(dos::IoOpName(it->op)) + " " + under_root(it->host));
  }
  return between;
}

class CrashSafetyTest : public ::testing::TestWithParam<JobCase> {
 protected:
  void SetUp() override {
    BuildFixture(base_.path() / "c", GetParam().earlier_layout, GetParam().packet);
    if (GetParam().option == std::string("/REPAIR")) DamageForRepair(base_.path() / "c");
    old_ = test::DescribePair(PairOf(Root(base_), GetParam()));
    FaultGate recorder;
    ASSERT_EQ(RunJob(GetParam(), Root(reference_, true), &recorder), "");
    new_ = test::DescribePair(PairOf(Root(reference_), GetParam()));
    changes_ = recorder.changes();
    ASSERT_NE(old_, new_);
    EXPECT_EQ(test::Leftovers(FoldersOf(Root(reference_))), std::vector<std::string>{});
    if (!GetParam().packet) {
      EXPECT_EQ(test::SoundnessProblems(PairOf(Root(reference_), GetParam())),
                std::vector<std::string>{});
    }
    if (GetParam().option == std::string("/REBUILDMSG")) {
      // The new generation's counters are those of a recount.
      EXPECT_EQ(test::CounterProblems(PairOf(Root(reference_), GetParam())),
                std::vector<std::string>{});
      // The window between the generations is one rename: after the commit
      // only SQLite's flush of Main Dir, which makes the commit durable,
      // comes before the new text file takes its name. Without second names
      // the old text file moves aside first.
      const std::vector<std::string> window =
          GetParam().links
              ? std::vector<std::string>{"sync MAIN"}
              : std::vector<std::string>{"sync MAIN", "rename MSG/MAILFILE.FB~", "sync MSG"};
      EXPECT_EQ(ChangesBetweenCommitAndRename(changes_, Root(reference_)), window);
    }
  }

  fs::path Root(const test::TempDir& dir, bool fresh_copy = false,
                Folders folders = Folders::kTwo) const {
    const fs::path root = dir.path() / "c";
    if (fresh_copy) {
      fs::remove_all(root);
      fs::copy(base_.path() / "c", root, fs::copy_options::recursive);
      if (folders == Folders::kOne) MakeOneFolder(root);
    }
    return root;
  }

  bool CountsAsCommitPoint(dos::IoOp op) const { return LongForm() || op != dos::IoOp::kWrite; }

  // The pair after a stop or a failure, then after the job has run again.
  void CheckAfter(const std::string& what, const fs::path& root, const std::string& failure,
                  Folders folders = Folders::kTwo) {
    const JobCase& job = GetParam();
    const test::Verdict verdict = test::JudgePair(
        test::AsThePlanLeavesIt(root / "MAIN" / "MAILFILE.PLN", PairOf(root, job, folders)), old_,
        new_);
    ASSERT_NE(verdict.generation, Generation::kNeither) << what << ": " << verdict.detail;
    ++found_[verdict.generation];
    if (failure.empty()) {
      EXPECT_EQ(verdict.generation, Generation::kNew) << what << ": the job said it succeeded";
    }
    const std::string rerun = RunJob(job, root, nullptr, folders);
    if (job.option == std::string("/SPECIAL") && verdict.generation == Generation::kNew &&
        !rerun.empty()) {
      // The database was converted and its plan carried out to the end: a
      // second conversion is refused.
      EXPECT_NE(rerun.find("earlier record layout"), std::string::npos) << what << ": " << rerun;
    } else {
      EXPECT_EQ(rerun, "") << what;
    }
    const test::Verdict after = test::JudgePair(PairOf(root, job, folders), old_, new_);
    EXPECT_EQ(after.generation, Generation::kNew) << what << ": " << after.detail;
    EXPECT_EQ(test::Leftovers(FoldersOf(root)), std::vector<std::string>{}) << what;
    if (!job.packet) {
      EXPECT_EQ(test::ChangedBodies(old_, test::DescribePair(PairOf(root, job, folders))),
                std::vector<std::string>{})
          << what;
    }
  }

  test::TempDir base_, reference_, work_;
  std::vector<std::string> old_, new_;
  std::vector<FaultGate::Change> changes_;
  std::map<Generation, int> found_;  // what CheckAfter found before the rerun
  // "3 old, 5 new" since the last call.
  std::string Found() {
    const std::string found = std::to_string(found_[Generation::kOld]) + " found old, " +
                              std::to_string(found_[Generation::kNew]) + " found new";
    found_.clear();
    return found;
  }
};

TEST_P(CrashSafetyTest, AStopAtAnyChangeLeavesTheOldOrTheNewGeneration) {
  int stops = 0;
  for (std::size_t at = 0; at < changes_.size(); ++at) {
    if (!CountsAsCommitPoint(changes_[at].op)) continue;
    const std::string what =
        std::string(GetParam().option) + " stopped at change " + std::to_string(at) + " (" +
        std::string(dos::IoOpName(changes_[at].op)) + " " + changes_[at].host + ")";
    const fs::path root = Root(work_, true);
    FaultGate stop(FaultGate::Mode::kStop, at);
    const std::string failure = RunJob(GetParam(), root, &stop);
    CheckAfter(what, root, stop.fired() ? "stopped" : failure);
    if (HasFatalFailure()) return;
    ++stops;
  }
  EXPECT_GT(stops, 3);
  std::printf("%s: stopped at %d of %zu changes (%s), then completed\n", GetParam().option, stops,
              changes_.size(), Found().c_str());
}

TEST_P(CrashSafetyTest, AFailureAtAnyChangeLeavesTheOldOrTheNewGeneration) {
  int failures = 0;
  for (int error_number : {ENOSPC, EIO}) {
    for (std::size_t at = 0; at < changes_.size(); ++at) {
      if (!CountsAsCommitPoint(changes_[at].op)) continue;
      const std::string what = std::string(GetParam().option) + " failing with errno " +
                               std::to_string(error_number) + " at change " + std::to_string(at) +
                               " (" + std::string(dos::IoOpName(changes_[at].op)) + " " +
                               changes_[at].host + ")";
      const fs::path root = Root(work_, true);
      FaultGate fail(FaultGate::Mode::kFailOnce, at, error_number);
      const std::string failure = RunJob(GetParam(), root, &fail);
      CheckAfter(what, root, failure);
      if (HasFatalFailure()) return;
      ++failures;
    }
  }
  std::printf("%s: failed %d times with Disk full or an I/O error (%s)\n", GetParam().option,
              failures, Found().c_str());
}

// A power cut at a change: every file of the folders goes back to its bytes
// at its last flush, and every folder to its names at its last flush, with
// Main Dir and Message file Dir apart and as one folder.
TEST_P(CrashSafetyTest, APowerCutAtAnyChangeLeavesTheOldOrTheNewGeneration) {
  for (const Folders folders : {Folders::kTwo, Folders::kOne}) {
    if (GetParam().packet && folders == Folders::kOne) continue;  // one file only
    const char* layout = folders == Folders::kOne ? "one folder" : "two folders";
    FaultGate recorder;
    ASSERT_EQ(RunJob(GetParam(), Root(work_, true, folders), &recorder, folders), "");
    const std::vector<FaultGate::Change> changes = recorder.changes();
    int cuts = 0;
    for (std::size_t at = 0; at < changes.size(); ++at) {
      if (!CountsAsCommitPoint(changes[at].op)) continue;
      const std::string what = std::string(GetParam().option) + " (" + layout +
                               ") cut off at change " + std::to_string(at) + " (" +
                               std::string(dos::IoOpName(changes[at].op)) + " " + changes[at].host +
                               ")";
      const fs::path root = Root(work_, true, folders);
      FaultGate cut(FaultGate::Mode::kPowerCut, at);
      cut.Watch(FoldersOf(root));
      // A job that reported success before the cut must have made it durable.
      const std::string failure = RunJob(GetParam(), root, &cut, folders);
      cut.CutPower();
      CheckAfter(what, root, failure, folders);
      if (HasFatalFailure()) return;
      ++cuts;
    }
    EXPECT_GT(cuts, 3);
    std::printf("%s (%s): power cut at %d of %zu changes (%s), then completed\n", GetParam().option,
                layout, cuts, changes.size(), Found().c_str());
  }
}

TEST_P(CrashSafetyTest, ADiskTooFullForTheJobIsRefusedBeforeAnythingChanges) {
  const fs::path root = Root(work_, true);
  FaultGate full;
  full.SetFreeBytes(100);
  const std::string failure = RunJob(GetParam(), root, &full);
  EXPECT_NE(failure.find("Disk full"), std::string::npos) << failure;
  EXPECT_EQ(test::JudgePair(PairOf(root, GetParam()), old_, new_).generation, Generation::kOld);
  EXPECT_EQ(test::Leftovers(FoldersOf(root)), std::vector<std::string>{});
}

// Every file under the folders, with its bytes; a lock file, which a job
// removes as it ends, is left out.
std::map<std::string, std::string> FilesUnder(const std::vector<fs::path>& folders) {
  std::map<std::string, std::string> files;
  for (const fs::path& folder : folders) {
    if (folder.empty() || !fs::exists(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() != ".LCK") {
        files[entry.path().string()] = test::TempDir::ReadFile(entry.path());
      }
    }
  }
  return files;
}

constexpr const char* kAppended = "appended by another program";
const fs::path kOutside = "OUTSIDE.TXT";  // at the root of drive C:

// What the next run of a stopped job meets: the pair as the stop left it,
// with its plan due, in other surroundings. `apply` changes the files under
// `root` and says where the next run finds them.
struct Surroundings {
  const char* what;
  std::function<Place(const fs::path& root)> apply;
  bool may_stop = false;  // a clear stop that changes nothing is right here
};

void WritePlainFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

const Surroundings kSurroundings[] = {
    {"as it was", [](const fs::path& root) { return PlaceOf(root); }},
    {"drive remapped",
     [](const fs::path& root) {
       Place place;
       place.drive_c = root.parent_path();
       place.main_dir = "C:\\" + root.filename().string() + "\\MAIN\\";
       place.message_dir = "C:\\" + root.filename().string() + "\\MSG\\";
       return place;
     }},
    {"folder moved",
     [](const fs::path& root) {
       const fs::path moved = root.parent_path() / "moved";
       fs::rename(root, moved);
       return PlaceOf(moved);
     }},
    {"folder copied with cp -a",
     [](const fs::path& root) {
       const fs::path copy = root.parent_path() / "copy";
       const std::string command = "cp -a '" + root.string() + "' '" + copy.string() + "'";
       EXPECT_EQ(std::system(command.c_str()), 0);
       fs::remove_all(root);
       return PlaceOf(copy);
     }},
    {"text file touched",
     [](const fs::path& root) {
       const fs::path text = root / "MSG" / "MAILFILE.FIL";
       fs::last_write_time(text, fs::last_write_time(text) + std::chrono::hours(1));
       return PlaceOf(root);
     }},
    {"text file appended to",
     [](const fs::path& root) {
       std::ofstream(root / "MSG" / "MAILFILE.FIL", std::ios::binary | std::ios::app) << kAppended;
       return PlaceOf(root);
     },
     true},
    {"forged plan",
     [](const fs::path& root) {
       WritePlainFile(root / kOutside, "a file outside the mail folders");
       WritePlainFile(root / "MAIN" / "MAILFILE.PLN",
                      "qwkmaint plan 2\njob /REBUILDHDR\ngeneration -1\ngeneration-before -1\n"
                      "install main MAILFILE.HDB\nto main MAILFILE.HDR\nold none\nnew none\n"
                      "delete C:\\OUTSIDE.TXT\ndigest 0123456789abcdef\n");
       return PlaceOf(root);
     },
     true},
    {"damaged plan",
     [](const fs::path& root) {
       const fs::path plan = root / "MAIN" / "MAILFILE.PLN";
       const std::string text = test::TempDir::ReadFile(plan);
       WritePlainFile(plan, text.substr(0, text.size() / 2));
       return PlaceOf(root);
     },
     true},
    {"Message file Dir on a second file system",
     [](const fs::path& root) {
       // A memory file system where there is one, else another folder.
       const fs::path second =
           (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : root.parent_path()) /
           ("qwkmaint-second-" + root.parent_path().filename().string());
       fs::remove_all(second);
       fs::copy(root / "MSG", second, fs::copy_options::recursive);
       fs::remove_all(root / "MSG");
       Place place = PlaceOf(root);
       place.drive_d = second;
       place.message_dir = "D:\\";
       return place;
     }},
};

// A plan names only the pair's files: "Plan file damaged" for one that
// does not, or that is not whole. In a table of surroundings each stopped
// job's next run must find the new generation or stop clearly, changing
// nothing, with the same line from the stopped-job description that the
// start of every job and the file check give.
TEST_P(CrashSafetyTest, AStoppedJobIsFinishedWhereverItsFilesNowAre) {
  const JobCase& job = GetParam();
  const auto plan_renamed = std::find_if(changes_.begin(), changes_.end(), [](const auto& c) {
    return c.op == dos::IoOp::kRename && c.host.ends_with("MAILFILE.PLN");
  });
  if (plan_renamed == changes_.end()) GTEST_SKIP() << job.option << " writes no plan";
  // The first stop after which the plan is due and not yet carried out.
  std::size_t due_at = changes_.size();
  for (auto at = static_cast<std::size_t>(plan_renamed - changes_.begin()) + 1;
       at < changes_.size() && due_at == changes_.size(); ++at) {
    const fs::path root = Root(work_, true);
    FaultGate stop(FaultGate::Mode::kStop, at);
    RunJob(job, root, &stop);
    const PairPaths pair = PairOf(root, job);
    const PairPaths left = test::AsThePlanLeavesIt(root / "MAIN" / "MAILFILE.PLN", pair);
    if (left.database != pair.database || left.text != pair.text) due_at = at;
  }
  ASSERT_LT(due_at, changes_.size());
  std::map<std::string, int> counts;
  for (const Surroundings& surroundings : kSurroundings) {
    const std::string what =
        std::string(job.option) + " stopped with its plan due, then " + surroundings.what;
    const fs::path root = Root(work_, true);
    FaultGate stop(FaultGate::Mode::kStop, due_at);
    RunJob(job, root, &stop);
    const Place place = surroundings.apply(root);
    const std::vector<fs::path> drives = {place.drive_c, place.drive_d};
    const auto before = FilesUnder(drives);
    // What the start of every job and the file check say first.
    const std::string said = [&] {
      Process check(place, nullptr, job.links);
      // As without a terminal: the check's lines go to a sink, not to a pager.
      struct Discard final : screen::MessageSink {
        void ShowMessageLines(const std::vector<std::string>&) override {}
      } discard;
      check.world.ui.message_sink = &discard;
      const auto line =
          files::DescribeStoppedJob(check.world.job, files::ReaderFiles(check.world.config));
      const filmaint::CheckReport report = filmaint::CheckFiles(check.world.job);
      if (line) {
        EXPECT_FALSE(report.Sound()) << what;
        EXPECT_FALSE(report.stopped.empty()) << what;
        if (!report.stopped.empty()) {
          EXPECT_NE(report.stopped[0].find(*line), std::string::npos) << what << ": " << *line;
        }
      }
      return line.value_or("");
    }();
    if (job.option == std::string("/REBUILDMSG")) {
      // New headers with the old text, said in one line.
      EXPECT_TRUE(surroundings.may_stop || said.starts_with("The headers are new")) << said;
    }
    EXPECT_EQ(FilesUnder(drives), before) << what << ": the check changed files";
    const std::string failure = RunJobAt(job, place, nullptr);
    const PairPaths pair = {HostFolder(place, place.main_dir) / "MAILFILE.HDR",
                            HostFolder(place, place.message_dir) / "MAILFILE.FIL"};
    std::string outcome;
    if (failure.empty()) {
      // What another program appended is its own; the rest must be new.
      std::string text = test::TempDir::ReadFile(pair.text);
      if (text.ends_with(kAppended)) {
        WritePlainFile(pair.text, text.substr(0, text.size() - std::string(kAppended).size()));
      }
      const test::Verdict verdict = test::JudgePair(pair, old_, new_);
      outcome = test::GenerationName(verdict.generation);
      EXPECT_EQ(verdict.generation, Generation::kNew) << what << ": " << verdict.detail;
    } else {
      outcome = "stopped";
      EXPECT_TRUE(surroundings.may_stop) << what << ": " << failure;
      EXPECT_EQ(FilesUnder(drives), before) << what << ": the stop changed files";
      EXPECT_FALSE(said.empty()) << what;
      EXPECT_NE(failure.find(said.substr(0, 40)), std::string::npos)
          << what << ": " << failure << " / " << said;
      if (std::string(surroundings.what).ends_with("plan")) {
        EXPECT_NE(failure.find("Plan file damaged: C:\\MAIN\\MAILFILE.PLN"), std::string::npos)
            << what << ": " << failure;
      }
    }
    if (std::string(surroundings.what) == "forged plan") {
      EXPECT_EQ(test::TempDir::ReadFile(root / kOutside), "a file outside the mail folders");
    }
    if (!place.drive_d.empty()) fs::remove_all(place.drive_d);
    fs::remove_all(work_.path() / "moved");
    fs::remove_all(work_.path() / "copy");
    ++counts[outcome];
    std::printf("%s | %s | %s%s\n", job.option, surroundings.what, outcome.c_str(),
                failure.empty() ? "" : (" (" + failure + ")").c_str());
  }
  std::printf("%s: %d new, %d old, %d stopped\n", job.option, counts["new"], counts["old"],
              counts["stopped"]);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CrashSafetyTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<JobCase>& info) {
                           return std::string(info.param.name != nullptr ? info.param.name
                                                                         : info.param.option + 1);
                         });

}  // namespace
}  // namespace qwk

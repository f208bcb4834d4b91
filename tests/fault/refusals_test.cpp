// Databases a job cannot work on, and files that another program holds: the
// job must refuse with its message before it changes anything, create
// nothing, and leave no work file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_error.h"
#include "files/database_jobs.h"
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
using filmaint::test::JobFixture;
using test::ErrorOf;
using test::PlainSqlite;

struct Job {
  const char* option;
  std::function<void(files::JobContext&)> run;
};
const Job kRebuildMessage{"/REBUILDMSG",
                          [](files::JobContext& job) { filmaint::RebuildMessageFile(job); }};
const Job kRebuildHeader{"/REBUILDHDR",
                         [](files::JobContext& job) { filmaint::RebuildHeaderFile(job); }};
const Job kReindex{"/REINDEX", [](files::JobContext& job) { filmaint::ReindexFiles(job); }};
const Job kSpecial{"/SPECIAL", [](files::JobContext& job) { filmaint::SpecialConversion(job); }};
const Job kBuildDatabase{"/NEWDB", [](files::JobContext& job) { files::BuildDatabase(job); }};
const Job kRepair{"/REPAIR", [](files::JobContext& job) { filmaint::RepairDatabase(job); }};

// A sound database of three messages and its text file.
void BuildSound(JobFixture& f) {
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20) + Body(3, 30));
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                                    {.cnum = 1, .mnum = 2, .mptr = 11, .mlen = 20},
                                    {.cnum = 1, .mnum = 3, .status = "D", .mptr = 31, .mlen = 30}});
}

// Overwrites the first page of index `index` with garbage.
void DamageIndexPage(JobFixture& f, const std::string& index) {
  const fs::path file = f.Host(f.Database());
  int page = 0;
  {
    PlainSqlite plain(file);
    page =
        std::stoi(plain.Rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + index + "'")[0]);
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(page - 1) * 4096 + 8);
  const std::string garbage(200, '\x7f');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Every file under the fixture's drive, with a hash of its bytes.
std::map<std::string, std::size_t> Files(JobFixture& f) {
  std::map<std::string, std::size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(f.tmp.path())) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] =
          std::hash<std::string>{}(test::TempDir::ReadFile(entry.path()));
    }
  }
  return files;
}

struct Case {
  const char* what;
  std::function<void(JobFixture&)> prepare;
  std::vector<Job> jobs;
  const char* message;  // a part of the refusal
};

TEST(RefusalsTest, ADatabaseAJobCannotWorkOnIsRefusedBeforeAnythingChanges) {
  const Case cases[] = {
      {"a zero-byte file",
       [](JobFixture& f) { f.WriteHost(f.Database(), ""); },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "Not a message database"},
      {"an SQLite file of other tables",
       [](JobFixture& f) {
         PlainSqlite(f.Host(f.Database()))
             .Run("CREATE TABLE Notes (x); INSERT INTO Notes VALUES (1);");
       },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "Not a message database"},
      {"no database at all",
       [](JobFixture&) {},
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "Message database not found"},
      {"an extra column",
       [](JobFixture& f) {
         BuildSound(f);
         PlainSqlite(f.Host(f.Database())).Run("ALTER TABLE MainHdr ADD COLUMN EXTRA INT16");
       },
       {kRebuildMessage, kRebuildHeader, kReindex},
       "Not a message database (Table MainHdr does not have the record layout asked for)"},
      {"a duplicate key",
       [](JobFixture& f) {
         f.WriteHost(f.Text(), Body(1, 10));
         f.BuildDatabase({{.confno = 1}},
                         {{.cnum = 1, .mnum = 1, .mlen = 10}, {.cnum = 1, .mnum = 1, .mlen = 10}},
                         {}, false);
       },
       {kRebuildHeader},
       "Duplicate value for unique index"},
      {"a value out of range",
       [](JobFixture& f) {
         BuildSound(f);
         PlainSqlite(f.Host(f.Database())).Run("UPDATE MainHdr SET EXPDATE = 70000 WHERE MNUM = 2");
       },
       {kRebuildMessage, kRebuildHeader},
       "holds a value that does not fit its type"},
      {"a damaged index page",
       [](JobFixture& f) {
         BuildSound(f);
         DamageIndexPage(f, "MainHdr.MessIndex");
       },
       {kRebuildMessage},
       "Database file is damaged"},
      {"a text file present only as .FIB",
       [](JobFixture& f) {
         BuildSound(f);
         fs::rename(f.Host(f.Text()), f.Host(f.PreviousText()));
       },
       {kRebuildMessage},
       "Message text file not found (the previous one, C:\\MSG\\MAILFILE.FIB"},
      {"a database without write permission (DOS's read-only attribute)",
       [](JobFixture& f) {
         BuildSound(f);
         fs::permissions(f.Host(f.Database()), fs::perms::owner_read | fs::perms::group_read);
       },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial, kBuildDatabase},
       "Access denied"},
      {"a database in the current layout",
       [](JobFixture& f) { BuildSound(f); },
       {kSpecial},
       "Not a message database of the earlier record layout"},
      // What "/CHECK" advises against: no job can mend these.
      {"a zero-byte file beside its text file",
       [](JobFixture& f) {
         BuildSound(f);
         f.WriteHost(f.Database(), "");
       },
       {kRepair},
       "Nothing of the database could be read"},
      {"every table empty",
       [](JobFixture& f) {
         BuildSound(f);
         PlainSqlite(f.Host(f.Database()))
             .Run(
                 "DELETE FROM MasterRec; DELETE FROM ConfHdr; DELETE FROM MainHdr;"
                 "DELETE FROM AltHdr; VACUUM;");
       },
       {kRepair},
       "Nothing of the database could be read"},
      {"no text file",
       [](JobFixture& f) {
         BuildSound(f);
         fs::remove(f.Host(f.Text()));
       },
       {kRepair, kRebuildMessage},
       "Message text file not found"},
  };
  for (const Case& c : cases) {
    for (const Job& job : c.jobs) {
      JobFixture f;
      c.prepare(f);
      const auto before = Files(f);
      const std::string error = ErrorOf([&] { job.run(f.job); });
      EXPECT_NE(error.find(c.message), std::string::npos)
          << job.option << " on " << c.what << ": " << error;
      f.store.Abandon();
      EXPECT_EQ(Files(f), before) << job.option << " on " << c.what;
    }
  }
}

TEST(RefusalsTest, ReindexingAndTheHeaderRebuildMendADamagedIndexPage) {
  for (const Job& job : {kReindex, kRebuildHeader}) {
    JobFixture f;
    BuildSound(f);
    DamageIndexPage(f, "MainHdr.MessIndex");
    EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "(no error)") << job.option;
    const auto problems = test::SoundnessProblems({f.Host(f.Database()), f.Host(f.Text())});
    EXPECT_EQ(problems, std::vector<std::string>{}) << job.option;
    EXPECT_EQ(f.Records(f.Database(), "MainHdr", files::HeaderLayout()).size(), 3u) << job.option;
  }
}

TEST(RefusalsTest, AReadOnlyDiskChangesNothing) {
  for (const Job& job : {kRebuildMessage, kRebuildHeader, kReindex}) {
    JobFixture f;
    BuildSound(f);
    const auto before = Files(f);
    test::FaultGate read_only(test::FaultGate::Mode::kStop, 0, EROFS);
    f.dos.SetGate(&read_only);
    EXPECT_NE(ErrorOf([&] { job.run(f.job); }), "(no error)") << job.option;
    f.store.Abandon();
    f.dos.SetGate(nullptr);
    EXPECT_EQ(Files(f), before) << job.option;
  }
}

TEST(RefusalsTest, AnotherProgramsLockOrLongTransactionStopsTheJobAtOnce) {
  for (const Job& job : {kRebuildMessage, kRebuildHeader, kReindex}) {
    JobFixture f;
    BuildSound(f);
    const auto before = Files(f);
    {
      // A second qwkmaint running a job on the same database.
      const auto lock = f.dos.LockFile("C:\\MAIN\\MAILFILE.LCK", f.Database());
      const auto held = Files(f);
      EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "File is in use") << job.option;
      EXPECT_EQ(Files(f), held) << job.option;
    }
    {
      // A reader in the middle of a write transaction that it does not end.
      PlainSqlite reader(f.Host(f.Database()));
      reader.Run("BEGIN IMMEDIATE; UPDATE ConfHdr SET NEW = 9;");
      EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "File is in use") << job.option;
      f.store.Abandon();
      reader.Run("ROLLBACK");
    }
    EXPECT_EQ(Files(f), before) << job.option;
    EXPECT_EQ(test::Leftovers({f.tmp.path() / "MAIN", f.tmp.path() / "MSG"}),
              std::vector<std::string>{});
  }
}

TEST(RefusalsTest, AReadersShortTransactionIsWaitedFor) {
  JobFixture f;
  BuildSound(f);
  PlainSqlite reader(f.Host(f.Database()));
  reader.Run("BEGIN IMMEDIATE; UPDATE ConfHdr SET NEW = 9;");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reader.Run("COMMIT");
  });
  EXPECT_EQ(ErrorOf([&] { filmaint::RebuildMessageFile(f.job); }), "(no error)");
  release.join();
  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10) + Body(2, 20));
}

}  // namespace
}  // namespace qwk

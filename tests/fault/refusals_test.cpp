// Databases a job cannot work on, and files that another program holds: the
// job must refuse with its message before it changes anything, create
// nothing, and leave no work file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/database_jobs.h"
#include "files/generation.h"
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
const Job kPacketDatabase{"/QWKDB",
                          [](files::JobContext& job) { files::UpdatePacketDatabase(job); }};

// A sound database of three messages and its text file.
void BuildSound(JobFixture& f) {
  // The bodies lie end to end, so each mptr is the one before plus its length, counted from 1: 1,
  // then 1 + 10 = 11, then 11 + 20 = 31. Message 3 carries status D, so a message rebuild drops
  // its text while its header can still be counted.
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20) + Body(3, 30));
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                                    {.cnum = 1, .mnum = 2, .mptr = 11, .mlen = 20},
                                    {.cnum = 1, .mnum = 3, .status = "D", .mptr = 31, .mlen = 30}});
}

// The sound database in the earlier record layout, for the conversion.
void BuildSoundEarlier(JobFixture& f) {
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20));
  f.BuildEarlierDatabase({{.confno = 1}},
                         {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                          {.cnum = 1, .mnum = 2, .mptr = 11, .mlen = 20}},
                         {});
}

// A plan whose digest is right, as anyone who reads the plan format can
// write one.
void WritePlan(JobFixture& f, std::string lines) {
  Fnv1a digest;
  digest.Add(lines);
  f.WriteHost(files::DatabaseFile(f.config, ".PLN"), lines + "digest " + digest.Hex() + "\n");
}

// Overwrites the first page of index `index` with garbage.
void DamageIndexPage(JobFixture& f, const std::string& index) {
  // The root page comes from the schema table and is turned into a file offset. Pages are numbered
  // from 1, so page 5 would start at 4 × 4096 = 16384. This holds only for a page size of 4096.
  const fs::path file = f.Host(f.Database());
  int page = 0;
  {
    // The connection ends with this block, before the file is changed beneath it by ordinary
    // writes.
    PlainSqlite plain(file);
    page =
        std::stoi(plain.Rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + index + "'")[0]);
  }
  // Opening with in as well as out keeps the existing contents; out alone would cut the file to
  // nothing.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // The extra 8 bytes step over the header of an SQLite leaf page, so the page still looks like an
  // index leaf, but its cell pointers become 0x7F7F, far beyond a 4096-byte page.
  out.seekp(static_cast<std::streamoff>(page - 1) * 4096 + 8);
  const std::string garbage(200, '\x7f');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Bytes from a fixed seed.
std::string RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// A sound database whose file header names no page size: SQLite cannot read
// page 1, while the pages still hold the records.
void BuildWithoutPageSize(JobFixture& f) {
  BuildSound(f);
  std::fstream out(f.Host(f.Database()), std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(16);
  out.write("\x00\x07", 2);
}

// A sound database whose second body shares ten bytes with the first: the
// repair gives it a copy in a new text file.
void BuildSharingBodies(JobFixture& f) {
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20));
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 20},
                                    {.cnum = 1, .mnum = 2, .mptr = 11, .mlen = 20}});
}

// Every file under the fixture's drive, with a hash of its bytes.
std::map<std::string, std::size_t> Files(JobFixture& f) {
  // Comparing two of these maps checks the set of names as well as the contents, so a leftover
  // work file fails the comparison just as a rewritten database does.
  std::map<std::string, std::size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(f.tmp.path())) {
    if (entry.is_regular_file()) {
      // The standard promises equal hashes for equal strings only within one run of the program,
      // so these values serve for comparing snapshots inside a test and not for storing.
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
  // The free bytes that every file system reports; as it is when negative.
  std::int64_t free_bytes = -1;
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
      // Never a database: SQLite cannot open it, and its pages hold no record.
      {"a file of random bytes",
       [](JobFixture& f) { f.WriteHost(f.Database(), RandomBytes(64 * 4096, 11)); },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "(not a database file)"},
      {"a text file",
       [](JobFixture& f) {
         std::string text;
         while (text.size() < 100'000) text += "This is a text file, not a database.\r\n";
         f.WriteHost(f.Database(), text);
       },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "(not a database file)"},
      // A message database whose page 1 SQLite cannot read (the page size in
      // its header damaged): its pages still hold the records, which the
      // repair saves.
      {"a database whose file header names no page size",
       BuildWithoutPageSize,
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial},
       "Database file is damaged; run /REPAIR to save what it holds"},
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
       "Database file is damaged; run /REPAIR to save what it holds"},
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
      // Another database's text work file, where a job would write its own
      // or keep the old text file (the message file rebuild's .FB~).
      {"a .FB~ that no job of this database made",
       [](JobFixture& f) {
         BuildSound(f);
         f.WriteHost(files::TextFile(f.config, ".FB~"), "another database's old text file");
       },
       {kRebuildMessage, kBuildDatabase},
       "A work file that no job of C:\\MAIN\\MAILFILE.HDR made is in the way: "
       "C:\\MSG\\MAILFILE.FB~"},
      {"a plan with its digest right whose one step deletes the database",
       [](JobFixture& f) {
         BuildSound(f);
         WritePlan(f,
                   "qwkmaint plan 3\njob /REBUILDHDR\ngeneration -1\ngeneration-before -1\n"
                   "delete main MAILFILE.HDR\nold " +
                       f.dos.Fingerprint(f.Database()) + "\n");
       },
       {kRebuildMessage, kRebuildHeader, kReindex, kSpecial, kBuildDatabase, kRepair},
       "Plan file damaged: C:\\MAIN\\MAILFILE.PLN"},
      // Room for the pair but not for the job's work files: each job counts
      // all of them before it writes the first.
      {"room for one fresh copy of the database, not for two",
       [](JobFixture& f) { BuildSound(f); },
       {kRebuildHeader},
       "MB free in C:\\MAIN\\, 1.5 MB available; nothing was changed",
       1'500'000},
      {"room for one fresh copy of the database of the earlier layout, not for two",
       [](JobFixture& f) { BuildSoundEarlier(f); },
       {kSpecial},
       "MB free in C:\\MAIN\\, 1.5 MB available; nothing was changed",
       1'500'000},
      {"room for the new text file, not for the database's journal",
       [](JobFixture& f) { BuildSound(f); },
       {kRebuildMessage},
       "MB free in C:\\MSG\\ and C:\\MAIN\\, 1.5 MB available; nothing was changed",
       1'500'000},
      {"room for less than the journal of every page",
       [](JobFixture& f) { BuildSound(f); },
       {kReindex},
       "MB free in C:\\MAIN\\, 1.0 MB available; nothing was changed",
       1'000'000},
      {"room for less than a new database",
       [](JobFixture& f) { BuildSound(f); },
       {kRepair, kPacketDatabase},
       "MB free in C:\\MAIN\\, 0.5 MB available; nothing was changed",
       500'000},
      {"room for a new database, not for it and the new text file that bodies sharing bytes "
       "need",
       [](JobFixture& f) { BuildSharingBodies(f); },
       {kRepair},
       "MB free in C:\\MSG\\ and C:\\MAIN\\, 1.5 MB available; nothing was changed",
       1'500'000},
      {"room for less than a new database and its empty text file",
       [](JobFixture& f) { BuildSound(f); },
       {kBuildDatabase},
       "MB free in C:\\MAIN\\ and C:\\MSG\\, 0.5 MB available; nothing was changed",
       500'000},
  };
  for (const Case& c : cases) {
    for (const Job& job : c.jobs) {
      JobFixture f;
      c.prepare(f);
      test::FaultGate gate;
      if (c.free_bytes >= 0) {
        gate.SetFreeBytes(c.free_bytes);
        f.dos.SetGate(&gate);
      }
      const auto before = Files(f);
      const std::string error = ErrorOf([&] { job.run(f.job); });
      EXPECT_NE(error.find(c.message), std::string::npos)
          << job.option << " on " << c.what << ": " << error;
      f.store.Abandon();
      f.dos.SetGate(nullptr);
      EXPECT_EQ(Files(f), before) << job.option << " on " << c.what;
    }
  }
}

// What the start of a job and the file check say of a plan that a job
// refuses: the same refusal, never "the next job finishes it".
TEST(RefusalsTest, TheCheckSaysOfAPlanThatDeletesTheDatabaseWhatTheJobsDo) {
  JobFixture f;
  BuildSound(f);
  WritePlan(f,
            "qwkmaint plan 3\njob /REBUILDHDR\ngeneration -1\ngeneration-before -1\n"
            "delete main MAILFILE.HDR\nold " +
                f.dos.Fingerprint(f.Database()) + "\n");
  const auto said = files::DescribeStoppedJob(f.job, files::ReaderFiles(f.config));
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(said->rfind("Plan file damaged: C:\\MAIN\\MAILFILE.PLN", 0), 0u) << *said;
  EXPECT_EQ(said->rfind(ErrorOf([&] { filmaint::RebuildHeaderFile(f.job); }), 0), 0u) << *said;
  EXPECT_TRUE(f.Exists(f.Database()));
}

// Stops the program (this change and every later one fail) at the rename
// that gives the message file rebuild's new text file its name: after the
// commit.
class StopAtTheTextFilesRename : public dos::IoGate {
 public:
  int Before(dos::IoOp op, const fs::path& host) override {
    if (op == dos::IoOp::kRename && host.filename() == "MAILFILE.FIL") stopped_ = true;
    return stopped_ ? EIO : 0;
  }

 private:
  bool stopped_ = false;
};

// Two databases of one name whose Message file Dir is the same folder:
// what one database's stopped job left there is not the other's to remove.
TEST(RefusalsTest, AJobLeavesTheWorkFilesOfAnotherDatabaseInItsMessageFileDir) {
  JobFixture f;
  struct Lines final : screen::MessageSink {
    void ShowMessageLines(const std::vector<std::string>& lines) override {
      shown.insert(shown.end(), lines.begin(), lines.end());
    }
    std::vector<std::string> shown;
  } lines;
  f.ui.message_sink = &lines;
  fs::create_directories(f.tmp.path() / "OTHER");
  f.config.MainDir = "C:\\OTHER\\";
  BuildSound(f);
  f.config.MainDir = "C:\\MAIN\\";
  BuildSound(f);

  // A's message file rebuild stops after its commit.
  {
    StopAtTheTextFilesRename stop;
    f.dos.SetGate(&stop);
    EXPECT_NE(ErrorOf([&] { filmaint::RebuildMessageFile(f.job); }), "(no error)");
    f.store.Abandon();
    f.dos.SetGate(nullptr);
  }
  const std::string new_text = f.ReadHost(f.NewText());
  ASSERT_EQ(new_text, Body(1, 10) + Body(2, 20));

  // B's jobs leave A's work files as they are and say so; a job of B that
  // would write the text work file is refused before it changes anything.
  f.config.MainDir = "C:\\OTHER\\";
  for (const Job& job : {kReindex, kRebuildHeader}) {
    lines.shown.clear();
    EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "(no error)") << job.option;
    EXPECT_EQ(f.ReadHost(f.NewText()), new_text) << job.option;
    const std::string left =
        "Left C:\\MSG\\MAILFILE.FL~ as it is: no plan or job of C:\\OTHER\\MAILFILE.HDR made "
        "it (another database of that name may use Message file Dir C:\\MSG\\ too)";
    EXPECT_NE(std::find(lines.shown.begin(), lines.shown.end(), left), lines.shown.end())
        << job.option;
  }
  for (const Job& job : {kRebuildMessage, kBuildDatabase}) {
    const auto before = Files(f);
    EXPECT_NE(ErrorOf([&] { job.run(f.job); })
                  .find("A work file that no job of C:\\OTHER\\MAILFILE.HDR made is in the way: "
                        "C:\\MSG\\MAILFILE.FL~"),
              std::string::npos)
        << job.option;
    f.store.Abandon();
    EXPECT_EQ(Files(f), before) << job.option;
  }

  // A's next job finishes A's rebuild: the new headers find their bodies.
  f.config.MainDir = "C:\\MAIN\\";
  EXPECT_EQ(ErrorOf([&] { filmaint::ReindexFiles(f.job); }), "(no error)");
  EXPECT_EQ(f.ReadHost(f.Text()), new_text);
  EXPECT_EQ(test::Leftovers({f.tmp.path() / "MAIN", f.tmp.path() / "MSG"}),
            std::vector<std::string>{});
  const auto problems = test::SoundnessProblems({f.Host(f.Database()), f.Host(f.Text())});
  EXPECT_EQ(problems, std::vector<std::string>{});
}

TEST(RefusalsTest, ReindexingAndTheHeaderRebuildMendADamagedIndexPage) {
  for (const Job& job : {kReindex, kRebuildHeader}) {
    JobFixture f;
    BuildSound(f);
    DamageIndexPage(f, "MainHdr.MessIndex");
    EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "(no error)") << job.option;
    const auto problems = test::SoundnessProblems({f.Host(f.Database()), f.Host(f.Text())});
    EXPECT_EQ(problems, std::vector<std::string>{}) << job.option;
    // All three headers must survive, including message 3 with its status D: neither job purges
    // deleted messages.
    EXPECT_EQ(f.Records(f.Database(), "MainHdr", files::HeaderLayout()).size(), 3u) << job.option;
  }
}

TEST(RefusalsTest, AReadOnlyDiskChangesNothing) {
  for (const Job& job : {kRebuildMessage, kRebuildHeader, kReindex}) {
    JobFixture f;
    BuildSound(f);
    const auto before = Files(f);
    // The gate answers with EROFS, the system's error for a read-only file system. Any error will
    // do below; what matters is that the files stay the same.
    test::FaultGate read_only(test::FaultGate::Mode::kStop, 0, EROFS);
    f.dos.SetGate(&read_only);
    EXPECT_NE(ErrorOf([&] { job.run(f.job); }), "(no error)") << job.option;
    f.store.Abandon();
    // The gate is declared after the fixture and so is destroyed first. Taking it out here keeps
    // the fixture from holding a pointer to a dead object.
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
      // A second snapshot, because taking the lock may itself add a file; the job must leave this
      // state alone as well.
      const auto held = Files(f);
      EXPECT_EQ(ErrorOf([&] { job.run(f.job); }), "File is in use") << job.option;
      EXPECT_EQ(Files(f), held) << job.option;
    }
    {
      // A reader in the middle of a write transaction that it does not end.
      PlainSqlite reader(f.Host(f.Database()));
      // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open UPDATE keeps it until the
      // ROLLBACK. Rolling back also restores ConfHdr, without which the comparison with the first
      // snapshot would fail.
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
  // The commit comes from another thread because the job blocks this one. The job must be ready to
  // wait longer than this one second, or it reports the file as in use.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reader.Run("COMMIT");
  });
  EXPECT_EQ(ErrorOf([&] { filmaint::RebuildMessageFile(f.job); }), "(no error)");
  // The join must come before the end of the test: destroying a thread that is still joinable ends
  // the program, and the thread uses reader by reference.
  release.join();
  // 30 bytes remain of 60: the 30 of message 3, marked D, are gone, which proves that the rebuild
  // really ran after its wait.
  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10) + Body(2, 20));
}

}  // namespace
}  // namespace qwk

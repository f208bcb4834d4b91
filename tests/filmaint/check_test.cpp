/*
 * Runs the database check over small databases on a temporary drive C: and compares its report
 * with the exact text expected. A test builds a pair of database and text file, changes it with
 * plain SQL or plain file writes, then calls the check and reads its lines, findings, counters and
 * JSON. A gate that records file operations, and snapshots of the folders, show that the check
 * itself changes nothing; the gate goes in after the building, whose writes it would record as
 * well. Two tests go on to run a real job on the same files, to hold the check to what it
 * foretold. The last ones drive the check through a virtual screen and a scripted keyboard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "dos/dos_error.h"
#include "dos/io_gate.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/job_progress.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/damage_matrix.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::Body;
using test::Conference;
using test::CrossRef;
using test::JobFixture;
using test::Message;

// These two must name the files that the fixture's configuration leads to, since the expected
// lines are compared as whole strings. Findings about tables, headers and indexes end in the
// first, findings about bodies and the size of the text file in the second.
constexpr const char* kDatabase = "C:\\MAIN\\MAILFILE.HDR";
constexpr const char* kText = "C:\\MSG\\MAILFILE.FIL";

// Gives the tail that a report line ends in: At(kText) is a colon, a blank and
// C:\MSG\MAILFILE.FIL. Expected lines put it after the advice, so a line reads as finding, job to
// run, file.
std::string At(const char* dos_path) {
  return std::string(": ") + dos_path;
}

// A sound database: two conferences with the counters the message file
// rebuild would write, three messages back to back in the text file, one
// cross-reference.
void BuildSound(JobFixture& f) {
  // MPTR counts from 1, so the three bodies cover bytes 1 to 100, 101 to 150 and 151 to 160. The
  // fourth header has MLEN 0: it covers no byte, and its MPTR 7 inside the first body is no
  // overlap. Many expected byte ranges below are worked out from these numbers.
  f.WriteHost(f.Text(), Body(1, 100) + Body(2, 50) + Body(3, 10));
  // The counters agree with the headers, or the check would note a recount. Conference 1 has two
  // headers, one of STATUS N and one with EXPDATE 0, which counts as archived. Conference 2 has
  // two headers and the cross-reference, which makes its total 3.
  f.BuildDatabase({{.confno = 1, .total = 2, .new_count = 1, .archived = 1},
                   {.confno = 2, .total = 3, .new_count = 0, .archived = 0}},
                  {{.cnum = 1, .mnum = 1, .status = "N", .expdate = 1, .mptr = 1, .mlen = 100},
                   {.cnum = 1, .mnum = 2, .status = "O", .expdate = 0, .mptr = 101, .mlen = 50},
                   {.cnum = 2, .mnum = 1, .status = "O", .expdate = 5, .mptr = 151, .mlen = 10},
                   {.cnum = 2, .mnum = 2, .status = "O", .expdate = 5, .mptr = 7, .mlen = 0}},
                  {{.confno = 2, .cnum = 1, .mnum = 1}});
}

// Every operation that passes the gate, as "op name".
class RecordingGate : public dos::IoGate {
 public:
  // Runs before the operation and answers with an error number; 0 lets the operation go ahead. An
  // operation is therefore recorded even if it fails later.
  int Before(dos::IoOp op, const std::filesystem::path& host) override {
    // The folder is left out, so an expected entry does not depend on where the temporary drive
    // lies.
    ops.push_back(std::string(dos::IoOpName(op)) + " " + host.filename().string());
    return 0;
  }
  std::vector<std::string> ops;
};

class RecordingSink : public screen::MessageSink {
 public:
  // Appends rather than replaces, so lines shown in several calls stay together in the order they
  // came.
  void ShowMessageLines(const std::vector<std::string>& shown) override {
    lines.insert(lines.end(), shown.begin(), shown.end());
  }
  std::vector<std::string> lines;
};

// The check as a run without a terminal makes it: its lines go to a sink.
CheckReport Check(JobFixture& f) {
  // A test that has set a sink of its own wants to read what was shown, so that sink stays in
  // place and stays attached afterwards.
  if (f.ui.message_sink != nullptr) return CheckFiles(f.job);
  RecordingSink sink;
  // The sink is a local, and the check can throw, as it does for a missing database. The guard
  // takes the pointer back on either way out. It is declared after the sink and so destroyed
  // before it, which leaves no moment when the Ui points at a dead sink.
  struct Detach {
    screen::Ui& ui;
    ~Detach() { ui.message_sink = nullptr; }
  } detach{f.ui};
  f.ui.message_sink = &sink;
  return CheckFiles(f.job);
}

// Names alone, without contents: enough to show that no file, such as a lock or a journal, came or
// went.
std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so two listings of an unchanged folder could differ
  // without the sort.
  std::sort(names.begin(), names.end());
  return names;
}

// The files of a folder with their bytes.
std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the folder was read in.
  // Holding the bytes also catches a rewrite that leaves the name and length alone. Entries are
  // read as files, so the folder must not hold subfolders.
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = qwk::test::TempDir::ReadFile(entry.path());
  }
  return contents;
}

// $TMPDIR set to a folder of the test's own while it lives.
class TemporaryFolder {
 public:
  // The environment belongs to the whole process, so two of these may be alive together just when
  // the later one ends first; otherwise the wrong value is put back.
  explicit TemporaryFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("TMPDIR");
    // The old value is copied before setenv, which may overwrite the storage that getenv pointed
    // into.
    if (old != nullptr) old_ = old;
    // Kept apart from the value, because a variable that was set but empty has to come back as
    // empty and not as unset.
    had_ = old != nullptr;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // A copy would put the old value back when it ended, while the first object still relied on the
  // new one.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  std::vector<std::string> Listing() const { return FolderListing(folder_); }

 private:
  std::filesystem::path folder_;
  std::string old_;
  bool had_ = false;
};

TEST(CheckFilesTest, ASoundDatabaseGivesTheSummaryAndNothingToFreeAndChangesNothing) {
  JobFixture f;
  BuildSound(f);
  // The bytes are read before the check runs and compared again after it, since a write made past
  // the gate would not show in the gate's list.
  const std::string database = f.ReadHost(f.Database());
  const std::string text = f.ReadHost(f.Text());
  const auto main_folder = FolderListing(f.Host("C:\\MAIN"));
  RecordingGate gate;
  // Set after the database is built, so that a single entry in its list would be the check's
  // doing.
  f.dos.SetGate(&gate);
  RecordingSink sink;
  f.ui.message_sink = &sink;

  const CheckReport report = Check(f);

  EXPECT_TRUE(report.Sound());
  EXPECT_EQ(
      report.Lines(),
      (std::vector<std::string>{
          "The message file rebuild would free nothing of the text file's 160 bytes" + At(kText),
          "Check: C:\\MAIN\\MAILFILE.HDR: sound, 0 notes"}));
  // The lines go to the screen and into the report alike. With its own sink in place the test can
  // compare the two, order included.
  EXPECT_EQ(sink.lines, report.Lines());
  // Quiet, sound files say nothing at all.
  EXPECT_EQ(report.Lines(true), std::vector<std::string>{});
  // Nothing is created, written or deleted, not even a lock file.
  EXPECT_EQ(gate.ops, std::vector<std::string>{});
  EXPECT_EQ(f.ReadHost(f.Database()), database);
  EXPECT_EQ(f.ReadHost(f.Text()), text);
  EXPECT_EQ(FolderListing(f.Host("C:\\MAIN")), main_folder);
  // The check must also let go of the store's header handle, because a job that runs next in the
  // same program opens the tables itself.
  EXPECT_FALSE(f.store.IsOpen(files::kHeaderHandle));
}

TEST(CheckFilesTest, AMissingDatabaseCannotBeCheckedAndAForeignOneIsOneDamageLine) {
  {
    JobFixture f;
    f.WriteHost(f.Text(), "");
    // No database at all is an error that is thrown, with no report to read. The cases below have
    // a file in its place, and get a report with one damage line instead.
    EXPECT_EQ(qwk::test::ErrorOf([&] { Check(f); }), "Message database not found");
  }
  // The expected line is held without its file name; the loop adds it, as all three cases concern
  // the database file.
  struct Case {
    const char* name;
    std::function<void(JobFixture&)> make;
    std::string line;
  } cases[] = {
      // Not a record of ours in either: the repair would refuse, so no job
      // is named.
      {"no database file", [](JobFixture& f) { f.WriteHost(f.Database(), std::string(4096, 'x')); },
       "Not a message database (not a database file), or its first page is damaged; nothing "
       "can be saved from it: restore it from a backup, or run /NEWDB for a new, empty database "
       "(which empties the text file too)"},
      {"no MainHdr",
       [](JobFixture& f) {
         // Opening the handle creates the database file with its one table, MasterRec. No record
         // is inserted, so the file is SQLite's but there is nothing in it to save.
         f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
         f.store.CloseAll();
       },
       "Not a message database (no table MainHdr); nothing can be saved from it: restore it from "
       "a backup, or run /NEWDB for a new, empty database (which empties the text file too)"},
      // A master record the repair can save: it is named.
      {"no MainHdr beside a master record",
       [](JobFixture& f) {
         f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
         // A cleared record is enough. That one row is the whole difference from the case above,
         // and it turns the advice from a backup or /NEWDB into /REPAIR.
         f.buffers.master.Clear();
         f.store.Insert(files::kMasterHandle, f.buffers.master);
         f.store.CloseAll();
       },
       "Not a message database (no table MainHdr); run /REPAIR"},
  };
  for (const Case& c : cases) {
    JobFixture f;
    f.WriteHost(f.Text(), "");
    c.make(f);
    const CheckReport report = Check(f);
    EXPECT_EQ(report.Lines(),
              (std::vector<std::string>{c.line + At(kDatabase),
                                        "Check: C:\\MAIN\\MAILFILE.HDR: 1 damaged, 0 notes"}))
        << c.name;
    // Damage ends the check with status 4, the same number that the JSON summary carries.
    EXPECT_EQ(report.ExitStatus(), 4) << c.name;
  }
}

// Changes made to a sound database as any SQLite tool would make them, and
// the damage lines they give, grouped by kind. (Some of them also change
// what the rebuild would count, which the notes say.)
TEST(CheckFilesTest, ReportsEachKindOfDamage) {
  // Each change gets the fixture, for work on the files, and an open plain connection, for work on
  // the tables. The expected lines are the damage alone: notes, the compaction line and the
  // summary are not compared here.
  struct Case {
    const char* name;
    std::function<void(JobFixture&, qwk::test::PlainSqlite&)> damage;
    std::vector<std::string> lines;
  } cases[] = {
      // No job makes it again, and the jobs that need it would refuse.
      {"text file missing",
       [](JobFixture& f, qwk::test::PlainSqlite&) { std::filesystem::remove(f.Host(f.Text())); },
       {"Message text file not found; restore it from a backup, or run /NEWDB for a new, empty "
        "database and text file" +
        At(kText)}},
      {"text file missing, its previous one there",
       [](JobFixture& f, qwk::test::PlainSqlite&) {
         // The rename leaves the text file missing but its bytes at hand under the previous name,
         // so the advice puts taking that name back before a backup.
         std::filesystem::rename(f.Host(f.Text()), f.Host(f.PreviousText()));
       },
       {"Message text file not found; the previous one, C:\\MSG\\MAILFILE.FIB, is still there: "
        "give it the name of the text file to use it, or restore it from a backup, or run /NEWDB "
        "for a new, empty database and text file" +
        At(kText)}},
      {"text file missing and a value that does not fit",
       [](JobFixture& f, qwk::test::PlainSqlite& sql) {
         std::filesystem::remove(f.Host(f.Text()));
         // SQLite stores 70000 without complaint, while an INT16 field ends at 32767. The header
         // is the fourth that BuildSound stores, hence record 4. With the text file gone as well,
         // the advice makes the repair wait until that is back.
         sql.Run("UPDATE MainHdr SET CNUM = 70000 WHERE MNUM = 2 AND CNUM = 2");
       },
       {"Message text file not found; restore it from a backup, or run /NEWDB for a new, empty "
        "database and text file" +
            At(kText),
        "Record 4 of table MainHdr (CNUM 70000, MNUM 2): field CNUM INT16 holds the integer "
        "70000; run /REPAIR once the text file is back" +
            At(kDatabase)}},
      {"text file cut short",
       [](JobFixture& f, qwk::test::PlainSqlite&) {
         // The file now ends at byte 150, and the third body starts at 151, so it lies outside
         // completely. The first two still fit and give no line.
         f.WriteHost(f.Text(), Body(1, 100) + Body(2, 50));
       },
       {"The body of message CNUM 2, MNUM 1 at MPTR 151, MLEN 10 (bytes 151 to 160) lies outside "
        "the text file of 150 bytes; run /REBUILDMSG" +
        At(kText)}},
      {"body before the first byte and a negative length",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // A body runs from MPTR to MPTR + MLEN - 1, here 0 to 9. As the first byte of the file is
         // number 1, byte 0 is outside even though the other nine are there.
         sql.Run("UPDATE MainHdr SET MPTR = 0 WHERE CNUM = 2 AND MNUM = 1");
         // A negative length gives no range of bytes, so this line names none and speaks of the
         // length instead.
         sql.Run("UPDATE MainHdr SET MLEN = -1 WHERE CNUM = 2 AND MNUM = 2");
       },
       {"The body of message CNUM 2, MNUM 1 at MPTR 0, MLEN 10 (bytes 0 to 9) lies outside the "
        "text file of 160 bytes; run /REBUILDMSG" +
            At(kText),
        "The body of message CNUM 2, MNUM 2 at MPTR 7, MLEN -1 has a negative length; run "
        "/REBUILDMSG" +
            At(kText)}},
      {"overlapping bodies",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // The second body moves from 101 to 60 and now covers 60 to 109. The first ends at 100,
         // so they share bytes 60 to 100, and the third, from 151, is not touched.
         sql.Run("UPDATE MainHdr SET MPTR = 60 WHERE CNUM = 1 AND MNUM = 2");
       },
       {"The body of message CNUM 1, MNUM 2 at MPTR 60, MLEN 50 overlaps that of message "
        "CNUM 1, MNUM 1 at MPTR 1, MLEN 100 in bytes 60 to 100; run /REBUILDMSG" +
        At(kText)}},
      // Message (1, 1) becomes (1, 3): the key order is no longer that of
      // the text file; the stored order still is, until a body moves.
      {"overlapping bodies in stored order, out of key order",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET MNUM = 3 WHERE CNUM = 1 AND MNUM = 1");
         // In key order the bodies now start at 60, 1 and 151, in stored order at 1, 60 and 151.
         // The overlap must be found from the stored order, and named by the keys as they now are.
         sql.Run("UPDATE MainHdr SET MPTR = 60 WHERE CNUM = 1 AND MNUM = 2");
       },
       {"The body of message CNUM 1, MNUM 2 at MPTR 60, MLEN 50 overlaps that of message "
        "CNUM 1, MNUM 3 at MPTR 1, MLEN 100 in bytes 60 to 100; run /REBUILDMSG" +
        At(kText)}},
      {"overlapping bodies in neither key nor stored order",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET MNUM = 3 WHERE CNUM = 1 AND MNUM = 1");
         // Key order now gives starts of 101, 1 and 60, and stored order 1, 101 and 60. Neither
         // rises, so the check has to sort the bodies itself before it can see that 60 to 69 lies
         // within 1 to 100.
         sql.Run("UPDATE MainHdr SET MPTR = 60 WHERE CNUM = 2 AND MNUM = 1");
       },
       {"The body of message CNUM 2, MNUM 1 at MPTR 60, MLEN 10 overlaps that of message "
        "CNUM 1, MNUM 3 at MPTR 1, MLEN 100 in bytes 60 to 69; run /REBUILDMSG" +
        At(kText)}},
      {"bodies of the same bytes, named in key order",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET MNUM = 3 WHERE CNUM = 1 AND MNUM = 1");
         // Three bodies now start at byte 1, with lengths 100, 100 and 50. The expected lines take
         // the shorter one first and then go by key: (1, 2) is set against (2, 1) in bytes 1 to
         // 50, then (1, 3) against (1, 2) in bytes 1 to 100. Three bodies give two lines, not
         // three, as each after the first is set against one other.
         sql.Run("UPDATE MainHdr SET MPTR = 1, MLEN = 100 WHERE CNUM = 1 AND MNUM = 2");
         sql.Run("UPDATE MainHdr SET MPTR = 1, MLEN = 50 WHERE CNUM = 2 AND MNUM = 1");
       },
       {"The body of message CNUM 1, MNUM 2 at MPTR 1, MLEN 100 overlaps that of message "
        "CNUM 2, MNUM 1 at MPTR 1, MLEN 50 in bytes 1 to 50; run /REBUILDMSG" +
            At(kText),
        "The body of message CNUM 1, MNUM 3 at MPTR 1, MLEN 100 overlaps that of message "
        "CNUM 1, MNUM 2 at MPTR 1, MLEN 100 in bytes 1 to 100; run /REBUILDMSG" +
            At(kText)}},
      {"a missing unique index and the keys it would refuse",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // The index has to go first, for while it is there it refuses the repeated key that the
         // next statement makes. The two findings need different jobs: /REINDEX for the index and
         // /REPAIR for the headers.
         sql.Run("DROP INDEX \"MainHdr.MessIndex\"");
         sql.Run("UPDATE MainHdr SET MNUM = 1 WHERE CNUM = 2 AND MNUM = 2");
       },
       {"Index MainHdr.MessIndex is missing; run /REINDEX" + At(kDatabase),
        "Headers repeat the key of unique index MainHdr.MessIndex: CNUM 2, MNUM 1 (2 times); run "
        "/REPAIR" +
            At(kDatabase)}},
      {"indexes not as defined",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP INDEX \"ConfHdr.UsedConf\"");
         // Same columns as the definition, but not unique. The check reports how the index differs
         // even though no key is repeated yet.
         sql.Run("CREATE INDEX \"ConfHdr.UsedConf\" ON ConfHdr (RECTYPE, CONFNO)");
         sql.Run("DROP INDEX \"AltHdr.PrimeIndex\"");
         // Unique this time, but without CONFNO, so it would refuse a second cross-reference to
         // the same message from another conference.
         sql.Run("CREATE UNIQUE INDEX \"AltHdr.PrimeIndex\" ON AltHdr (CNUM, MNUM)");
       },
       {"Index ConfHdr.UsedConf is not unique on RECTYPE, CONFNO instead of unique on RecType, "
        "ConfNo; run /REINDEX" +
            At(kDatabase),
        "Index AltHdr.PrimeIndex is unique on CNUM, MNUM instead of unique on CNum, MNum, "
        "ConfNo; run /REINDEX" +
            At(kDatabase)}},
      {"repeated conference and cross-reference keys",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP INDEX \"ConfHdr.UsedConf\"");
         // Copies the whole record of conference 2, so the key RECTYPE 1, CONFNO 2 is there twice.
         // With the unique index in place the insert would fail, which is why it is dropped just
         // before.
         sql.Run("INSERT INTO ConfHdr SELECT * FROM ConfHdr WHERE CONFNO = 2");
         sql.Run("DROP INDEX \"AltHdr.PrimeIndex\"");
         // The table holds one cross-reference, so copying all of it leaves that key there twice.
         sql.Run("INSERT INTO AltHdr SELECT * FROM AltHdr");
       },
       {"Index ConfHdr.UsedConf is missing; run /REINDEX" + At(kDatabase),
        "Conferences repeat the key of unique index ConfHdr.UsedConf: RECTYPE 1, CONFNO 2 "
        "(2 times); run /REPAIR" +
            At(kDatabase),
        "Index AltHdr.PrimeIndex is missing; run /REINDEX" + At(kDatabase),
        "Cross-references repeat the key of unique index AltHdr.PrimeIndex: CNUM 1, MNUM 1, "
        "CONFNO 2 (2 times); run /REPAIR" +
            At(kDatabase)}},
      {"tables missing or empty",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // The headers in MainHdr stay, which gives the repair something to work from, so all
         // three lines name /REPAIR. The case with every table empty shows the other answer.
         sql.Run("DROP TABLE AltHdr");
         sql.Run("DELETE FROM ConfHdr");
         sql.Run("DELETE FROM MasterRec");
       },
       {"Table MasterRec holds no record; run /REPAIR" + At(kDatabase),
        "Table AltHdr is missing; run /REPAIR" + At(kDatabase),
        "Table ConfHdr holds no conference; run /REPAIR" + At(kDatabase)}},
      // The repair has no name left to keep the damaged file under.
      {"a value that does not fit, ten damaged databases kept",
       [](JobFixture& f, qwk::test::PlainSqlite& sql) {
         // An empty file at each name is enough to use the name up. The advice then has to put
         // moving those files away before the repair.
         for (const std::string& name : files::ReaderFiles(f.config).damaged_copies) {
           f.WriteHost(name, "");
         }
         sql.Run("UPDATE MainHdr SET CNUM = 70000 WHERE MNUM = 2 AND CNUM = 2");
       },
       {"Record 4 of table MainHdr (CNUM 70000, MNUM 2): field CNUM INT16 holds the integer "
        "70000; run /REPAIR once the ten damaged databases it kept (C:\\MAIN\\MAILFILE.DMG and "
        "the others) are moved away" +
        At(kDatabase)}},
      // DOS's read-only attribute, which every job refuses.
      {"a value that does not fit in a read-only database",
       [](JobFixture& f, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET CNUM = 70000 WHERE MNUM = 2 AND CNUM = 2");
         // Takes the right to write from everyone and leaves reading, so the check can still look.
         // The update above comes first, while the file may still be changed.
         std::filesystem::permissions(f.Host(f.Database()), std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::group_read);
       },
       {"Record 4 of table MainHdr (CNUM 70000, MNUM 2): field CNUM INT16 holds the integer "
        "70000; run /REPAIR once the database is no longer read-only" +
        At(kDatabase)}},
      // Not one record left for the repair to save.
      {"every table empty",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // Deleted rows can leave their bytes in unused pages of the file. VACUUM writes the file
         // anew without them, so that nothing is left that could be saved and the advice becomes a
         // backup or /NEWDB.
         sql.Run(
             "DELETE FROM MasterRec; DELETE FROM ConfHdr; DELETE FROM MainHdr;"
             "DELETE FROM AltHdr; VACUUM;");
       },
       {"Table MasterRec holds no record; nothing can be saved from it: restore it from a backup, "
        "or run /NEWDB for a new, empty database (which empties the text file too)" +
            At(kDatabase),
        "Table ConfHdr holds no conference; nothing can be saved from it: restore it from a "
        "backup, or run /NEWDB for a new, empty database (which empties the text file too)" +
            At(kDatabase)}},
      {"a value that does not fit its field",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         // The plain form of this damage. The cases above that use the same statement differ just
         // in what stands in the way of the repair.
         sql.Run("UPDATE MainHdr SET CNUM = 70000 WHERE MNUM = 2 AND CNUM = 2");
       },
       {"Record 4 of table MainHdr (CNUM 70000, MNUM 2): field CNUM INT16 holds the integer "
        "70000; run /REPAIR" +
        At(kDatabase)}},
  };
  for (const Case& c : cases) {
    JobFixture f;
    // Each case starts from a fresh sound pair on its own drive, so one change cannot colour the
    // lines of the next.
    BuildSound(f);
    {
      // The connection lives in a block of its own and is closed before the check opens the
      // database.
      qwk::test::PlainSqlite sql(f.Host(f.Database()));
      c.damage(f, sql);
    }
    const CheckReport report = Check(f);
    // The whole list is compared, so a change that brings an extra damage line fails as surely as
    // one that brings none.
    EXPECT_EQ(report.damage, c.lines) << c.name;
    // Holds because no case has enough findings of one kind to be folded; past twenty the count
    // and the number of lines part.
    EXPECT_EQ(report.damaged, static_cast<std::int64_t>(c.lines.size())) << c.name;
    EXPECT_FALSE(report.Sound()) << c.name;
  }
}

TEST(CheckFilesTest, AnIndexWhoseEntriesDisagreeWithItsTableFailsTheIntegrityCheck) {
  JobFixture f;
  BuildSound(f);
  {
    // The index on STATUS is declared on MFROM without being rebuilt.
    qwk::test::PlainSqlite sql(f.Host(f.Database()));
    // SQLite refuses to write to its schema table without this setting.
    sql.Run("PRAGMA writable_schema = ON");
    // The entries in the index still hold STATUS values, while the schema now says they are MFROM
    // values. SQLite reads the new definition when the file is next opened, so the check meets
    // rows that it cannot find in the index.
    sql.Run(
        "UPDATE sqlite_schema SET sql = 'CREATE INDEX \"MainHdr.StatIndex\" ON \"MainHdr\" "
        "(\"MFROM\")' WHERE name = 'MainHdr.StatIndex'");
  }
  const CheckReport report = Check(f);
  // Stops here if there is no line, as front and back of an empty list are undefined.
  ASSERT_FALSE(report.damage.empty());
  EXPECT_EQ(report.damage.front(),
            "Integrity check, index MainHdr.StatIndex: row 1 missing from index "
            "MainHdr.StatIndex; run /REBUILDHDR" +
                At(kDatabase));
  // The same edit shows a second time, as an index that is not the one defined. Lines in between
  // are left open, since the integrity check may name more than one row.
  EXPECT_EQ(report.damage.back(),
            "Index MainHdr.StatIndex is not unique on MFROM instead of not "
            "unique on Status; run /REINDEX" +
                At(kDatabase));
}

TEST(CheckFilesTest, PastTwentyLinesOfAKindOneLineCountsTheRest) {
  JobFixture f;
  f.WriteHost(f.Text(), "");
  std::vector<Message> messages;
  // All 25 bodies claim byte 1 of an empty file. That makes two kinds of finding at once, both
  // past the limit: 25 bodies outside the file and 24 overlaps.
  for (int i = 1; i <= 25; ++i) messages.push_back({.cnum = 1, .mnum = i, .mptr = 1, .mlen = 1});
  f.BuildDatabase({{.confno = 1, .total = 25}}, messages);

  const CheckReport report = Check(f);

  // Each body lies outside the empty file; each after the first overlaps one.
  EXPECT_EQ(report.damaged, 25 + 24);
  // Twenty lines and a line for the rest, once for each kind, make 42 lines, with the two counting
  // lines at indexes 20 and 41. They stand for 25 - 20 = 5 and 24 - 20 = 4 findings. The length is
  // asserted because those indexes are read next.
  ASSERT_EQ(report.damage.size(), 20u + 1 + 20 + 1);
  EXPECT_EQ(report.damage[20], "5 more findings like the one above; run /REBUILDMSG" + At(kText));
  EXPECT_EQ(report.damage[41], "4 more findings like the one above; run /REBUILDMSG" + At(kText));
  // The summary counts findings and not lines: 25 + 24 = 49, though 42 lines are shown.
  EXPECT_EQ(report.Summary(), "Check: C:\\MAIN\\MAILFILE.HDR: 49 damaged, 0 notes");
}

// Puts the four counters of each conference into the words that the recount notes use, so what the
// rebuild wrote can be read against what the check foretold.
std::map<int, std::string> CountersByConference(JobFixture& f) {
  using namespace files::conf;
  std::map<int, std::string> counters;
  for (const store::Record& c : f.Conferences()) {
    // If a conference number came twice, emplace would keep the first record and drop the later
    // one.
    counters.emplace(c.Int(CONFNO), "NEW " + std::to_string(c.Int(NEW)) + ", ARCHIVED " +
                                        std::to_string(c.Int(ARCHIVED)) + ", DELETED " +
                                        std::to_string(c.Int(DELETED)) + ", TOTALMSGS " +
                                        std::to_string(c.Int(TOTALMSGS)));
  }
  return counters;
}

TEST(CheckFilesTest, NotesWhatTheMessageFileRebuildTidiesAndTheRebuildDoesJustThat) {
  JobFixture f;
  // Six bodies of 100 bytes, one for each header below, so the bytes a removed header frees can be
  // told by its place.
  f.WriteHost(f.Text(), Body(1, 600));
  // Four headers look removable, but two of them are passed over: the one of RECTYPE 2 and the one
  // with CNUM -1. That leaves message 2 by its STATUS and message 3 by its EXPDATE. Conference 1
  // keeps messages 1 and 4. Conference 2 loses its count of 1, as its one header is passed over.
  // Conference 4 keeps two of its four cross-references. Conference 3 has nothing to count and is
  // left at 7.
  f.BuildDatabase(
      {{.confno = 1, .total = 4, .new_count = 2, .archived = 0, .deleted = 1},
       {.confno = 2, .total = 1},
       {.confno = 3, .total = 7, .new_count = 7},  // no header, no cross-reference
       {.confno = 4, .total = 0}},                 // only cross-references
      {{.cnum = 1, .mnum = 1, .expdate = 1, .mptr = 1, .mlen = 100},
       {.cnum = 1, .mnum = 2, .status = "D", .mptr = 101, .mlen = 100},
       {.cnum = 1, .mnum = 3, .expdate = -1, .mptr = 201, .mlen = 100},
       {.cnum = 1, .mnum = 4, .expdate = 0, .mptr = 301, .mlen = 100},
       {.cnum = 2, .mnum = 1, .status = "C", .mptr = 401, .mlen = 100, .rectype = 2},  // passed
                                                                                       // over
       {.cnum = -1, .mnum = 1, .status = "D", .mptr = 501, .mlen = 100}},  // below (0, 0)
      {{.confno = 4, .cnum = 1, .mnum = 1},
       {.confno = 4, .cnum = 1, .mnum = 2},     // its message goes
       {.confno = 4, .cnum = 1, .mnum = 9},     // no such message
       {.confno = 4, .cnum = 2, .mnum = 1},     // a message passed over stays
       {.confno = 99, .cnum = 1, .mnum = 9}});  // no such conference: kept

  const CheckReport report = Check(f);

  EXPECT_TRUE(report.Sound()) << report.damage.front();
  // Each is a finding of its own; the text gives them in one line.
  std::vector<std::string> notes;
  // The report is sound, so its findings are notes alone. There are six here, where report.notes
  // has one line that sums them up.
  for (const Finding& finding : report.findings) notes.push_back(finding.line);
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "The message file rebuild removes 2 headers of STATUS \"D\" or \"C\" or EXPDATE "
                "-1; run /REBUILDMSG" +
                    At(kDatabase),
                "The message file rebuild removes 1 cross-reference whose message is missing; run "
                "/REBUILDMSG" +
                    At(kDatabase),
                "The message file rebuild removes 1 cross-reference whose message it removes; run "
                "/REBUILDMSG" +
                    At(kDatabase),
                "The message file rebuild recounts conference 1 from NEW 2, ARCHIVED 0, DELETED 1, "
                "TOTALMSGS 4 to NEW 1, ARCHIVED 1, DELETED 0, TOTALMSGS 2; run /REBUILDMSG" +
                    At(kDatabase),
                "The message file rebuild recounts conference 2 from NEW 0, ARCHIVED 0, DELETED 0, "
                "TOTALMSGS 1 to NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 0; run /REBUILDMSG" +
                    At(kDatabase),
                "The message file rebuild recounts conference 4 from NEW 0, ARCHIVED 0, DELETED 0, "
                "TOTALMSGS 0 to NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 2; run /REBUILDMSG" +
                    At(kDatabase),
            }));
  EXPECT_EQ(report.notes,
            std::vector<std::string>{
                "The message file rebuild removes 2 headers of STATUS \"D\" or \"C\" or EXPDATE -1 "
                "and 2 cross-references (1 whose message is missing, 1 whose message it removes), "
                "and recounts 3 conferences (1, 2 and 4); run /REBUILDMSG" +
                At(kDatabase)});
  // The bodies of the two headers it removes, bytes 101 to 300; those of the
  // headers it passes over stay.
  EXPECT_EQ(report.compaction.free_bytes, 200);
  // Index 0 is the line that sums up the notes, index 1 the compaction, and the summary comes
  // last. 200 of 600 bytes is a third, shown with one decimal.
  EXPECT_EQ(report.Lines()[1],
            "The message file rebuild would free 200 bytes, 33.3 % of the text file's 600 (the "
            "bodies no kept header points at); run /REBUILDMSG" +
                At(kText));
  // Counts the six findings, not the single line they were drawn together into.
  EXPECT_EQ(report.Summary(), "Check: C:\\MAIN\\MAILFILE.HDR: sound, 6 notes (6 rebuild-tidies)");
  // Quiet, the notes are counted in the summary alone, which a sound pair
  // does not print.
  EXPECT_EQ(report.Lines(true), std::vector<std::string>{});
  const std::vector<std::string> quiet_json = report.JsonLines(true);
  // Quiet leaves the notes out of the JSON as well. What remains is the compaction at index 0 and
  // the summary at index 1, which still carries the number of notes.
  ASSERT_EQ(quiet_json.size(), 2u);
  EXPECT_NE(quiet_json[0].find(R"("free_bytes":200,"free_percent":33.3,)"), std::string::npos)
      << quiet_json[0];
  EXPECT_NE(quiet_json[1].find(R"("notes":6,"notes_by_kind":{"rebuild-tidies":6},)"),
            std::string::npos)
      << quiet_json[1];
  // Taken before the rebuild replaces the text file, to work out afterwards how much it shrank.
  const std::int64_t text_bytes = static_cast<std::int64_t>(f.ReadHost(f.Text()).size());

  const auto before = CountersByConference(f);
  // The real job now runs on the same files. If its rules and those of the check drift apart, one
  // of the comparisons below fails.
  RebuildMessageFile(f.job);
  const auto after = CountersByConference(f);
  EXPECT_EQ(after.at(1), "NEW 1, ARCHIVED 1, DELETED 0, TOTALMSGS 2");
  EXPECT_EQ(after.at(2), "NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 0");
  // NEW 7 and TOTALMSGS 7 stay although nothing backs them, which is why the check wrote no note
  // on conference 3.
  EXPECT_EQ(after.at(3), before.at(3));
  EXPECT_EQ(after.at(4), "NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 2");
  // Of the five, conference 4 loses the ones to messages (1, 2) and (1, 9). The one of conference
  // 99 also points at the missing (1, 9), but it stays because its conference has no record.
  EXPECT_EQ(f.CrossRefs().size(), 3u);
  // It freed what the check said it would.
  EXPECT_EQ(text_bytes - static_cast<std::int64_t>(f.ReadHost(f.Text()).size()), 200);

  // What the rebuild left is sound and has nothing left to tidy or free.
  EXPECT_EQ(
      Check(f).Lines(),
      (std::vector<std::string>{
          "The message file rebuild would free nothing of the text file's 400 bytes" + At(kText),
          "Check: C:\\MAIN\\MAILFILE.HDR: sound, 0 notes"}));
}

// What the compaction would free is the same whichever way the walk meets
// the bodies: in key order that is file order, in stored order that is file
// order, in neither (SQLite's sorter orders them), and all in memory (no
// "MessIndex" to follow). Bytes that several bodies cover count once, a body
// of a removed header inside a kept one frees nothing, and a body past the
// end frees nothing beyond it.
TEST(CheckFilesTest, WhatTheCompactionWouldFreeCountsEachByteOnceInEveryOrder) {
  // Hides the helper of the same name inside this test, so the text file below is made with
  // test::Body.
  struct Body {
    int mptr;
    int mlen;
    const char* status;
    std::int16_t rectype;
  };
  // Kept are bytes 1 to 150, 251 to 350, 401 to 500, 601 to 650 and 901 to 1,000, which is 150 +
  // 100 + 100 + 50 + 100 = 500. The other 500 are free, gaps that no header ever pointed at
  // included. Adding up the removed bodies would give 150, so the figure has to come from what is
  // kept.
  const Body bodies[] = {
      {1, 100, "O", 1},    // kept
      {51, 100, "O", 1},   // kept, over the one before: 1 to 150
      {201, 100, "D", 1},  // removed: 201 to 250 free
      {251, 100, "O", 1},  // kept, over the removed one
      {401, 50, "D", 1},   // removed, inside the next: nothing free
      {401, 100, "O", 1},  // kept
      {601, 50, "D", 2},   // passed over, which keeps it
      {901, 200, "O", 1},  // kept, past the end: 901 to 1,000
  };
  // The orders of the bodies' keys and of their storing.
  struct Order {
    const char* name;
    // Indexed by the body and not by the place where it is stored, so a body has the same key
    // wherever the stored order puts it.
    std::vector<int> keys;    // MNUM of each body
    std::vector<int> stored;  // the bodies in the order they are stored
    // Decides whether the database gets its indexes. The last two orders have the same keys and
    // the same storing, so they differ in this alone.
    bool indexed;
  } orders[] = {
      {"key order is file order", {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7}, true},
      {"stored order is file order", {8, 7, 6, 5, 4, 3, 2, 1}, {0, 1, 2, 3, 4, 5, 6, 7}, true},
      {"neither", {3, 8, 1, 6, 2, 7, 4, 5}, {5, 2, 7, 0, 3, 6, 1, 4}, true},
      {"in memory", {3, 8, 1, 6, 2, 7, 4, 5}, {5, 2, 7, 0, 3, 6, 1, 4}, false},
  };
  for (const Order& order : orders) {
    JobFixture f;
    f.WriteHost(f.Text(), test::Body(1, 1000));
    std::vector<Message> messages;
    // Adds the headers in stored order. In the third order the first one stored is body 5, bytes
    // 401 to 500, and its MNUM is keys[5], which is 7.
    for (const int i : order.stored) {
      const Body& body = bodies[i];
      messages.push_back({.cnum = 1,
                          .mnum = order.keys[static_cast<std::size_t>(i)],
                          .status = body.status,
                          .mptr = body.mptr,
                          .mlen = body.mlen,
                          .rectype = body.rectype});
    }
    // The total of 5 is the eight headers less the two removed and the one passed over.
    f.BuildDatabase({{.confno = 1, .total = 5}}, messages, {}, order.indexed);

    const CheckReport report = Check(f);

    // The overlaps and the body past the end are damage, yet the figure must still be worked out
    // and called known.
    EXPECT_TRUE(report.compaction.known) << order.name;
    EXPECT_EQ(report.compaction.text_bytes, 1000) << order.name;
    // One number for all four orders is the point of the test: the way the bodies are reached must
    // not change the result.
    EXPECT_EQ(report.compaction.free_bytes, 500) << order.name;
    EXPECT_EQ(report.compaction.line,
              "The message file rebuild would free 500 bytes, 50.0 % of the text file's 1,000 "
              "(the bodies no kept header points at); run /REBUILDMSG" +
                  At(kText))
        << order.name;
  }
}

// A plan whose digest is right, as the program writes one.
void WritePlan(JobFixture& f, const std::string& lines) {
  // The digest covers the lines before its own, byte for byte. The lines passed in must end in a
  // line break, or the word digest would run on from the last of them.
  Fnv1a digest;
  digest.Add(lines);
  f.WriteHost(files::ReaderFiles(f.config).plan, lines + "digest " + digest.Hex() + "\n");
}

// What a stopped job left, said as the next job will deal with it: the
// check's lines, then what the next job (here the re-indexing) does, which
// must be what they said; the check itself leaves everything there.
TEST(CheckFilesTest, NotesWhatAStoppedJobLeftAsTheNextJobDealsWithIt) {
  // The paths are DOS paths that come from the configuration, so names taken from this passing
  // fixture also hold for the fixture that each case makes on its own drive.
  const files::ReaderFiles names(JobFixture().config);
  const std::string plan_heading = "qwkmaint plan 3\njob /REBUILDHDR\n";
  // The check's words and the next job's deeds stand side by side: an empty next_job means the job
  // runs, and left lists the work files it must not have touched.
  struct Case {
    const char* name;
    std::function<void(JobFixture&)> leave;
    std::vector<std::string> stopped;  // the first lines, in full; the rest of each after "*"
    bool damage;
    std::string next_job;           // a part of the next job's refusal; empty: it runs
    std::vector<std::string> left;  // the work files still there after the next job
  } cases[] = {
      {"a damaged plan",
       [&](JobFixture& f) {
         // This plan has neither a job nor a digest, so it cannot be read as whole. The work file
         // beside it then has to be kept, as nothing says what it belongs to.
         f.WriteHost(names.plan, "qwkmaint plan 1\n");
         f.WriteHost(names.new_text, "part of a text file");
       },
       {"*Plan file damaged: C:\\MAIN\\MAILFILE.PLN",
        "A stopped job left a work file, which no job removes while its plan stops them; keep "
        "it: C:\\MSG\\MAILFILE.FL~"},
       true,
       "Plan file damaged: C:\\MAIN\\MAILFILE.PLN",
       {names.plan, names.new_text}},
      {"a plan whose file holds neither generation",
       [&](JobFixture& f) {
         // The fingerprint of the new file is real, but the old one is made up. The database in
         // place is therefore neither of the two, and the next job must refuse to replace it.
         f.WriteHost(names.new_database, "the new database");
         WritePlan(f, plan_heading +
                          "generation -1\ngeneration-before -1\ninstall main MAILFILE.HR~\nto main "
                          "MAILFILE.HDR\ndatabase\nold 1-0123456789abcdef\nnew " +
                          f.dos.Fingerprint(names.new_database) + "\n");
       },
       {"A stopped job cannot be finished: C:\\MAIN\\MAILFILE.HDR is neither the file the stopped "
        "job replaces nor the new one (another program changed it)",
        "A stopped job left a work file, which no job removes while its plan stops them; keep "
        "it: C:\\MAIN\\MAILFILE.HR~"},
       true,
       "A stopped job cannot be finished: C:\\MAIN\\MAILFILE.HDR",
       {names.plan, names.new_database}},
      {"a plan past its commit point",
       [&](JobFixture& f) {
         // The waiting file is a copy of the sound database, so once the next job has put it in
         // place the re-indexing has a good database to go on with.
         f.WriteHost(names.new_database, f.ReadHost(names.database));
         WritePlan(f, plan_heading +
                          "generation -1\ngeneration-before -1\ninstall main MAILFILE.HR~\nto main "
                          "MAILFILE.HDR\ndatabase\nold " +
                          f.dos.Fingerprint(names.database) + "\nnew " +
                          f.dos.Fingerprint(names.new_database) + "\n");
       },
       {"A stopped job left its plan, past its commit point; the next job finishes it: "
        "C:\\MAIN\\MAILFILE.PLN",
        "A stopped job left a work file; the next job finishes or undoes it: "
        "C:\\MAIN\\MAILFILE.HR~"},
       false,
       "",
       {}},
      {"a plan before its commit point",
       [&](JobFixture& f) {
         // The database carries generation 5, which is the plan's generation-before and not its
         // generation 6. The stopped job had thus not committed, and its new text file is to be
         // thrown away.
         qwk::test::PlainSqlite(f.Host(names.database)).Run("PRAGMA user_version = 5");
         f.WriteHost(names.new_text, "the new text file");
         WritePlan(f,
                   "qwkmaint plan 3\njob /REBUILDMSG\ngeneration 6\ngeneration-before 5\n"
                   "install text MAILFILE.FL~\nto text MAILFILE.FIL\nkeep text MAILFILE.FB~\nold " +
                       f.dos.Fingerprint(names.text) + "\nnew " +
                       f.dos.Fingerprint(names.new_text) + "\n");
       },
       {"A stopped job left its plan before its commit point; the next job undoes it: "
        "C:\\MAIN\\MAILFILE.PLN",
        "A stopped job left a work file; the next job finishes or undoes it: "
        "C:\\MSG\\MAILFILE.FL~"},
       false,
       "",
       {}},
      {"work files without a plan",
       [&](JobFixture& f) { f.WriteHost(names.new_database, "half"); },
       {"A stopped job left a work file; the next job finishes or undoes it: "
        "C:\\MAIN\\MAILFILE.HR~"},
       false,
       "",
       {}},
      // Another database's: the words of every job's start, and the message
      // file rebuild, which would write over it, is named with it.
      {"a text work file that no plan or job of this database made",
       [&](JobFixture& f) {
         // With no plan to claim it, this file could belong to another database that shares the
         // message folder. Both the check and the next job have to leave it alone.
         f.WriteHost(names.new_text, "another database's new text file");
         // X'44' is the letter D, which gives the rebuild a header to remove. Without it no line
         // would name /REBUILDMSG, and the loop below would have nothing to look at.
         qwk::test::PlainSqlite(f.Host(names.database))
             .Run("UPDATE MainHdr SET STATUS = X'44' WHERE CNUM = 2 AND MNUM = 2");
       },
       {"Every job leaves this work file as it is: no plan or job of C:\\MAIN\\MAILFILE.HDR made "
        "it (another database of that name may use Message file Dir C:\\MSG\\ too): "
        "C:\\MSG\\MAILFILE.FL~"},
       false,
       "",
       {names.new_text}},
  };
  for (const Case& c : cases) {
    JobFixture f;
    BuildSound(f);
    c.leave(f);
    // Taken after the case has left its files and before the check, so a difference later can come
    // from the check alone.
    const auto main_folder = FolderContents(f.Host("C:\\MAIN"));
    const auto message_folder = FolderContents(f.Host("C:\\MSG"));

    const CheckReport report = Check(f);

    EXPECT_EQ(report.Sound(), !c.damage) << c.name;
    // Asserted, because the loop below reads the report at each expected index. On failure the
    // lines themselves are printed.
    ASSERT_EQ(report.stopped.size(), c.stopped.size())
        << c.name << ": " << ::testing::PrintToString(report.stopped);
    for (std::size_t i = 0; i < c.stopped.size(); ++i) {
      // A star asks for the beginning of the line alone: rfind from position 0 gives 0 just when
      // the line starts with that text.
      if (c.stopped[i].starts_with("*")) {
        EXPECT_EQ(report.stopped[i].rfind(c.stopped[i].substr(1), 0), 0u) << c.name;
      } else {
        EXPECT_EQ(report.stopped[i], c.stopped[i]) << c.name;
      }
    }
    EXPECT_EQ(FolderContents(f.Host("C:\\MAIN")), main_folder) << c.name;
    EXPECT_EQ(FolderContents(f.Host("C:\\MSG")), message_folder) << c.name;
    // The message file rebuild, which would write over another database's
    // work file, is named with it.
    std::size_t naming_rebuild = 0;
    for (const std::string& line : report.Lines()) {
      // Lines that do not name the rebuild are skipped, and so are whole cases that are damage or
      // leave no work file. That leaves the case of another database's file, where the advice must
      // wait until the file is gone.
      if (line.find("; run /REBUILDMSG") == std::string::npos || c.left.empty() || c.damage) {
        continue;
      }
      ++naming_rebuild;
      EXPECT_NE(line.find("; run /REBUILDMSG once C:\\MSG\\MAILFILE.FL~ is gone"),
                std::string::npos)
          << c.name << ": " << line;
    }
    // Keeps the loop above from passing without having met a single line to judge.
    if (!c.left.empty() && !c.damage) {
      EXPECT_GT(naming_rebuild, 0u) << c.name << ": " << ::testing::PrintToString(report.Lines());
    }

    RecordingSink sink;
    f.ui.message_sink = &sink;
    // ErrorOf turns the job's refusal into text, and gives (no error) when the job runs through.
    // The job here is the re-indexing, though the plans name other jobs: it has to deal with what
    // they left before its own work.
    const std::string error = qwk::test::ErrorOf([&] { ReindexFiles(f.job); });
    f.store.Abandon();
    if (c.next_job.empty()) {
      EXPECT_EQ(error, "(no error)") << c.name;
    } else {
      EXPECT_EQ(error.rfind(c.next_job, 0), 0u) << c.name << ": " << error;
    }
    // Goes through the kinds of work file and not just those the case made, so a file that the
    // next job forgets to clean up shows as well.
    for (const std::string& path :
         {names.plan, names.new_database, names.new_previous, names.new_text, names.old_text,
          names.claim, names.plan_draft}) {
      const bool left = std::find(c.left.begin(), c.left.end(), path) != c.left.end();
      EXPECT_EQ(f.Exists(path), left) << c.name << ": " << path;
    }
    // The reason must be worded the same in both places, in the line the job shows and in the line
    // of the check, so it is taken from the one function that gives it.
    if (!c.damage && !c.left.empty()) {
      const std::string left =
          "Left " + c.left.front() + " as it is: " + files::UnplacedReason(names, c.left.front());
      EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), left), sink.lines.end())
          << c.name << ": " << ::testing::PrintToString(sink.lines);
      EXPECT_NE(report.stopped.front().find(files::UnplacedReason(names, c.left.front())),
                std::string::npos)
          << c.name;
    }
  }
}

TEST(CheckFilesTest, WaitsForNoJobAndTakesNoLockOfItsOwn) {
  JobFixture f;
  BuildSound(f);
  const files::ReaderFiles files(f.config);
  {
    // The lock is held for as long as this object lives, to the end of the block. The check must
    // answer with the error at once rather than wait for it.
    const auto held = f.dos.LockFile(files.lock, files.database);
    EXPECT_EQ(qwk::test::ErrorOf([&] { Check(f); }), "File is in use");
  }
  // A lock file that no job holds any more is no obstacle, and stays.
  f.WriteHost(files.lock, "");
  // Set after the lock file is written, so the list stays empty unless the check makes, changes or
  // removes something.
  RecordingGate gate;
  f.dos.SetGate(&gate);
  EXPECT_TRUE(Check(f).Sound());
  EXPECT_EQ(gate.ops, std::vector<std::string>{});
  EXPECT_TRUE(f.Exists(files.lock));
}

TEST(CheckFilesTest, WhatAStoppedJobLeftComesFirstAndIsNeverFolded) {
  JobFixture f;
  f.WriteHost(f.Text(), "");
  std::vector<Message> messages;
  // The same 49 damaged bodies as in the folding test, here to push the other lines around if the
  // order were wrong.
  for (int i = 1; i <= 25; ++i) messages.push_back({.cnum = 1, .mnum = i, .mptr = 1, .mlen = 1});
  f.BuildDatabase({{.confno = 1, .total = 25}}, messages);
  const files::ReaderFiles files(f.config);
  // One broken plan adds one to the 49, which makes the 50 damaged of the summary. The empty work
  // file written next is the single note.
  f.WriteHost(files.plan, "qwkmaint plan 1\n");
  f.WriteHost(files.old_text, "");

  const std::vector<std::string> lines = Check(f).Lines();

  // The plan is not whole, which is damage, said before its note.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Plan file damaged: C:\\MAIN\\MAILFILE.PLN", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1],
            "A stopped job left a work file, which no job removes while its plan stops them; keep "
            "it: C:\\MSG\\MAILFILE.FB~");
  EXPECT_EQ(lines.back(), "Check: C:\\MAIN\\MAILFILE.HDR: 50 damaged, 1 note (1 work-file)");
  // Quiet, what a stopped job left and the damage stay, and the summary.
  const std::vector<std::string> quiet = Check(f).Lines(true);
  // The first three lines are the plan, the work file and the first of the bodies. Quiet drops
  // notes elsewhere, but not those on a stopped job.
  EXPECT_EQ(std::vector<std::string>(quiet.begin(), quiet.begin() + 3),
            std::vector<std::string>(lines.begin(), lines.begin() + 3));
  EXPECT_EQ(quiet.back(), lines.back());
}

// A journal beside the database, as a writer stopped in the middle of its
// transaction leaves it: before it changed the file (the journal's header
// not yet synced, nothing to roll back), or after (its changes, bodies past
// the end of the text file, in the file). Either way the writer is named
// first and the database is checked as the next job finds it, after the
// rollback; the pair is left as it is, and no gate sees a change.
TEST(CheckFilesTest, AJournalAStoppedWriterLeftIsNamedFirstAndLeftAsItIs) {
  struct Case {
    const char* name;
    // A cache of one page that may spill makes SQLite write changed pages into the file before any
    // commit. With no settings the changes stay in memory, and the file itself is still as it was.
    const char* before;  // run before the transaction
    std::string line;
  } cases[] = {
      {"nothing written yet", "",
       "A journal of changes to the database is there with nothing to roll back (a program is "
       "writing to the database, or one stopped before it changed the file); the next job removes "
       "it, and the check reads the database as it stands: C:\\MAIN\\MAILFILE.HDR-journal"},
      {"changes in the file", "PRAGMA cache_size = 1; PRAGMA cache_spill = 1;",
       "A job or another program stopped before its commit and left the journal of its changes "
       "to the database; the next job rolls them back, and the check reads the database as it "
       "will be then; run /REINDEX: C:\\MAIN\\MAILFILE.HDR-journal"},
  };
  for (const Case& c : cases) {
    JobFixture f;
    BuildSound(f);
    const std::filesystem::path database = f.Host(f.Database());
    // SQLite looks for the journal under the database's full name with this ending, so the name
    // has to be exact for the rollback to be found.
    const std::filesystem::path journal = database.string() + "-journal";
    const std::filesystem::path stopped = f.tmp.path() / "stopped";
    std::filesystem::create_directories(stopped);
    {
      // The transaction adds 1000 to each MLEN, which would put bodies far past the 160 bytes of
      // text. A check that read those changes would report damage, so a sound report proves that
      // it read the state before them.
      qwk::test::PlainSqlite sql(database);
      // Enough pages that a cache of one page spills them into the file.
      sql.Run(std::string(c.before) +
              "BEGIN; UPDATE MainHdr SET MLEN = MLEN + 1000, MNUM = MNUM + 1000;"
              "CREATE TABLE Filler AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
              "FROM n WHERE i < 2000) SELECT i, zeroblob(100) FROM n;");
      // Both files are copied while the transaction is open, as the journal goes away when it
      // ends. Together the copies are what a writer stopped at this moment would leave.
      std::filesystem::copy_file(database, stopped / "db");
      std::filesystem::copy_file(journal, stopped / "journal");
      // Ends the transaction in an orderly way, so that closing the connection has nothing more to
      // do to the pair that is put back next.
      sql.Run("ROLLBACK");
    }
    std::filesystem::copy_file(stopped / "db", database,
                               std::filesystem::copy_options::overwrite_existing);
    // Needs no leave to overwrite: the rollback has removed the journal, and copy_file would throw
    // if one were still there.
    std::filesystem::copy_file(stopped / "journal", journal);
    // An empty journal would make the case say nothing, so its size is checked before the check is
    // run.
    ASSERT_GT(std::filesystem::file_size(journal), 0u) << c.name;
    // Temporary files that follow TMPDIR go to this empty folder, and the listing at the end shows
    // whether one stayed behind.
    const TemporaryFolder temporary(f.tmp.path() / "tmp");
    RecordingGate gate;
    f.dos.SetGate(&gate);

    const CheckReport report = Check(f);

    ASSERT_FALSE(report.stopped.empty()) << c.name;
    EXPECT_EQ(report.stopped[0], c.line) << c.name;
    EXPECT_EQ(report.Lines().front(), report.stopped[0]) << c.name;
    EXPECT_EQ(report.Lines(true).front(), report.stopped[0]) << c.name;
    EXPECT_TRUE(report.Sound()) << c.name << ": " << ::testing::PrintToString(report.Lines());
    EXPECT_EQ(gate.ops, std::vector<std::string>{}) << c.name;
    // The copies serve as the reference. The check has to know the state after the rollback
    // without carrying the rollback out on the files.
    EXPECT_EQ(f.ReadHost(f.Database()), f.ReadHost("C:\\stopped\\db")) << c.name;
    EXPECT_EQ(f.ReadHost(f.Database() + "-journal"), f.ReadHost("C:\\stopped\\journal")) << c.name;
    EXPECT_EQ(temporary.Listing(), std::vector<std::string>{}) << c.name;
  }
}

// Every case of the shared damage matrix on the small sample pair: the check
// answers with the case's status and a finding of its kind that names the
// table and the mending job (or, where no job mends, what to do instead) and
// the case's page; every page a finding names is a page of the file; it
// changes, creates and deletes nothing (on a file system that refuses every
// change too) and leaves nothing in the temporary folder, and its JSON lines
// say the same.
class CheckDamageMatrixTest : public ::testing::TestWithParam<qwk::test::DamageCase> {};

// Refuses every change, as a read-only file system does.
class ReadOnlyGate : public RecordingGate {
 public:
  int Before(dos::IoOp op, const std::filesystem::path& host) override {
    // Recorded before it is refused, so an attempt to change something fails the test even if the
    // check copes with the error.
    RecordingGate::Before(op, host);
    return EROFS;
  }
};

TEST_P(CheckDamageMatrixTest, AnswersWithTheFindingAndChangesNothing) {
  const qwk::test::DamageCase& damage = GetParam();
  JobFixture f;
  const TemporaryFolder temporary(f.tmp.path() / "tmp");
  const qwk::test::PairPaths pair{f.Host(f.Database()), f.Host(f.Text())};
  qwk::test::WriteSamplePair(pair);
  // Found before the damage is done, while the pair is whole. 0 stands for a case that expects no
  // certain page.
  const std::int64_t page = damage.page ? damage.page(pair) : 0;
  damage.damage(pair);
  const auto main_folder = FolderContents(f.Host("C:\\MAIN"));
  const auto message_folder = FolderContents(f.Host("C:\\MSG"));
  // Counts whole pages of 4096 bytes, so a file cut to 10,000 bytes has 2. A finding must not name
  // a page beyond that.
  const std::int64_t pages =
      std::filesystem::file_size(pair.database) == 0
          ? 0
          : static_cast<std::int64_t>(std::filesystem::file_size(pair.database)) / 4096;
  ReadOnlyGate read_only;
  RecordingGate recording;
  // Binds to one of the two objects without copying it, so the refusing Before still runs through
  // the base class.
  RecordingGate& gate = damage.read_only_file_system ? read_only : recording;
  f.dos.SetGate(&gate);

  const CheckReport report = Check(f);

  EXPECT_EQ(report.ExitStatus(), damage.check_status);
  // A case without a kind is judged by its status and by the general rules below.
  if (!damage.kind.empty()) {
    // In a case that ends sound, the finding looked for has to be a note; otherwise it has to be
    // damage.
    const bool of_damage = damage.check_status != qwk::test::kCheckSound;
    // The table and the page count just where the case gives them. The mending job must match
    // exactly, while the advice need only contain the case's words.
    const auto found = std::find_if(report.findings.begin(), report.findings.end(), [&](auto& x) {
      return x.damage == of_damage && KindName(x.kind) == damage.kind &&
             (damage.table.empty() || x.table == damage.table) &&
             x.mending_job == damage.mending_job &&
             x.instead.find(damage.instead) != std::string::npos && (page == 0 || x.page == page);
    });
    EXPECT_NE(found, report.findings.end())
        << "no " << damage.kind << " finding on " << damage.table << " mended by "
        << damage.mending_job << " (instead: " << damage.instead << ", page " << page << ") in:\n"
        << ::testing::PrintToString(report.Lines());
  }
  for (const Finding& finding : report.findings) {
    if (finding.damage) {
      // Together with the next expectation this asks for exactly one of the two: a job that mends
      // the damage, or what to do when no job does.
      EXPECT_TRUE(!finding.mending_job.empty() || !finding.instead.empty()) << finding.line;
      EXPECT_TRUE(finding.mending_job.empty() || finding.instead.empty()) << finding.line;
    }
    EXPECT_LE(finding.page, pages) << finding.line;
    // Findings without a page are let through. One that names a page must name the damaged one,
    // and its table too, so that the damage is not also blamed on a healthy place.
    if (page != 0 && finding.page != 0) {
      EXPECT_EQ(finding.page, page) << finding.line;
      if (!damage.table.empty()) {
        EXPECT_EQ(finding.table, damage.table) << finding.line;
      }
    }
  }
  EXPECT_EQ(gate.ops, std::vector<std::string>{});
  EXPECT_EQ(FolderContents(f.Host("C:\\MAIN")), main_folder);
  EXPECT_EQ(FolderContents(f.Host("C:\\MSG")), message_folder);
  EXPECT_EQ(temporary.Listing(), std::vector<std::string>{});
  EXPECT_FALSE(f.store.IsOpen(files::kMasterHandle));

  const std::vector<std::string> json = report.JsonLines();
  // JSON has one line for each finding, with no folding, then the compaction and the summary. The
  // size is asserted because the last two are read from the end.
  ASSERT_EQ(json.size(), report.findings.size() + 2);
  EXPECT_EQ(json[json.size() - 2].rfind("{\"kind\":\"compaction\",", 0), 0u)
      << json[json.size() - 2];
  EXPECT_NE(json.back().find("\"status\":" + std::to_string(damage.check_status)),
            std::string::npos)
      << json.back();
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Matrix, CheckDamageMatrixTest,
                         ::testing::ValuesIn(qwk::test::DamageMatrix()),
                         [](const auto& info) { return info.param.name; });

TEST(CheckFilesTest, JsonLinesNameEachFieldAndEscapeText) {
  JobFixture f;
  BuildSound(f);
  {
    qwk::test::PlainSqlite sql(f.Host(f.Database()));
    // The last body now runs from 151 to 151 + 20 - 1 = 170, ten bytes past the end. The range in
    // the bytes field is the full body and not just the part outside.
    sql.Run("UPDATE MainHdr SET MLEN = 20 WHERE CNUM = 2 AND MNUM = 1");
  }
  const std::vector<std::string> json = Check(f).JsonLines();
  // Whole lines are compared, so the order of the fields is part of what is promised. Fields that
  // do not apply, such as page and record for a body, are there as null.
  EXPECT_EQ(json, (std::vector<std::string>{
                      R"({"kind":"body-outside","damage":true,"table":"MainHdr",)"
                      R"("key":"CNUM 2, MNUM 1","record":null,"page":null,)"
                      R"("file":"C:\\MSG\\MAILFILE.FIL","bytes":"151-170",)"
                      R"("message":"The body of message CNUM 2, MNUM 1 at MPTR 151, MLEN 20 )"
                      R"((bytes 151 to 170) lies outside the text file of 160 bytes; run )"
                      R"(/REBUILDMSG: C:\\MSG\\MAILFILE.FIL","mending_job":"/REBUILDMSG",)"
                      R"("instead":null})",
                      R"({"kind":"compaction","file":"C:\\MSG\\MAILFILE.FIL","text_bytes":160,)"
                      R"("free_bytes":0,"free_percent":0.0,"message":"The message file rebuild )"
                      R"(would free nothing of the text file's 160 bytes: C:\\MSG\\MAILFILE.FIL"})",
                      R"({"kind":"summary","database":"C:\\MAIN\\MAILFILE.HDR","sound":false,)"
                      R"("damaged":1,"notes":0,"notes_by_kind":{},"status":4,)"
                      R"("message":"Check: C:\\MAIN\\MAILFILE.HDR: 1 damaged, 0 notes"})"}));
  // A check that could not run has status 1, apart from the 4 for damage. The text holds a quote
  // and a line break to show that both are escaped.
  EXPECT_EQ(UncheckedJsonLine("File is in \"use\"\n", "C:\\X"),
            R"({"kind":"unchecked","database":"C:\\X","status":1,)"
            R"("message":"File is in \"use\"\u000a"})");
}

// At a terminal: a notice while it reads, then a window of the lines to page
// through, which the menu follows once it is closed.
TEST(CheckFilesTest, AtATerminalTheLinesShowInAWindowToPageThrough) {
  JobFixture f;
  f.WriteHost(f.Text(), "");
  std::vector<Message> messages;
  for (int i = 1; i <= 25; ++i) messages.push_back({.cnum = 1, .mnum = i, .mptr = 1, .mlen = 1});
  f.BuildDatabase({{.confno = 1, .total = 25}}, messages);
  std::vector<std::string> pages;
  struct PagingKeyboard : screen::ScriptedKeyboard {
    PagingKeyboard(screen::VirtualScreen& s, std::vector<std::string>& p) : screen(s), pages(p) {}
    // Called when the program wants a key, at which time the window is fully drawn. The rows are
    // taken before the base class hands out the key that would change them, so there is one
    // picture for each wait.
    void Fill(std::deque<char>& pending, bool wait) override {
      std::string page;
      for (int row = 3; row <= 23; ++row) page += screen.RowText(row) + "\n";
      pages.push_back(page);
      ScriptedKeyboard::Fill(pending, wait);
    }
    screen::VirtualScreen& screen;
    std::vector<std::string>& pages;
  } keyboard(f.screen, pages);
  // Three keys, so three pictures: the first page, the page after it, and the last page that the
  // End key jumps to. Escape then closes the window.
  keyboard.Push({screen::ExtendedKey(81), screen::ExtendedKey(screen::scan::kEnd), "\x1b"});
  // The notice and its progress line as they were drawn, before the window.
  struct NoticeWatch : screen::ScreenObserver {
    explicit NoticeWatch(screen::VirtualScreen& s) : screen(s) {}
    void ScreenChanged() override {
      for (int row = 1; row <= 25; ++row) {
        const std::string text = screen.RowText(row);
        // The flags are set and never cleared, because the window later covers the notice and its
        // progress line.
        if (text.find("PLEASE Wait") != std::string::npos) notice = true;
        if (text.find("0 %  MainHdr 0 of 25") != std::string::npos) progress = true;
      }
    }
    screen::VirtualScreen& screen;
    bool notice = false;
    bool progress = false;
  } watch(f.screen);
  f.screen.SetObserver(&watch);
  // The fixture's own Ui is tied to its plain scripted keyboard, so the test needs a Ui and a job
  // context around the paging one. The store, the configuration and the rest are shared.
  screen::Ui ui{f.screen, keyboard, f.speaker};
  files::JobContext job{f.dos, ui, f.store, f.config, f.buffers, f.clock};

  // Called directly, since the helper Check would attach a sink and the window would not come up.
  const CheckReport report = CheckFiles(job);

  EXPECT_FALSE(report.Sound());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find("The body of message CNUM 1, MNUM 1 at MPTR 1"), std::string::npos)
      << pages[0];
  // A page shows 20 lines, so the next one has to begin at 21.
  EXPECT_NE(pages[0].find("Lines 1-20 of"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("Lines 21-40 of"), std::string::npos) << pages[1];
  EXPECT_NE(pages[2].find("Check: C:\\MAIN\\MAILFILE.HDR: 49 damaged"), std::string::npos)
      << pages[2];
  // No key is left over, so the window closed at the Escape and nothing before it swallowed a key.
  EXPECT_TRUE(keyboard.empty());
  // The observer is a local that ends before the fixture's screen does, so it is taken off first.
  f.screen.SetObserver(nullptr);
  EXPECT_TRUE(watch.notice);
  EXPECT_TRUE(watch.progress);
}

TEST(CheckFilesTest, AtATerminalTheShareRisesToExactlyAHundredPercent) {
  JobFixture f;
  // Forty bytes hold the 30 bodies of one byte each at MPTR 1 to 30, so the bodies fit and do not
  // overlap.
  f.WriteHost(f.Text(), std::string(40, 'x'));
  std::vector<Message> messages;
  for (int i = 1; i <= 30; ++i) messages.push_back({.cnum = 1, .mnum = i, .mptr = i, .mlen = 1});
  f.BuildDatabase({{.confno = 1, .total = 30}}, messages, {{2, 1, 1}, {2, 1, 2}});
  // Closes the window at the end; the key has to be waiting before the check starts.
  f.keyboard.Push({"\x1b"});
  EXPECT_TRUE(test::RisesToAHundred(test::SharesWhile(f, [&] { CheckFiles(f.job); }), 3));
  // The context must not go on pointing at a progress display once the check has returned.
  EXPECT_EQ(f.job.progress, nullptr);
}

}  // namespace
}  // namespace qwk::filmaint

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "dos/dos_error.h"
#include "dos/io_gate.h"
#include "files/generation.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::Body;
using test::Conference;
using test::CrossRef;
using test::JobFixture;
using test::Message;

constexpr const char* kDatabase = "C:\\MAIN\\MAILFILE.HDR";
constexpr const char* kText = "C:\\MSG\\MAILFILE.FIL";

std::string At(const char* dos_path) {
  return std::string(": ") + dos_path;
}

// A sound database: two conferences with the counters the message file
// rebuild would write, three messages back to back in the text file, one
// cross-reference.
void BuildSound(JobFixture& f) {
  f.WriteHost(f.Text(), Body(1, 100) + Body(2, 50) + Body(3, 10));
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
  int Before(dos::IoOp op, const std::filesystem::path& host) override {
    ops.push_back(std::string(dos::IoOpName(op)) + " " + host.filename().string());
    return refuse_creation && op == dos::IoOp::kCreate ? EROFS : 0;
  }
  std::vector<std::string> ops;
  bool refuse_creation = false;
};

class RecordingSink : public screen::MessageSink {
 public:
  void ShowMessageLines(const std::vector<std::string>& shown) override {
    lines.insert(lines.end(), shown.begin(), shown.end());
  }
  std::vector<std::string> lines;
};

std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CheckFilesTest, ASoundDatabaseGivesTheSummaryAloneAndChangesNothing) {
  JobFixture f;
  BuildSound(f);
  const std::string database = f.ReadHost(f.Database());
  const std::string text = f.ReadHost(f.Text());
  const auto main_folder = FolderListing(f.Host("C:\\MAIN"));
  RecordingGate gate;
  f.dos.SetGate(&gate);
  RecordingSink sink;
  f.ui.message_sink = &sink;

  const CheckReport report = CheckFiles(f.job);

  EXPECT_TRUE(report.Sound());
  EXPECT_EQ(report.Lines(),
            std::vector<std::string>{"Check: C:\\MAIN\\MAILFILE.HDR: sound, 0 notes"});
  EXPECT_EQ(sink.lines, report.Lines());
  // Nothing but the lock file is created, and it goes again.
  EXPECT_EQ(gate.ops, (std::vector<std::string>{"create MAILFILE.LCK", "delete MAILFILE.LCK"}));
  EXPECT_EQ(f.ReadHost(f.Database()), database);
  EXPECT_EQ(f.ReadHost(f.Text()), text);
  EXPECT_EQ(FolderListing(f.Host("C:\\MAIN")), main_folder);
  EXPECT_FALSE(f.store.IsOpen(files::kHeaderHandle));
}

TEST(CheckFilesTest, AMissingOrForeignDatabaseIsOneDamageLineAndTheEnd) {
  struct Case {
    const char* name;
    std::function<void(JobFixture&)> make;
    std::string line;
  } cases[] = {
      {"missing", [](JobFixture&) {}, "Message database not found: C:\\MAIN\\MAILFILE.HDR"},
      {"no database file", [](JobFixture& f) { f.WriteHost(f.Database(), std::string(4096, 'x')); },
       "Not a message database (not a database file): C:\\MAIN\\MAILFILE.HDR"},
      {"no MainHdr",
       [](JobFixture& f) {
         f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
         f.store.CloseAll();
       },
       "Not a message database (no table MainHdr): C:\\MAIN\\MAILFILE.HDR"},
  };
  for (const Case& c : cases) {
    JobFixture f;
    f.WriteHost(f.Text(), "");
    c.make(f);
    const CheckReport report = CheckFiles(f.job);
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{
                                  c.line, "Check: C:\\MAIN\\MAILFILE.HDR: 1 damaged, 0 notes"}))
        << c.name;
    EXPECT_FALSE(report.Sound()) << c.name;
  }
}

// Changes made to a sound database as any SQLite tool would make them, and
// the damage lines they give, grouped by kind. (Some of them also change
// what the rebuild would count, which the notes say.)
TEST(CheckFilesTest, ReportsEachKindOfDamage) {
  struct Case {
    const char* name;
    std::function<void(JobFixture&, qwk::test::PlainSqlite&)> damage;
    std::vector<std::string> lines;
  } cases[] = {
      {"text file missing",
       [](JobFixture& f, qwk::test::PlainSqlite&) { std::filesystem::remove(f.Host(f.Text())); },
       {"Message text file not found" + At(kText)}},
      {"text file cut short",
       [](JobFixture& f, qwk::test::PlainSqlite&) {
         f.WriteHost(f.Text(), Body(1, 100) + Body(2, 50));
       },
       {"The body of message CNUM 2, MNUM 1 at MPTR 151, MLEN 10 lies outside the text file "
        "of 150 bytes" +
        At(kText)}},
      {"body before the first byte and a negative length",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET MPTR = 0 WHERE CNUM = 2 AND MNUM = 1");
         sql.Run("UPDATE MainHdr SET MLEN = -1 WHERE CNUM = 2 AND MNUM = 2");
       },
       {"The body of message CNUM 2, MNUM 1 at MPTR 0, MLEN 10 lies outside the text file of "
        "160 bytes" +
            At(kText),
        "The body of message CNUM 2, MNUM 2 at MPTR 7, MLEN -1 has a negative length" + At(kText)}},
      {"overlapping bodies",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET MPTR = 60 WHERE CNUM = 1 AND MNUM = 2");
       },
       {"The body of message CNUM 1, MNUM 2 at MPTR 60, MLEN 50 overlaps that of message "
        "CNUM 1, MNUM 1 at MPTR 1, MLEN 100" +
        At(kText)}},
      {"a missing unique index and the keys it would refuse",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP INDEX \"MainHdr.MessIndex\"");
         sql.Run("UPDATE MainHdr SET MNUM = 1 WHERE CNUM = 2 AND MNUM = 2");
       },
       {"Index MainHdr.MessIndex is missing" + At(kDatabase),
        "Headers repeat the key of unique index MainHdr.MessIndex: CNUM 2, MNUM 1 (2 times)" +
            At(kDatabase)}},
      {"indexes not as defined",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP INDEX \"ConfHdr.UsedConf\"");
         sql.Run("CREATE INDEX \"ConfHdr.UsedConf\" ON ConfHdr (RECTYPE, CONFNO)");
         sql.Run("DROP INDEX \"AltHdr.PrimeIndex\"");
         sql.Run("CREATE UNIQUE INDEX \"AltHdr.PrimeIndex\" ON AltHdr (CNUM, MNUM)");
       },
       {"Index ConfHdr.UsedConf is not unique on RECTYPE, CONFNO instead of unique on RecType, "
        "ConfNo" +
            At(kDatabase),
        "Index AltHdr.PrimeIndex is unique on CNUM, MNUM instead of unique on CNum, MNum, "
        "ConfNo" +
            At(kDatabase)}},
      {"repeated conference and cross-reference keys",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP INDEX \"ConfHdr.UsedConf\"");
         sql.Run("INSERT INTO ConfHdr SELECT * FROM ConfHdr WHERE CONFNO = 2");
         sql.Run("DROP INDEX \"AltHdr.PrimeIndex\"");
         sql.Run("INSERT INTO AltHdr SELECT * FROM AltHdr");
       },
       {"Index ConfHdr.UsedConf is missing" + At(kDatabase),
        "Index AltHdr.PrimeIndex is missing" + At(kDatabase),
        "Conferences repeat the key of unique index ConfHdr.UsedConf: RECTYPE 1, CONFNO 2 "
        "(2 times)" +
            At(kDatabase),
        "Cross-references repeat the key of unique index AltHdr.PrimeIndex: CNUM 1, MNUM 1, "
        "CONFNO 2 (2 times)" +
            At(kDatabase)}},
      {"tables missing or empty",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("DROP TABLE AltHdr");
         sql.Run("DELETE FROM ConfHdr");
         sql.Run("DELETE FROM MasterRec");
       },
       {"Table MasterRec holds no record" + At(kDatabase),
        "Table AltHdr is missing" + At(kDatabase),
        "Table ConfHdr holds no conference" + At(kDatabase)}},
      {"a value that does not fit its field",
       [](JobFixture&, qwk::test::PlainSqlite& sql) {
         sql.Run("UPDATE MainHdr SET CNUM = 70000 WHERE MNUM = 2 AND CNUM = 2");
       },
       {"Field CNUM of table MainHdr holds a value that does not fit its type" + At(kDatabase)}},
  };
  for (const Case& c : cases) {
    JobFixture f;
    BuildSound(f);
    {
      qwk::test::PlainSqlite sql(f.Host(f.Database()));
      c.damage(f, sql);
    }
    const CheckReport report = CheckFiles(f.job);
    EXPECT_EQ(report.damage, c.lines) << c.name;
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
    sql.Run("PRAGMA writable_schema = ON");
    sql.Run(
        "UPDATE sqlite_schema SET sql = 'CREATE INDEX \"MainHdr.StatIndex\" ON \"MainHdr\" "
        "(\"MFROM\")' WHERE name = 'MainHdr.StatIndex'");
  }
  const CheckReport report = CheckFiles(f.job);
  ASSERT_FALSE(report.damage.empty());
  EXPECT_EQ(report.damage.front().rfind("Integrity check: ", 0), 0u) << report.damage.front();
  EXPECT_EQ(report.damage.back(),
            "Index MainHdr.StatIndex is not unique on MFROM instead of not "
            "unique on Status" +
                At(kDatabase));
}

TEST(CheckFilesTest, PastTwentyLinesOfAKindOneLineCountsTheRest) {
  JobFixture f;
  f.WriteHost(f.Text(), "");
  std::vector<Message> messages;
  for (int i = 1; i <= 25; ++i) messages.push_back({.cnum = 1, .mnum = i, .mptr = 1, .mlen = 1});
  f.BuildDatabase({{.confno = 1, .total = 25}}, messages);

  const CheckReport report = CheckFiles(f.job);

  // Each body lies outside the empty file; each after the first overlaps one.
  EXPECT_EQ(report.damaged, 25 + 24);
  ASSERT_EQ(report.damage.size(), 20u + 1 + 20 + 1);
  EXPECT_EQ(report.damage[20], "5 more findings like the one above" + At(kText));
  EXPECT_EQ(report.damage[41], "4 more findings like the one above" + At(kText));
  EXPECT_EQ(report.Summary(), "Check: C:\\MAIN\\MAILFILE.HDR: 49 damaged, 0 notes");
}

std::map<int, std::string> CountersByConference(JobFixture& f) {
  using namespace files::conf;
  std::map<int, std::string> counters;
  for (const store::Record& c : f.Conferences()) {
    counters.emplace(c.Int(CONFNO), "NEW " + std::to_string(c.Int(NEW)) + ", ARCHIVED " +
                                        std::to_string(c.Int(ARCHIVED)) + ", DELETED " +
                                        std::to_string(c.Int(DELETED)) + ", TOTALMSGS " +
                                        std::to_string(c.Int(TOTALMSGS)));
  }
  return counters;
}

TEST(CheckFilesTest, NotesWhatTheMessageFileRebuildTidiesAndTheRebuildDoesJustThat) {
  JobFixture f;
  f.WriteHost(f.Text(), Body(1, 600));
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

  const CheckReport report = CheckFiles(f.job);

  EXPECT_TRUE(report.Sound()) << report.damage.front();
  EXPECT_EQ(
      report.notes,
      (std::vector<std::string>{
          "The message file rebuild removes 2 headers of STATUS \"D\" or \"C\" or EXPDATE -1" +
              At(kDatabase),
          "The message file rebuild removes 1 cross-reference whose message is missing" +
              At(kDatabase),
          "The message file rebuild removes 1 cross-reference whose message it removes" +
              At(kDatabase),
          "The message file rebuild recounts conference 1 from NEW 2, ARCHIVED 0, DELETED 1, "
          "TOTALMSGS 4 to NEW 1, ARCHIVED 1, DELETED 0, TOTALMSGS 2" +
              At(kDatabase),
          "The message file rebuild recounts conference 2 from NEW 0, ARCHIVED 0, DELETED 0, "
          "TOTALMSGS 1 to NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 0" +
              At(kDatabase),
          "The message file rebuild recounts conference 4 from NEW 0, ARCHIVED 0, DELETED 0, "
          "TOTALMSGS 0 to NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 2" +
              At(kDatabase),
      }));
  EXPECT_EQ(report.Summary(), "Check: C:\\MAIN\\MAILFILE.HDR: sound, 6 notes");

  const auto before = CountersByConference(f);
  RebuildMessageFile(f.job);
  const auto after = CountersByConference(f);
  EXPECT_EQ(after.at(1), "NEW 1, ARCHIVED 1, DELETED 0, TOTALMSGS 2");
  EXPECT_EQ(after.at(2), "NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 0");
  EXPECT_EQ(after.at(3), before.at(3));
  EXPECT_EQ(after.at(4), "NEW 0, ARCHIVED 0, DELETED 0, TOTALMSGS 2");
  EXPECT_EQ(f.CrossRefs().size(), 3u);

  // What the rebuild left is sound and has nothing left to tidy.
  EXPECT_EQ(CheckFiles(f.job).Lines(),
            std::vector<std::string>{"Check: C:\\MAIN\\MAILFILE.HDR: sound, 0 notes"});
}

TEST(CheckFilesTest, NotesWhatAStoppedJobLeftAndLeavesItThere) {
  JobFixture f;
  BuildSound(f);
  const files::ReaderFiles files(f.config);
  f.WriteHost(files.plan, "qwkmaint plan 1\n");
  f.WriteHost(files.new_text, "part of a text file");

  const CheckReport report = CheckFiles(f.job);

  // A plan that is not whole is damage, said first; every job refuses it.
  ASSERT_FALSE(report.damage.empty());
  EXPECT_EQ(report.damage[0].rfind("Plan file damaged: C:\\MAIN\\MAILFILE.PLN", 0), 0u)
      << report.damage[0];
  EXPECT_EQ(report.notes, (std::vector<std::string>{
                              "A stopped job left its plan; the next job finishes or undoes it: "
                              "C:\\MAIN\\MAILFILE.PLN",
                              "A stopped job left a work file; the next job finishes or undoes it: "
                              "C:\\MSG\\MAILFILE.FL~"}));
  EXPECT_TRUE(f.Exists(files.plan));
  EXPECT_TRUE(f.Exists(files.new_text));
}

TEST(CheckFilesTest, WaitsForNoJobButGoesOnWhereNoLockFileCanBeMade) {
  JobFixture f;
  BuildSound(f);
  {
    const files::ReaderFiles files(f.config);
    const auto held = f.dos.LockFile(files.lock, files.database);
    EXPECT_EQ(qwk::test::ErrorOf([&] { CheckFiles(f.job); }), "File is in use");
  }
  // A read-only folder.
  RecordingGate gate;
  gate.refuse_creation = true;
  f.dos.SetGate(&gate);
  const CheckReport report = CheckFiles(f.job);
  EXPECT_TRUE(report.Sound());
  EXPECT_EQ(gate.ops, std::vector<std::string>{"create MAILFILE.LCK"});
}

}  // namespace
}  // namespace qwk::filmaint

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "files/generation.h"
#include "files/job_progress.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/damage_matrix.h"
#include "support/fault_gate.h"
#include "support/pair_checker.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::Body;
using test::JobFixture;
using test::Message;

constexpr int kHeaders = 600;
constexpr int kCrossRefs = 60;
constexpr int kConferences = 4;
constexpr int kBodyBytes = 40;

// A database of several pages per table: 600 headers in conferences 1 to 4,
// every tenth header listed in one more conference, bodies back to back.
void BuildSample(JobFixture& f) {
  std::vector<test::Conference> conferences;
  for (int c = 1; c <= kConferences; ++c)
    conferences.push_back({.confno = static_cast<std::int16_t>(c)});
  std::vector<Message> messages;
  std::vector<test::CrossRef> cross_references;
  std::string text;
  for (int i = 0; i < kHeaders; ++i) {
    const auto cnum = static_cast<std::int16_t>(1 + i % kConferences);
    messages.push_back({.cnum = cnum,
                        .mnum = 1 + i / kConferences,
                        .mptr = static_cast<std::int32_t>(text.size() + 1),
                        .mlen = kBodyBytes});
    text += Body(i, kBodyBytes);
    if (i % 10 == 0) {
      cross_references.push_back(
          {static_cast<std::int16_t>(1 + (i + 1) % kConferences), cnum, 1 + i / kConferences});
    }
  }
  f.BuildDatabase(conferences, messages, cross_references);
  f.WriteHost(f.Text(), text);
}

// The check as a run without a terminal makes it, its lines to no one (at a
// terminal it would wait for a key to close its window).
CheckReport CheckWithoutTerminal(JobFixture& f) {
  struct Discard : screen::MessageSink {
    void ShowMessageLines(const std::vector<std::string>&) override {}
  } discard;
  struct Restore {
    screen::Ui& ui;
    screen::MessageSink* kept;
    ~Restore() { ui.message_sink = kept; }
  } restore{f.ui, f.ui.message_sink};
  f.ui.message_sink = &discard;
  return CheckFiles(f.job);
}

// Writes `bytes` over the file at `offset`.
void Overwrite(const std::filesystem::path& file, std::int64_t offset, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

int Count(qwk::test::PlainSqlite& sql, const std::string& table) {
  return std::stoi(sql.Rows("SELECT count(*) FROM " + table)[0]);
}

std::string TempDirRead(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? qwk::test::TempDir::ReadFile(file) : std::string();
}

// The page size and a page of the table's tree of the given kind, with its
// cell count, as SQLite's page statistics give them.
struct PageOf {
  int number;
  int cells;
};
PageOf FindPage(qwk::test::PlainSqlite& sql, const std::string& tree, const std::string& kind,
                int nth) {
  const auto rows =
      sql.Rows("SELECT pageno, ncell FROM dbstat WHERE name = '" + tree + "' AND pagetype = '" +
               kind + "' ORDER BY pageno LIMIT 1 OFFSET " + std::to_string(nth));
  const auto bar = rows.at(0).find('|');
  return {std::stoi(rows[0].substr(0, bar)), std::stoi(rows[0].substr(bar + 1))};
}

constexpr int kPageSize = 4096;

// The headers, cross-references and conferences a case expects to be saved.
struct Expected {
  int headers = kHeaders;
  int cross_references = kCrossRefs;
  int conferences = kConferences;
};

struct DamageCase {
  std::string name;
  // Damages the sample (through SQLite or by writing over its bytes) and
  // returns what of it can still be read, counted from how it was made.
  std::function<Expected(JobFixture&, const std::filesystem::path&)> damage;
  // A line the summary holds.
  std::string summary;
  // Bodies that differ from those before: cut, or of a header renumbered.
  int changed_bodies = 0;
  // The bodies before are described before the damage when SQLite cannot
  // read the damaged file, otherwise after it.
  bool pages_damaged = false;
};

std::string Name(const testing::TestParamInfo<DamageCase>& info) {
  return info.param.name;
}
void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.name;
}

class RepairDamageTest : public testing::TestWithParam<DamageCase> {};

const DamageCase kCases[] = {
    {"RandomBytesInAnInteriorPage",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       const PageOf page = FindPage(sql, "MainHdr", "internal", 0);
       Overwrite(db, std::int64_t{page.number - 1} * kPageSize, RandomBytes(kPageSize, 3));
       return Expected{};
     },
     "Records read from pages that no table reached", 0, true},
    {"RepeatedKeyOfAnExactCopy",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("DROP INDEX \"MainHdr.MessIndex\"");
       sql.Run("DROP INDEX \"MainHdr.FromIndex\"");
       sql.Run("DROP INDEX \"MainHdr.ToIndex\"");
       sql.Run("DROP INDEX \"MainHdr.SubjIndex\"");
       sql.Run("DROP INDEX \"MainHdr.SjStIndex\"");
       sql.Run("DROP INDEX \"MainHdr.FrStIndex\"");
       sql.Run("DROP INDEX \"MainHdr.ToStIndex\"");
       sql.Run("INSERT INTO MainHdr SELECT * FROM MainHdr WHERE CNUM = 2 AND MNUM = 7");
       return Expected{.headers = kHeaders + 1};
     },
     "Headers that repeated a key, given the next free message number: 1 (CNUM 2, MNUM 7 to "
     "MNUM 151)",
     1},
    {"NullsAndAnIntegerStatus",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("UPDATE MainHdr SET STATUS = NULL WHERE CNUM = 1 AND MNUM = 3");
       sql.Run("UPDATE MainHdr SET STATUS = 7 WHERE CNUM = 1 AND MNUM = 4");
       sql.Run("UPDATE AltHdr SET CNUM = NULL WHERE rowid = 2");
       return Expected{.cross_references = kCrossRefs - 1};
     },
     "Values that did not fit their field, set to the field's empty value: 3 (MainHdr CNUM 1, "
     "MNUM 3: STATUS; MainHdr CNUM 1, MNUM 4: STATUS; AltHdr CONFNO 4, CNUM 0, MNUM 3: CNUM)"},
    {"TextFileCutToHalf",
     [](JobFixture& f, const std::filesystem::path&) {
       std::filesystem::resize_file(f.Host(f.Text()), kHeaders * kBodyBytes / 2 + 10);
       return Expected{};
     },
     "Bodies cut to the bytes the text file holds (11,990 bytes missing): 300", 300},
    {"MissingConferenceTable",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("DROP TABLE ConfHdr");
       return Expected{.conferences = 2};
     },
     "The conferences were missing; written as for a new database"},
};

TEST_P(RepairDamageTest, SavesEveryReadableRecordIntoASoundDatabase) {
  const DamageCase& c = GetParam();
  JobFixture f;
  BuildSample(f);
  const std::filesystem::path db = f.Host(f.Database());
  const qwk::test::PairPaths pair{db, f.Host(f.Text())};
  std::vector<std::string> before;
  if (c.pages_damaged) before = qwk::test::DescribePair(pair);
  const Expected expected = c.damage(f, db);
  if (!c.pages_damaged) before = qwk::test::DescribePair(pair);
  const std::string damaged = f.ReadHost(f.Database());
  std::vector<std::string> lines;
  struct Sink : screen::MessageSink {
    std::vector<std::string>& lines;
    explicit Sink(std::vector<std::string>& l) : lines(l) {}
    void ShowMessageLines(const std::vector<std::string>& shown) override {
      lines.insert(lines.end(), shown.begin(), shown.end());
    }
  } sink(lines);
  f.ui.message_sink = &sink;

  RepairDatabase(f.job);

  qwk::test::PlainSqlite sql(db);
  const int headers = Count(sql, "MainHdr");
  const int cross_references = Count(sql, "AltHdr");
  const int conferences = Count(sql, "ConfHdr");
  // Records before, readable and saved, for the report.
  std::cout << "[ counts ] " << c.name << ": headers " << kHeaders << " / " << expected.headers
            << " / " << headers << ", cross-references " << kCrossRefs << " / "
            << expected.cross_references << " / " << cross_references << ", conferences "
            << kConferences << " / " << expected.conferences << " / " << conferences << "\n";
  EXPECT_EQ(headers, expected.headers);
  if (expected.cross_references >= 0) {
    EXPECT_EQ(cross_references, expected.cross_references);
  }
  EXPECT_EQ(conferences, expected.conferences);
  EXPECT_EQ(Count(sql, "MasterRec"), 1);

  // The damaged file is kept as it was.
  EXPECT_EQ(f.ReadHost("C:\\MAIN\\MAILFILE.DMG"), damaged);
  EXPECT_TRUE(qwk::test::SoundnessProblems(pair).empty());
  const auto changed = qwk::test::ChangedBodies(before, qwk::test::DescribePair(pair));
  EXPECT_EQ(static_cast<int>(changed.size()), c.changed_bodies) << testing::PrintToString(changed);
  const CheckReport report = CheckWithoutTerminal(f);
  EXPECT_TRUE(report.Sound()) << testing::PrintToString(report.Lines());
  bool found = false;
  for (const std::string& line : lines) found = found || line.find(c.summary) != std::string::npos;
  EXPECT_TRUE(found) << c.summary << "\n" << testing::PrintToString(lines);
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairDamageTest, testing::ValuesIn(kCases), Name);

// The records of each table that a plain SQLite reader counts, by a scan
// of the table itself.
struct TableCounts {
  std::int64_t headers = -1, cross_references = -1, conferences = -1;
};

// A leaf page of a table in the sound pair, and the records on it.
struct LeafPage {
  std::string table;
  std::int64_t number;
  std::int64_t cells;
};

std::vector<LeafPage> LeafPages(const std::filesystem::path& db) {
  qwk::test::PlainSqlite sql(db);
  std::vector<LeafPage> pages;
  for (const std::string& row :
       sql.Rows("SELECT name, pageno, ncell FROM dbstat WHERE pagetype = 'leaf' AND name IN "
                "('MainHdr', 'AltHdr', 'ConfHdr')")) {
    const auto first = row.find('|');
    const auto second = row.find('|', first + 1);
    pages.push_back({row.substr(0, first), std::stoll(row.substr(first + 1, second - first - 1)),
                     std::stoll(row.substr(second + 1))});
  }
  return pages;
}

// What can still be read of each table: the count of a plain SQLite scan
// where the damaged file allows one; otherwise, from how the damage was
// made, the records of the table's leaf pages whose bytes it left alone.
TableCounts Readable(const std::filesystem::path& db, const std::string& sound_bytes,
                     const std::vector<LeafPage>& sound_leaves) {
  const std::string damaged = TempDirRead(db);
  const auto count = [&](const std::string& table) -> std::int64_t {
    {
      qwk::test::PlainSqlite sql(db);
      if (sql.Try("SELECT count(rowid) FROM \"" + table + "\" NOT INDEXED") == 0) {
        return std::stoll(sql.Rows("SELECT count(rowid) FROM \"" + table + "\" NOT INDEXED")[0]);
      }
    }
    std::int64_t cells = 0;
    for (const LeafPage& page : sound_leaves) {
      if (page.table != table) continue;
      const auto offset = static_cast<std::size_t>((page.number - 1) * kPageSize);
      if (offset + kPageSize <= damaged.size() &&
          damaged.compare(offset, kPageSize, sound_bytes, offset, kPageSize) == 0) {
        cells += page.cells;
      }
    }
    return cells;
  };
  return {count("MainHdr"), count("AltHdr"), count("ConfHdr")};
}

class RepairMatrixTest : public testing::TestWithParam<qwk::test::DamageCase> {};

std::string MatrixName(const testing::TestParamInfo<qwk::test::DamageCase>& info) {
  return info.param.name;
}

// Every case of the shared damage matrix comes out as a sound database with
// every record that the damage left readable.
TEST_P(RepairMatrixTest, LeavesASoundDatabaseWithEveryReadableRecord) {
  const qwk::test::DamageCase& c = GetParam();
  if (c.read_only_file_system) GTEST_SKIP() << "the check's runner covers it";
  JobFixture f;
  const std::filesystem::path db = f.Host(f.Database());
  const qwk::test::PairPaths pair{db, f.Host(f.Text())};
  std::filesystem::create_directories(db.parent_path());
  std::filesystem::create_directories(pair.text.parent_path());
  qwk::test::WriteSamplePair(pair);
  const std::string sound = TempDirRead(db);
  const std::vector<LeafPage> leaves = LeafPages(db);
  std::vector<std::string> before = qwk::test::DescribePair(pair);
  TableCounts undamaged;
  {
    qwk::test::PlainSqlite sql(db);
    undamaged = {Count(sql, "MainHdr"), Count(sql, "AltHdr"), Count(sql, "ConfHdr")};
  }
  if (c.check_status == qwk::test::kCheckSound) {
    // Sound mail, also as it is once a stopped writer's journal is rolled
    // back: nothing changes, no copy is kept, and the summary says so.
    c.damage(pair);
    const std::string text = TempDirRead(pair.text);
    const std::vector<std::string> lines = RepairDatabase(f.job);
    EXPECT_EQ(TempDirRead(db), sound);
    EXPECT_EQ(TempDirRead(pair.text), text);
    EXPECT_FALSE(f.Exists("C:\\MAIN\\MAILFILE.DMG"));
    EXPECT_EQ(lines, std::vector<std::string>{"Repair: the database is sound, with nothing to "
                                              "mend; it was not changed and no copy was kept: "
                                              "C:\\MAIN\\MAILFILE.HDR"});
    std::cout << "[ counts ] " << c.name << ": headers " << undamaged.headers << " / "
              << undamaged.headers << " / " << undamaged.headers << " (unchanged)\n";
    EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
    return;
  }
  c.damage(pair);
  const std::string damaged = TempDirRead(db);
  {
    // The bodies as the damage left them, where SQLite can still read them all.
    qwk::test::PlainSqlite sql(db);
    if (sql.Try("SELECT 1 FROM sqlite_schema") == 0 && sql.Rows("PRAGMA quick_check")[0] == "ok") {
      try {
        before = qwk::test::DescribePair(pair);
      } catch (const std::exception&) {
        // A key the description cannot read (NULL): the bodies before the damage.
      }
    }
  }
  if (!c.repair_refusal.empty()) {
    // Nothing to save from, nothing to save it with, or another job's to
    // mend: refused, unchanged.
    EXPECT_NE(qwk::test::ErrorOf([&] { RepairDatabase(f.job); }).find(c.repair_refusal),
              std::string::npos);
    EXPECT_EQ(TempDirRead(db), damaged);
    EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
    return;
  }
  const TableCounts readable = c.records_intact ? undamaged : Readable(db, sound, leaves);

  const std::vector<std::string> lines = RepairDatabase(f.job);

  if (!c.repair_line.empty()) {
    const std::regex line(c.repair_line);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_search(l, line); }))
        << c.repair_line << "\n"
        << testing::PrintToString(lines);
  }
  qwk::test::PlainSqlite sql(db);
  const TableCounts saved{Count(sql, "MainHdr"), Count(sql, "AltHdr"), Count(sql, "ConfHdr")};
  const qwk::test::SampleCounts made = qwk::test::kSampleCounts;
  std::cout << "[ counts ] " << c.name << ": headers " << made.headers << " / " << readable.headers
            << " / " << saved.headers << ", cross-references " << made.cross_references << " / "
            << readable.cross_references << " / " << saved.cross_references << ", conferences "
            << made.conferences << " / " << readable.conferences << " / " << saved.conferences
            << "\n";
  EXPECT_EQ(saved.headers, readable.headers - c.headers_destroyed);
  // Cross-references whose message is lost go with it.
  EXPECT_LE(saved.cross_references, readable.cross_references);
  EXPECT_EQ(saved.conferences, readable.conferences > 0 ? readable.conferences : 2);
  EXPECT_EQ(Count(sql, "MasterRec"), 1);
  EXPECT_EQ(TempDirRead(f.Host("C:\\MAIN\\MAILFILE.DMG")), damaged);
  EXPECT_TRUE(qwk::test::SoundnessProblems(pair).empty())
      << testing::PrintToString(qwk::test::SoundnessProblems(pair));
  // Every body that stays is the body it was, but those the case changes:
  // cut to the text file, or under a header's new number.
  const auto changed = qwk::test::ChangedBodies(before, qwk::test::DescribePair(pair));
  EXPECT_EQ(static_cast<std::int64_t>(changed.size()), c.repair_changed_bodies)
      << testing::PrintToString(changed);
  const CheckReport report = CheckWithoutTerminal(f);
  EXPECT_TRUE(report.Sound()) << testing::PrintToString(report.Lines());
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

INSTANTIATE_TEST_SUITE_P(Matrix, RepairMatrixTest, testing::ValuesIn(qwk::test::DamageMatrix()),
                         MatrixName);

TEST(RepairTest, AnIntactDatabaseKeepsEveryRecordInItsOrder) {
  JobFixture f;
  BuildSample(f);
  const auto headers = f.Records(f.Database(), "MainHdr", files::HeaderLayout());
  const auto cross_references = f.Records(f.Database(), "AltHdr", files::CrossRefLayout());
  RepairDatabase(f.job);
  EXPECT_EQ(f.Records(f.Database(), "MainHdr", files::HeaderLayout()), headers);
  EXPECT_EQ(f.Records(f.Database(), "AltHdr", files::CrossRefLayout()), cross_references);
}

TEST(RepairTest, AFileWithNothingToReadIsRefusedAndLeftAsItWas) {
  JobFixture f;
  BuildSample(f);
  const std::string garbage = RandomBytes(3 * kPageSize, 9);
  f.WriteHost(f.Database(), garbage);
  try {
    RepairDatabase(f.job);
    FAIL() << "no refusal";
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.message(),
              "Nothing of the database could be read; restore it from a backup, or make a new, "
              "empty one with Build DB (/NEWDB), which keeps none of its mail");
  }
  EXPECT_EQ(f.ReadHost(f.Database()), garbage);
  EXPECT_FALSE(f.Exists("C:\\MAIN\\MAILFILE.DMG"));
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

// A value that does not fit its field: damage that only the repair mends.
void DamageAValue(JobFixture& f) {
  qwk::test::PlainSqlite sql(f.Host(f.Database()));
  sql.Run("UPDATE MainHdr SET STATUS = 7 WHERE CNUM = 1 AND MNUM = 3");
}

TEST(RepairTest, AnEarlierDamagedFileIsNeverReplaced) {
  JobFixture f;
  BuildSample(f);
  DamageAValue(f);
  f.WriteHost("C:\\MAIN\\MAILFILE.DMG", "kept from before");
  RepairDatabase(f.job);
  EXPECT_EQ(f.ReadHost("C:\\MAIN\\MAILFILE.DMG"), "kept from before");
  EXPECT_TRUE(f.Exists("C:\\MAIN\\MAILFILE.DM1"));
}

// A database of the earlier layout that SQLite cannot open (cut short) is
// Special's all the same: the repair, which would garble its records, tells
// the layout by the records of its conferences and changes nothing.
TEST(RepairTest, TheEarlierLayoutIsRefusedAlsoWhereSqliteCannotTellIt) {
  JobFixture f;
  const qwk::test::PairPaths pair{f.Host(f.Database()), f.Host(f.Text())};
  qwk::test::WriteSamplePair(pair);
  const auto& matrix = qwk::test::DamageMatrix();
  const auto earlier = std::find_if(matrix.begin(), matrix.end(),
                                    [](const auto& c) { return c.name == "earlier_layout"; });
  ASSERT_NE(earlier, matrix.end());
  earlier->damage(pair);
  std::filesystem::resize_file(pair.database, std::filesystem::file_size(pair.database) / 2);
  ASSERT_NE(qwk::test::PlainSqlite(pair.database).Try("SELECT count(*) FROM ConfHdr"), 0);
  const std::string damaged = f.ReadHost(f.Database());
  EXPECT_NE(qwk::test::ErrorOf([&] { RepairDatabase(f.job); }).find("Special (/SPECIAL)"),
            std::string::npos);
  EXPECT_EQ(f.ReadHost(f.Database()), damaged);
  EXPECT_FALSE(f.Exists("C:\\MAIN\\MAILFILE.DMG"));
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

// Sound mail needs no name for a copy: ten copies kept from before are no
// reason to refuse it.
TEST(RepairTest, SoundMailIsSoundWithTenDamagedFilesKept) {
  JobFixture f;
  BuildSample(f);
  for (const std::string& name : files::ReaderFiles(f.config).damaged_copies) {
    f.WriteHost(name, "kept from before");
  }
  const std::string database = f.ReadHost(f.Database());
  const std::vector<std::string> lines = RepairDatabase(f.job);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the database is sound"), std::string::npos) << lines[0];
  EXPECT_EQ(f.ReadHost(f.Database()), database);
  DamageAValue(f);
  EXPECT_EQ(qwk::test::ErrorOf([&] { RepairDatabase(f.job); }),
            "Ten damaged databases are kept already; move them away first");
}

// Where the repair cannot mend, it says what can be done instead, and
// changes nothing.
TEST(RepairTest, WhatCannotBeRepairedIsRefusedWithWhatCanBeDone) {
  struct Case {
    const char* name;
    std::function<void(JobFixture&)> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"no database", [](JobFixture& f) { std::filesystem::remove(f.Host(f.Database())); },
       "Message database not found; restore it from a backup, or make a new, empty one with "
       "Build DB (/NEWDB)"},
      {"no database, a previous one",
       [](JobFixture& f) { std::filesystem::rename(f.Host(f.Database()), f.Host(f.Previous())); },
       "Message database not found; restore it from a backup (C:\\MAIN\\MAILFILE.HDB is the "
       "database before the last Rebuild Headerfile: give it the .HDR name), or make a new, empty "
       "one with Build DB (/NEWDB)"},
      {"no text file", [](JobFixture& f) { std::filesystem::remove(f.Host(f.Text())); },
       "Message text file not found; the repair keeps every body where it is and needs it: "
       "restore it from a backup; to save the headers without their bodies, put an empty file of "
       "that name there and run /REPAIR again"},
      {"no text file, a previous one",
       [](JobFixture& f) { std::filesystem::rename(f.Host(f.Text()), f.Host(f.PreviousText())); },
       "Message text file not found; the repair keeps every body where it is and needs it: "
       "restore it from a backup, or give C:\\MSG\\MAILFILE.FIB (the text file before the last "
       "Rebuild Messagefile) the .FIL name; to save the headers without their bodies, put an "
       "empty file of that name there and run /REPAIR again"},
  };
  for (const Case& c : cases) {
    JobFixture f;
    BuildSample(f);
    DamageAValue(f);
    c.make(f);
    const auto listing = [&] {
      std::vector<std::string> names;
      for (const char* folder : {"C:\\MAIN", "C:\\MSG"}) {
        for (const auto& entry : std::filesystem::directory_iterator(f.Host(folder))) {
          names.push_back(entry.path().filename().string() + " " +
                          qwk::test::TempDir::ReadFile(entry.path()));
        }
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = listing();
    EXPECT_EQ(qwk::test::ErrorOf([&] { RepairDatabase(f.job); }), c.refusal) << c.name;
    EXPECT_EQ(listing(), before) << c.name;
  }
}

// Once the new files are in place the repair has succeeded: a failure after
// that (here the removal of the plan) is told in the summary and finished by
// the next job, and never reported as the repair's failure.
TEST(RepairTest, AFailureAfterTheNewFilesAreInPlaceIsToldAndTheRepairStands) {
  JobFixture f;
  BuildSample(f);
  DamageAValue(f);
  const std::string damaged = f.ReadHost(f.Database());
  std::size_t plan_removed = 0;
  {
    // Where the plan goes, in a run on a copy.
    JobFixture g;
    BuildSample(g);
    DamageAValue(g);
    qwk::test::FaultGate recorder;
    g.dos.SetGate(&recorder);
    RepairDatabase(g.job);
    const auto& changes = recorder.changes();
    const auto found = std::find_if(changes.begin(), changes.end(), [](const auto& change) {
      return change.op == dos::IoOp::kDelete && change.host.ends_with("MAILFILE.PLN");
    });
    ASSERT_NE(found, changes.end());
    plan_removed = static_cast<std::size_t>(found - changes.begin());
  }
  qwk::test::FaultGate fail(qwk::test::FaultGate::Mode::kFailOnce, plan_removed, EIO);
  f.dos.SetGate(&fail);
  std::vector<std::string> lines;
  EXPECT_EQ(qwk::test::ErrorOf([&] { lines = RepairDatabase(f.job); }), "(no error)");
  f.dos.SetGate(nullptr);
  ASSERT_TRUE(fail.fired());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.starts_with(
                                      "Repair: the new database is in place; after that this "
                                      "failed, which the next job finishes: ") &&
                                  line.find("MAILFILE.PLN") != std::string::npos;
                         }),
            lines.end())
      << testing::PrintToString(lines);
  EXPECT_EQ(f.ReadHost("C:\\MAIN\\MAILFILE.DMG"), damaged);
  EXPECT_TRUE(CheckWithoutTerminal(f).Sound());
  // The next job removes what was left, and finds nothing to mend.
  const std::vector<std::string> again = RepairDatabase(f.job);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("the database is sound"), std::string::npos) << again[0];
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

TEST(RepairTest, RowTwentyFiveRisesToExactlyAHundredPercent) {
  JobFixture f;
  BuildSample(f);
  EXPECT_TRUE(test::RisesToAHundred(test::SharesWhile(f, [&] { RepairDatabase(f.job); }), 4));
  EXPECT_EQ(f.job.progress, nullptr);
}

}  // namespace
}  // namespace qwk::filmaint

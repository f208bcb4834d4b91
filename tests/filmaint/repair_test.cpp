#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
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
    {"RandomBytesInAHeaderPage",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       const PageOf page = FindPage(sql, "MainHdr", "leaf", 3);
       Overwrite(db, std::int64_t{page.number - 1} * kPageSize, RandomBytes(kPageSize, 1));
       // The cross-references of the lost headers go with them.
       return Expected{.headers = kHeaders - page.cells, .cross_references = -1};
     },
     "Not saved: pages that could not be read: 1", 0, true},
    {"RandomBytesInPageOne",
     [](JobFixture&, const std::filesystem::path& db) {
       Overwrite(db, 0, RandomBytes(kPageSize, 2));
       return Expected{};
     },
     "Records read from pages that no table reached", 0, true},
    {"RandomBytesInAnInteriorPage",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       const PageOf page = FindPage(sql, "MainHdr", "internal", 0);
       Overwrite(db, std::int64_t{page.number - 1} * kPageSize, RandomBytes(kPageSize, 3));
       return Expected{};
     },
     "Records read from pages that no table reached", 0, true},
    {"FileCutShort",
     [](JobFixture&, const std::filesystem::path& db) {
       // Cut in the middle of the header pages: what lies on the pages
       // before the cut can be read.
       qwk::test::PlainSqlite sql(db);
       const PageOf cut = FindPage(sql, "MainHdr", "leaf", 5);
       const auto before_cut = [&](const std::string& table) {
         return std::stoi(sql.Rows("SELECT coalesce(sum(ncell), 0) FROM dbstat WHERE name = '" +
                                   table + "' AND pagetype = 'leaf' AND pageno < " +
                                   std::to_string(cut.number))[0]);
       };
       const int conferences = before_cut("ConfHdr");
       const Expected expected{.headers = before_cut("MainHdr"),
                               .cross_references = -1,
                               .conferences = conferences > 0 ? conferences : 2};
       std::filesystem::resize_file(db, static_cast<std::uintmax_t>(cut.number - 1) * kPageSize);
       return expected;
     },
     "Not saved: pages that could not be read", 0, true},
    {"FlippedBitsInAnIndexPage",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       const PageOf page = FindPage(sql, "MainHdr.SubjIndex", "leaf", 0);
       std::string bytes = RandomBytes(16, 4);
       for (char& c : bytes) c = static_cast<char>(c | 1);
       Overwrite(db, std::int64_t{page.number - 1} * kPageSize + 2000, bytes);
       return Expected{};
     },
     "Conferences recounted", 0, true},
    {"RepeatedUniqueKey",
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
    {"SubjectOfTwoKilobytes",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("UPDATE MainHdr SET MSUBJ = zeroblob(2048) WHERE CNUM = 3 AND MNUM = 5");
       return Expected{};
     },
     "MainHdr CNUM 3, MNUM 5: MSUBJ"},
    {"TwoMasterRecords",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("INSERT INTO MasterRec SELECT * FROM MasterRec");
       return Expected{};
     },
     "Master records beyond the first, dropped: 1"},
    {"TextFileCutToHalf",
     [](JobFixture& f, const std::filesystem::path&) {
       std::filesystem::resize_file(f.Host(f.Text()), kHeaders * kBodyBytes / 2 + 10);
       return Expected{};
     },
     "Bodies cut to the bytes the text file holds (11,990 bytes missing): 300", 300},
    {"BodyPastTheEnd",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("UPDATE MainHdr SET MLEN = 1000 WHERE CNUM = 4 AND MNUM = 150");
       return Expected{};
     },
     "Bodies cut to the bytes the text file holds (960 bytes missing): 1 (CNUM 4, MNUM 150)", 1},
    {"OverlappingBodies",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("UPDATE MainHdr SET MPTR = 61 WHERE CNUM = 1 AND MNUM = 1");
       return Expected{};
     },
     "Bodies that shared bytes with another, given a copy at the end of the text file: 1 (CNUM "
     "1, MNUM 1)"},
    {"DroppedIndex",
     [](JobFixture&, const std::filesystem::path& db) {
       qwk::test::PlainSqlite sql(db);
       sql.Run("DROP INDEX \"MainHdr.SjStIndex\"");
       return Expected{};
     },
     "Conferences recounted"},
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
  f.ui.message_sink = nullptr;
  const CheckReport report = CheckFiles(f.job);
  EXPECT_TRUE(report.Sound()) << testing::PrintToString(report.Lines());
  bool found = false;
  for (const std::string& line : lines) found = found || line.find(c.summary) != std::string::npos;
  EXPECT_TRUE(found) << c.summary << "\n" << testing::PrintToString(lines);
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairDamageTest, testing::ValuesIn(kCases), Name);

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
    EXPECT_EQ(error.message(), "Nothing of the database could be read");
  }
  EXPECT_EQ(f.ReadHost(f.Database()), garbage);
  EXPECT_FALSE(f.Exists("C:\\MAIN\\MAILFILE.DMG"));
  EXPECT_TRUE(qwk::test::Leftovers({f.Host("C:\\MAIN"), f.Host("C:\\MSG")}).empty());
}

TEST(RepairTest, AnEarlierDamagedFileIsNeverReplaced) {
  JobFixture f;
  BuildSample(f);
  f.WriteHost("C:\\MAIN\\MAILFILE.DMG", "kept from before");
  RepairDatabase(f.job);
  EXPECT_EQ(f.ReadHost("C:\\MAIN\\MAILFILE.DMG"), "kept from before");
  EXPECT_TRUE(f.Exists("C:\\MAIN\\MAILFILE.DM1"));
}

}  // namespace
}  // namespace qwk::filmaint

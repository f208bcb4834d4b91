#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dos/dos_error.h"
#include "filmaint/check.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/damage_matrix.h"
#include "support/pair_checker.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::JobFixture;

// These sets are compared for equality, so an index too many fails a test just as a missing one
// does.
const std::set<std::string> kHeaderIndexSet = {"ConfIndex", "FromIndex", "ToIndex",
                                               "SubjIndex", "SjStIndex", "FrStIndex",
                                               "ToStIndex", "MessIndex", "StatIndex"};
const std::set<std::string> kCrossRefIndexSet = {"MessIndex", "PrimeIndex"};
const std::set<std::string> kConferencePair = {"ConfIndex", "UsedConf"};

// Every table of a database with its records in stored order and its indexes.
struct Snapshot {
  // Master records are left out, because a rebuild keeps only the first of them; tests read that
  // table separately.
  std::vector<std::string> conferences, headers, cross_references;
  std::set<std::string> conference_indexes, header_indexes, cross_reference_indexes;
  // Equality covers the order and bytes of the records, but only the names of the indexes, not
  // their columns or entries.
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(JobFixture& f, const std::string& path, const std::string& suffix) {
  Snapshot s;
  // The suffix is empty for the database itself and "2" for the intermediate copy, whose tables
  // are named "ConfHdr2" and so on.
  s.conferences = f.Records(path, "ConfHdr" + suffix, files::ConferenceLayout());
  s.headers = f.Records(path, "MainHdr" + suffix, files::HeaderLayout());
  s.cross_references = f.Records(path, "AltHdr" + suffix, files::CrossRefLayout());
  s.conference_indexes = f.Indexes(path, "ConfHdr" + suffix, files::ConferenceLayout());
  s.header_indexes = f.Indexes(path, "MainHdr" + suffix, files::HeaderLayout());
  s.cross_reference_indexes = f.Indexes(path, "AltHdr" + suffix, files::CrossRefLayout());
  return s;
}

void BuildSample(JobFixture& f, int master_records) {
  // None of the tables is in key order (conferences 9001, 3, 2), so a copy that sorted its rows
  // would differ. The cross-reference {5, 1, 1} names a conference and a message that don't exist,
  // and must be copied all the same.
  f.BuildDatabase({{.confno = 9001, .rectype = 5}, {.confno = 3, .total = 2}, {.confno = 2}},
                  {{.cnum = 3, .mnum = 9, .mptr = 50, .mlen = 7},
                   {.cnum = 2, .mnum = 1, .status = "D", .mptr = 1, .mlen = 49},
                   {.cnum = 3, .mnum = 2, .expdate = -1, .rectype = 2}},
                  {{9001, 3, 9}, {2, 3, 2}, {5, 1, 1}}, true, master_records);
}

TEST(RebuildHeaderFileTest, CopiesEveryTableThroughTheHdbFileIntoAFreshDatabase) {
  JobFixture f;
  BuildSample(f, 3);
  f.AddForeignIndexes();
  f.WriteHost(f.Previous(), "left over by an earlier run");
  const auto master = f.Records(f.Database(), "MasterRec", files::MasterLayout());
  Snapshot before = Take(f, f.Database(), "");

  RebuildHeaderFile(f.job);

  Snapshot after = Take(f, f.Database(), "");
  EXPECT_EQ(after.conferences, before.conferences);
  EXPECT_EQ(after.headers, before.headers);
  EXPECT_EQ(after.cross_references, before.cross_references);
  EXPECT_EQ(after.header_indexes, kHeaderIndexSet);
  EXPECT_EQ(after.cross_reference_indexes, kCrossRefIndexSet);
  EXPECT_EQ(after.conference_indexes, kConferencePair);
  EXPECT_EQ(f.Records(f.Database(), "MasterRec", files::MasterLayout()),
            std::vector<std::string>{master.front()});

  // The .HDB file holds the intermediate copy, indexes and all.
  EXPECT_EQ(Take(f, f.Previous(), "2"), after);
  EXPECT_TRUE(f.Records(f.Previous(), "MasterRec", files::MasterLayout()).empty());

  const std::string shown = f.screen.ToString();
  EXPECT_NE(shown.find("Re-Building Header File ...."), std::string::npos);
  EXPECT_NE(shown.find("PLEASE Wait ..."), std::string::npos);
  // Row 25 tells of the whole job and its last step, the copy of the
  // intermediate file's pages, in yellow on blue.
  EXPECT_EQ(f.screen.RowText(25, 2, 79), "100 %  Copy" + std::string(67, ' '));
  EXPECT_EQ(f.screen.At(25, 2).attribute, (screen::Attribute{14, 1}));
  for (int handle = 1; handle <= 9; ++handle) EXPECT_FALSE(f.store.IsOpen(handle)) << handle;
}

// Index damage that no record shares: the rebuild builds every index from
// the records, so the new file passes SQLite's integrity check.
struct IndexDamage {
  const char* name;
  // Expects a finished database with no handle open, as it changes the host file behind the store.
  std::function<void(JobFixture&)> make;
};

void FlipBitsOfIndexPage(JobFixture& f, const std::string& index) {
  const std::filesystem::path file = f.Host(f.Database());
  int page = 0, page_size = 0;
  {
    qwk::test::PlainSqlite plain(file);
    page = std::stoi(
        plain.Rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + index + "'").at(0));
    page_size = std::stoi(plain.Rows("PRAGMA page_size").at(0));
  }
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  for (int bit = 0; bit < 16; ++bit) {
    // Page n ends just before byte n * page_size. For page 3 of 4096 bytes the flips run from byte
    // 12286 down to 12211, five bytes apart. SQLite fills a page with cells from its end, so they
    // hit index entries rather than the page header.
    const std::streamoff at = static_cast<std::streamoff>(page) * page_size - 2 - 5 * bit;
    io.seekg(at);
    char byte = 0;
    io.read(&byte, 1);
    // Sixteen flips over eight bit positions touch each position twice, each time in another byte.
    byte = static_cast<char>(byte ^ (1 << (bit % 8)));
    io.seekp(at);
    io.write(&byte, 1);
  }
}

const IndexDamage kIndexDamage[] = {
    {"sixteen flipped bits in an index page",
     [](JobFixture& f) { FlipBitsOfIndexPage(f, "MainHdr.FromIndex"); }},
    // The entries of one key under the declaration of another: every page
    // reads well, and each entry is wrong.
    {"index entries that are not those of the records",
     [](JobFixture& f) {
       // The text must match the stored declaration exactly, or replace changes nothing; the
       // integrity check in the test would then still say "ok" and stop it.
       qwk::test::PlainSqlite(f.Host(f.Database()))
           .Run(
               "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
               "replace(sql, '(\"CNUM\", \"MFROM\", \"MNUM\")', '(\"CNUM\", \"MTO\", "
               "\"MNUM\")') WHERE name = 'MainHdr.FromIndex'");
     }},
};

TEST(RebuildHeaderFileTest, ADamagedIndexComesOutMended) {
  for (const IndexDamage& damage : kIndexDamage) {
    SCOPED_TRACE(damage.name);
    JobFixture f;
    BuildSample(f, 1);
    // Turns the order of the MTO texts against that of MFROM. In conference 3, messages 2 and 9
    // become "To 7" and "To 0", while "From 2" still sorts before "From 9". Otherwise entries
    // sorted by MFROM would also be in order for MTO.
    qwk::test::PlainSqlite(f.Host(f.Database()))
        .Run("UPDATE MainHdr SET MTO = CAST(printf('%-25s', 'To ' || (9 - MNUM)) AS BLOB)");
    // Taken after the texts change but before the damage, while the store can still read a sound
    // file.
    const Snapshot before = Take(f, f.Database(), "");
    damage.make(f);
    // Proves that the damage took hold; without it the test could pass on an intact database.
    ASSERT_NE(qwk::test::PlainSqlite(f.Host(f.Database())).Rows("PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});

    RebuildHeaderFile(f.job);

    // Both files are checked, since the intermediate copy carries indexes of its own.
    for (const std::string& file : {f.Database(), f.Previous()}) {
      EXPECT_EQ(qwk::test::PlainSqlite(f.Host(file)).Rows("PRAGMA integrity_check"),
                std::vector<std::string>{"ok"})
          << file;
    }
    EXPECT_EQ(Take(f, f.Database(), ""), before);
  }
}

// Found while the intermediate copy is built, before the old database or
// the .HDB file change; no work file is left. Also where a value elsewhere
// (a NULL) has the records copied one by one.
TEST(RebuildHeaderFileTest, ARepeatedUniqueKeyIsRefusedWithTheKeyNamedAndRepairSuggested) {
  for (const bool copied_one_by_one : {false, true}) {
    SCOPED_TRACE(copied_one_by_one ? "copied record by record" : "copied inside SQLite");
    JobFixture f;
    // Messages 1 and 3 share cnum 1 and mnum 4, and so "From 4" as well. The database is built
    // without indexes because a unique one would not allow them.
    f.BuildDatabase({{.confno = 1}},
                    {{.cnum = 1, .mnum = 4}, {.cnum = 1, .mnum = 7}, {.cnum = 1, .mnum = 4}}, {},
                    false);
    if (copied_one_by_one) {
      // The NULL goes into message 7, which is not one of the repeated pair, so the expected error
      // is the same both ways.
      qwk::test::PlainSqlite(f.Host(f.Database()))
          .Run("UPDATE MainHdr SET STATUS2 = NULL WHERE MNUM = 7");
    }
    f.WriteHost(f.Previous(), "left over");
    // Read after the NULL is written, so the later comparison covers just what the job does, byte
    // for byte.
    const std::string before = f.ReadHost(f.Database());

    EXPECT_EQ(qwk::test::ErrorOf([&] { RebuildHeaderFile(f.job); }),
              "Duplicate value for unique index MainHdr.FromIndex: CNUM 1, MFROM \"From 4\", "
              "MNUM 4 (2 records); run /REPAIR to mend it");
    EXPECT_EQ(f.ReadHost(f.Database()), before);
    EXPECT_EQ(f.ReadHost(f.Previous()), "left over");
    EXPECT_FALSE(f.Exists(files::DatabaseFile(f.config, ".HR~")));
    EXPECT_FALSE(f.Exists(files::DatabaseFile(f.config, ".HB~")));
  }
}

TEST(RebuildHeaderFileTest, TwoRunsInARowGiveTheSameDatabase) {
  JobFixture f;
  BuildSample(f, 1);
  RebuildHeaderFile(f.job);
  Snapshot first = Take(f, f.Database(), "");
  const auto master = f.Records(f.Database(), "MasterRec", files::MasterLayout());

  // This run starts with the .HDB file of the first one in place and has to replace it.
  RebuildHeaderFile(f.job);

  EXPECT_EQ(Take(f, f.Database(), ""), first);
  EXPECT_EQ(f.Records(f.Database(), "MasterRec", files::MasterLayout()), master);
}

TEST(RebuildHeaderFileTest, MissingAndEmptyTablesComeOutEmptyWithTheirIndexes) {
  JobFixture f;
  // A database of nothing but its master record and an empty header table.
  f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
  // A blank master record is enough to let the job go on; without one it stops, as the last test
  // shows. ConfHdr and AltHdr are not created here at all.
  f.store.Insert(files::kMasterHandle, store::Record(files::MasterLayout()));
  f.store.Open(files::kHeaderHandle, f.Database(), "MainHdr", files::HeaderLayout());
  f.store.CloseAll();

  RebuildHeaderFile(f.job);

  Snapshot after = Take(f, f.Database(), "");
  EXPECT_TRUE(after.conferences.empty());
  EXPECT_TRUE(after.headers.empty());
  EXPECT_TRUE(after.cross_references.empty());
  EXPECT_EQ(after.header_indexes, kHeaderIndexSet);
  EXPECT_EQ(after.cross_reference_indexes, kCrossRefIndexSet);
  EXPECT_EQ(after.conference_indexes, kConferencePair);
}

TEST(RebuildHeaderFileTest, WithoutAMasterRecordTheJobStopsBeforeAnythingChanges) {
  JobFixture f;
  f.WriteHost(f.Previous(), "left over");
  EXPECT_EQ(qwk::test::ErrorOf([&] { RebuildHeaderFile(f.job); }), "Message database not found");
  EXPECT_FALSE(f.Exists(f.Database()));  // and none is created

  // Now the database exists but has no master record, which ends in a different error from the
  // missing file above.
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1}}, {}, true, 0);
  const std::string before = f.ReadHost(f.Database());
  EXPECT_EQ(qwk::test::ErrorOf([&] { RebuildHeaderFile(f.job); }), "No current record");
  // Still the text written at the start, so neither of the two failed runs touched the .HDB file.
  EXPECT_EQ(f.ReadHost(f.Previous()), "left over");
  EXPECT_EQ(f.ReadHost(f.Database()), before);
}

// Every case of the shared damage matrix: the header rebuild either
// finishes or stops with every file as it was, and where it stops on a
// damaged file or a repeated key, it names "/REPAIR". It does what the check
// says of the file first: it finishes where a finding names it, and stops,
// naming "/REPAIR", where the check finds the file itself damaged (page 1,
// the list of tables) and names the repair.
class RebuildMatrixTest : public ::testing::TestWithParam<qwk::test::DamageCase> {};

TEST_P(RebuildMatrixTest, StopsOnDamageNamingTheRepair) {
  const qwk::test::DamageCase& c = GetParam();
  if (c.read_only_file_system) GTEST_SKIP() << "the check's runner covers it";
  JobFixture f;
  const qwk::test::PairPaths pair{f.Host(f.Database()), f.Host(f.Text())};
  qwk::test::WriteSamplePair(pair);
  c.damage(pair);
  const std::string database = f.ReadHost(f.Database());
  bool named = false, file_damaged = false;
  {
    struct Discard final : screen::MessageSink {
      void ShowMessageLines(const std::vector<std::string>&) override {}
    } discard;
    f.ui.message_sink = &discard;
    for (const Finding& finding : CheckFiles(f.job).findings) {
      named = named || finding.mending_job == kRebuildHeaderJob;
      file_damaged = file_damaged || (finding.damage && finding.kind == FindingKind::kDatabase &&
                                      finding.mending_job == kRepairJob);
    }
    f.ui.message_sink = nullptr;
  }
  std::string stopped;
  try {
    RebuildHeaderFile(f.job);
  } catch (const dos::DosError& error) {
    stopped = error.what();
    EXPECT_EQ(f.ReadHost(f.Database()), database) << error.what();
    if (error.kind() == dos::ErrorKind::kDatabaseDamaged ||
        error.kind() == dos::ErrorKind::kDuplicateKey) {
      EXPECT_NE(error.message().find("; run /REPAIR to"), std::string::npos) << error.what();
    }
  }
  if (named) {
    EXPECT_EQ(stopped, "") << "the check names " << kRebuildHeaderJob;
  }
  if (file_damaged) {
    EXPECT_NE(stopped.find("Database file is damaged; run /REPAIR to"), std::string::npos)
        << stopped;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, RebuildMatrixTest, ::testing::ValuesIn(qwk::test::DamageMatrix()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qwk::filmaint

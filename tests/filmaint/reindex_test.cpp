/*
 * Checks that re-indexing ends in one fixed set of indexes whatever the database had before, and
 * that it refuses a database it can't index without changing it. A test builds the tables, alters
 * them through the store or plain SQLite where needed, runs the job and compares index names,
 * records or the bytes of the whole file. Unlike the message-file rebuild, this job doesn't keep
 * indexes that other programs added.
 */
#include <gtest/gtest.h>

#include <functional>

#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::filmaint {
namespace {

using test::JobFixture;

// Sets, so the order in which the indexes were made plays no part in the comparison.
struct IndexSets {
  std::set<std::string> header, cross_reference, conference;
  bool operator==(const IndexSets&) const = default;
};

IndexSets IndexesOf(JobFixture& f) {
  return {f.Indexes(f.Database(), "MainHdr", files::HeaderLayout()),
          f.Indexes(f.Database(), "AltHdr", files::CrossRefLayout()),
          f.Indexes(f.Database(), "ConfHdr", files::ConferenceLayout())};
}

const IndexSets kCurrentIndexes = {{"ConfIndex", "FromIndex", "ToIndex", "SubjIndex", "SjStIndex",
                                    "FrStIndex", "ToStIndex", "MessIndex", "StatIndex"},
                                   {"MessIndex", "PrimeIndex"},
                                   {"ConfIndex", "UsedConf"}};

TEST(ReindexFilesTest, RemakesTheCurrentIndexesAndDropsTheForeignOnes) {
  // Starts once with all indexes plus foreign ones and once with none at all; both must end in the
  // same set.
  for (bool indexed : {true, false}) {
    JobFixture f;
    f.BuildDatabase({{.confno = 1}, {.confno = 2}},
                    {{.cnum = 1, .mnum = 1}, {.cnum = 2, .mnum = 1}}, {{2, 1, 1}}, indexed);
    if (indexed) f.AddForeignIndexes();
    const auto headers = f.Records(f.Database(), "MainHdr", files::HeaderLayout());
    const std::string screen_before = f.screen.ToString();

    EXPECT_TRUE(ReindexFiles(f.job).empty());

    EXPECT_EQ(IndexesOf(f), kCurrentIndexes) << indexed;
    EXPECT_EQ(f.Records(f.Database(), "MainHdr", files::HeaderLayout()), headers);
    // The job draws nothing itself, and below it leaves none of the handles 1 to 9 open.
    EXPECT_EQ(f.screen.ToString(), screen_before);
    for (int handle = 1; handle <= 9; ++handle) EXPECT_FALSE(f.store.IsOpen(handle)) << handle;
  }
}

// Records that repeat a key of a unique index: the job is refused as a whole,
// the file is as it was, every index of it included (also those the job
// would have deleted for good), and the keys are named.
struct RepeatedKeyCase {
  const char* name;
  const char* repeat;  // SQL on a database whose unique index over it is gone
  std::vector<std::string> named;
};

// An insert fails while a unique index over the repeated key stands. The first case changes three
// fields to x'00', so only the index on CNUM and MNUM has to go; the exact copies of the second
// repeat the key of every unique index, so all of those go first.
const RepeatedKeyCase kRepeatedKeyCases[] = {
    {"a header of the same number by another sender",
     "DROP INDEX \"MainHdr.MessIndex\"; INSERT INTO MainHdr SELECT RECTYPE, STATUS, STATUS2, "
     "DATETIME, EXPDATE, x'00', x'00', x'00', CNUM, MNUM, MPTR, MLEN FROM MainHdr WHERE MNUM = 7",
     {"; MainHdr.MessIndex: CNUM 1, MNUM 7 (2 records); every index"}},
    {"a copy of a header and of a conference",
     "DROP INDEX \"MainHdr.FromIndex\"; DROP INDEX \"MainHdr.ToIndex\"; "
     "DROP INDEX \"MainHdr.SubjIndex\"; DROP INDEX \"MainHdr.SjStIndex\"; "
     "DROP INDEX \"MainHdr.FrStIndex\"; DROP INDEX \"MainHdr.ToStIndex\"; "
     "DROP INDEX \"MainHdr.MessIndex\"; DROP INDEX \"ConfHdr.UsedConf\"; "
     "INSERT INTO MainHdr SELECT * FROM MainHdr WHERE MNUM = 7; "
     "INSERT INTO ConfHdr SELECT * FROM ConfHdr WHERE CONFNO = 2",
     {"; MainHdr.FromIndex: CNUM 1, MFROM \"From 7\", MNUM 7 (2 records); MainHdr.ToIndex: ",
      "; MainHdr.MessIndex: CNUM 1, MNUM 7 (2 records); ConfHdr.UsedConf: RECTYPE 1, CONFNO 2 "
      "(2 records); every index"}},
};

TEST(ReindexFilesTest, RepeatedKeysOfAUniqueIndexRefuseTheJobWithEveryIndexAsItWas) {
  for (const RepeatedKeyCase& c : kRepeatedKeyCases) {
    SCOPED_TRACE(c.name);
    JobFixture f;
    f.BuildDatabase({{.confno = 1}, {.confno = 2}},
                    {{.cnum = 1, .mnum = 7}, {.cnum = 1, .mnum = 8}}, {{2, 1, 7}});
    f.AddForeignIndexes();
    // The temporary closes its connection at the end of this statement, before the file is read
    // for the hash.
    qwk::test::PlainSqlite(f.Host(f.Database())).Run(c.repeat);
    // Covers every byte of the file, records and indexes alike, while a failure prints two numbers
    // instead of the whole database.
    const std::size_t before = std::hash<std::string>{}(f.ReadHost(f.Database()));

    const std::string refusal = qwk::test::ErrorOf([&] { ReindexFiles(f.job); });

    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(refusal.rfind("Re-Index Files: the records repeat keys of unique indexes; ", 0), 0u)
        << refusal;
    for (const std::string& named : c.named) {
      EXPECT_NE(refusal.find(named), std::string::npos) << refusal;
    }
    EXPECT_NE(refusal.find("; every index stays as it was; run /REPAIR to mend it"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(std::hash<std::string>{}(f.ReadHost(f.Database())), before);
    // A refusal has to close the tables as well, just like a run that succeeds.
    for (int handle = 1; handle <= 9; ++handle) EXPECT_FALSE(f.store.IsOpen(handle)) << handle;
  }
}

TEST(ReindexFilesTest, AMissingDatabaseIsRefusedAndNotCreated) {
  JobFixture f;
  EXPECT_EQ(qwk::test::ErrorOf([&] { ReindexFiles(f.job); }), "Message database not found");
  // Opening a table through the store creates a missing database, as the last test here relies on,
  // so the job must look for the file before it opens anything.
  EXPECT_FALSE(f.Exists(f.Database()));
  // A missing directory gives another message than a missing file in a directory that exists.
  f.config.MainDir = "C:\\NOWHERE\\";
  EXPECT_EQ(qwk::test::ErrorOf([&] { ReindexFiles(f.job); }), "Path not found");
}

TEST(ReindexFilesTest, MissingCrossReferenceAndConferenceTablesAreMadeWithTheirIndexes) {
  JobFixture f;
  // These two calls create the database with only the master and header tables; the
  // cross-reference and conference tables are left for the job to make.
  f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
  f.store.Open(files::kHeaderHandle, f.Database(), "MainHdr", files::HeaderLayout());
  f.store.CloseAll();
  EXPECT_TRUE(ReindexFiles(f.job).empty());
  EXPECT_EQ(IndexesOf(f), kCurrentIndexes);
  // The conference table is made without records: the job supplies the structure and its indexes
  // but no default conferences.
  EXPECT_TRUE(f.Conferences().empty());
}

}  // namespace
}  // namespace qwk::filmaint

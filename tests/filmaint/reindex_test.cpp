#include <gtest/gtest.h>

#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {
namespace {

using test::JobFixture;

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
    EXPECT_EQ(f.screen.ToString(), screen_before);
    for (int handle = 1; handle <= 9; ++handle) EXPECT_FALSE(f.store.IsOpen(handle)) << handle;
  }
}

TEST(ReindexFilesTest, ADuplicateSenderLeavesFromIndexAndTheIndexesAfterItMissing) {
  JobFixture f;
  f.BuildDatabase({{.confno = 1}},
                  {{.cnum = 1, .mnum = 7, .from = "Same"}, {.cnum = 1, .mnum = 7, .from = "Same"}},
                  {}, false);

  const std::vector<std::string> missing = ReindexFiles(f.job);

  EXPECT_EQ(missing,
            (std::vector<std::string>{"MainHdr.FromIndex", "MainHdr.ToIndex", "MainHdr.SubjIndex",
                                      "MainHdr.SjStIndex", "MainHdr.FrStIndex", "MainHdr.ToStIndex",
                                      "MainHdr.MessIndex", "MainHdr.StatIndex", "AltHdr.MessIndex",
                                      "AltHdr.PrimeIndex"}));
  IndexSets expected{{"ConfIndex"}, {}, {"ConfIndex", "UsedConf"}};
  EXPECT_EQ(IndexesOf(f), expected);
  EXPECT_EQ(f.Headers().size(), 2u);
}

TEST(ReindexFilesTest, AMissingDatabaseIsRefusedAndNotCreated) {
  JobFixture f;
  EXPECT_EQ(qwk::test::ErrorOf([&] { ReindexFiles(f.job); }), "Message database not found");
  EXPECT_FALSE(f.Exists(f.Database()));
  f.config.MainDir = "C:\\NOWHERE\\";
  EXPECT_EQ(qwk::test::ErrorOf([&] { ReindexFiles(f.job); }), "Path not found");
}

TEST(ReindexFilesTest, MissingCrossReferenceAndConferenceTablesAreMadeWithTheirIndexes) {
  JobFixture f;
  f.store.Open(files::kMasterHandle, f.Database(), "MasterRec", files::MasterLayout());
  f.store.Open(files::kHeaderHandle, f.Database(), "MainHdr", files::HeaderLayout());
  f.store.CloseAll();
  EXPECT_TRUE(ReindexFiles(f.job).empty());
  EXPECT_EQ(IndexesOf(f), kCurrentIndexes);
  EXPECT_TRUE(f.Conferences().empty());
}

}  // namespace
}  // namespace qwk::filmaint

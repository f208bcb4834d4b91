// Whole-table copies inside SQLite: what the copy leaves in the destination
// whether or not the source has its indexes, which records it leaves to the
// record-by-record copy, and that a damaged source index or a held source
// file does not get in its way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "store/table_store.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::store {
namespace {

using test::ErrorOf;
using test::MakeDos;
using test::TempDir;
using Plain = test::PlainSqlite;
using Rows = std::vector<std::string>;

// The layout is a function-local static, so it is built on first use and the returned reference
// stays valid for the rest of the run.
const Layout& ItemLayout() {
  static const Layout layout(
      "Item",
      {{"KEY", FieldType::kInt16}, {"NAME", FieldType::kChar, 3}, {"NUM", FieldType::kInt32}});
  return layout;
}

constexpr const char* kSource = "C:\\OLD.HDR";
constexpr const char* kTarget = "C:\\NEW.HDR";

// Each test gets a fresh fixture, and so its own directory and store. The order of the fields
// matters: dos is built on the path of tmp, and store on dos, and they are destroyed in reverse.
class TableTransferTest : public ::testing::Test {
 protected:
  // Five records, the second one deleted, so that the rowids have a gap.
  void FillSource(bool with_indexes) {
    store.Open(1, kSource, "Item", ItemLayout());
    if (with_indexes) Index(1);
    // Keys go in downwards, so stored order is the opposite of key order. Key 5 takes rowid 1 with
    // NAME 'f' (hex 662020 once padded with spaces) and NUM 5000. Deleting key 4 below leaves
    // rowids 1, 3, 4 and 5.
    for (int key : {5, 4, 3, 2, 1}) {
      Record record(ItemLayout());
      record.SetInt(0, key);
      record.SetText(1, std::string(1, static_cast<char>('a' + key)));
      record.SetInt(2, key * 1000);
      store.Insert(1, record);
    }
    store.Close({1});
    Plain(Host(kSource)).Run("DELETE FROM Item WHERE KEY = 4");
  }
  void Index(int handle) {
    store.CreateIndex(handle, "KeyIndex", false, {"Key"});
    // This index is unique over both fields together: equal names are accepted as long as NUM
    // differs.
    store.CreateIndex(handle, "NameIndex", true, {"Name", "Num"});
  }
  void MakeTarget(bool with_indexes) {
    store.Open(2, kTarget, "Copy", ItemLayout());
    if (with_indexes) Index(2);
    store.Close({2});
  }
  std::filesystem::path Host(const char* dos_path) const {
    // Dropping three characters removes "C:\", so this works only for files in the root of the
    // drive.
    return tmp.path() / (std::string(dos_path).substr(3));
  }
  Rows Records(const char* dos_path, const char* table) {
    // hex() makes the padding bytes of NAME visible. Each record comes back as one string, such as
    // "1|5|662020|5000".
    return Plain(Host(dos_path))
        .Rows(std::string("SELECT rowid, KEY, hex(NAME), NUM FROM ") + table + " ORDER BY rowid");
  }
  Rows Schema(const char* dos_path) {
    // The pattern takes in the table and its indexes, whose names begin with the table's name and
    // a dot. Comparing the sql text and the order by rowid also catches an index that was dropped
    // and declared differently.
    return Plain(Host(dos_path))
        .Rows("SELECT type, name, sql FROM sqlite_schema WHERE name LIKE 'Copy%' ORDER BY rowid");
  }
  // Gives the number of records copied, or nullopt when the copy declines and leaves the
  // destination to the record-by-record way. Progress calls pile up in reports over all copies of
  // a test.
  std::optional<std::int64_t> Copy() {
    return store.CopyWholeTable(kSource, "Item", kTarget, "Copy", ItemLayout(),
                                SourceValues::kUnchecked,
                                [&](std::int64_t done, std::int64_t total) {
                                  reports.push_back({done, total});
                                });
  }

  TempDir tmp;
  std::unique_ptr<dos::Dos> dos = MakeDos(tmp.path());
  TableStore store{*dos};
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
};

TEST_F(TableTransferTest, RecordsAndIndexEntriesMoveAsTheyStandWhenTheSourceHasTheIndexes) {
  FillSource(true);
  MakeTarget(true);
  const Rows schema = Schema(kTarget);
  EXPECT_EQ(Copy(), 4);
  // The rowids are kept, gap and all; the stored order is the source's.
  EXPECT_EQ(Records(kTarget, "Copy"), Records(kSource, "Item"));
  EXPECT_EQ(Records(kTarget, "Copy").front().substr(0, 2), "1|");
  EXPECT_EQ(Schema(kTarget), schema);
  EXPECT_EQ(Plain(Host(kTarget)).Rows("PRAGMA integrity_check"), Rows{"ok"});
  // back() on an empty vector is undefined, so the test has to stop here if nothing was reported.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{4, 4}));
}

TEST_F(TableTransferTest, ProgressIsToldWhileTheRecordsMove) {
  FillSource(true);
  // Adds keys 10 to 3005, which is 2996 records and makes 3000 with the four already there. NAME
  // repeats every 1000 (10 and 1010 both give "010"), but NUM is the key itself, so the unique
  // index accepts them.
  Plain(Host(kSource))
      .Run(
          "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 3005) "
          "INSERT INTO Item SELECT i, CAST(printf('%03d', i % 1000) AS BLOB), i FROM n");
  MakeTarget(true);
  EXPECT_EQ(Copy(), 3000);
  ASSERT_GT(reports.size(), 5u);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i - 1].first, reports[i].first);
    EXPECT_EQ(reports[i].second, 3000);
  }
  // The middle report must lie strictly between the ends; a copy that reported only 0 and the
  // total would fail here.
  EXPECT_GT(reports[reports.size() / 2].first, 0);
  EXPECT_LT(reports[reports.size() / 2].first, 3000);
  EXPECT_EQ(reports.back().first, 3000);
}

TEST_F(TableTransferTest, IndexesTheSourceLacksAreBuiltAfterTheRecords) {
  FillSource(false);
  MakeTarget(true);
  const Rows schema = Schema(kTarget);
  EXPECT_EQ(Copy(), 4);
  // Numbered anew in stored order; the indexes are declared as before.
  EXPECT_EQ(Records(kTarget, "Copy"),
            (Rows{"1|5|662020|5000", "2|3|642020|3000", "3|2|632020|2000", "4|1|622020|1000"}));
  EXPECT_EQ(Schema(kTarget), schema);
  EXPECT_EQ(Plain(Host(kTarget)).Rows("PRAGMA integrity_check"), Rows{"ok"});

  // Records that a unique index of the destination cannot take: nothing is
  // copied.
  Plain(Host(kSource)).Run("UPDATE Item SET NAME = x'626262', NUM = 7");
  // The destination still holds the first copy; emptying it lets the check below show that the
  // failed copy left nothing behind.
  Plain(Host(kTarget)).Run("DELETE FROM Copy");
  EXPECT_EQ(test::KindOf([&] { Copy(); }), dos::ErrorKind::kDuplicateKey);
  EXPECT_TRUE(Records(kTarget, "Copy").empty());
  EXPECT_EQ(Schema(kTarget), schema);
}

TEST_F(TableTransferTest, RecordsThatTheLayoutReadsOtherwiseAreLeftToTheRecordCopy) {
  const char* odd_values[] = {
      "UPDATE Item SET NUM = NULL WHERE KEY = 3",
      "UPDATE Item SET NAME = 'abc' WHERE KEY = 3",    // text, not bytes
      "UPDATE Item SET NAME = x'6162' WHERE KEY = 3",  // narrower than the field
      "UPDATE Item SET KEY = 40000 WHERE KEY = 3",     // beyond 16 bits
      "UPDATE Item SET NUM = 2.5 WHERE KEY = 3",
  };
  for (const char* odd : odd_values) {
    // Both files must go before each round, or FillSource would add to the records of the round
    // before. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(Host(kSource));
    std::filesystem::remove(Host(kTarget));
    FillSource(true);
    MakeTarget(true);
    Plain(Host(kSource)).Run(odd);
    EXPECT_EQ(Copy(), std::nullopt) << odd;
    EXPECT_TRUE(Records(kTarget, "Copy").empty()) << odd;
  }
}

TEST_F(TableTransferTest, ADamagedIndexOfTheSourceIsNotNeeded) {
  FillSource(true);
  MakeTarget(true);
  int page = 0;
  {
    Plain plain(Host(kSource));
    page = std::stoi(
        plain.Rows("SELECT rootpage FROM sqlite_schema WHERE name = 'Item.NameIndex'")[0]);
  }
  {
    // Opening for both reading and writing keeps the file's contents; out alone would truncate it.
    std::fstream out(Host(kSource), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so with 4096-byte pages page 4 starts at byte 12288. The
    // garbage covers the page header, whose first byte gives the page type, and 0x7f is no valid
    // type.
    out.seekp(static_cast<std::streamoff>(page - 1) * 4096);
    const std::string garbage(200, '\x7f');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  EXPECT_EQ(Copy(), 4);
  // The rowids are 1 to 4 without the gap, as when the source has no indexes, and not the 1, 3, 4,
  // 5 of a copy that keeps them.
  EXPECT_EQ(Records(kTarget, "Copy"),
            (Rows{"1|5|662020|5000", "2|3|642020|3000", "3|2|632020|2000", "4|1|622020|1000"}));
  EXPECT_EQ(Plain(Host(kTarget)).Rows("PRAGMA integrity_check"), Rows{"ok"});
}

TEST_F(TableTransferTest, AHeldSourceStaysHeldAndWritesNothing) {
  FillSource(true);
  MakeTarget(true);
  store.Open(1, kSource, "Item", ItemLayout());
  store.HoldExclusive(1);
  EXPECT_EQ(Copy(), 4);
  {
    Plain other(Host(kSource));
    // The lock is tried after the copy, so this shows that copying did not release it.
    EXPECT_EQ(other.Try("SELECT count(*) FROM Item"), SQLITE_BUSY);
  }
  EXPECT_FALSE(std::filesystem::exists(Host(kSource).string() + "-journal"));
  // The handle still reads its file.
  store.MoveFirst(1);
  EXPECT_FALSE(store.AtEnd(1));
  store.Close({1});
  EXPECT_EQ(Plain(Host(kSource)).Try("SELECT count(*) FROM Item"), SQLITE_OK);

  // A destination that is open in the store is refused.
  store.Open(2, kTarget, "Copy", ItemLayout());
  EXPECT_NE(ErrorOf([&] { Copy(); }).find("open"), std::string::npos);
}

const Layout& NarrowLayout() {
  static const Layout layout(
      "Narrow",
      {{"KEY", FieldType::kInt16}, {"NAME", FieldType::kChar, 3}, {"NUM", FieldType::kInt16}});
  return layout;
}

TEST_F(TableTransferTest, AConversionChangesEveryRecordAsTheSourceHeldIt) {
  FillSource(true);
  Plain(Host(kSource)).Run("UPDATE Item SET KEY = 32767 WHERE KEY = 5");
  store.Open(2, kTarget, "Copy", NarrowLayout());
  // Uniqueness has to hold for the converted values: three records end with NUM 0 and are told
  // apart by NAME alone.
  store.CreateIndex(2, "NameIndex", true, {"Name", "Num"});
  store.Close({2});
  // A last argument of 0 is given to names not listed; nullopt leaves those records as they are.
  // Key 2 holds "c": KEY becomes 3, NUM 7 and NAME "x", hence "4|3|782020|7". Had NAME changed
  // first, "c" would no longer be found and NUM would be 0.
  const std::vector<FieldChange> changes = {
      AddToField{"KEY", 1},  // 32767 wraps round to -32768
      // NUM is narrower: every record takes a new value, chosen by NAME as
      // it was before NAME changes below.
      SetFieldByKey{"NUM", "NAME", {{"c", 7}}, 0},
      SetFieldByKey{"NAME", "NAME", {{"c", "x"}, {"b", "yy"}}, std::nullopt},
  };
  EXPECT_EQ(store.ConvertWholeTable(kSource, "Item", ItemLayout(), kTarget, "Copy", NarrowLayout(),
                                    changes, SourceValues::kUnchecked),
            4);
  EXPECT_EQ(Records(kTarget, "Copy"),
            (Rows{"1|-32768|662020|0", "3|4|642020|0", "4|3|782020|7", "5|2|797920|0"}));
  EXPECT_EQ(Plain(Host(kTarget)).Rows("PRAGMA integrity_check"), Rows{"ok"});
}

TEST_F(TableTransferTest, AConversionWhoseLayoutsOrChangesDoNotFitIsRefused) {
  FillSource(true);
  store.Open(2, kTarget, "Copy", NarrowLayout());
  store.Close({2});
  // NUM shrinks from 32 to 16 bits, and no list here sets it for every record, as the default of 0
  // does in the test above.
  const std::vector<std::vector<FieldChange>> refused = {
      {},                                                        // NUM would not fit 16 bits
      {SetFieldByKey{"NUM", "NAME", {{"c", 7}}, std::nullopt}},  // nor for other names
      {AddToField{"NUM", 1}, SetFieldByKey{"KEY", "NUM", {{1, 2}}, std::nullopt}},
      {AddToField{"NAME", 1}},
      {AddToField{"NUM", 1}, SetFieldByKey{"NAME", "NAME", {{"c", 70000}}, std::nullopt}},
  };
  for (const auto& changes : refused) {
    EXPECT_NE(ErrorOf([&] {
                store.ConvertWholeTable(kSource, "Item", ItemLayout(), kTarget, "Copy",
                                        NarrowLayout(), changes, SourceValues::kUnchecked);
              }).find("do not fit together"),
              std::string::npos);
    // A refusal leaves the destination empty, so one pair of files serves all the lists.
    EXPECT_TRUE(Records(kTarget, "Copy").empty());
  }
}

}  // namespace
}  // namespace qwk::store

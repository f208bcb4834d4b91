#include "store/table_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/integrity_findings.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::store {
namespace {

using test::MakeDos;
using test::TempDir;

// Positions of the fields in ItemLayout; they must follow the order in which that layout lists
// them.
constexpr int kKey = 0, kName = 1, kNum = 2;

const Layout& ItemLayout() {
  static const Layout layout(
      "Item",
      {{"KEY", FieldType::kInt16}, {"NAME", FieldType::kChar, 5}, {"NUM", FieldType::kInt32}});
  return layout;
}

// Differs from ItemLayout in the width of NAME and in having no NUM, so opening either table with
// the other's layout must be refused.
const Layout& OtherLayout() {
  static const Layout layout("Other", {{"KEY", FieldType::kInt16}, {"NAME", FieldType::kChar, 6}});
  return layout;
}

using qwk::test::ErrorOf;

class TableStoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "C:\\DB.HDR";

  void Add(int handle, int key, std::string_view name, int num = 0) {
    Record record(ItemLayout());
    record.SetInt(kKey, key);
    record.SetText(kName, name);
    record.SetInt(kNum, num);
    store.Insert(handle, record);
  }

  // Throws kNoCurrentRecord when the handle stands on no record, for instance past the end or on a
  // record deleted through another handle.
  Record Current(int handle) {
    Record record(ItemLayout());
    store.Retrieve(handle, record);
    return record;
  }

  // Drops the blanks that pad NAME to its five bytes, so that expected names can be written
  // without them.
  std::string Name(int handle) { return std::string(TrimRight(Current(handle).Text(kName))); }

  // The names from the current record to the end.
  std::vector<std::string> Rest(int handle) {
    std::vector<std::string> names;
    // Walks from wherever the handle stands and leaves it at the end. A test has to seek or move
    // first again before reading on.
    for (; !store.AtEnd(handle); store.MoveNext(handle)) names.push_back(Name(handle));
    return names;
  }

  std::vector<std::string> All(int handle) {
    store.MoveFirst(handle);
    return Rest(handle);
  }

  using Names = std::vector<std::string>;

  // The order matters: dos is built on the folder's path and store on dos. Destruction runs the
  // other way, so the store is gone before its folder.
  TempDir tmp;
  std::unique_ptr<dos::Dos> dos = MakeDos(tmp.path());
  TableStore store{*dos};
};

TEST_F(TableStoreTest, StoredOrderWithoutIndexAndEmptyTables) {
  store.Open(1, kPath, "Item", ItemLayout());
  EXPECT_TRUE(store.AtEnd(1));
  store.MoveFirst(1);
  EXPECT_TRUE(store.AtEnd(1));
  store.MoveNext(1);  // past the end stays at the end
  EXPECT_TRUE(store.AtEnd(1));

  Add(1, 3, "c");
  Add(1, 1, "a");
  Add(1, 2, "b");
  EXPECT_EQ(All(1), (Names{"c", "a", "b"}));
  EXPECT_EQ(All(1).size(), 3u);

  // The records and the stored order outlive the handle and the file.
  store.Close({1});
  // Another handle and a lower-case name reach the same table, since table names are matched
  // without regard to case.
  store.Open(2, kPath, "item", ItemLayout());
  EXPECT_EQ(All(2), (Names{"c", "a", "b"}));
}

TEST_F(TableStoreTest, IndexOrderKeepsStoredOrderForEqualKeys) {
  store.Open(1, kPath, "Item", ItemLayout());
  // Stored as 2, 1, 2, 1, 0. By key that gives z, then a1 and a2, then b1 and b2, each pair in the
  // order it was added.
  for (auto [key, name] : {std::pair{2, "b1"}, {1, "a1"}, {2, "b2"}, {1, "a2"}, {0, "z"}}) {
    Add(1, key, name);
  }
  store.CreateIndex(1, "KeyIndex", false, {"Key"});
  store.SetIndex(1, "KEYINDEX");  // index names are matched without regard to case too
  // Setting the index makes the first record current.
  EXPECT_FALSE(store.AtEnd(1));
  EXPECT_EQ(Rest(1), (Names{"z", "a1", "a2", "b1", "b2"}));

  // A record inserted later sorts after the equal keys already there.
  Add(1, 1, "a3");
  EXPECT_EQ(All(1), (Names{"z", "a1", "a2", "a3", "b1", "b2"}));

  // Text keys compare bytewise: upper case before lower case, blanks first.
  store.CreateIndex(1, "NameIndex", true, {"name"});
  // Both records go in after the index was created, so finding them in its order shows that
  // inserting keeps an existing index up to date.
  Add(1, 9, "B");
  Add(1, 9, "a");
  store.SetIndex(1, "NameIndex");
  EXPECT_EQ(Rest(1), (Names{"B", "a", "a1", "a2", "a3", "b1", "b2", "z"}));
}

TEST_F(TableStoreTest, SeeksOnANonUniqueIndex) {
  store.Open(1, kPath, "Item", ItemLayout());
  // Two columns: KEY, NUM; several records per KEY and a duplicate pair.
  Add(1, 5, "e2", 2);
  Add(1, 3, "c1", 1);
  Add(1, 5, "e1", 1);
  Add(1, 7, "g1", 1);
  Add(1, 5, "e2b", 2);
  store.CreateIndex(1, "Pair", false, {"KEY", "NUM"});
  store.SetIndex(1, "Pair");

  store.SeekEqual(1, {5});  // a prefix of the index's columns
  EXPECT_EQ(Rest(1), (Names{"e1", "e2", "e2b", "g1"}));

  store.SeekEqual(1, {5, 2});
  EXPECT_EQ(Name(1), "e2");
  store.MoveNext(1);
  EXPECT_EQ(Name(1), "e2b");

  store.SeekEqual(1, {4});
  EXPECT_TRUE(store.AtEnd(1));
  store.MoveNext(1);
  EXPECT_TRUE(store.AtEnd(1));
  store.SeekEqual(1, {5, 3});
  EXPECT_TRUE(store.AtEnd(1));

  store.SeekGreaterOrEqual(1, {4});
  EXPECT_EQ(Name(1), "e1");
  store.SeekGreaterOrEqual(1, {5, 2});
  EXPECT_EQ(Name(1), "e2");
  store.SeekGreaterOrEqual(1, {5, 3});
  EXPECT_EQ(Name(1), "g1");
  store.SeekGreaterOrEqual(1, {8});
  EXPECT_TRUE(store.AtEnd(1));
  store.SeekGreaterOrEqual(1, {-32768});
  EXPECT_EQ(Name(1), "c1");

  // Asked of the index alone, a key is held just where a seek finds it, and
  // the current record stays.
  store.Close({1});
  {
    qwk::test::PlainSqlite sql(tmp.path() / "DB.HDR");
    sql.Run("UPDATE Item SET NUM = 1.5 WHERE KEY = 7");  // a record after (7, 1), not (7, 1)
  }
  store.Open(1, kPath, "Item", ItemLayout());
  store.SetIndex(1, "Pair");
  store.SeekEqual(1, {5, 2});
  for (const std::vector<std::int32_t>& keys :
       std::vector<std::vector<std::int32_t>>{{5}, {5, 2}, {4}, {5, 3}, {7}, {7, 1}, {3, 1}}) {
    Record record(ItemLayout());
    store.Open(2, kPath, "Item", ItemLayout());
    store.SetIndex(2, "Pair");
    store.SeekEqual(2, keys);
    EXPECT_EQ(store.HoldsKey(1, keys), !store.AtEnd(2)) << testing::PrintToString(keys);
    store.Close({2});
  }
  EXPECT_FALSE(store.HoldsKey(1, {7, 1}));
  EXPECT_EQ(Name(1), "e2");
}

TEST_F(TableStoreTest, DeleteMakesTheFollowingRecordCurrent) {
  store.Open(1, kPath, "Item", ItemLayout());
  for (int i = 0; i < 9; ++i) Add(1, i % 3, "r" + std::to_string(i));
  store.CreateIndex(1, "KeyIndex", false, {"KEY"});

  // Stored order: delete r1, then r2 follows.
  store.MoveFirst(1);
  // The handle moves from r0 to r1, the record deleted next.
  store.MoveNext(1);
  store.Delete(1);
  EXPECT_EQ(Name(1), "r2");

  // Index order 0: r0 r3 r6, 1: r4 r7, 2: r2 r5 r8. Deleting every record
  // of key 1 as a job does, without moving on by itself.
  store.SetIndex(1, "KeyIndex");
  store.SeekEqual(1, {1});
  while (!store.AtEnd(1) && Current(1).Int(kKey) == 1) store.Delete(1);
  // The loop stopped on r2, the first record of key 2. r1 was already gone, so r4 and r7 were the
  // ones it deleted.
  EXPECT_EQ(Rest(1), (Names{"r2", "r5", "r8"}));

  // The last record deleted leaves no current record.
  store.SeekEqual(1, {2});
  // Two steps from r2 pass r5 and reach r8, the last record in index order.
  store.MoveNext(1);
  store.MoveNext(1);
  store.Delete(1);
  EXPECT_TRUE(store.AtEnd(1));
  EXPECT_EQ(All(1), (Names{"r0", "r3", "r6", "r2", "r5"}));
}

TEST_F(TableStoreTest, UpdateKeepsTheRecordCurrent) {
  store.Open(1, kPath, "Item", ItemLayout());
  for (int i = 1; i <= 5; ++i) Add(1, i * 10, "k" + std::to_string(i * 10));
  store.CreateIndex(1, "KeyIndex", true, {"KEY"});
  store.SetIndex(1, "KeyIndex");

  // A field outside the key: the walk goes on from the same place.
  store.SeekEqual(1, {20});
  Record record = Current(1);
  record.SetText(kName, "x20");
  store.Update(1, record);
  EXPECT_EQ(Name(1), "x20");
  store.MoveNext(1);
  EXPECT_EQ(Name(1), "k30");

  // A key field: the record moves, and the walk goes on from its new place.
  store.SeekEqual(1, {10});
  record = Current(1);
  // 35 falls between 30 and 40, so the record leaves the front of the index and the walk from it
  // meets k40 next, not k20's record. Its name stays k10, which makes the move visible.
  record.SetInt(kKey, 35);
  store.Update(1, record);
  EXPECT_EQ(Current(1).Int(kKey), 35);
  EXPECT_EQ(Rest(1), (Names{"k10", "k40", "k50"}));
  EXPECT_EQ(All(1), (Names{"x20", "k30", "k10", "k40", "k50"}));
}

TEST_F(TableStoreTest, ChangesThroughOneHandleAreSeenByAnotherWalkingTheSameTable) {
  store.Open(1, kPath, "Item", ItemLayout());
  store.Open(2, kPath, "Item", ItemLayout());
  for (int i = 0; i < 6; ++i) Add(1, i, "n" + std::to_string(i));
  store.CreateIndex(1, "KeyIndex", true, {"KEY"});
  store.SetIndex(2, "KeyIndex");
  // SetIndex had made n0 current, so one step puts handle 2 on n1, ahead of the changes that
  // follow.
  store.MoveNext(2);  // on n1

  Add(1, 100, "late");
  store.SetIndex(1, "KeyIndex");
  store.SeekEqual(1, {3});
  store.Delete(1);  // handle 1 is now on n4
  store.MoveFirst(1);
  Record record = Current(1);  // n0 becomes key 50, behind handle 2
  record.SetInt(kKey, 50);
  store.Update(1, record);

  // Handle 2 had already passed n0, but with key 50 the record now lies between n5 and late and is
  // met ahead. n3 was deleted, and late was added after the handle was placed.
  EXPECT_EQ(Rest(2), (Names{"n1", "n2", "n4", "n5", "n0", "late"}));
}

// Writes that leave the keys alone are made under the walking cursor: the
// records grow (a larger number takes more bytes), so pages split under it.
TEST_F(TableStoreTest, UpdatesWhileWalkingAreReadBackAndSeenByOtherHandles) {
  store.Open(1, kPath, "Item", ItemLayout());
  store.Open(2, kPath, "Item", ItemLayout());
  // Each of the 50 keys gets 60 records, and NUM rises with insertion. Key 7, for example, holds
  // 7, 57, 107 and so on up to 2957.
  for (int i = 0; i < 3000; ++i) Add(1, static_cast<std::int16_t>(i % 50), "", i);
  store.CreateIndex(1, "ByKey", false, {"KEY"});
  store.SetIndex(1, "ByKey");
  int visited = 0, previous_key = -1, previous_num = -1;
  for (; !store.AtEnd(1); store.MoveNext(1)) {
    Record record = Current(1);
    // ByKey sorts on KEY alone and equal keys follow stored order, so NUM must rise within a key.
    // Together with the count of 3000, this shows that no record was skipped or visited twice.
    EXPECT_TRUE(record.Int(kKey) > previous_key ||
                (record.Int(kKey) == previous_key && record.Int(kNum) > previous_num));
    previous_key = record.Int(kKey);
    previous_num = record.Int(kNum);
    record.SetInt(kNum, record.Int(kNum) + 1'000'000);
    store.Update(1, record);
    // Read back through the same handle, so the write must be visible at once and the record must
    // still be current.
    EXPECT_EQ(Current(1).Int(kNum), previous_num + 1'000'000);
    record.SetInt(kNum, previous_num);  // and back, a second write in place
    store.Update(1, record);
    ++visited;
  }
  EXPECT_EQ(visited, 3000);

  // Can be unique because the first walk put every NUM back, and those numbers are all different.
  store.CreateIndex(1, "Pair", true, {"KEY", "NUM"});
  store.SetIndex(1, "Pair");
  visited = 0;
  // Each pass moves a record behind the others of its key. The first has (0, 0) and becomes (0,
  // 1000000000), last under key 0, so MoveNext reaches (1, 1). One record per key is therefore
  // visited, 50 in all.
  while (!store.AtEnd(1)) {
    Record record = Current(1);
    record.SetText(kName, "big");
    store.Update(1, record);
    EXPECT_EQ(Name(1), "big");
    record.SetInt(kNum, record.Int(kNum) + 1'000'000'000);  // a key field: the record moves on
    record.SetText(kName, "moved");
    store.Update(1, record);
    EXPECT_EQ(Current(1).Int(kNum), record.Int(kNum));
    store.Update(1, record);  // unchanged: nothing to write
    ++visited;
    store.MoveNext(1);  // from the new place: the next key's lowest number
  }
  EXPECT_EQ(visited, 50);

  store.SetIndex(2, "Pair");
  // NUM 57 is now the lowest under key 7, because the walk above moved the record that held 7.
  store.SeekEqual(2, {7, 57});
  Record record = Current(2);
  record.SetText(kName, "mid");
  store.Update(2, record);
  store.SeekEqual(1, {7, 57});
  EXPECT_EQ(Name(1), "mid");
  // The record was read through handle 2 and is written through handle 1. That works because
  // Update writes to the handle's own current record, and both handles stand on (7, 57).
  record.SetText(kName, "two");
  store.Update(1, record);  // in place under handle 1
  EXPECT_EQ(Name(2), "two");
  // Handle 1 stood on the same record. It is left without a current record but keeps its place, so
  // reading fails while MoveNext still goes on to the next key, (7, 107).
  store.Delete(2);
  EXPECT_EQ(test::KindOf([&] { Current(1); }), dos::ErrorKind::kNoCurrentRecord);
  store.MoveNext(1);
  EXPECT_EQ(Current(1).Int(kNum), 107);
}

TEST_F(TableStoreTest, DeletesWhileWalkingAThousandRecords) {
  store.Open(4, kPath, "Item", ItemLayout());
  // Multiplying by 7 scatters the keys, so neighbours in stored order lie far apart in the index.
  // Each of the 10 keys gets 100 records.
  for (int i = 0; i < 1000; ++i) Add(4, static_cast<std::int16_t>((i * 7) % 10), "", i);
  store.CreateIndex(4, "Pair", true, {"KEY", "NUM"});
  store.SetIndex(4, "Pair");
  int kept = 0, previous_key = -1, previous_num = -1;
  while (!store.AtEnd(4)) {
    Record record = Current(4);
    if (record.Int(kNum) % 3 == 0) {
      // Delete makes the following record current, so the loop goes round without MoveNext; a step
      // here would pass over a record unread.
      store.Delete(4);
      continue;
    }
    // Keys ascend without a record visited twice.
    EXPECT_TRUE(record.Int(kKey) > previous_key ||
                (record.Int(kKey) == previous_key && record.Int(kNum) > previous_num));
    previous_key = record.Int(kKey);
    previous_num = record.Int(kNum);
    // NAME is not part of the index, so this update leaves the record where it is in the walk.
    record.SetText(kName, "kept");
    store.Update(4, record);
    ++kept;
    store.MoveNext(4);
  }
  // Of the numbers 0 to 999, 334 divide by 3 and are deleted, which leaves 666.
  EXPECT_EQ(kept, 666);
  EXPECT_EQ(All(4).size(), 666u);
}

// The sorted walk hands the records over in the order a walk of the index
// gives, from one scan, and goes on in that order however the table changes
// by position meanwhile; a record of values the store reads otherwise comes
// whole and flagged, and one the store refuses is refused where it stands.
TEST_F(TableStoreTest, ASortedWalkFollowsTheIndexWhileTheTableChangesByPosition) {
  store.Open(4, kPath, "Item", ItemLayout());
  for (int i = 0; i < 1000; ++i) Add(4, static_cast<std::int16_t>((i * 7) % 10), "", i);
  store.CreateIndex(4, "Pair", true, {"KEY", "NUM"});
  store.SetIndex(4, "Pair");
  std::vector<std::int64_t> walked_order;
  for (store.MoveFirst(4); !store.AtEnd(4); store.MoveNext(4)) {
    walked_order.push_back(store.Position(4));
  }
  store.Close({4});
  {
    qwk::test::PlainSqlite sql(tmp.path() / "DB.HDR");
    sql.Run("UPDATE Item SET NAME = 'odd' WHERE NUM = 500");  // a text, not a blob
  }

  store.Open(4, kPath, "Item", ItemLayout());
  store.SetIndex(4, "Pair");
  static constexpr int kKeyAndNum[] = {kKey, kNum};
  Record record(ItemLayout());
  std::vector<std::int64_t> sorted_order;
  std::vector<std::int64_t> unfit;
  std::set<std::int64_t> deleted;
  store.ForEachSorted(4, kKeyAndNum, record, [&](std::int64_t position, bool fits) {
    sorted_order.push_back(position);
    if (!fits) {
      unfit.push_back(position);
      EXPECT_EQ(record.Text(kName), std::string_view("odd\0\0", 5));  // read whole
    }
    // The walk hands over the records as they stood when it began.
    if (deleted.count(position) != 0) return;
    if (record.Int(kNum) % 3 == 0) {
      deleted.insert(position);
      store.DeleteAt(4, position);
      // The next one by position goes too, before the walk reaches it.
      if (position < 1000 && deleted.insert(position + 1).second) store.DeleteAt(4, position + 1);
      return;
    }
    record.SetText(kName, "kept");
    static constexpr int kNameOnly[] = {kName};
    store.UpdateAt(4, position, kNameOnly, record);
  });
  EXPECT_EQ(sorted_order, walked_order);
  EXPECT_EQ(unfit, (std::vector<std::int64_t>{501}));
  EXPECT_EQ(ErrorOf([&] { store.DeleteAt(4, 2000); }), "No current record");
  for (const std::string& name : All(4)) EXPECT_EQ(name, "kept");
  store.Close({4});

  {
    qwk::test::PlainSqlite sql(tmp.path() / "DB.HDR");
    sql.Run("UPDATE Item SET NUM = 'seven' WHERE rowid = (SELECT min(rowid) FROM Item)");
  }
  store.Open(4, kPath, "Item", ItemLayout());
  EXPECT_EQ(ErrorOf([&] { store.ForEachSorted(4, kKeyAndNum, record, [](std::int64_t, bool) {}); }),
            "Field NUM of table Item holds a value that does not fit its type");
}

// The rewrite in stored order changes the records the caller changes, only
// those, and the fields asked for, however often it asks about a record; the
// indexes over them follow and the handle's current record stays current.
TEST_F(TableStoreTest, ARewriteInStoredOrderChangesWhatTheCallerChanges) {
  store.Open(1, kPath, "Item", ItemLayout());
  for (int i = 1; i <= 300; ++i) Add(1, static_cast<std::int16_t>(i % 4), "n", i);
  store.CreateIndex(1, "ByNum", true, {"NUM"});
  store.SetIndex(1, "ByNum");
  store.SeekEqual(1, {150});
  EXPECT_EQ(store.PositionRange(1), (std::pair<std::int64_t, std::int64_t>{1, 300}));

  static constexpr int kNumAndName[] = {kNum, kName};
  Record record(ItemLayout());
  std::vector<std::int64_t> asked;
  store.RewriteInStoredOrder(1, kNumAndName, record, [&](std::int64_t position) {
    if (asked.empty() || asked.back() != position) asked.push_back(position);
    EXPECT_EQ(record.Int(kNum), position);  // the stored values
    if (position % 2 != 0) return false;
    record.SetInt(kNum, static_cast<std::int32_t>(1000 + position));
    record.SetText(kName, "even");
    return true;
  });
  EXPECT_EQ(asked.size(), 300u);
  EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
  EXPECT_EQ(Current(1).Int(kNum), 1150);
  EXPECT_EQ(Name(1), "even");
  store.SeekEqual(1, {151});
  EXPECT_EQ(Name(1), "n");
  EXPECT_EQ(store.IntegrityProblems(kPath), std::vector<std::string>{});

  // A failure of the caller's is raised as it is, and changes nothing.
  EXPECT_EQ(ErrorOf([&] {
              store.RewriteInStoredOrder(1, kNumAndName, record, [&](std::int64_t position) {
                if (position == 200) throw dos::DosError(dos::ErrorKind::kDiskFull, kPath);
                record.SetInt(kNum, static_cast<std::int32_t>(5000 + position));
                return true;
              });
            }),
            "Disk full");
  store.SeekEqual(1, {5001});
  EXPECT_TRUE(store.AtEnd(1));
}

// A copy under the schema of a new file: the new file's list of tables and
// indexes as the store made it, in its order and its SQL, each table and index
// holding what its like in the source held; what the new file does not name
// is gone, and a pair that does not describe the same records is refused.
TEST_F(TableStoreTest, ACopyUnderTheSchemaOfANewFileTakesTheSourcesRecordsAndEntries) {
  constexpr const char* kSource = "C:\\SOURCE.HDR";
  store.Open(1, kSource, "Item2", ItemLayout());
  for (int i = 0; i < 500; ++i)
    Add(1, static_cast<std::int16_t>(i % 7), "n" + std::to_string(i), i);
  store.CreateIndex(1, "Pair", true, {"KEY", "NUM"});
  store.CreateIndex(1, "Name", false, {"NAME"});
  store.Open(2, kSource, "Scrap", OtherLayout());
  store.CreateIndex(2, "Key", false, {"KEY"});
  store.Close({1, 2});

  // The new file: a table of its own first, then the copied one's indexes in
  // another order.
  store.Open(3, kPath, "Own", OtherLayout());
  store.Open(4, kPath, "Item", ItemLayout());
  store.CreateIndex(4, "Name", false, {"NAME"});
  store.CreateIndex(4, "Pair", true, {"KEY", "NUM"});
  store.Close({3, 4});
  const auto schema = [&](const std::filesystem::path& file) {
    return qwk::test::PlainSqlite(file).Rows(
        "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || sql FROM sqlite_schema "
        "ORDER BY rowid");
  };
  const std::vector<std::string> made = schema(tmp.path() / "DB.HDR");

  store.CopyUnderSchema(kSource, kPath, {{"Item", "Item2"}});

  EXPECT_EQ(schema(tmp.path() / "DB.HDR"), made);
  qwk::test::PlainSqlite copy(tmp.path() / "DB.HDR");
  EXPECT_EQ(copy.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(copy.Rows("SELECT count(*) FROM Own"), std::vector<std::string>{"0"});
  qwk::test::PlainSqlite source(tmp.path() / "SOURCE.HDR");
  const std::string rows = "SELECT rowid, KEY, hex(NAME), NUM FROM ";
  EXPECT_EQ(copy.Rows(rows + "Item ORDER BY rowid"), source.Rows(rows + "Item2 ORDER BY rowid"));
  EXPECT_EQ(copy.Rows(rows + "Item INDEXED BY \"Item.Name\" WHERE NAME > x'' ORDER BY NAME"),
            source.Rows(rows + "Item2 INDEXED BY \"Item2.Name\" WHERE NAME > x'' ORDER BY NAME"));
  store.Open(4, kPath, "Item", ItemLayout());
  store.SetIndex(4, "Pair");
  store.SeekEqual(4, {3, 10});
  EXPECT_EQ(Name(4), "n10");
  store.Close({4});

  // An index of another key under the same name has no like in the source.
  std::filesystem::remove(tmp.path() / "DB.HDR");
  store.Open(4, kPath, "Item", ItemLayout());
  store.CreateIndex(4, "Name", false, {"NUM"});
  store.Close({4});
  const std::string before = tmp.Read("DB.HDR");
  EXPECT_THROW(store.CopyUnderSchema(kSource, kPath, {{"Item", "Item2"}}), std::logic_error);
  EXPECT_EQ(tmp.Read("DB.HDR"), before);
}

// A set of open tables closes its handles at its end: committing what they
// changed when the step ends as it should, rolling it back when a failure
// leaves it, and a file that another handle still holds stays open.
TEST_F(TableStoreTest, OpenTablesCloseThemselvesCommittingOrRollingBack) {
  {
    OpenTables tables(store);
    tables.Open(1, kPath, "Item", ItemLayout());
    Add(1, 1, "kept");
  }
  EXPECT_FALSE(store.IsOpen(1));
  store.Open(9, kPath, "Item", ItemLayout());
  EXPECT_EQ(All(9), (Names{"kept"}));
  store.Close({9});

  EXPECT_THROW(
      {
        OpenTables tables(store);
        tables.Open(1, kPath, "Item", ItemLayout());
        Add(1, 2, "gone");
        throw dos::DosError(dos::ErrorKind::kDiskFull, kPath);
      },
      dos::DosError);
  EXPECT_FALSE(store.AnyOpen());
  store.Open(9, kPath, "Item", ItemLayout());
  EXPECT_EQ(All(9), (Names{"kept"}));

  // Handle 9 holds the file: a failing set closes its own handle only.
  try {
    OpenTables tables(store);
    tables.Open(2, kPath, "Item", ItemLayout());
    Add(2, 3, "held");
    throw dos::DosError(dos::ErrorKind::kDiskFull, kPath);
  } catch (const dos::DosError&) {
  }
  EXPECT_FALSE(store.IsOpen(2));
  EXPECT_EQ(All(9), (Names{"kept", "held"}));
  store.Close({9});
}

TEST_F(TableStoreTest, RefusedOperationsRaiseTheStoresMessages) {
  store.Open(1, kPath, "Item", ItemLayout());
  Record record(ItemLayout());
  // The table is still empty, so there is no current record for any of these three calls.
  EXPECT_EQ(test::KindOf([&] { store.Retrieve(1, record); }), dos::ErrorKind::kNoCurrentRecord);
  EXPECT_EQ(test::KindOf([&] { store.Update(1, record); }), dos::ErrorKind::kNoCurrentRecord);
  EXPECT_EQ(test::KindOf([&] { store.Delete(1); }), dos::ErrorKind::kNoCurrentRecord);
  EXPECT_EQ(test::KindOf([&] { store.SetIndex(1, "Nothing"); }), dos::ErrorKind::kIndexNotFound);
  EXPECT_EQ(test::KindOf([&] { store.DeleteIndex(1, "Nothing"); }), dos::ErrorKind::kIndexNotFound);
  // The handle is open but no index has been set, and a seek needs one to search by.
  EXPECT_EQ(ErrorOf([&] { store.SeekEqual(1, {1}); }), "No current index");
  EXPECT_EQ(ErrorOf([&] { store.MoveFirst(9); }), "Table handle 9 is not open");
  EXPECT_EQ(ErrorOf([&] { store.CreateIndex(1, "Bad", false, {"NOPE"}); }),
            "Field NOPE not found in table Item");

  Add(1, 1, "one", 0);
  // Agrees with the record above in KEY and NAME and differs in NUM. A unique index on the first
  // two fields must fail, while one on KEY and NUM can be built.
  Add(1, 1, "one", 1);
  EXPECT_EQ(test::KindOf([&] {
              store.CreateIndex(1, "Unique", true, {"KEY", "NAME"});
            }),
            dos::ErrorKind::kDuplicateKey);
  // The failed creation leaves no index behind.
  EXPECT_EQ(store.IndexNames(1), std::vector<std::string>{});

  store.CreateIndex(1, "Pair", true, {"KEY", "NUM"});
  // The name is taken even though the case, the columns and the uniqueness differ, because index
  // names ignore case.
  EXPECT_EQ(test::KindOf([&] { store.CreateIndex(1, "pair", false, {"NAME"}); }),
            dos::ErrorKind::kIndexExists);
  store.SetIndex(1, "Pair");
  // Three values for an index of two columns. Fewer values than columns are accepted as a prefix,
  // more are not.
  EXPECT_EQ(ErrorOf([&] { store.SeekEqual(1, {1, 2, 3}); }), "Key does not fit the index");
  // (1, 0) is already held by the first record, and the count of 2 below shows that the refused
  // insert added nothing.
  EXPECT_EQ(test::KindOf([&] { Add(1, 1, "", 0); }), dos::ErrorKind::kDuplicateKey);
  EXPECT_EQ(All(1).size(), 2u);

  Add(1, 1, "two", 2);
  store.SeekEqual(1, {1, 2});
  record = Current(1);
  // Would turn (1, 2) into (1, 0), a key that another record already has.
  record.SetInt(kNum, 0);
  EXPECT_EQ(test::KindOf([&] { store.Update(1, record); }), dos::ErrorKind::kDuplicateKey);
  EXPECT_EQ(Current(1).Int(kNum), 2);  // the refused update changed nothing

  // Closing handles that are not open does nothing.
  store.Close({1, 5, 6});
  EXPECT_FALSE(store.IsOpen(1));
  store.Close({1});
}

TEST_F(TableStoreTest, DeletingTheCurrentIndexFallsBackToStoredOrder) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 2, "b");
  Add(1, 1, "a");
  Add(1, 3, "c");
  store.CreateIndex(1, "KeyIndex", false, {"KEY"});
  store.CreateIndex(1, "NumIndex", false, {"NUM"});
  EXPECT_EQ(store.IndexNames(1), (Names{"KeyIndex", "NumIndex"}));
  store.SetIndex(1, "KeyIndex");
  EXPECT_EQ(Name(1), "a");
  // The current index is deleted while a is the current record. The handle stays on a, but stored
  // order is b, a, c, so only c follows; by key b would have come next.
  store.DeleteIndex(1, "keyindex");
  EXPECT_EQ(Rest(1), (Names{"a", "c"}));
  EXPECT_EQ(store.IndexNames(1), (Names{"NumIndex"}));
  EXPECT_EQ(test::KindOf([&] { store.SetIndex(1, "KeyIndex"); }), dos::ErrorKind::kIndexNotFound);
}

// The order of the whole file, and what each index is, the same however
// its SQL is spelled, with the SQL as the file stores it.
TEST_F(TableStoreTest, FileIndexesListEveryIndexOfTheFileInCreationOrder) {
  store.Open(1, kPath, "Item", ItemLayout());
  store.Open(2, kPath, "Other", OtherLayout());
  store.CreateIndex(1, "ByKey", false, {"key"});
  store.CreateIndex(2, "OtherName", true, {"NAME", "KEY"});
  // Closes both tables so their indexes are in the file before plain SQLite adds more. FileIndexes
  // below takes a path and works with no handle open.
  store.CloseAll();
  // The first two spell names in brackets, backquotes, mixed case and uneven spacing. The third
  // covers part of its table through WHERE, and the last indexes an expression, so it has no
  // column to list.
  const std::vector<std::string> foreign = {
      "CREATE UNIQUE INDEX [Item.Pair] on Item (key ASC, `num`)",
      "CREATE INDEX \"Item.Spaced\"  ON \"Item\"(\"NUM\")",
      "CREATE INDEX foreign_index ON Other (KEY) WHERE KEY > 0",
      "CREATE INDEX \"Other.Sum\" ON Other (KEY + 1)"};
  {
    test::PlainSqlite plain(dos->HostPath(kPath));
    for (const std::string& sql : foreign) plain.Run(sql);
  }
  std::vector<std::string> seen, sql;
  for (const FileIndex& entry : store.FileIndexes(kPath)) {
    std::string line = entry.table + " " + entry.index.name + (entry.index.unique ? " unique" : "");
    for (const std::string& column : entry.index.columns) line += " " + column;
    seen.push_back(line + (entry.partial ? " partial" : ""));
    sql.push_back(entry.sql);
  }
  // The prefix of the entry's own table is taken off, so Item.Pair is listed as Pair, while
  // foreign_index has none and keeps its name. Columns appear as the table spells them: key ASC
  // becomes KEY.
  EXPECT_EQ(seen,
            (Names{"Item ByKey KEY", "Other OtherName unique NAME KEY", "Item Pair unique KEY NUM",
                   "Item Spaced NUM", "Other foreign_index KEY partial", "Other Sum"}));
  // The first two entries are the store's own indexes; from the third on, the text must match what
  // was run.
  EXPECT_EQ(std::vector<std::string>(sql.begin() + 2, sql.end()), foreign);
  EXPECT_EQ(sql[0], "CREATE INDEX \"Item.ByKey\" ON \"Item\" (\"KEY\")");
}

TEST_F(TableStoreTest, ATableOfAnotherLayoutIsRefusedBeforeAnythingChanges) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 1, "one");
  store.Close({1});

  // The refusal is tried while the file is open through this handle and again, after it closes, on
  // a file no handle holds.
  store.Open(2, kPath, "Other", OtherLayout());  // the file stays open
  // The kind is what the jobs decide by; the message names the table.
  EXPECT_EQ(test::KindOf([&] { store.Open(1, kPath, "Item", OtherLayout()); }),
            dos::ErrorKind::kLayoutMismatch);
  EXPECT_EQ(ErrorOf([&] { store.Open(1, kPath, "Item", OtherLayout()); }),
            "Table Item does not have the record layout asked for");
  EXPECT_FALSE(store.IsOpen(1));
  store.Close({2});
  EXPECT_EQ(ErrorOf([&] { store.Open(1, kPath, "Other", ItemLayout()); }),
            "Table Other does not have the record layout asked for");

  EXPECT_FALSE(store.HasTable(kPath, "Missing"));
  EXPECT_TRUE(store.HasTable(kPath, "ITEM"));
  // Asking about a missing file answers false and must not leave a new file behind.
  EXPECT_FALSE(store.HasTable("C:\\NONE.HDR", "Item"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "NONE.HDR"));
  // Handle 1 is usable again after the refused attempts, and the record written before them is
  // still there.
  store.Open(1, kPath, "Item", ItemLayout());
  EXPECT_EQ(All(1), (Names{"one"}));
}

TEST_F(TableStoreTest, FilesThatCannotServeAsStoresAreRefusedWithTheirPath) {
  // Caught by hand because both the kind and the path are checked. FAIL keeps the test from
  // passing when Open raises nothing.
  try {
    store.Open(1, "C:\\NOWHERE\\DB.HDR", "Item", ItemLayout());
    FAIL() << "opened a file in a missing folder";
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kPathNotFound);
    EXPECT_EQ(error.dos_path(), "C:\\NOWHERE\\DB.HDR");
  }
  tmp.Write("TEXT.HDR", std::string(4096, 'x'));
  try {
    store.Open(1, "C:\\TEXT.HDR", "Item", ItemLayout());
    FAIL() << "opened a text file";
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kNotADatabaseFile);
    EXPECT_EQ(error.dos_path(), "C:\\TEXT.HDR");
  }
  // A file refused as no database must keep its bytes as they were.
  EXPECT_EQ(tmp.Read("TEXT.HDR"), std::string(4096, 'x'));
}

TEST_F(TableStoreTest, FieldsKeepTheirBytesAndWidths) {
  store.Open(1, kPath, "Item", ItemLayout());
  Record record(ItemLayout());
  record.SetInt(kKey, -32768);
  // Written as a subtraction because 2147483648 does not fit an int, so the plain negative literal
  // would have a wider type.
  record.SetInt(kNum, -2147483647 - 1);
  store.Insert(1, record);  // NAME never assigned: five zero bytes
  record.SetInt(kKey, 32767);
  record.SetInt(kNum, 2147483647);
  // Longer than the field's five bytes, so only "toolo" is kept.
  record.SetText(kName, "toolongname");
  store.Insert(1, record);
  // Closed and opened again so that the values are read back from the file.
  store.Close({1});

  store.Open(1, kPath, "Item", ItemLayout());
  store.MoveFirst(1);
  Record first = Current(1);
  EXPECT_EQ(first.Int(kKey), -32768);
  EXPECT_EQ(first.Int(kNum), -2147483647 - 1);
  EXPECT_EQ(first.Text(kName), std::string(5, '\0'));
  store.MoveNext(1);
  Record second = Current(1);
  EXPECT_EQ(second.Int(kKey), 32767);
  EXPECT_EQ(second.Int(kNum), 2147483647);
  EXPECT_EQ(second.Text(kName), "toolo");
}

// Read only: nothing is created or written, a value that does not fit is
// reported with its field instead of refused, and a file too damaged to read
// on still closes without a failure.
TEST_F(TableStoreTest, ReadOnlyFilesAreNeverWrittenAndReportValuesThatDoNotFit) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 1, "one", 10);
  Add(1, 2, "two", 20);
  store.Close({1});
  {
    // Plain SQLite can store what the layout does not allow: a NULL in NUM, and in NAME a text of
    // two bytes where a blob of five belongs.
    qwk::test::PlainSqlite sql(tmp.path() / "DB.HDR");
    sql.Run("UPDATE Item SET NUM = NULL WHERE KEY = 1; UPDATE Item SET NAME = 'ab' WHERE KEY = 2");
  }
  // Taken after the foreign edits, so a difference at the end could come from the read only
  // session alone.
  const std::string before = tmp.Read("DB.HDR");

  store.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { store.Open(2, "C:\\NEW.HDR", "Item", ItemLayout()); }), "File not found");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "NEW.HDR"));
  // The file exists but has no table Other, and opening it would mean creating one.
  EXPECT_EQ(ErrorOf([&] { store.Open(2, kPath, "Other", OtherLayout()); }), "Permission denied");
  store.Open(1, kPath, "Item", ItemLayout());
  Record record(ItemLayout());
  std::vector<UnfitValue> unfit;
  store.MoveFirst(1);
  // Findings are appended to unfit, so after both records it holds one entry from each: NUM from
  // the first, NAME from the second.
  store.RetrieveAsFound(1, record, unfit);
  store.MoveNext(1);
  store.RetrieveAsFound(1, record, unfit);
  ASSERT_EQ(unfit.size(), 2u);
  EXPECT_EQ(unfit[0].field, kNum);
  EXPECT_EQ(unfit[0].found, "NULL");
  EXPECT_EQ(unfit[1].field, kName);
  EXPECT_EQ(unfit[1].found, "a text of 2 bytes");
  EXPECT_EQ(store.Position(1), 2);
  EXPECT_EQ(ErrorOf([&] { Add(1, 3, "three"); }), "Permission denied");
  EXPECT_NO_THROW(store.Close({1}));
  store.SetReadOnly(false);
  EXPECT_EQ(tmp.Read("DB.HDR"), before);
}

TEST_F(TableStoreTest, TheIntegrityCheckSaysNowAndThenThatItIsWorking) {
  store.Open(1, kPath, "Item", ItemLayout());
  store.CreateIndex(1, "ByName", false, {"Name"});
  // KEY stays at or below 19999, within the 16 bits it has. The many records give the check enough
  // work to report progress along the way.
  for (int i = 0; i < 20000; ++i) Add(1, i % 30000, "n" + std::to_string(i % 997), i);
  store.Close({1});
  int calls = 0;
  // An empty result means that the file is sound. The number of calls depends on how much work the
  // check does, so the test asks just for more than none.
  EXPECT_TRUE(store.IntegrityFindings(kPath, [&] { ++calls; }).empty());
  EXPECT_GT(calls, 0);
}

// SQLite's integrity check of a file damaged with plain SQLite, read by the
// store: every line the library gives (the full check's, and the quick
// check's where the full one stops on the damage) comes back, each with the
// page, the table or index and the row that the damage made, worked out
// from the file before it, or with none. What is read from the words is what
// the library of this build says.
struct Placement {
  std::int64_t page = 0;
  std::string object;  // the table or index; empty for none
  bool in_index = false;
  std::int64_t row = 0;
  bool repeated_key = false;
  bool operator==(const Placement&) const = default;
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << "{page " << placement.page << ", " << (placement.in_index ? "index " : "table ")
       << (placement.object.empty() ? "(none)" : placement.object) << ", row " << placement.row
       << (placement.repeated_key ? ", repeated key" : "") << "}";
}

struct Placements {
  std::vector<Placement> each;  // every one of them among the findings
  std::vector<Placement> also;  // what the other findings may have
};

struct IntegrityCase {
  std::string name;
  std::string sql;  // makes the sound file
  std::function<Placements(const std::filesystem::path&)> damage;
};

void PrintTo(const IntegrityCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kItemTable = "CREATE TABLE Item(KEY INTEGER, NAME TEXT, NUM INTEGER);";
const std::string kItemRows =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
    "INSERT INTO Item SELECT x, printf('name%05d-%040d', x, x * 7919), x FROM n;";
const std::string kItems = kItemTable + kItemRows;
const Placement kNone;  // a line that names no page, tree or row

void Overwrite(const std::filesystem::path& file, std::int64_t offset, const std::string& bytes) {
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  stream.seekp(offset);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << file;
}

// A leaf of `tree`, the `nth` in page order.
std::int64_t LeafOf(const std::filesystem::path& file, const std::string& tree, int nth) {
  return std::stoll(test::PlainSqlite(file).Rows(
      "SELECT pageno FROM dbstat WHERE name = '" + tree +
      "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET " + std::to_string(nth))[0]);
}

std::int64_t RootOf(const std::filesystem::path& file, const std::string& tree) {
  return std::stoll(test::PlainSqlite(file).Rows(
      "SELECT rootpage FROM sqlite_schema WHERE name = '" + tree + "'")[0]);
}

void ChangeSql(const std::filesystem::path& file, const std::string& index,
               const std::string& sql) {
  test::PlainSqlite plain(file);
  plain.Run("PRAGMA writable_schema = ON");
  plain.Run("UPDATE sqlite_schema SET sql = '" + sql + "' WHERE name = '" + index + "'");
}

const std::vector<IntegrityCase>& IntegrityCases() {
  constexpr std::int64_t kPageSize = 4096;
  static const std::vector<IntegrityCase> cases{
      {"index_lacks_a_row",
       kItemTable + "CREATE INDEX \"Item.ByName\" ON Item(NAME) WHERE KEY <> 700;" + kItemRows,
       [](const std::filesystem::path& file) {
         // Without its condition the index lacks the record of KEY 700, row 700.
         ChangeSql(file, "Item.ByName", "CREATE INDEX \"Item.ByName\" ON Item(NAME)");
         return Placements{{{0, "Item.ByName", true, 700}}, {{0, "Item.ByName", true, 0}}};
       }},
      {"unique_index_holds_a_key_twice",
       kItems + "UPDATE Item SET NUM = 5 WHERE KEY = 6;"
                "CREATE INDEX \"Item.ByNum\" ON Item(NUM);",
       [](const std::filesystem::path& file) {
         ChangeSql(file, "Item.ByNum", "CREATE UNIQUE INDEX \"Item.ByNum\" ON Item(NUM)");
         return Placements{{{0, "Item.ByNum", true, 0, true}}, {}};
       }},
      {"table_leaf_overwritten", kItems,
       [](const std::filesystem::path& file) {
         const std::int64_t leaf = LeafOf(file, "Item", 10);
         Overwrite(file, (leaf - 1) * kPageSize + 3000, std::string(64, '\xa5'));
         return Placements{{{leaf, "Item", false, 0}}, {kNone}};
       }},
      {"table_leaf_cell_count_past_its_page", kItems,
       [](const std::filesystem::path& file) {
         // Bytes 3 and 4 of a leaf: its number of cells.
         const std::int64_t leaf = LeafOf(file, "Item", 10);
         Overwrite(file, (leaf - 1) * kPageSize + 3, "\x7f\xff");
         return Placements{{{leaf, "Item", false, 0}}, {kNone}};
       }},
      {"table_interior_cell_count_past_its_page", kItems,
       [](const std::filesystem::path& file) {
         // SQLite reads nothing below the root then: its leaves are never
         // used, and the store's own walk of the root's cells names them.
         const std::int64_t root = RootOf(file, "Item");
         Placements placements{{{root, "Item", false, 0}}, {kNone}};
         for (const std::string& leaf : test::PlainSqlite(file).Rows(
                  "SELECT pageno FROM dbstat WHERE name = 'Item' AND pagetype = 'leaf'")) {
           placements.each.push_back({std::stoll(leaf), "Item", false, 0});
         }
         Overwrite(file, (root - 1) * kPageSize + 3, "\xff\xff");
         return placements;
       }},
      {"index_leaf_of_another_kind", kItems + "CREATE INDEX \"Item.ByName\" ON Item(NAME);",
       [](const std::filesystem::path& file) {
         // An index leaf (10) made a table leaf (13).
         const std::int64_t leaf = LeafOf(file, "Item.ByName", 5);
         Overwrite(file, (leaf - 1) * kPageSize, "\x0d");
         return Placements{{{leaf, "Item.ByName", true, 0}}, {kNone}};
       }},
      {"interior_child_past_the_end", kItems,
       [](const std::filesystem::path& file) {
         // The root's right-most child, bytes 8 to 11 of an interior page,
         // points past the end: the page it pointed at is in no tree now.
         const std::int64_t root = RootOf(file, "Item");
         const std::string page = test::TempDir::ReadFile(file).substr(
             static_cast<std::size_t>((root - 1) * kPageSize), kPageSize);
         std::int64_t child = 0;
         for (int i = 8; i < 12; ++i) child = (child << 8) | static_cast<unsigned char>(page[i]);
         Overwrite(file, (root - 1) * kPageSize + 8, std::string("\0\0\x10\0", 4));
         return Placements{{{root, "Item", false, 0}, {child, "", false, 0}}, {kNone}};
       }},
      {"index_root_past_the_end", kItems + "CREATE INDEX \"Item.ByName\" ON Item(NAME);",
       [](const std::filesystem::path& file) {
         // The index, made last, starts at its root: the file cut short there.
         const std::int64_t root = RootOf(file, "Item.ByName");
         std::filesystem::resize_file(file, static_cast<std::uintmax_t>((root - 1) * kPageSize));
         return Placements{{{0, "Item.ByName", true, 0}}, {}};
       }},
  };
  return cases;
}

// The lines of SQLite's integrity check of `file` as the library gives them
// to a reader that takes the file's list of tables as it stands, as the
// store reads a file to check it (a file cut short needs that).
std::vector<std::string> LinesOfTheLibrary(const std::filesystem::path& file) {
  test::PlainSqlite plain(file);
  plain.Run("PRAGMA writable_schema = ON");
  std::vector<std::string> lines;
  const auto add = [&](const char* pragma) {
    for (const std::string& row : plain.Rows(pragma)) {
      std::istringstream rows(row);
      for (std::string line; std::getline(rows, line);) {
        if (line == "ok" || line == "*** in database main ***") continue;
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
      }
    }
  };
  add("PRAGMA integrity_check");
  if (plain.Try("PRAGMA integrity_check") == SQLITE_CORRUPT) add("PRAGMA quick_check");
  return lines;
}

class IntegrityFindingsTest : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(IntegrityFindingsTest, EachMessageOfTheLibraryNamesThePageTreeAndRowOfTheDamage) {
  const IntegrityCase& c = GetParam();
  TempDir tmp;
  const std::unique_ptr<dos::Dos> dos = MakeDos(tmp.path());
  const std::filesystem::path file = tmp.path() / "DB.HDR";
  test::PlainSqlite(file).Run(c.sql);
  const Placements expected = c.damage(file);
  const std::vector<std::string> lines = LinesOfTheLibrary(file);
  ASSERT_FALSE(lines.empty());

  TableStore store(*dos);
  store.SetReadOnly(true);
  const std::vector<IntegrityProblem> problems = store.IntegrityFindings("C:\\DB.HDR");
  std::vector<std::string> texts;
  std::vector<Placement> placements;
  for (const IntegrityProblem& problem : problems) {
    texts.push_back(problem.text);
    placements.push_back(
        {problem.page, problem.object, problem.in_index, problem.row, RepeatsAKey(problem)});
    EXPECT_EQ(problem.table, problem.object.empty() ? "" : "Item") << problem.text;
    const Placement& read = placements.back();
    EXPECT_TRUE(std::find(expected.each.begin(), expected.each.end(), read) !=
                    expected.each.end() ||
                std::find(expected.also.begin(), expected.also.end(), read) != expected.also.end())
        << problem.text << " read as " << ::testing::PrintToString(read);
    EXPECT_EQ(ReadIntegrityMessage(problem.text, 0).page, problem.page) << problem.text;
  }
  EXPECT_EQ(texts, lines);
  for (const Placement& placement : expected.each) {
    EXPECT_NE(std::find(placements.begin(), placements.end(), placement), placements.end())
        << ::testing::PrintToString(placement) << " not among the findings of\n"
        << ::testing::PrintToString(texts);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, IntegrityFindingsTest, ::testing::ValuesIn(IntegrityCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qwk::store

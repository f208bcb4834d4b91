// The store's files as any SQLite tool sees them, read and written here with
// the SQLite C API alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/text.h"
#include "store/table_store.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::store {
namespace {

using test::MakeDos;
using test::TempDir;

const Layout& ItemLayout() {
  static const Layout layout(
      "Item",
      {{"KEY", FieldType::kInt16}, {"NAME", FieldType::kChar, 5}, {"NUM", FieldType::kInt32}});
  return layout;
}

using Plain = test::PlainSqlite;
using Rows = std::vector<std::string>;

class StoreFormatTest : public ::testing::Test {
 protected:
  // An empty name leaves NAME unassigned, which is stored as five zero bytes and not as blanks.
  void Add(TableStore& store, int key, std::string_view name, int num) {
    Record record(ItemLayout());
    record.SetInt(0, key);
    if (!name.empty()) record.SetText(1, name);
    record.SetInt(2, num);
    store.Insert(1, record);
  }

  // SQLite keeps its rollback journal and write-ahead log beside the database under these
  // suffixes. One left behind after a close would mean unfinished work or a file in the wrong
  // journal mode.
  bool SideFiles() const {
    return std::filesystem::exists(file_.string() + "-journal") ||
           std::filesystem::exists(file_.string() + "-wal");
  }

  TempDir tmp;
  std::unique_ptr<dos::Dos> dos = MakeDos(tmp.path());
  std::filesystem::path file_ = tmp.path() / "DB.HDR";
};

TEST_F(StoreFormatTest, TablesIndexesAndValuesAreWhatTheFormatSays) {
  {
    TableStore store(*dos);
    store.Open(1, "C:\\DB.HDR", "Item", ItemLayout());
    Add(store, -2, "ab", 70000);
    Add(store, 7, "", 1);
    // The columns are given as Key and Num, but the SQL in the file spells them KEY and NUM, as
    // the layout does.
    store.CreateIndex(1, "Pair", true, {"Key", "Num"});
    store.CreateIndex(1, "ByName", false, {"NAME"});
    store.Close({1});
  }
  EXPECT_FALSE(SideFiles());
  Plain plain(file_);
  // Ordering by rowid lists the schema in creation order. Index names carry their table in the
  // file: Pair is stored as Item.Pair.
  EXPECT_EQ(plain.Rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid"),
            (Rows{"table|Item|Item|CREATE TABLE \"Item\" (\"KEY\" INT16, \"NAME\" CHAR(5), "
                  "\"NUM\" INT32)",
                  "index|Item.Pair|Item|CREATE UNIQUE INDEX \"Item.Pair\" ON \"Item\" (\"KEY\", "
                  "\"NUM\")",
                  "index|Item.ByName|Item|CREATE INDEX \"Item.ByName\" ON \"Item\" (\"NAME\")"}));
  // NAME is stored as a blob of its full width: "ab" becomes 6162202020, padded with blanks, and
  // the name left unassigned becomes five zero bytes.
  EXPECT_EQ(plain.Rows("SELECT rowid, typeof(KEY), KEY, typeof(NAME), hex(NAME), typeof(NUM), NUM "
                       "FROM Item ORDER BY rowid"),
            (Rows{"1|integer|-2|blob|6162202020|integer|70000",
                  "2|integer|7|blob|0000000000|integer|1"}));
  EXPECT_EQ(plain.Rows("PRAGMA journal_mode"), Rows{"delete"});
}

TEST_F(StoreFormatTest, ChangesReachTheFileAtCheckpointAndAtTheLastClose) {
  TableStore store(*dos);
  store.Open(1, "C:\\DB.HDR", "Item", ItemLayout());
  // A second handle on the same file, so that closing the first is not the last close.
  store.Open(2, "C:\\DB.HDR", "Item", ItemLayout());
  Add(store, 1, "a", 1);
  Plain plain(file_);
  // A separate connection sees committed data alone. Even the table made by Open is still pending
  // here, so the schema is empty until Checkpoint.
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM sqlite_schema"), Rows{"0"});
  store.Checkpoint();
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM Item"), Rows{"1"});
  Add(store, 2, "b", 2);
  // Handle 2 still holds the file open, so the second record stays pending and the count remains 1
  // until that handle closes too.
  store.Close({1});
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM Item"), Rows{"1"});
  store.Close({2});
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM Item"), Rows{"2"});
  EXPECT_FALSE(SideFiles());
}

TEST_F(StoreFormatTest, WhatWasNotCommittedNeverReachesTheFile) {
  {
    TableStore store(*dos);
    store.Open(1, "C:\\DB.HDR", "Item", ItemLayout());
    // Commits the empty table, so the count below has a table to query. The record added
    // afterwards is dropped when the store is destroyed without a Close.
    store.Checkpoint();
    Add(store, 1, "a", 1);
  }
  Plain plain(file_);
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM Item"), Rows{"0"});
  EXPECT_FALSE(SideFiles());
}

TEST_F(StoreFormatTest, AFileWrittenByAnotherToolIsReadInIndexOrder) {
  {
    Plain plain(file_);
    // The rows go in with keys 2, 1, 2, 1, so stored order and index order differ. The two rows
    // with key 2 are b2 and then b3, and the walk must return them in that order.
    plain.Run(
        "CREATE TABLE \"Item\" (\"KEY\" INT16, \"NAME\" CHAR(5), \"NUM\" INT32);"
        "INSERT INTO Item VALUES (2, x'6232202020', 0), (1, x'6131202020', 0),"
        "  (2, x'6233202020', 0), (1, x'6132202020', 0);"
        "CREATE INDEX \"Item.KeyIndex\" ON \"Item\" (\"KEY\");");
  }
  TableStore store(*dos);
  store.Open(1, "C:\\DB.HDR", "Item", ItemLayout());
  // The file calls the index Item.KeyIndex; the store finds and lists it without the table prefix.
  store.SetIndex(1, "KeyIndex");
  store.SeekEqual(1, {2});
  std::vector<std::string> names;
  Record record(ItemLayout());
  for (; !store.AtEnd(1); store.MoveNext(1)) {
    store.Retrieve(1, record);
    names.emplace_back(TrimRight(record.Text(1)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b2", "b3"}));
  EXPECT_EQ(store.IndexNames(1), std::vector<std::string>{"KeyIndex"});
}

TEST_F(StoreFormatTest, AFileInWalModeIsTurnedBackToARollbackJournal) {
  {
    Plain plain(file_);
    // SQLite records WAL mode in the file itself, so it lasts beyond this connection and the store
    // meets it when it opens the file.
    plain.Run(
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE \"Item\" (\"KEY\" INT16, \"NAME\" CHAR(5), \"NUM\" INT32);");
  }
  {
    TableStore store(*dos);
    store.Open(1, "C:\\DB.HDR", "Item", ItemLayout());
    Add(store, 1, "a", 1);
    store.Close({1});
  }
  EXPECT_FALSE(SideFiles());
  Plain plain(file_);
  EXPECT_EQ(plain.Rows("PRAGMA journal_mode"), Rows{"delete"});
  EXPECT_EQ(plain.Rows("SELECT count(*) FROM Item"), Rows{"1"});
}

}  // namespace
}  // namespace qwk::store

// One open table handle: its table, its record layout, its current index and
// its current record. The current record is either held by a stepping cursor
// (a prepared SELECT in key order, stepped while the table is unchanged) or,
// once a change to the table has parked the cursor, by its saved position:
// the key values under the current index and the rowid, since the order of
// an index (c1 … cn) is (c1 … cn, rowid). Moving on from a saved position
// seeks the next record in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"
#include "store/sqlite_support.h"
#include "store/store_file.h"

namespace qwk::store {

struct OpenTable {
 public:
  OpenTable(std::shared_ptr<StoreFile> file, std::string table, const Layout& layout);
  ~OpenTable();
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  StoreFile& file() const { return *file_; }
  const std::shared_ptr<StoreFile>& shared_file() const { return file_; }
  const std::string& table() const { return table_; }
  const Layout& layout() const { return *layout_; }

  void SetIndex(std::string_view index);
  // The index named `sql_name` is gone: moves follow the stored order from
  // the current record on.
  void ForgetIndex(const std::string& sql_name);
  void MoveFirst();
  void MoveNext();
  void Seek(std::span<const std::int32_t> keys, bool equal);
  // TableStore::HoldsKey.
  bool HoldsKey(std::span<const std::int32_t> keys);
  bool AtEnd() const { return !has_current_; }

  void Retrieve(Record& record);
  // The same, with each value that does not fit its field added to `unfit`
  // instead of refused; the record holds the store's reading of it.
  void RetrieveAsFound(Record& record, std::vector<UnfitValue>& unfit);
  // The stored position (rowid) of the current record.
  std::int64_t Position() const;
  void Insert(const Record& record);
  void Update(const Record& record);
  void Delete();
  // TableStore::SampleRecords.
  void Sample(int count, Record& record, const std::function<void()>& each);

  // TableStore::ForEachSorted, and the reads and changes by stored position
  // that go with it.
  void ForEachSorted(std::span<const int> fields, Record& record,
                     const std::function<void(std::int64_t, bool)>& each);
  void RetrieveAt(std::int64_t position, Record& record);
  void UpdateAt(std::int64_t position, std::span<const int> fields, const Record& record);
  void DeleteAt(std::int64_t position);

  // Saves the position and lets go of the stepping statement, before the
  // connection changes the table.
  void Park();

 private:
  void Start(Statement& statement);
  void Advance();
  void SeekAfterPosition();
  void Stop();
  void RequireCurrent() const;
  // "No current index" without one, "Key does not fit the index" for too
  // many values or a text column.
  void RequireKeysFitIndex(std::span<const std::int32_t> keys) const;
  void Bind(Statement& statement, int first_position, const Record& record) const;
  void RetrieveRow(Record& record, std::vector<UnfitValue>* unfit);
  // Without `unfit`, a number that does not fit its field is refused.
  void Decode(Statement& statement, Record& record, std::vector<UnfitValue>* unfit) const;
  // The fields of `record` that differ from the row `statement` is on.
  std::uint64_t ChangedFields(Statement& statement, const Record& record) const;
  // The fields of `record` that differ from the row this handle wrote last.
  std::uint64_t ChangedBytes(const Record& record) const;
  Statement& UpdateStatement(std::uint64_t fields);
  // Writes the fields of `record` in `changed` to the row at `rowid`.
  void WriteFields(std::uint64_t changed, const Record& record, std::int64_t rowid);

  std::shared_ptr<StoreFile> file_;
  std::string table_;
  const Layout* layout_;
  std::string columns_;     // "RECTYPE", "STATUS", … in layout order
  std::string select_all_;  // SELECT rowid, <columns> FROM <table>

  // The key order that moves follow (an index, or the stored order when
  // `sql_name` is empty) and the statements that walk it, prepared lazily.
  struct Order {
    std::string sql_name;
    std::vector<int> fields;  // layout field numbers in key order
    std::string scan_sql, equal_after_sql, greater_after_sql;
    std::vector<std::string> seek_sql;  // by number of key values, from 1
    // The same, reading the key columns alone, which the index holds.
    std::vector<std::string> holds_sql;
    std::vector<Statement*> holds;
    Statement* scan = nullptr;
    Statement* equal_after = nullptr;  // same keys, greater rowid
    Statement* greater_after = nullptr;
    std::vector<Statement*> seek;
    // Updates by the set of fields they write (bit i for field i).
    std::map<std::uint64_t, Statement*> updates;
  };
  Order MakeOrder(std::string sql_name, std::vector<int> fields) const;
  // A statement of this handle alone (cursors) or of the file (statements
  // that run to completion at once), remembered in `slot`.
  Statement& Own(Statement*& slot, const std::string& sql);
  Statement& Shared(Statement*& slot, const std::string& sql);
  bool indexed() const { return !order_.fields.empty(); }

  // A key value of the saved position: one held from a row, or one taken
  // from the record just written, which is what the row now holds (an
  // integer, or the field's bytes as a blob).
  class KeyValue {
   public:
    explicit KeyValue(sqlite3_value* stored) : held_(stored) {}
    KeyValue(const Record& record, int field);
    void Bind(Statement& statement, int position) const;

   private:
    enum class Kind { kHeld, kInteger, kBytes };
    Kind kind_ = Kind::kHeld;
    HeldValue held_;
    std::int64_t integer_ = 0;
    std::vector<std::byte> bytes_;
  };

  Order order_;
  std::string insert_sql_, delete_sql_, row_sql_;
  Statement* insert_ = nullptr;
  Statement* delete_ = nullptr;
  Statement* row_ = nullptr;

  // Statements that step through the table, owned by this handle alone.
  std::map<std::string, std::unique_ptr<Statement>> cursors_;

  bool has_current_ = false;
  std::int64_t rowid_ = 0;
  Statement* live_ = nullptr;       // on the current record while stepping
  bool then_greater_keys_ = false;  // after the equal keys, go on to greater ones
  std::vector<KeyValue> keys_;      // the saved position's key values
  // The cursor is on a row that this handle has since written in place:
  // `written_` holds the row as it now stands.
  bool written_in_place_ = false;
  std::vector<std::byte> written_;
};

}  // namespace qwk::store

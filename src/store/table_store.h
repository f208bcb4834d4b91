// The indexed table store: files of named tables of fixed-layout records with
// named, possibly unique, multi-column indexes, on SQLite 3. Tables are named
// by handles, small integers, each with one current record. Moves follow the
// current index (records of equal keys in stored order) or the stored order
// when no index is set. Changes to a file go into one transaction, committed
// at a checkpoint and when the last handle on that file closes. A refused
// operation raises a DosError with the store's message ("Duplicate value for
// unique index", "Index not found", "No current record", …) and the file's
// DOS path. The file format is documented in docs/store-format.md.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "store/record.h"

namespace qwk::store {

class StoreFile;
struct OpenTable;

class TableStore {
 public:
  explicit TableStore(dos::Dos& dos);
  // Closes every handle, committing what was done, as a program that ends
  // part-way through a job leaves its files as far as it got.
  ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // Opens table `table` of the store file at `dos_path` under `handle`,
  // creating the file and the table when they are missing. An existing table
  // whose columns differ from `layout` is refused before anything changes.
  void Open(int handle, std::string_view dos_path, std::string_view table, const Layout& layout);
  // Closes the handles; a handle that is not open is passed over. Closing the
  // last handle on a file commits its changes and closes the file.
  void Close(std::initializer_list<int> handles);
  void CloseAll();
  bool IsOpen(int handle) const;

  // Makes `index` the current index; the first record in its order becomes
  // current (none in an empty table). "Index not found" when the table has
  // no index of that name. Any operation on a handle that is not open fails
  // with "Table handle N is not open".
  void SetIndex(int handle, std::string_view index);
  void MoveFirst(int handle);
  void MoveNext(int handle);
  // One key value per leading column of the current index, in key order;
  // fewer values than columns seek on the leading columns alone. Seek equal
  // makes the first record with those values current, or none; a move next
  // then goes on in index order. "No current index" without an index, "Key
  // does not fit the index" for too many values or a text column.
  void SeekEqual(int handle, std::span<const std::int32_t> keys);
  void SeekGreaterOrEqual(int handle, std::span<const std::int32_t> keys);
  void SeekEqual(int handle, std::initializer_list<std::int32_t> keys) {
    SeekEqual(handle, std::span<const std::int32_t>(keys.begin(), keys.size()));
  }
  void SeekGreaterOrEqual(int handle, std::initializer_list<std::int32_t> keys) {
    SeekGreaterOrEqual(handle, std::span<const std::int32_t>(keys.begin(), keys.size()));
  }
  // True when there is no current record.
  bool AtEnd(int handle) const;

  // "No current record" for Retrieve, Update and Delete without one, also
  // when another handle has deleted it (a move next then goes on after its
  // place). Insert and Update refuse a record that would repeat the key of
  // a unique index with "Duplicate value for unique index".
  void Retrieve(int handle, Record& record);
  // Adds the record after every record stored; the current record stays as
  // it was.
  void Insert(int handle, const Record& record);
  // Overwrites the current record, which stays current; when a key column
  // of the current index changes, the record takes its new place in the
  // order and a move next goes on from there.
  void Update(int handle, const Record& record);
  // Removes the current record; the one after it in the current order
  // becomes current.
  void Delete(int handle);

  // Column names are matched without regard to case. "Index already
  // exists" for a name the table has; "Duplicate value for unique index"
  // when the table's records repeat a unique key, and no index is made.
  void CreateIndex(int handle, std::string_view index, bool unique,
                   std::span<const std::string_view> columns);
  void CreateIndex(int handle, std::string_view index, bool unique,
                   std::initializer_list<std::string_view> columns) {
    CreateIndex(handle, index, unique,
                std::span<const std::string_view>(columns.begin(), columns.size()));
  }
  // "Index not found" when there is none. Handles whose current index it was
  // follow the stored order from their current record on.
  void DeleteIndex(int handle, std::string_view index);

  // Commits the changes of every open file to disk.
  void Checkpoint();

  // Helpers beyond the operations the jobs are written against.

  // The names of the indexes of the handle's table ("MessIndex"), in the
  // order they were created.
  std::vector<std::string> IndexNames(int handle) const;
  // True when the store file at `dos_path` exists and holds `table`; creates
  // nothing.
  bool HasTable(std::string_view dos_path, std::string_view table);
  std::int64_t RecordCount(int handle) const;
  // Inserts every record of the first handle's table, in stored order, into
  // the second handle's table, another table of the same record layout; the
  // same as a loop of move, retrieve and insert, without the record buffer.
  // A refused insert stops the copy there, with the records before it
  // inserted. The current records of both handles stay as they were.
  void CopyRecords(int from_handle, int to_handle);

 private:
  OpenTable& Table(int handle) const;

  dos::Dos& dos_;
  std::map<std::string, std::shared_ptr<StoreFile>> files_;  // by host path
  std::map<int, std::unique_ptr<OpenTable>> tables_;
};

}  // namespace qwk::store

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
  ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // Opens table `table` of the store file at `dos_path` under `handle`,
  // creating the file and the table when they are missing. An existing table
  // whose columns differ from `layout` is refused before anything changes.
  void Open(int handle, std::string_view dos_path, std::string_view table, const Layout& layout);
  // Closes the handles; a handle that is not open is passed over.
  void Close(std::initializer_list<int> handles);
  void CloseAll();
  bool IsOpen(int handle) const;

  // Makes `index` the current index; the first record in its order becomes
  // current (none in an empty table).
  void SetIndex(int handle, std::string_view index);
  void MoveFirst(int handle);
  void MoveNext(int handle);
  // One key value per leading column of the current index, in key order.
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

  void Retrieve(int handle, Record& record);
  // Adds the record; the current record stays as it was.
  void Insert(int handle, const Record& record);
  // Overwrites the current record.
  void Update(int handle, const Record& record);
  // Removes the current record; the one after it in the current order
  // becomes current.
  void Delete(int handle);

  // Column names are matched without regard to case.
  void CreateIndex(int handle, std::string_view index, bool unique,
                   std::initializer_list<std::string_view> columns);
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
  // the second handle's table, which must have the same record layout; the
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

/*
 * Maps integer handles and DOS paths onto SQLite connections and passes the work on records to
 * them. Handles on one file share one StoreFile, kept in files_ under its normalized host path,
 * and with it one transaction; tables_ holds the open table of each handle. Open fills both maps
 * and TakeHandle empties them, handing back a file once its last table is gone so that the caller
 * can commit it or roll it back. Questions such as CountRecords go by path through
 * FileForQuestion, which uses the open connection or makes one for the call. OpenTables at the end
 * ties a set of handles to a scope.
 */
#include "store/table_store.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/gated_vfs.h"
#include "store/open_table.h"
#include "store/store_file.h"
#include "store/store_paths.h"

namespace qwk::store {

namespace {

// "Table not found" for a table the file does not hold.
void RequireTable(StoreFile& file, std::string_view dos_path, std::string_view table) {
  if (!file.HasTable(table)) {
    throw dos::DosError(dos::ErrorKind::kTableNotFound,
                        "Table " + std::string(table) + " not found", std::string(dos_path));
  }
}

// Works on the spelling alone, so it also serves a file that does not exist yet: "a/./b" and "a/b"
// give one key, while a link and its target give two. The key is also the path that StoreFile is
// opened with, which lets TakeHandle find the entry again by host_path().
std::string FileKey(const std::filesystem::path& host) {
  return host.lexically_normal().string();
}

// With an error code instead of an exception, a path that cannot be examined counts as no file.
bool IsRegularFile(const std::filesystem::path& host) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(host, ignored);
}

}  // namespace

namespace {
std::unique_ptr<GatedVfs> MakeVfs(dos::Dos& dos) {
  ConfigureSqlite();  // before the VFS, SQLite's first use
  return std::make_unique<GatedVfs>(dos);
}
}  // namespace

// Values are read from `source` and written to `record`, so no change sees the result of another
// as long as the two are different records. When two changes set the same field, the later one
// stands. An unknown field name throws and leaves the changes before it applied.
void ApplyFieldChanges(const std::vector<FieldChange>& changes, const Record& source,
                       Record& record) {
  const auto field_of = [](const Record& r, const std::string& name) {
    const int field = r.layout().FindField(name);
    if (field < 0) throw dos::DosError("Field " + name + " not found in a conversion", "");
    return field;
  };
  // A number keeps the low bytes that fit its field, as SetInt does.
  const auto wrapped = [](std::int64_t value) {
    // Keeps the value modulo 2^32: 2147483647 + 1 is 2147483648 in 64 bits and becomes
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  };
  for (const FieldChange& change : changes) {
    if (const auto* add = std::get_if<AddToField>(&change)) {
      // The sum is taken in 64 bits, since a signed overflow in 32 bits would be undefined. It
      // starts from the source: with 10 there, adding 1 and then 2 to the same field leaves 12,
      // not 13.
      const std::int64_t value =
          std::int64_t{source.Int(field_of(source, add->field))} + add->amount;
      record.SetInt(field_of(record, add->field), wrapped(value));
      continue;
    }
    const auto& by_key = std::get<SetFieldByKey>(change);
    const int key = field_of(source, by_key.key);
    // A case of the wrong type for the key, a number for a text field or the reverse, simply does
    // not match. A text is first padded or cut to the field's width: at width 4, "AB" is compared
    // as "AB  " and "ABCDE" as "ABCD".
    const auto matches = [&](const FieldValue& value) {
      if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return source.layout().field(key).type != FieldType::kChar && source.Int(key) == *number;
      }
      if (source.layout().field(key).type != FieldType::kChar) return false;
      std::string text = std::get<std::string>(value);
      text.resize(static_cast<std::size_t>(source.layout().field(key).width), ' ');
      return source.Text(key) == text;
    };
    // The default is the starting choice, and the first case that matches replaces it, so the
    // order of the cases counts when two of them match.
    const FieldValue* chosen = by_key.otherwise ? &*by_key.otherwise : nullptr;
    for (const auto& [when, then] : by_key.cases) {
      if (matches(when)) {
        chosen = &then;
        break;
      }
    }
    // With no matching case and no default, the field keeps what `record` already holds.
    if (chosen == nullptr) continue;
    const int field = field_of(record, by_key.field);
    if (const auto* number = std::get_if<std::int32_t>(chosen)) {
      record.SetInt(field, *number);
    } else {
      record.SetText(field, std::get<std::string>(*chosen));
    }
  }
}

TableStore::TableStore(dos::Dos& dos) : dos_(dos), vfs_(MakeVfs(dos)) {}

// Changes that were not committed by a close, Commit or Checkpoint are rolled back here.
TableStore::~TableStore() {
  Abandon();
}

// The reference holds only until the handle is closed or opened again, as both destroy the
// OpenTable behind it.
OpenTable& TableStore::Table(int handle) const {
  auto it = tables_.find(handle);
  if (it == tables_.end()) {
    throw dos::DosError("Table handle " + std::to_string(handle) + " is not open", "");
  }
  return *it->second;
}

// The substitute is not looked up in its turn, so redirects do not chain. A redirected file is
// kept in files_ under the key of the substitute.
std::filesystem::path TableStore::HostOf(std::string_view dos_path) const {
  std::filesystem::path host = dos_.HostPath(dos_path);
  if (const auto found = read_instead_.find(FileKey(host)); found != read_instead_.end()) {
    return found->second;
  }
  return host;
}

// An empty `host` ends the redirect. Only later lookups are affected: a file that is already open
// stays on the connection it has.
void TableStore::ReadInstead(std::string_view dos_path, const std::filesystem::path& host) {
  const std::string key = FileKey(dos_.HostPath(dos_path));
  if (host.empty()) {
    read_instead_.erase(key);
  } else {
    read_instead_[key] = host;
  }
}

// Tests the journal through a read-only connection. Such a connection may not play a hot journal
// back, so SQLite refuses the first read with a code of its own, and the file and its journal stay
// as they are.
bool TableStore::JournalIsHot(std::string_view dos_path) {
  const std::filesystem::path host = HostOf(dos_path);
  if (!IsRegularFile(host) || !IsRegularFile(JournalPath(host.string()))) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &raw, SQLITE_OPEN_READONLY, vfs_->name());
  // Takes the connection even when the open failed, because SQLite usually hands one back then
  // too, and it must be closed.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
  // The result of the statement is only the general code, as extended codes are not switched on
  // for this connection; the reason has to be asked for separately. Another failure, such as a
  // locked or damaged file, answers false.
  return rc != SQLITE_OK && sqlite3_extended_errcode(db.get()) == SQLITE_READONLY_ROLLBACK;
}

// Both maps are filled only at the end, so a refused open leaves the handle closed and drops a
// connection that was made for it. On a file that is already open, the new handle joins the
// running transaction.
void TableStore::Open(int handle, std::string_view dos_path, std::string_view table,
                      const Layout& layout, Access access) {
  // Closing what the handle had before may commit that file, when this was its last table; a
  // failure of that commit is raised before anything new is opened.
  Close({handle});
  const std::filesystem::path host = HostOf(dos_path);
  const std::string key = FileKey(host);
  std::shared_ptr<StoreFile> file;
  if (auto it = files_.find(key); it != files_.end()) {
    file = it->second;
  } else {
    std::error_code ignored;
    // The folder is checked before the file, so a missing folder is reported as such and not as a
    // missing file.
    if (!std::filesystem::is_directory(host.parent_path(), ignored)) {
      throw dos::DosError(dos::ErrorKind::kPathNotFound, std::string(dos_path));
    }
    // A store that is read only cannot create a file, so there the file must exist whatever
    // `access` says.
    if ((access == Access::kExisting || read_only_) && !IsRegularFile(host)) {
      throw dos::DosError(dos::ErrorKind::kFileNotFound, std::string(dos_path));
    }
    file = std::make_shared<StoreFile>(key, std::string(dos_path), vfs_->name(),
                                       access == Access::kCreate, read_only_);
  }
  // A file opened here and refused here is closed again untouched.
  if (access == Access::kExisting) RequireTable(*file, dos_path, table);
  // Creates the table when it is missing, which kExisting has ruled out by now, and refuses a
  // table with other columns.
  file->EnsureTable(table, layout);
  files_[key] = file;
  tables_[handle] = std::make_unique<OpenTable>(file, std::string(table), layout);
}

void TableStore::Close(std::initializer_list<int> handles) {
  Close(std::span<const int>(handles.begin(), handles.size()));
}

// Gives the file back only when this was its last table, and null when the handle is not open or
// other handles still use the file. With handles 1 and 2 on one file, taking 1 gives null and
// taking 2 gives the file. The caller must then end the transaction: a file that is merely let go
// loses its uncommitted changes.
std::shared_ptr<StoreFile> TableStore::TakeHandle(int handle) {
  auto it = tables_.find(handle);
  if (it == tables_.end()) return nullptr;
  // Holds the connection before the table that refers to it is destroyed.
  std::shared_ptr<StoreFile> file = it->second->shared_file();
  tables_.erase(it);
  // Asked after the erase, so that the table just closed no longer counts.
  if (file->HasOpenTables()) return nullptr;
  files_.erase(file->host_path());
  return file;
}

// Rolls back only the files whose last table is closed here. Changes made to a file that another
// handle keeps open stay in its transaction, and that handle's close decides about them.
void TableStore::CloseWithoutChanges(std::span<const int> handles) noexcept {
  for (int handle : handles) {
    const std::shared_ptr<StoreFile> file = TakeHandle(handle);
    if (file == nullptr) continue;
    try {
      file->Abandon();
    } catch (const dos::DosError&) {
      // A rollback that cannot write leaves a hot journal, which the next
      // open of the file plays back.
    }
  }
}

// A failed commit does not stop the loop: the remaining handles are still closed, and the first
// failure is raised at the end. A file that another handle keeps open is not committed yet.
void TableStore::Close(std::span<const int> handles) {
  std::exception_ptr first_failure;
  for (int handle : handles) {
    const std::shared_ptr<StoreFile> file = TakeHandle(handle);
    if (file == nullptr) continue;
    try {
      file->Finish();
    } catch (const dos::DosError&) {
      // A file read only holds nothing to lose: its close cannot fail, even
      // on a file too damaged to end a read on.
      if (!first_failure && !file->read_only()) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

void TableStore::CloseAll() {
  std::exception_ptr first_failure;
  while (!tables_.empty()) {
    try {
      // The handle leaves tables_ before its file is committed, so the loop comes to its end even
      // when commits fail.
      Close({tables_.begin()->first});
    } catch (const dos::DosError&) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

// Closes everything without committing. Errors of the rollbacks are swallowed, also because the
// destructor calls this and must not throw.
void TableStore::Abandon() {
  // The cursors go before the connections that they step on.
  std::map<std::string, std::shared_ptr<StoreFile>> files = std::move(files_);
  // A map that was moved from is valid but need not be empty, so it is emptied explicitly.
  files_.clear();
  tables_.clear();
  for (auto& [key, file] : files) {
    try {
      file->Abandon();
    } catch (const dos::DosError&) {
      // A rollback that cannot write leaves a hot journal, which the next
      // open of the file plays back.
    }
  }
}

bool TableStore::IsOpen(int handle) const {
  return tables_.count(handle) != 0;
}

// This method and the forwarding ones below need no check of their own, since Table throws for a
// handle that is not open.
void TableStore::SetIndex(int handle, std::string_view index) {
  Table(handle).SetIndex(index);
}

void TableStore::MoveFirst(int handle) {
  Table(handle).MoveFirst();
}

void TableStore::MoveNext(int handle) {
  Table(handle).MoveNext();
}

void TableStore::SeekEqual(int handle, std::span<const std::int32_t> keys) {
  Table(handle).Seek(keys, true);
}

void TableStore::SeekGreaterOrEqual(int handle, std::span<const std::int32_t> keys) {
  Table(handle).Seek(keys, false);
}

bool TableStore::HoldsKey(int handle, std::span<const std::int32_t> keys) {
  return Table(handle).HoldsKey(keys);
}

bool TableStore::AtEnd(int handle) const {
  return Table(handle).AtEnd();
}

void TableStore::Retrieve(int handle, Record& record) {
  Table(handle).Retrieve(record);
}

void TableStore::RetrieveAsFound(int handle, Record& record, std::vector<UnfitValue>& unfit) {
  Table(handle).RetrieveAsFound(record, unfit);
}

std::int64_t TableStore::Position(int handle) const {
  return Table(handle).Position();
}

void TableStore::Insert(int handle, const Record& record) {
  Table(handle).Insert(record);
}

void TableStore::Update(int handle, const Record& record) {
  Table(handle).Update(record);
}

void TableStore::Delete(int handle) {
  Table(handle).Delete();
}

// The name and the columns are checked before the file is touched, so a refusal leaves the open
// cursors and the schema as they were.
void TableStore::CreateIndex(int handle, std::string_view index, bool unique,
                             std::span<const std::string_view> columns) {
  OpenTable& table = Table(handle);
  StoreFile& file = table.file();
  if (file.FindIndex(table.table(), index)) file.Raise(dos::ErrorKind::kIndexExists);
  std::vector<std::string> column_names;
  for (std::string_view column : columns) {
    const int field = table.layout().FindField(column);
    if (field < 0) {
      file.Raise(dos::ErrorKind::kOther,
                 "Field " + std::string(column) + " not found in table " + table.table());
    }
    column_names.push_back(table.layout().field(field).name);
  }
  if (column_names.empty()) {
    file.Raise(dos::ErrorKind::kOther, "An index needs at least one field");
  }
  // Parks the cursors of all tables of the file, not just this one, because the schema that is
  // about to change is common to them.
  file.BeforeChange("");
  // The table's name in front is what Indexes recognizes the store's own indexes by: "MessIndex"
  // on "MainHdr" is stored as "MainHdr.MessIndex". Without it, FindIndex would not find the index
  // again.
  file.BuildIndex(CreateIndexSql("", table.table(), table.table() + "." + std::string(index),
                                 unique, column_names));
}

std::vector<std::string> TableStore::SetIndexesAside(int handle) {
  OpenTable& table = Table(handle);
  return table.file().SetIndexesAside(table.table());
}

// The handle only picks the file: `stored_sql` may also hold indexes of other tables, as
// SetIndexesAside drops those listed after the first one of its table too.
void TableStore::MakeIndexesAgain(int handle, const std::vector<std::string>& stored_sql,
                                  const std::function<void(std::size_t built)>& built) {
  Table(handle).file().MakeIndexesAgain(stored_sql, built);
}

// Takes the full name in the file, such as "MainHdr.MessIndex", where DeleteIndex takes
// "MessIndex" and looks the full one up.
void TableStore::DropIndex(int handle, const std::string& sql_name) {
  StoreFile& file = Table(handle).file();
  file.BeforeChange("");
  file.DropIndex(sql_name);
}

void TableStore::SampleRecords(int handle, int count, Record& record,
                               const std::function<void()>& each) {
  Table(handle).Sample(count, record, each);
}

void TableStore::ForEachSorted(int handle, std::span<const int> fields, Record& record,
                               const std::function<void(std::int64_t, bool)>& each) {
  Table(handle).ForEachSorted(fields, record, each);
}

void TableStore::RetrieveAt(int handle, std::int64_t position, Record& record) {
  Table(handle).RetrieveAt(position, record);
}

void TableStore::UpdateAt(int handle, std::int64_t position, std::span<const int> fields,
                          const Record& record) {
  Table(handle).UpdateAt(position, fields, record);
}

void TableStore::DeleteAt(int handle, std::int64_t position) {
  Table(handle).DeleteAt(position);
}

// Gives the lowest and the highest position, not a count: records at 3, 7 and 9 give 3 and 9, and
// the positions between them may be empty.
std::optional<std::pair<std::int64_t, std::int64_t>> TableStore::PositionRange(int handle) {
  OpenTable& table = Table(handle);
  Statement range(table.file().db(), "SELECT min(rowid), max(rowid) FROM " + Quote(table.table()),
                  table.file().dos_path());
  // min and max return one row even for an empty table, with NULL in it, so the type of the value
  // tells that there are no records.
  if (!range.Step() || sqlite3_column_type(range.get(), 0) == SQLITE_NULL) return std::nullopt;
  return std::pair{range.ColumnInt(0), range.ColumnInt(1)};
}

std::vector<std::string> TableStore::RepeatedKeys(int handle,
                                                  std::span<const std::string_view> columns,
                                                  std::size_t limit) {
  OpenTable& table = Table(handle);
  std::vector<KeyColumn> keys;
  for (std::string_view column : columns) {
    const int field = table.layout().FindField(column);
    if (field < 0) {
      table.file().Raise(dos::ErrorKind::kOther,
                         "Field " + std::string(column) + " not found in table " + table.table());
    }
    // The collation is left at its default, BINARY, so texts that differ only in case count as
    // different keys.
    keys.push_back({table.layout().field(field).name});
  }
  return table.file().RepeatedKeys("main", table.table(), keys, limit);
}

void TableStore::DeleteIndex(int handle, std::string_view index) {
  OpenTable& table = Table(handle);
  StoreFile& file = table.file();
  const auto definition = file.FindIndex(table.table(), index);
  if (!definition) file.Raise(dos::ErrorKind::kIndexNotFound);
  file.BeforeChange("");
  file.DropIndex(definition->sql_name);
}

// Each file is committed by itself. When one fails, the files before it are already committed and
// those after it are not; there is no commit over all of them.
void TableStore::Checkpoint() {
  for (auto& [key, file] : files_) file->Commit();
}

// Commits the whole file, including what other handles on it have changed.
void TableStore::Commit(int handle) {
  Table(handle).file().Commit();
}

void TableStore::HoldExclusive(int handle) {
  Table(handle).file().HoldExclusive();
}

// StoreFile switches this on when it opens a file for writing. While it is off, the bytes of
// deleted records can remain in the freed pages. The setting belongs to the connection, so it
// holds for the other handles on the file too.
void TableStore::SetZeroFreedPages(int handle, bool zero) {
  Table(handle).file().Execute(zero ? "PRAGMA main.secure_delete = ON"
                                    : "PRAGMA main.secure_delete = OFF");
}

void TableStore::SetPageCache(int handle, int kibibytes) {
  Table(handle).file().SetPageCache(kibibytes);
}

std::int32_t TableStore::Generation(int handle) {
  return Table(handle).file().Generation();
}

void TableStore::SetGeneration(int handle, std::int32_t generation) {
  Table(handle).file().SetGeneration(generation);
}

// Lists only indexes named after the table in the store's way, by their short names and in
// creation order.
std::vector<std::string> TableStore::IndexNames(int handle) const {
  OpenTable& table = Table(handle);
  std::vector<std::string> names;
  for (const IndexDefinition& index : table.file().Indexes(table.table())) {
    names.push_back(index.name);
  }
  return names;
}

std::optional<std::int64_t> TableStore::CopyWholeTable(std::string_view from_path,
                                                       std::string_view from_table,
                                                       std::string_view to_path,
                                                       std::string_view to_table,
                                                       const Layout& layout, SourceValues values,
                                                       const CopyProgress& progress) {
  // A plain copy is a conversion between equal layouts with an empty list of changes.
  return ConvertWholeTable(from_path, from_table, layout, to_path, to_table, layout, {}, values,
                           progress);
}

std::optional<std::int64_t> TableStore::ConvertWholeTable(
    std::string_view from_path, std::string_view from_table, const Layout& from_layout,
    std::string_view to_path, std::string_view to_table, const Layout& to_layout,
    const std::vector<FieldChange>& changes, SourceValues values, const CopyProgress& progress) {
  // The target is found by its own path, without the redirects of ReadInstead, which apply only to
  // the source here.
  const std::string target = FileKey(dos_.HostPath(to_path));
  // The transfer writes and commits the target itself, so a connection of this store with a
  // transaction running on it would stand in its way.
  if (files_.count(target) != 0) {
    throw dos::DosError("A table cannot be copied into a file that is open", std::string(to_path));
  }
  if (!IsRegularFile(target)) {
    throw dos::DosError(dos::ErrorKind::kFileNotFound, std::string(to_path));
  }
  const auto source = FileForQuestion(from_path, true);
  // The transfer's description only refers to the arguments of this call and copies none of them,
  // so it must not outlive the call.
  return source->TransferTable(target, {from_table, from_layout, to_table, to_layout, changes},
                               values, progress);
}

// A connection made here is not entered in files_: it closes when the caller lets go of the
// pointer, and whatever was not committed is rolled back. One that is already open is shared
// instead, so its uncommitted changes are visible. Null is returned only when `must_exist` is
// false.
std::shared_ptr<StoreFile> TableStore::FileForQuestion(std::string_view dos_path, bool must_exist) {
  const std::filesystem::path host = HostOf(dos_path);
  const std::string key = FileKey(host);
  if (auto it = files_.find(key); it != files_.end()) return it->second;
  if (!IsRegularFile(host)) {
    if (must_exist) throw dos::DosError(dos::ErrorKind::kFileNotFound, std::string(dos_path));
    return nullptr;
  }
  return std::make_shared<StoreFile>(key, std::string(dos_path), vfs_->name(), false, read_only_);
}

// Finds out by opening the file, since StoreFile reads the header at once. Only the refusal of a
// file that is not a database becomes an answer; other failures, such as a file in use, are
// raised.
FileState TableStore::Probe(std::string_view dos_path) {
  try {
    return FileForQuestion(dos_path, false) ? FileState::kDatabase : FileState::kMissing;
  } catch (const dos::DosError& error) {
    if (error.kind() == dos::ErrorKind::kNotADatabaseFile) return FileState::kNotADatabase;
    throw;
  }
}

// Uses a connection of its own because StoreFile turns writable_schema on for a file opened read
// only, and would then pass over damage in the list of tables and indexes that this check has to
// report.
void TableStore::RequireSchemaAsJobsReadIt(std::string_view dos_path) {
  const std::filesystem::path host = HostOf(dos_path);
  if (!IsRegularFile(host))
    throw dos::DosError(dos::ErrorKind::kFileNotFound, std::string(dos_path));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &raw, SQLITE_OPEN_READONLY, vfs_->name());
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) RaiseSqliteError(db.get(), rc, std::string(dos_path));
  // Without writable_schema, the first statement reads and checks the list.
  rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseSqliteError(db.get(), rc, std::string(dos_path));
}

// A missing file answers false, just as a missing table does.
bool TableStore::HasTable(std::string_view dos_path, std::string_view table) {
  const auto file = FileForQuestion(dos_path, false);
  return file != nullptr && file->HasTable(table);
}

std::int64_t TableStore::CountRecords(std::string_view dos_path, std::string_view table) {
  const auto file = FileForQuestion(dos_path, true);
  RequireTable(*file, dos_path, table);
  Statement count(file->db(), "SELECT count(*) FROM " + Quote(table), file->dos_path());
  count.Step();
  return count.ColumnInt(0);
}

// Hands `row` the values of `columns` in their order, followed by the record's position. The span
// points into a buffer that is reused for the next record, so the caller must copy what it keeps.
void TableStore::ForEachInOrder(std::string_view dos_path, std::string_view table,
                                std::span<const std::string_view> columns,
                                std::span<const std::string_view> order,
                                const std::function<void(std::span<const std::int64_t>)>& row) {
  const auto file = FileForQuestion(dos_path, true);
  RequireTable(*file, dos_path, table);
  std::string sql = "SELECT ";
  for (const std::string_view column : columns) sql += Quote(column) + ", ";
  sql += "rowid FROM " + Quote(table) + " ORDER BY ";
  for (const std::string_view column : order) sql += Quote(column) + ", ";
  // Ending on the position gives records with equal keys a fixed order, and completes the list
  // after the last comma even when `order` is empty.
  sql += "rowid";
  Statement query(file->db(), sql, file->dos_path());
  std::vector<std::int64_t> values(columns.size() + 1);
  while (query.Step()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int column = static_cast<int>(i);
      const int type = sqlite3_column_type(query.get(), column);
      if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
        const auto* bytes =
            static_cast<const unsigned char*>(sqlite3_column_blob(query.get(), column));
        // A text is reduced to its first byte, taken as unsigned: "YES" gives 89 and a byte E9
        // gives 233, so -1 can only mean an empty text. The size is tested first because an empty
        // value may have no bytes to point at.
        values[i] = sqlite3_column_bytes(query.get(), column) > 0 ? bytes[0] : -1;
      } else {
        values[i] = query.ColumnInt(column);
      }
    }
    row(values);
  }
}

// Calls `group` once for each key, in ascending order. For `values` 5 and 9, a key 3 whose records
// hold 5, 5, 9 and 7 is reported as 3, 4 records and the counts 2 and 1.
void TableStore::CountByKey(
    std::string_view dos_path, std::string_view table, std::string_view key,
    std::string_view column, std::span<const std::int64_t> values,
    const std::function<void(std::int64_t, std::int64_t, std::span<const std::int64_t>)>& group) {
  const auto file = FileForQuestion(dos_path, true);
  RequireTable(*file, dos_path, table);
  // One scan in stored order, which reads each page once where a walk
  // through an index of the key reads a page for nearly every record; the
  // counts wait in memory, a few numbers for each key.
  Statement scan(file->db(),
                 "SELECT " + Quote(key) + ", " + Quote(column) + " FROM " + Quote(table) +
                     " NOT INDEXED WHERE " + Quote(key) + " IS NOT NULL",
                 file->dos_path());
  std::map<std::int64_t, std::vector<std::int64_t>> counts;  // the records, then each value's
  while (scan.Step()) {
    std::vector<std::int64_t>& of_key = counts[scan.ColumnInt(0)];
    // An entry just made by the map is empty, and one in use has at least the total, so emptiness
    // marks a new key.
    if (of_key.empty()) of_key.assign(values.size() + 1, 0);
    ++of_key[0];
    // A value that is not an integer, NULL included, counts among the records of the key but
    // towards none of `values`.
    if (sqlite3_column_type(scan.get(), 1) != SQLITE_INTEGER) continue;
    const std::int64_t value = scan.ColumnInt(1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (value == values[i]) ++of_key[i + 1];
    }
  }
  for (const auto& [number, of_key] : counts) {
    group(number, of_key[0], std::span<const std::int64_t>(of_key).subspan(1));
  }
}

TableState TableStore::TableLayout(std::string_view dos_path, std::string_view table,
                                   const Layout& layout) {
  const auto file = FileForQuestion(dos_path, true);
  // Must come before EnsureTable, which would create a missing table; after this check it only
  // compares the columns.
  if (!file->HasTable(table)) return TableState::kMissing;
  try {
    file->EnsureTable(table, layout);
  } catch (const dos::DosError& error) {
    if (error.kind() == dos::ErrorKind::kLayoutMismatch) return TableState::kOtherLayout;
    throw;
  }
  return TableState::kSameLayout;
}

std::vector<StoredIndex> TableStore::IndexDefinitions(std::string_view dos_path,
                                                      std::string_view table) {
  const auto file = FileForQuestion(dos_path, true);
  std::vector<StoredIndex> indexes;
  for (IndexDefinition& index : file->Indexes(table)) {
    // Moves out only the StoredIndex part, so the name in the file does not reach the caller.
    indexes.push_back(std::move(static_cast<StoredIndex&>(index)));
  }
  return indexes;
}

std::vector<FileIndex> TableStore::FileIndexes(std::string_view dos_path) {
  const auto file = FileForQuestion(dos_path, true);
  // What each index is comes from SQLite's own description of it, never
  // from how its SQL is spelled.
  std::vector<FileIndex> indexes;
  {
    // Indexes that SQLite makes by itself for a UNIQUE or PRIMARY KEY constraint have no SQL, and
    // are left out by the test on s.sql.
    Statement list(file->db(),
                   "SELECT s.tbl_name, s.name, s.sql, l.\"unique\", l.partial "
                   "FROM sqlite_schema AS s JOIN pragma_index_list(s.tbl_name) AS l "
                   "ON l.name = s.name WHERE s.type = 'index' AND s.sql IS NOT NULL "
                   "ORDER BY s.rowid",
                   file->dos_path());
    while (list.Step()) {
      const auto text = [&](int column) {
        const auto* p = sqlite3_column_text(list.get(), column);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
      };
      // The index starts with its full name as its short one, and keeps it unless the table's name
      // stands in front. Indexes that others made are thus listed too, where StoreFile::Indexes
      // skips them.
      FileIndex entry{
          text(0), {text(1), list.ColumnInt(3) != 0, {}}, text(1), text(2), list.ColumnInt(4) != 0};
      const std::string prefix = entry.table + ".";
      if (entry.sql_name.size() > prefix.size() &&
          CompareNoCase(entry.sql_name.substr(0, prefix.size()), prefix) == 0) {
        entry.index.name = entry.sql_name.substr(prefix.size());
      }
      indexes.push_back(std::move(entry));
    }
  }
  // index_xinfo also lists the rowid that ends each index entry, without a column name; key = 1
  // drops it, as it would otherwise pass for an expression below.
  Statement info(file->db(), "SELECT name FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno",
                 file->dos_path());
  for (FileIndex& entry : indexes) {
    info.BindText(1, entry.sql_name);
    while (info.Step()) {
      const auto* column = sqlite3_column_text(info.get(), 0);
      if (column == nullptr) {  // a key on an expression
        // One expression in the key empties the whole list, so a partial list of columns is never
        // taken for the full key.
        entry.index.columns.clear();
        break;
      }
      entry.index.columns.emplace_back(reinterpret_cast<const char*>(column));
    }
    // Needed after the early break as well: SQLite refuses to bind a new name to a statement that
    // has been stepped and not reset.
    info.Reset();
  }
  return indexes;
}

// A sound file yields the single row "ok" and so an empty list. SQLite stops after 100 problems by
// default, so a long list may not be complete.
std::vector<std::string> TableStore::IntegrityProblems(std::string_view dos_path) {
  const auto file = FileForQuestion(dos_path, true);
  Statement check(file->db(), "PRAGMA integrity_check", file->dos_path());
  std::vector<std::string> problems;
  while (check.Step()) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    const std::string line = text == nullptr ? std::string() : text;
    if (line != "ok") problems.push_back(line);
  }
  return problems;
}

void TableStore::RequireNotInUse(std::string_view dos_path) {
  const std::filesystem::path host = dos_.HostPath(dos_path);
  if (files_.count(FileKey(host)) != 0) return;  // this store works on it
  const auto file = FileForQuestion(dos_path, true);
  // Taking the exclusive lock is the test: it waits for the busy timeout and then fails with "File
  // is in use". The rollback that follows gives the lock back with nothing changed.
  file->HoldExclusive();
  file->Abandon();
}

void TableStore::SettleJournal(std::string_view dos_path) {
  const std::filesystem::path host = dos_.HostPath(dos_path);
  const std::filesystem::path journal = JournalPath(host.string());
  if (!IsRegularFile(journal)) return;
  if (!IsRegularFile(host)) {
    // A journal without its file belongs to nothing; left there, it would be
    // played into the file that comes.
    dos_.Delete(JournalPath(dos_path));
    return;
  }
  // A file that is open here is left alone, since its journal belongs to its running transaction.
  // Otherwise the file is opened for writing even in a read-only store, because a read-only
  // connection cannot play a journal back.
  if (files_.find(FileKey(host)) == files_.end()) {
    // Reading the file plays a hot journal back and removes it.
    StoreFile file(FileKey(host), std::string(dos_path), vfs_->name(), false);
    file.Finish();
  }
  // A journal that is still there could not be settled, so the file is reported as in use.
  if (IsRegularFile(journal))
    throw dos::DosError(dos::ErrorKind::kFileInUse, std::string(dos_path));
}

// Reads the number straight from the file's bytes, without a connection or its locks. Nothing is
// returned when a journal is waiting to be played back, because the header may then hold a change
// that was never committed.
std::optional<std::int32_t> TableStore::StoredGeneration(std::string_view dos_path) {
  // A missing file gives an empty string and a short one fewer bytes than asked for, so the
  // comparisons below cover both.
  const auto read = [&](const std::string& path, std::int64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    if (!dos_.FileExists(path)) return std::string();
    auto file = dos_.OpenByteFileForReading(path);
    bytes.resize(
        file->ReadAt(offset, std::as_writable_bytes(std::span<char>(bytes.data(), bytes.size()))));
    return bytes;
  };
  // A journal that begins with its header's magic number is one SQLite plays
  // back; an empty or zeroed one is not.
  const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  if (read(std::string(dos_path) + "-journal", 0, 8) == magic) return std::nullopt;
  const std::string header = read(std::string(dos_path), 0, 64);
  // The length is given because the signature is 16 bytes with its closing zero byte, which a
  // plain literal would lose.
  if (header.size() < 64 || header.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0) {
    return std::nullopt;
  }
  // user_version: four bytes, most significant first, at offset 60.
  std::uint32_t value = 0;
  // Bytes 00 00 01 02 give 258. The cast keeps a byte of 80 or more from being extended with its
  // sign and spoiling the higher ones.
  for (int i = 60; i < 64; ++i) value = (value << 8) | static_cast<unsigned char>(header[i]);
  return static_cast<std::int32_t>(value);
}

OpenTables::~OpenTables() {
  // More exceptions in flight than failures_ records means that the scope is being left by a
  // failure, so its changes are not committed. Comparing counts, rather than testing for any
  // exception, lets a set used during the cleanup after another failure still close normally.
  if (std::uncaught_exceptions() > failures_) {
    store_.CloseWithoutChanges(handles_);
    return;
  }
  try {
    Close();
  } catch (const dos::DosError& error) {
    // A step whose changes count closes its set itself, where a failure is
    // raised; here it can only be told.
    std::fprintf(stderr, "%s: %s\n", error.message().c_str(), error.dos_path().c_str());
  }
}

void OpenTables::Open(int handle, std::string_view dos_path, std::string_view table,
                      const Layout& layout, Access access) {
  // Opening a handle that is in use would close its table first and perhaps commit its file, so
  // the handle must be free.
  assert(std::find(handles_.begin(), handles_.end(), handle) == handles_.end() &&
         !store_.IsOpen(handle));
  store_.Open(handle, dos_path, table, layout, access);
  // Recorded only after the open has succeeded, so the set never closes a handle that it did not
  // open.
  handles_.push_back(handle);
}

void OpenTables::CloseWithoutChanges() noexcept {
  store_.CloseWithoutChanges(handles_);
  handles_.clear();
}

void OpenTables::Close() {
  std::vector<int> handles;
  // The set is emptied before the close, which may throw: the destructor then finds nothing left
  // and does not close handles that may have been opened again elsewhere.
  handles.swap(handles_);
  store_.Close(handles);
}

}  // namespace qwk::store

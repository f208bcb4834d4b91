#include "store/table_store.h"

#include <exception>
#include <filesystem>
#include <vector>

#include "dos/dos_error.h"
#include "store/open_table.h"
#include "store/store_file.h"

namespace qwk::store {

namespace {

std::string FileKey(const std::filesystem::path& host) {
  return host.lexically_normal().string();
}

}  // namespace

TableStore::TableStore(dos::Dos& dos) : dos_(dos) {}

TableStore::~TableStore() {
  // Whatever the program did up to here stays done, as a job that fails part
  // way leaves its files as far as it got.
  try {
    CloseAll();
  } catch (const dos::DosError&) {
  }
}

OpenTable& TableStore::Table(int handle) const {
  auto it = tables_.find(handle);
  if (it == tables_.end()) {
    throw dos::DosError("Table handle " + std::to_string(handle) + " is not open", "");
  }
  return *it->second;
}

void TableStore::Open(int handle, std::string_view dos_path, std::string_view table,
                      const Layout& layout) {
  Close({handle});
  const std::filesystem::path host = dos_.HostPath(dos_path);
  const std::string key = FileKey(host);
  std::shared_ptr<StoreFile> file;
  if (auto it = files_.find(key); it != files_.end()) {
    file = it->second;
  } else {
    std::error_code ignored;
    if (!std::filesystem::is_directory(host.parent_path(), ignored)) {
      throw dos::DosError("Path not found", std::string(dos_path));
    }
    file = std::make_shared<StoreFile>(key, std::string(dos_path));
  }
  // A file opened here and refused here is closed again untouched.
  file->EnsureTable(table, layout);
  files_[key] = file;
  tables_[handle] = std::make_unique<OpenTable>(file, std::string(table), layout);
}

void TableStore::Close(std::initializer_list<int> handles) {
  std::exception_ptr first_failure;
  for (int handle : handles) {
    auto it = tables_.find(handle);
    if (it == tables_.end()) continue;
    std::shared_ptr<StoreFile> file = it->second->shared_file();
    tables_.erase(it);
    if (file->HasOpenTables()) continue;
    files_.erase(file->host_path());
    try {
      file->Finish();
    } catch (const dos::DosError&) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

void TableStore::CloseAll() {
  std::exception_ptr first_failure;
  while (!tables_.empty()) {
    try {
      Close({tables_.begin()->first});
    } catch (const dos::DosError&) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

bool TableStore::IsOpen(int handle) const {
  return tables_.count(handle) != 0;
}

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

bool TableStore::AtEnd(int handle) const {
  return Table(handle).AtEnd();
}

void TableStore::Retrieve(int handle, Record& record) {
  Table(handle).Retrieve(record);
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

void TableStore::CreateIndex(int handle, std::string_view index, bool unique,
                             std::span<const std::string_view> columns) {
  OpenTable& table = Table(handle);
  StoreFile& file = table.file();
  if (file.FindIndex(table.table(), index)) file.Raise("Index already exists");
  std::string column_list;
  for (std::string_view column : columns) {
    const int field = table.layout().FindField(column);
    if (field < 0) {
      file.Raise("Field " + std::string(column) + " not found in table " + table.table());
    }
    if (!column_list.empty()) column_list += ", ";
    column_list += Quote(table.layout().field(field).name);
  }
  if (column_list.empty()) file.Raise("An index needs at least one field");
  file.BeforeChange("");
  file.ExecuteOnce(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                   Quote(table.table() + "." + std::string(index)) + " ON " + Quote(table.table()) +
                   " (" + column_list + ")");
}

void TableStore::DeleteIndex(int handle, std::string_view index) {
  OpenTable& table = Table(handle);
  StoreFile& file = table.file();
  const auto definition = file.FindIndex(table.table(), index);
  if (!definition) file.Raise("Index not found");
  file.BeforeChange("");
  file.ExecuteOnce("DROP INDEX " + Quote(definition->sql_name));
  for (OpenTable* open : file.tables()) open->ForgetIndex(definition->sql_name);
}

void TableStore::Checkpoint() {
  for (auto& [key, file] : files_) file->Commit();
}

std::vector<std::string> TableStore::IndexNames(int handle) const {
  OpenTable& table = Table(handle);
  std::vector<std::string> names;
  for (const IndexDefinition& index : table.file().Indexes(table.table())) {
    names.push_back(index.name);
  }
  return names;
}

bool TableStore::HasTable(std::string_view dos_path, std::string_view table) {
  const std::filesystem::path host = dos_.HostPath(dos_path);
  const std::string key = FileKey(host);
  if (auto it = files_.find(key); it != files_.end()) return it->second->HasTable(table);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(host, ignored)) return false;
  StoreFile file(key, std::string(dos_path));
  return file.HasTable(table);
}

std::int64_t TableStore::RecordCount(int handle) const {
  OpenTable& table = Table(handle);
  Statement& count = table.file().Prepared("SELECT count(*) FROM " + Quote(table.table()));
  count.Step();
  const std::int64_t records = count.ColumnInt(0);
  count.Reset();
  return records;
}

void TableStore::CopyRecords(int from_handle, int to_handle) {
  Table(to_handle).InsertAllFrom(Table(from_handle));
}

}  // namespace qwk::store

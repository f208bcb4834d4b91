#include "store/store_file.h"

#include <algorithm>
#include <filesystem>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/open_table.h"

namespace qwk::store {

namespace {

// How long a file that another program has locked is waited for before the
// operation fails with "File is in use".
constexpr int kBusyTimeout_ms = 2000;

std::string NormalType(std::string_view declared) {
  std::string type;
  for (char c : declared) {
    if (c != ' ') type += c;
  }
  return ToUpper(type);
}

// "MainHdr.MessIndex" gives "MessIndex" for table "MainHdr"; an index that
// the store did not name after the table gives nothing.
std::optional<std::string> StoreIndexName(std::string_view sql_name, std::string_view table) {
  if (sql_name.size() <= table.size() + 1 || sql_name[table.size()] != '.') return std::nullopt;
  if (CompareNoCase(sql_name.substr(0, table.size()), table) != 0) return std::nullopt;
  return std::string(sql_name.substr(table.size() + 1));
}

// A value of a key as a person reads it: a number, or a text in quotes
// without its padding, bytes other than printable ASCII as \xNN.
std::string KeyValueText(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return std::to_string(sqlite3_column_double(statement, column));
    default:
      break;
  }
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == 0)) --size;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text + "\"";
}

}  // namespace

StoreFile::StoreFile(const std::string& host_path, std::string dos_path, const char* vfs,
                     bool create, bool read_only)
    : host_path_(host_path), dos_path_(std::move(dos_path)), read_only_(read_only) {
  sqlite3* raw = nullptr;
  const int access =
      read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(host_path.c_str(), &raw, access | SQLITE_OPEN_NOMUTEX, vfs);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    std::error_code ignored;
    const bool folder_missing =
        !std::filesystem::is_directory(std::filesystem::path(host_path).parent_path(), ignored);
    const int system_errno = raw != nullptr ? sqlite3_system_errno(raw) : 0;
    const std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw ErrorForResult(rc, system_errno, message, folder_missing, dos_path_);
  }
  sqlite3_extended_result_codes(db(), 1);
  sqlite3_busy_timeout(db(), kBusyTimeout_ms);
  // Without a write there is no harm in reading a damaged list of tables and
  // indexes as far as it goes, as a check of a damaged file must. It comes
  // first: any statement reads the list.
  if (read_only) Execute("PRAGMA writable_schema = ON");
  // The file must be readable by any SQLite tool once it is closed: a
  // rollback journal that is deleted at each commit, and full syncs, which
  // are the only safe setting with a rollback journal and cost little at a
  // few commits per job. EXTRA also flushes the folder once the journal is
  // deleted: until then a power cut brings the journal back and the next
  // open rolls the commit back, after the job may have reported it or made
  // a change elsewhere (a text file in another folder) that depends on it.
  // A file opened for reading keeps its mode.
  if (!read_only) Execute("PRAGMA journal_mode = DELETE");
  Execute("PRAGMA synchronous = EXTRA");
  Execute("PRAGMA cache_size = -" + std::to_string(kPageCache_KiB));
  // Freed pages are overwritten with zeros, whatever SQLite's build chose.
  if (!read_only) Execute("PRAGMA secure_delete = ON");
  // Index builds sort with helper threads.
  Execute("PRAGMA threads = " + std::to_string(kSorterThreads));
  // Reads the file header: a file that is not a database is refused here.
  Execute("SELECT count(*) FROM sqlite_schema");
  Execute("BEGIN");
}

void ConfigureSqlite() {
  static const bool configured = [] {
    // Both fail harmlessly when SQLite is already in use. Without memory
    // statistics SQLite's allocations take no global mutex, which the
    // sorter's threads otherwise wait on while indexes are built; the runs
    // are otherwise of SQLite's own least size.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PMASZ, kSortedRun_KiB * 1024 / 4096);  // in 4 KiB pages
    return true;
  }();
  (void)configured;
}

void StoreFile::BuildIndex(const std::string& sql) {
  WithSortedRunCache([&] { ExecuteOnce(sql); });
}

void StoreFile::WithSortedRunCache(const std::function<void()>& start) {
  Execute("PRAGMA main.cache_size = -" + std::to_string(kSortedRun_KiB));
  Execute("PRAGMA main.cache_spill = -" + std::to_string(kBuildSpill_KiB));
  // 1 is SQLite's own: spill once the cache is full.
  const auto restore = [&] {
    Execute("PRAGMA main.cache_spill = 1");
    SetPageCache(page_cache_kib_);
  };
  try {
    start();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void StoreFile::SetPageCache(int kibibytes) {
  Execute("PRAGMA main.cache_size = -" + std::to_string(kibibytes));
  page_cache_kib_ = kibibytes;
}

StoreFile::~StoreFile() {
  // The statements must go before the connection does.
  statements_.clear();
}

void StoreFile::Raise(dos::ErrorKind kind) const {
  throw dos::DosError(kind, dos_path_);
}

void StoreFile::Raise(dos::ErrorKind kind, const std::string& message) const {
  throw dos::DosError(kind, message, dos_path_);
}

Statement& StoreFile::Prepared(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    it = statements_.emplace(sql, std::make_unique<Statement>(db(), sql, dos_path_)).first;
  }
  return *it->second;
}

void StoreFile::RemoveTable(OpenTable& table) {
  tables_.erase(std::remove(tables_.begin(), tables_.end(), &table), tables_.end());
}

void StoreFile::BeforeChange(std::string_view table) {
  for (OpenTable* open : tables_) {
    if (table.empty() || CompareNoCase(open->table(), table) == 0) open->Park();
  }
}

void StoreFile::Commit() {
  Finish();
  Execute(exclusive_ ? "BEGIN EXCLUSIVE" : "BEGIN");
}

void StoreFile::Finish() {
  BeforeChange("");
  // A failure such as a full disk may have rolled the transaction back.
  if (sqlite3_get_autocommit(db()) == 0) Execute("COMMIT");
}

void StoreFile::Abandon() {
  BeforeChange("");
  if (sqlite3_get_autocommit(db()) == 0) Execute("ROLLBACK");
}

void StoreFile::HoldExclusive() {
  Finish();
  Execute("BEGIN EXCLUSIVE");
  exclusive_ = true;
}

std::int32_t StoreFile::Generation() {
  Statement& query = Prepared("PRAGMA user_version");
  query.Step();
  const auto generation = static_cast<std::int32_t>(query.ColumnInt(0));
  query.Reset();
  return generation;
}

void StoreFile::SetGeneration(std::int32_t generation) {
  BeforeChange("");
  ExecuteOnce("PRAGMA user_version = " + std::to_string(generation));
}

bool StoreFile::HasTable(std::string_view table) {
  Statement& query =
      Prepared("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  query.BindText(1, table);
  const bool found = query.Step();
  query.Reset();
  return found;
}

void StoreFile::EnsureTable(std::string_view table, const Layout& layout) {
  if (!HasTable(table)) {
    std::string sql = "CREATE TABLE " + Quote(table) + " (";
    for (std::size_t i = 0; i < layout.fields().size(); ++i) {
      const Field& field = layout.fields()[i];
      if (i > 0) sql += ", ";
      sql += Quote(field.name) + " " + Layout::DeclaredType(field);
    }
    sql += ")";
    ExecuteOnce(sql);
    return;
  }
  Statement& columns = Prepared("SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid");
  columns.BindText(1, table);
  bool same = true;
  std::size_t count = 0;
  while (columns.Step()) {
    const auto text = [&](int column) {
      const auto* p = sqlite3_column_text(columns.get(), column);
      return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
    };
    if (count >= layout.fields().size()) {
      same = false;
      ++count;
      continue;
    }
    const Field& field = layout.fields()[count++];
    if (ToUpper(text(0)) != field.name || NormalType(text(1)) != Layout::DeclaredType(field) ||
        columns.ColumnInt(2) != 0) {
      same = false;
    }
  }
  columns.Reset();
  if (!same || count != layout.fields().size()) {
    throw dos::DosError(
        dos::ErrorKind::kLayoutMismatch,
        "Table " + std::string(table) + " does not have the record layout asked for", dos_path_);
  }
}

std::vector<std::string> StoreFile::RepeatedKeys(std::string_view schema, std::string_view table,
                                                 const std::vector<KeyColumn>& columns,
                                                 std::size_t limit) {
  if (columns.empty() || limit == 0) return {};
  std::string names, keys, present;
  for (const KeyColumn& column : columns) {
    if (!names.empty()) {
      names += ", ";
      keys += ", ";
      present += " AND ";
    }
    names += Quote(column.name);
    keys += Quote(column.name) + " COLLATE " + Quote(column.collation);
    present += Quote(column.name) + " IS NOT NULL";
  }
  Statement repeated(db(),
                     "SELECT " + names + ", count(*) FROM " + Quote(schema) + "." + Quote(table) +
                         " WHERE " + present + " GROUP BY " + keys +
                         " HAVING count(*) > 1 ORDER BY " + keys + " LIMIT " +
                         std::to_string(limit),
                     dos_path_);
  std::vector<std::string> found;
  const int count_column = static_cast<int>(columns.size());
  while (repeated.Step()) {
    std::string key;
    for (int i = 0; i < count_column; ++i) {
      if (i > 0) key += ", ";
      key += columns[static_cast<std::size_t>(i)].name + " " + KeyValueText(repeated.get(), i);
    }
    found.push_back(key + " (" + std::to_string(repeated.ColumnInt(count_column)) + " records)");
  }
  return found;
}

dos::DosError RepeatedKeyError(const std::string& index, const std::vector<std::string>& keys,
                               const std::string& dos_path) {
  std::string message = dos::MessageOf(dos::ErrorKind::kDuplicateKey) + " " + index;
  for (std::size_t i = 0; i < keys.size() && i < kKeysNamed; ++i) {
    message += (i == 0 ? ": " : "; ") + keys[i];
  }
  if (keys.size() > kKeysNamed) message += "; and more";
  return dos::DosError(dos::ErrorKind::kDuplicateKey, message, dos_path);
}

std::vector<IndexDefinition> StoreFile::Indexes(std::string_view table) {
  Statement& list = Prepared(
      "SELECT s.name, l.\"unique\" FROM sqlite_schema AS s JOIN pragma_index_list(?1) AS l "
      "ON l.name = s.name WHERE s.type = 'index' ORDER BY s.rowid");
  list.BindText(1, table);
  std::vector<IndexDefinition> indexes;
  while (list.Step()) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
    if (name == nullptr) continue;
    auto short_name = StoreIndexName(name, table);
    if (!short_name) continue;
    indexes.push_back(IndexDefinition{{*short_name, list.ColumnInt(1) != 0, {}}, name});
  }
  list.Reset();

  Statement& info = Prepared("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  for (IndexDefinition& index : indexes) {
    info.BindText(1, index.sql_name);
    bool expression = false;
    while (info.Step()) {
      const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
      if (column == nullptr) {
        expression = true;
      } else {
        index.columns.emplace_back(column);
      }
    }
    info.Reset();
    if (expression) index.columns.clear();
  }
  return indexes;
}

std::optional<IndexDefinition> StoreFile::FindIndex(std::string_view table,
                                                    std::string_view index) {
  for (IndexDefinition& definition : Indexes(table)) {
    if (CompareNoCase(definition.name, index) == 0) return std::move(definition);
  }
  return std::nullopt;
}

}  // namespace qwk::store

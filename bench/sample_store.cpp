/*
 * Creates the SQLite tables and indexes of a message store, fills them through prepared INSERT
 * statements, and writes the text file that goes with them. Table and index definitions are plain
 * data read both by the CREATE statements and by the row checks, so a column's place in its list
 * decides where a value lands. A caller opens a Database, creates a table, feeds it rows through
 * an Inserter, then creates the indexes and commits; without Commit() the open transaction is
 * rolled back on closing. Failed file operations throw std::runtime_error, while a row that does
 * not fit its definition throws std::logic_error.
 */
#include "sample_store.h"

#include <stdexcept>

namespace qwk::sample {

namespace {

// Index names such as MainHdr.MessIndex hold a dot, which unquoted SQL would read as a schema name
// and an index name.
std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// SQLite takes only a column affinity from these declarations and does not enforce the width, so
// Inserter::Text() pads and cuts by itself. The text affinity of CHAR leaves BLOBs unconverted.
std::string DeclaredType(const Column& column) {
  switch (column.type) {
    case Type::kInt16:
      return "INT16";
    case Type::kInt32:
      return "INT32";
    case Type::kChar:
      break;
  }
  return "CHAR(" + std::to_string(column.width) + ")";
}

// The `nth` index of a table as one of four other programs would write it;
// what the index is stays the same.
std::string OtherSpelling(std::string_view table, const std::string& name, const IndexDef& index,
                          std::size_t nth) {
  // The position picks the style: MessIndex is at position 7 of the header indexes, 7 % 4 = 3, so
  // it is written with brackets as ( [CNUM] , [MNUM] ). An empty list so far marks the first
  // column, which gets no comma.
  std::string columns;
  for (std::string_view column : index.columns) {
    std::string word(column);
    switch (nth % 4) {
      case 0:  // ON "MainHdr"("CNUM","MNUM")
        columns += (columns.empty() ? "" : ",") + Quoted(word);
        break;
      case 1:  // on MainHdr (CNUM, MNUM)
        columns += (columns.empty() ? "" : ", ") + word;
        break;
      case 2:  // ON `MainHdr`(`cnum` ASC, `mnum` ASC)
        // Only ASCII capitals change. SQLite matches names regardless of ASCII case and ascending
        // is its default order, so the index stays the same.
        for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        columns += (columns.empty() ? "`" : ", `") + word + "` ASC";
        break;
      default:  // ON [MainHdr] ( [CNUM] , [MNUM] )
        columns += (columns.empty() ? " [" : " , [") + word + "]";
        break;
    }
  }
  const std::string unique = index.unique ? "UNIQUE " : "";
  switch (nth % 4) {
    case 0:
      return "CREATE " + unique + "INDEX " + Quoted(name) + " ON " + Quoted(table) + "(" + columns +
             ")";
    case 1:
      return std::string("create ") + (index.unique ? "unique " : "") + "index [" + name + "] on " +
             std::string(table) + " (" + columns + ")";
    case 2:
      return "CREATE " + unique + "INDEX `" + name + "` ON `" + std::string(table) + "`(" +
             columns + ")";
    default:
      return "CREATE " + unique + "INDEX  IF NOT EXISTS \"" + name + "\"  ON [" +
             std::string(table) + "] (" + columns + " )";
  }
}

}  // namespace

// Static, so the reference stays valid for an Inserter that keeps it.
const TableDef& MasterTable() {
  static const TableDef table{"MasterRec",
                              {{"NOCONFS", Type::kInt16},
                               {"CURRENTREPLY", Type::kInt16},
                               {"USERNAME", Type::kChar, 25},
                               {"BBSNAME", Type::kChar, 8},
                               {"VERSION", Type::kInt16},
                               {"DEFEXPIRY", Type::kInt16},
                               {"KILLDELAY", Type::kInt16},
                               {"PADDING", Type::kChar, 10}}};
  return table;
}

// Built anew for each call because EXPDATE depends on the layout; the caller must hold the result
// in a variable for as long as an Inserter uses it.
TableDef HeaderTable(bool earlier_layout) {
  return {"MainHdr",
          {{"RECTYPE", Type::kInt16},
           {"STATUS", Type::kChar, 1},
           {"STATUS2", Type::kChar, 1},
           {"DATETIME", Type::kInt32},
           {"EXPDATE", earlier_layout ? Type::kInt32 : Type::kInt16},
           {"MTO", Type::kChar, 25},
           {"MFROM", Type::kChar, 25},
           {"MSUBJ", Type::kChar, 25},
           {"CNUM", Type::kInt16},
           {"MNUM", Type::kInt32},
           {"MPTR", Type::kInt32},
           {"MLEN", Type::kInt32}}};
}

const TableDef& CrossRefTable() {
  static const TableDef table{
      "AltHdr", {{"CONFNO", Type::kInt16}, {"CNUM", Type::kInt16}, {"MNUM", Type::kInt32}}};
  return table;
}

TableDef ConferenceTable(bool earlier_layout) {
  TableDef table{"ConfHdr",
                 {{"RECTYPE", Type::kInt16},
                  {"STATUS", Type::kChar, 1},
                  {"NEW", Type::kInt16},
                  {"ARCHIVED", Type::kInt16},
                  {"DELETED", Type::kInt16},
                  {"EXPIRED", Type::kInt16},
                  {"TOTALMSGS", Type::kInt16},
                  {"DAYSTOEXPIRY", Type::kInt16},
                  {"CONFNAME", Type::kChar, 15},
                  {"CONFNO", Type::kInt16},
                  {"COMMENTS", Type::kChar, 30}}};
  // Position 5 puts KILLED between DELETED and EXPIRED; rows of the earlier layout must bind it
  // there.
  if (earlier_layout) table.columns.insert(table.columns.begin() + 5, {"KILLED", Type::kInt16});
  return table;
}

// MessIndex lets a pair of CNUM and MNUM occur once. The other unique indexes contain that pair
// too, so they add no stricter rule.
std::vector<IndexDef> HeaderIndexes(bool earlier_layout) {
  std::vector<IndexDef> indexes = {
      {"ConfIndex", false, {"CNUM"}},
      {"FromIndex", true, {"CNUM", "MFROM", "MNUM"}},
      {"ToIndex", true, {"CNUM", "MTO", "MNUM"}},
      {"SubjIndex", true, {"CNUM", "MSUBJ", "MNUM"}},
      {"SjStIndex", true, {"CNUM", "STATUS", "MSUBJ", "MNUM"}},
      {"FrStIndex", true, {"CNUM", "STATUS", "MFROM", "MNUM"}},
      {"ToStIndex", true, {"CNUM", "STATUS", "MTO", "MNUM"}},
      {"MessIndex", true, {"CNUM", "MNUM"}},
      {"StatIndex", false, {"STATUS"}},
  };
  if (earlier_layout) {
    indexes.push_back({"StatIndex2", false, {"STATUS", "STATUS2"}});
    indexes.push_back({"Expiry", false, {"EXPDATE"}});
  }
  return indexes;
}

// PrimeIndex allows one message under several CONFNO values, but once under each; MessIndex is
// therefore not unique.
const std::vector<IndexDef>& CrossRefIndexes() {
  static const std::vector<IndexDef> indexes = {
      {"MessIndex", false, {"CNUM", "MNUM"}},
      {"PrimeIndex", true, {"CNUM", "MNUM", "CONFNO"}},
  };
  return indexes;
}

std::vector<IndexDef> ConferenceIndexes(bool earlier_layout) {
  std::vector<IndexDef> indexes = {
      {"ConfIndex", false, {"CONFNO"}},
      {"UsedConf", true, {"RECTYPE", "CONFNO"}},
  };
  if (earlier_layout) indexes.push_back({"KilledIndex", false, {"KILLED"}});
  return indexes;
}

Database::Database(const std::filesystem::path& path) : path_(path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes ownership before the result is checked, since SQLite usually hands back a handle even
  // when opening fails, and that handle must be closed too. It is null only when none could be
  // allocated.
  db_.reset(raw);
  if (rc != SQLITE_OK) Fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  // A sample that a crash cuts short is made again, not recovered: no syncs.
  // The journal stays the rollback journal that the store expects.
  Execute("PRAGMA journal_mode = DELETE");
  Execute("PRAGMA synchronous = OFF");
  // A negative size counts KiB: 262144 KiB is 256 MiB of page cache.
  Execute("PRAGMA cache_size = -262144");
  // Comes last because SQLite does not change the journal mode or the synchronous setting inside a
  // transaction.
  Execute("BEGIN");
}

void Database::Execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, because Fail() throws and the buffer from SQLite has to be freed before that.
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db_.get());
    sqlite3_free(error);
    Fail(message);
  }
}

// There is no IF NOT EXISTS, so a table left in an existing file of that name makes this fail.
void Database::CreateTable(const TableDef& table) {
  std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += Quoted(table.columns[i].name) + " " + DeclaredType(table.columns[i]);
  }
  Execute(sql + ")");
}

// Because the rows are already in place, a duplicate key in a unique index shows up here as a
// failure and not at Insert().
void Database::CreateIndexes(std::string_view table, const std::vector<IndexDef>& indexes,
                             Spelling spelling) {
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const IndexDef& index = indexes[i];
    // The table prefix is needed since index names are shared across a database: both MainHdr and
    // AltHdr have a MessIndex.
    const std::string name = std::string(table) + "." + std::string(index.name);
    if (spelling == Spelling::kStore) {
      std::string columns;
      for (std::string_view column : index.columns) {
        if (!columns.empty()) columns += ", ";
        columns += Quoted(column);
      }
      Execute(std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " + Quoted(name) +
              " ON " + Quoted(table) + " (" + columns + ")");
    } else {
      Execute(OtherSpelling(table, name, index, i));
    }
  }
}

void Database::Fail(const std::string& message) const {
  throw std::runtime_error(path_.string() + ": " + message);
}

// The table must already exist, as preparing the statement looks it up. No column names are
// listed, so values go in table order; three columns give VALUES (?, ?, ?). Both `db` and `table`
// are kept by reference and must outlive the inserter.
Inserter::Inserter(Database& db, const TableDef& table) : db_(db), table_(table) {
  std::string sql = "INSERT INTO " + Quoted(table.name) + " VALUES (";
  for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i > 0 ? ", ?" : "?";
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db.get(), (sql + ")").c_str(), -1, &raw, nullptr);
  statement_.reset(raw);
  if (rc != SQLITE_OK) db.Fail(sqlite3_errmsg(db.get()));
}

Inserter& Inserter::Int(std::int64_t value) {
  const Column& column = Next();
  if (column.type == Type::kChar) {
    throw std::logic_error("sample row: a number for text field " + std::string(column.name));
  }
  // Next() has already advanced bound_, so it now equals the parameter number: the first field has
  // index 0 and parameter 1.
  sqlite3_bind_int64(statement_.get(), bound_, value);
  return *this;
}

// A number column has width 0, so the text shrinks to nothing here and BindBytes() then rejects
// the field by its type.
Inserter& Inserter::Text(std::string_view text) {
  const std::size_t width = static_cast<std::size_t>(Next().width);
  std::string bytes(text.substr(0, width));
  bytes.resize(width, ' ');
  BindBytes(bytes);
  return *this;
}

Inserter& Inserter::Zeros() {
  BindBytes(std::string(static_cast<std::size_t>(Next().width), '\0'));
  return *this;
}

Inserter& Inserter::IntNamed(std::string_view name, std::int64_t value) {
  // Before Next() runs, bound_ is the index of the field about to be bound, so the name is checked
  // without consuming it.
  const std::size_t next = static_cast<std::size_t>(bound_);
  if (next >= table_.columns.size() || table_.columns[next].name != name) {
    throw std::logic_error("sample row: field " + std::string(name) + " out of order");
  }
  return Int(value);
}

void Inserter::Insert() {
  // Resetting a statement keeps its old bindings, so a short row would silently repeat values from
  // the row before; demanding every field prevents that.
  if (static_cast<std::size_t>(bound_) != table_.columns.size()) {
    throw std::logic_error("sample row of " + std::string(table_.name) + " is incomplete");
  }
  if (sqlite3_step(statement_.get()) != SQLITE_DONE) db_.Fail(sqlite3_errmsg(db_.get()));
  sqlite3_reset(statement_.get());
  bound_ = 0;
}

const Column& Inserter::Next() {
  if (static_cast<std::size_t>(bound_) >= table_.columns.size()) {
    throw std::logic_error("sample row of " + std::string(table_.name) + " has too many fields");
  }
  return table_.columns[static_cast<std::size_t>(bound_++)];
}

void Inserter::BindBytes(const std::string& bytes) {
  // Next() has moved past the field, hence the minus 1 to find its column again.
  const Column& column = table_.columns[static_cast<std::size_t>(bound_ - 1)];
  if (column.type != Type::kChar) {
    throw std::logic_error("sample row: a text for number field " + std::string(column.name));
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes; the callers' strings are gone by the time
  // Insert() runs the statement.
  sqlite3_bind_blob(statement_.get(), bound_, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

// Mode "wb" empties an existing file and prevents newline translation, so length() matches the
// bytes in the file and gives the offset of the next write.
TextFile::TextFile(const std::filesystem::path& path)
    : path_(path), file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) Fail();
  // The 1 MiB buffer has to be set before the first write to the stream.
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
}

void TextFile::Write(const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) Fail();
  length_ += static_cast<std::int64_t>(bytes.size());
}

// Closing flushes the buffer, so a full disk may be noticed only here. release() gives up
// ownership first, so the destructor does not close the file twice; nothing may be written
// afterwards, though length() still answers.
void TextFile::Close() {
  if (std::fclose(file_.release()) != 0) Fail();
}

void TextFile::Fail() const {
  throw std::runtime_error(path_.string() + ": cannot be written");
}

}  // namespace qwk::sample

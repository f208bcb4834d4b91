// Whole-table copies inside SQLite. The target file is attached to the
// source's connection and filled by one INSERT … SELECT *, which SQLite runs
// as its table transfer into the target table with its indexes dropped:
// the records move without being decoded. Every index is then made again
// from its own stored SQL, so SQLite's sorter builds it from the records and
// nothing of the source's index pages reaches the target; only from a table
// whose indexes were just built so do their entries move as they stand.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/open_table.h"
#include "store/store_file.h"

namespace qwk::store {

namespace {

constexpr char kTarget[] = "copy_target";

// An index of the target file, read before it is dropped: its stored SQL
// makes it again as the file held it, and its key columns name a key that
// the records repeat.
struct TargetIndex {
  std::string name;   // as the file names it
  std::string table;  // as the file names it
  std::string sql;    // as sqlite_schema holds it
  std::vector<KeyColumn> keys;
  bool of_table = false;  // an index of the table being filled
};

// Every index of `schema` from the first one of `table` on, in the order the
// file lists them (the order they were made). Dropping and making again all
// of them, not only those of `table`, keeps that order: the tables filled
// later are still empty, and the small ones cost nothing. An index without
// SQL (one SQLite makes for a constraint) stays where it is.
std::vector<TargetIndex> IndexesFrom(sqlite3* db, const std::string& dos_path,
                                     const std::string& schema, std::string_view table) {
  std::vector<TargetIndex> indexes;
  {
    Statement list(db,
                   "SELECT name, tbl_name, sql FROM " + Quote(schema) +
                       ".sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid",
                   dos_path);
    while (list.Step()) {
      const auto text = [&](int column) {
        const auto* p = sqlite3_column_text(list.get(), column);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
      };
      TargetIndex index{text(0), text(1), text(2), {}, false};
      index.of_table = CompareNoCase(index.table, table) == 0;
      if (indexes.empty() && !index.of_table) continue;
      indexes.push_back(std::move(index));
    }
  }
  Statement info(db,
                 "SELECT name, coll FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 ORDER BY seqno",
                 dos_path);
  for (TargetIndex& index : indexes) {
    info.BindText(1, index.name);
    info.BindText(2, schema);
    while (info.Step()) {
      const auto* name = sqlite3_column_text(info.get(), 0);
      const auto* collation = sqlite3_column_text(info.get(), 1);
      if (name == nullptr) {
        index.keys.clear();  // a key on an expression names no column
        break;
      }
      index.keys.push_back({reinterpret_cast<const char*>(name),
                            collation == nullptr ? std::string("BINARY")
                                                 : reinterpret_cast<const char*>(collation)});
    }
    info.Reset();
  }
  return indexes;
}

// What decides whether SQLite can move the entries of one index into
// another, for each index of `table` in `schema`: uniqueness, and each key
// column's place in the table, order and collation; nothing for an index
// with a WHERE clause or a key on an expression, whose entries never move.
std::vector<std::string> IndexKeys(sqlite3* db, const std::string& dos_path,
                                   const std::string& schema, std::string_view table) {
  std::vector<std::pair<std::string, bool>> listed;
  {
    Statement list(db, "SELECT name, \"unique\" FROM pragma_index_list(?1, ?2) WHERE partial = 0",
                   dos_path);
    list.BindText(1, table);
    list.BindText(2, schema);
    while (list.Step()) {
      const auto* name = sqlite3_column_text(list.get(), 0);
      if (name != nullptr) {
        listed.emplace_back(reinterpret_cast<const char*>(name), list.ColumnInt(1) != 0);
      }
    }
  }
  Statement info(db,
                 "SELECT cid, \"desc\", coll FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 "
                 "ORDER BY seqno",
                 dos_path);
  std::vector<std::string> keys;
  for (const auto& [name, unique] : listed) {
    info.BindText(1, name);
    info.BindText(2, schema);
    std::string key = unique ? "unique" : "";
    bool on_columns = true;
    while (info.Step()) {
      const auto* collation = sqlite3_column_text(info.get(), 2);
      on_columns = on_columns && info.ColumnInt(0) >= 0;
      key += "|" + std::to_string(info.ColumnInt(0)) + " " + std::to_string(info.ColumnInt(1)) +
             " " + ToUpper(collation == nullptr ? "" : reinterpret_cast<const char*>(collation));
    }
    info.Reset();
    if (on_columns) keys.push_back(std::move(key));
  }
  return keys;
}

// The stored SQL of an index of `schema`, which SQLite keeps as "CREATE
// [UNIQUE] INDEX name ..." without a schema, with the schema put in.
std::string InSchema(const std::string& sql, const std::string& schema,
                     const std::string& dos_path) {
  for (const std::string_view start : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
    if (sql.compare(0, start.size(), start) == 0) {
      return std::string(start) + Quote(schema) + "." + sql.substr(start.size());
    }
  }
  throw dos::DosError("An index of the file cannot be made again as it stands", dos_path);
}

// "MainHdr.FromIndex" for "MainHdr2.FromIndex" of "MainHdr2" filled from
// "MainHdr": the index as the source's records know it.
std::string IndexAsNamedFor(const TargetIndex& index, std::string_view to_table,
                            std::string_view from_table) {
  const std::string prefix = std::string(to_table) + ".";
  if (index.of_table && index.name.size() > prefix.size() &&
      CompareNoCase(index.name.substr(0, prefix.size()), prefix) == 0) {
    return std::string(from_table) + "." + index.name.substr(prefix.size());
  }
  return index.name;
}

// Whether the values of one record, given as the function's arguments in
// layout order, are what the store reads back as they stand: integers of
// the field's range, blobs of the field's width. One call per record costs a
// fraction of the same test in SQL.
void FitsLayout(sqlite3_context* context, int count, sqlite3_value** values) {
  const auto& layout = *static_cast<const Layout*>(sqlite3_user_data(context));
  bool fits = count == static_cast<int>(layout.fields().size());
  for (int i = 0; fits && i < count; ++i) {
    const Field& field = layout.fields()[static_cast<std::size_t>(i)];
    sqlite3_value* value = values[i];
    if (field.type == FieldType::kChar) {
      fits = sqlite3_value_type(value) == SQLITE_BLOB && sqlite3_value_bytes(value) == field.width;
      continue;
    }
    if (sqlite3_value_type(value) != SQLITE_INTEGER) {
      fits = false;
      continue;
    }
    const std::int64_t number = sqlite3_value_int64(value);
    fits = field.type == FieldType::kInt16 ? number >= std::numeric_limits<std::int16_t>::min() &&
                                                 number <= std::numeric_limits<std::int16_t>::max()
                                           : number >= std::numeric_limits<std::int32_t>::min() &&
                                                 number <= std::numeric_limits<std::int32_t>::max();
  }
  sqlite3_result_int(context, fits ? 1 : 0);
}

constexpr char kFitsFunction[] = "qwk_fits_layout";

// Whether some record of `table` holds a value that `layout` reads otherwise.
bool HoldsOddValues(sqlite3* db, const std::string& dos_path, const std::string& table,
                    const Layout& layout) {
  const int arguments = static_cast<int>(layout.fields().size());
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  if (sqlite3_create_function(db, kFitsFunction, arguments, flags, const_cast<Layout*>(&layout),
                              &FitsLayout, nullptr, nullptr) != SQLITE_OK) {
    RaiseSqliteError(db, sqlite3_errcode(db), dos_path);
  }
  struct Unregister {
    sqlite3* db;
    int arguments;
    ~Unregister() {
      sqlite3_create_function(db, kFitsFunction, arguments, SQLITE_UTF8, nullptr, nullptr, nullptr,
                              nullptr);
    }
  } unregister{db, arguments};
  std::string columns;
  for (const Field& field : layout.fields()) {
    if (!columns.empty()) columns += ", ";
    columns += Quote(field.name);
  }
  Statement odd(db,
                "SELECT 1 FROM " + table + " NOT INDEXED WHERE NOT " + kFitsFunction + "(" +
                    columns + ") LIMIT 1",
                dos_path);
  const bool found = odd.Step();
  odd.Reset();
  return found;
}

// Tells the caller how far the transfer has come: the move of the records
// and each build of an index of the table are a share of it alike. SQLite's
// table transfer spends four virtual machine steps on each record; an index
// build about eight more than its key has columns. SQLite calls the handler
// after every `every_` steps (its step counter is only brought up to date at
// the statement's end), so the calls give the estimate.
class TransferProgress {
 public:
  TransferProgress(sqlite3* db, const CopyProgress& progress, std::int64_t total, int shares)
      : db_(db), progress_(progress), total_(total), shares_(std::max(shares, 1)) {}
  ~TransferProgress() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // Starts reporting on share `share` (from 0) of the transfer, a statement
  // that spends about `steps_per_record` steps on each record.
  void Watch(int share, std::int64_t steps_per_record) {
    share_ = share;
    steps_per_record_ = steps_per_record;
    calls_ = 0;
    if (!progress_ || total_ == 0) return;
    every_ = std::clamp<std::int64_t>(total_ * steps_per_record_ * shares_ / 400, 1000, 1 << 30);
    sqlite3_progress_handler(db_, static_cast<int>(every_), &Tick, this);
  }
  void Stop() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  // The records of shares before `share` and `within` of its own.
  void Report(int share, std::int64_t within) {
    if (!progress_) return;
    const std::int64_t done = (share * total_ + std::min(total_, within)) / shares_;
    reported_ = std::max(reported_, std::min(total_, done));
    progress_(reported_, total_);
  }
  // A failure of the caller's report, which stopped the statement.
  void RethrowFailure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static int Tick(void* self) { return static_cast<TransferProgress*>(self)->OnTick(); }
  int OnTick() {
    try {
      ++calls_;
      Report(share_, calls_ * every_ / steps_per_record_);
      return 0;
    } catch (...) {
      failure_ = std::current_exception();
      return 1;  // interrupts the statement
    }
  }

  sqlite3* db_;
  const CopyProgress& progress_;
  std::int64_t total_;
  int shares_;
  int share_ = 0;
  std::int64_t steps_per_record_ = 4;
  std::int64_t every_ = 1000;
  std::int64_t calls_ = 0;
  std::int64_t reported_ = 0;
  std::exception_ptr failure_;
};

// The statements that make a conversion's changes: first one UPDATE for the
// changes that cover every record, then one for each change restricted to
// the records of its keys. That order lets each change read the record as the
// source held it, which is checked here. They run while the table has no
// index, so no index entry moves.
class ChangeStatements {
 public:
  ChangeStatements(const Layout& layout, const std::vector<FieldChange>& changes,
                   const std::string& table, const std::string& dos_path)
      : layout_(layout), dos_path_(dos_path) {
    std::vector<const SetFieldByKey*> restricted;
    std::string sets;
    std::vector<FieldValue> set_values;
    std::vector<std::string> covered_fields;
    for (const FieldChange& change : changes) {
      if (const auto* add = std::get_if<AddToField>(&change)) {
        const Field& field = NumberField(add->field);
        const std::int64_t half = field.type == FieldType::kInt16 ? 1LL << 15 : 1LL << 31;
        if (!sets.empty()) sets += ", ";
        sets += Quote(field.name) + " = (((" + Quote(field.name) + " + " +
                std::to_string(add->amount) + " + " + std::to_string(half) + ") & " +
                std::to_string(2 * half - 1) + ") - " + std::to_string(half) + ")";
        covered_fields.push_back(field.name);
        continue;
      }
      const auto& by_key = std::get<SetFieldByKey>(change);
      if (!by_key.otherwise) {
        restricted.push_back(&by_key);
        continue;
      }
      if (!sets.empty()) sets += ", ";
      sets += Quote(FieldOf(by_key.field).name) + " = " + CaseOf(by_key, set_values);
      covered_fields.push_back(FieldOf(by_key.field).name);
    }
    if (!sets.empty()) {
      statements_.push_back({"UPDATE " + table + " SET " + sets, std::move(set_values)});
    }
    for (const SetFieldByKey* change : restricted) {
      for (const std::string& covered : covered_fields) {
        if (CompareNoCase(covered, FieldOf(change->key).name) == 0) Refuse();
      }
      for (const SetFieldByKey* other : restricted) {
        if (other != change &&
            CompareNoCase(FieldOf(other->field).name, FieldOf(change->key).name) == 0) {
          Refuse();
        }
      }
      std::vector<FieldValue> values;
      std::string sql = "UPDATE " + table + " SET " + Quote(FieldOf(change->field).name) + " = " +
                        CaseOf(*change, values) + " WHERE " + Quote(FieldOf(change->key).name) +
                        " IN (";
      for (std::size_t i = 0; i < change->cases.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += "?" + std::to_string(values.size() + 1);
        values.push_back(Fitted(change->cases[i].first, FieldOf(change->key)));
      }
      statements_.push_back({sql + ")", std::move(values)});
    }
    covered_ = std::move(covered_fields);
  }

  // Whether every record's `field` takes a value from a change.
  bool Covers(const std::string& field) const {
    for (const std::string& covered : covered_) {
      if (CompareNoCase(covered, field) == 0) return true;
    }
    return false;
  }

  void Run(sqlite3* db) const {
    for (const auto& [sql, values] : statements_) {
      Statement update(db, sql, dos_path_);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        if (const auto* number = std::get_if<std::int32_t>(&values[i])) {
          update.BindInt(position, *number);
        } else {
          const std::string& bytes = std::get<std::string>(values[i]);
          sqlite3_bind_blob(update.get(), position, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT);
        }
      }
      update.Run();
    }
  }

 private:
  [[noreturn]] void Refuse() const {
    throw dos::DosError("The changes of a table conversion do not fit together", dos_path_);
  }
  const Field& FieldOf(const std::string& name) const {
    const int field = layout_.FindField(name);
    if (field < 0) Refuse();
    return layout_.field(field);
  }
  const Field& NumberField(const std::string& name) const {
    const Field& field = FieldOf(name);
    if (field.type == FieldType::kChar) Refuse();
    return field;
  }
  // CASE key WHEN ? THEN ? … [ELSE ?] END, its values appended to `values`.
  std::string CaseOf(const SetFieldByKey& change, std::vector<FieldValue>& values) {
    const Field& key = FieldOf(change.key);
    const Field& field = FieldOf(change.field);
    std::string sql = "CASE " + Quote(key.name);
    for (const auto& [when, then] : change.cases) {
      sql += " WHEN ?" + std::to_string(values.size() + 1);
      values.push_back(Fitted(when, key));
      sql += " THEN ?" + std::to_string(values.size() + 1);
      values.push_back(Fitted(then, field));
    }
    if (change.otherwise) {
      sql += " ELSE ?" + std::to_string(values.size() + 1);
      values.push_back(Fitted(*change.otherwise, field));
    } else {
      sql += " ELSE " + Quote(field.name);
    }
    return sql + " END";
  }
  // The value as the field stores it: a text padded or cut to its width, a
  // number checked against its kind.
  FieldValue Fitted(const FieldValue& value, const Field& field) const {
    if (field.type == FieldType::kChar) {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) Refuse();
      std::string bytes = text->substr(0, static_cast<std::size_t>(field.width));
      bytes.resize(static_cast<std::size_t>(field.width), ' ');
      return bytes;
    }
    const auto* number = std::get_if<std::int32_t>(&value);
    if (number == nullptr) Refuse();
    if (field.type == FieldType::kInt16 && (*number < std::numeric_limits<std::int16_t>::min() ||
                                            *number > std::numeric_limits<std::int16_t>::max())) {
      Refuse();
    }
    return *number;
  }

  const Layout& layout_;
  std::string dos_path_;
  std::vector<std::pair<std::string, std::vector<FieldValue>>> statements_;
  std::vector<std::string> covered_;
};

}  // namespace

std::string CreateIndexSql(std::string_view schema, std::string_view table,
                           std::string_view sql_name, bool unique,
                           const std::vector<std::string>& columns) {
  std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX ";
  if (!schema.empty()) sql += Quote(schema) + ".";
  sql += Quote(sql_name) + " ON " + Quote(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += Quote(columns[i]);
  }
  return sql + ")";
}

std::vector<std::string> StoreFile::SetIndexesAside(std::string_view table) {
  BeforeChange("");
  std::vector<std::string> stored_sql;
  for (TargetIndex& index : IndexesFrom(db(), dos_path_, "main", table)) {
    DropIndex(index.name);
    stored_sql.push_back(std::move(index.sql));
  }
  return stored_sql;
}

void StoreFile::DropIndex(const std::string& sql_name) {
  ExecuteOnce("DROP INDEX main." + Quote(sql_name));
  for (OpenTable* open : tables_) open->ForgetIndex(sql_name);
}

void StoreFile::MakeIndexesAgain(const std::vector<std::string>& stored_sql) {
  BeforeChange("");
  for (const std::string& sql : stored_sql) BuildIndex(sql);
}

std::optional<std::int64_t> StoreFile::TransferTable(const std::string& target_host_path,
                                                     const Transfer& transfer, SourceValues values,
                                                     const CopyProgress& progress) {
  const std::string_view from_table = transfer.from_table;
  const std::string_view to_table = transfer.to_table;
  const Layout& from = transfer.from_layout;
  const Layout& to = transfer.to_layout;
  const ChangeStatements changes(to, transfer.changes, Quote(kTarget) + "." + Quote(to_table),
                                 dos_path_);
  // SQLite's transfer moves each value as it is: the fields must pair up,
  // and a number that would not fit its narrower field must be replaced.
  if (from.fields().size() != to.fields().size()) {
    Raise(dos::ErrorKind::kOther, "The layouts of a table conversion do not fit together");
  }
  for (std::size_t i = 0; i < from.fields().size(); ++i) {
    const Field& old_field = from.fields()[i];
    const Field& new_field = to.fields()[i];
    const bool text = old_field.type == FieldType::kChar;
    const bool fits =
        text ? new_field.type == FieldType::kChar && new_field.width == old_field.width
             : new_field.type != FieldType::kChar &&
                   (new_field.width >= old_field.width || changes.Covers(new_field.name));
    if (!fits)
      Raise(dos::ErrorKind::kOther, "The layouts of a table conversion do not fit together");
  }
  // A file can only be attached between transactions. A held file keeps
  // its exclusive lock through the commit in SQLite's exclusive locking
  // mode, which it stays in until it is closed; it is not written
  // meanwhile, so no journal of it is left open.
  if (exclusive_) Execute("PRAGMA main.locking_mode = EXCLUSIVE");
  Finish();
  bool attached = false;
  const auto restore = [&] {
    if (sqlite3_get_autocommit(db()) == 0)
      sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (attached) {
      ExecuteOnce(std::string("DETACH ") + Quote(kTarget));
      attached = false;
    }
    Execute(exclusive_ ? "BEGIN EXCLUSIVE" : "BEGIN");
  };
  try {
    const std::string source = "main." + Quote(from_table);
    if (values == SourceValues::kUnchecked && HoldsOddValues(db(), dos_path_, source, from)) {
      restore();
      return std::nullopt;
    }
    std::int64_t total = 0;
    {
      // Counted over the table itself: SQLite would count the entries of
      // its smallest index, which may be damaged.
      Statement count(db(), "SELECT count(*) FROM " + source + " NOT INDEXED", dos_path_);
      count.Step();
      total = count.ColumnInt(0);
    }
    {
      Statement attach(db(), std::string("ATTACH ?1 AS ") + Quote(kTarget), dos_path_);
      attach.BindText(1, target_host_path);
      attach.Run();
      attached = true;
    }
    const std::string target = Quote(kTarget);
    ExecuteOnce("PRAGMA " + target + ".journal_mode = DELETE");
    ExecuteOnce("PRAGMA " + target + ".synchronous = FULL");
    ExecuteOnce("PRAGMA " + target + ".cache_size = " + std::to_string(-kPageCache_KiB));

    const std::string insert =
        "INSERT INTO " + target + "." + Quote(to_table) + " SELECT * FROM " + source;
    // The records move by themselves: SQLite's transfer into a table without
    // indexes copies each record as it stands and numbers them anew in
    // stored order. Every index is then built from the records by SQLite's
    // sorter, never taken from the source's index pages, which may be
    // damaged. Only the entries of indexes that this program has just built
    // from the same records move with them, when every index of the target
    // has its like in the source (else SQLite would insert record by record).
    const std::vector<TargetIndex> indexes = IndexesFrom(db(), dos_path_, kTarget, to_table);
    bool move_entries = values == SourceValues::kFitAndFreshlyIndexed && transfer.changes.empty();
    std::int64_t entries_per_record = 0;
    if (move_entries) {
      std::vector<std::string> present = IndexKeys(db(), dos_path_, "main", from_table);
      const std::vector<std::string> wanted = IndexKeys(db(), dos_path_, kTarget, to_table);
      for (const TargetIndex& index : indexes) entries_per_record += index.of_table ? 1 : 0;
      move_entries = static_cast<std::int64_t>(wanted.size()) == entries_per_record;
      for (const std::string& key : wanted) {
        const auto match = std::find(present.begin(), present.end(), key);
        if (match == present.end()) {
          move_entries = false;
        } else {
          present.erase(match);
        }
      }
    }
    int shares = 1;
    for (const TargetIndex& index : indexes) shares += index.of_table && !move_entries ? 1 : 0;
    TransferProgress report(db(), progress, total, shares);
    // A failure of the caller's report stops a statement; that failure is
    // the one to raise.
    const auto reporting = [&](const auto& statement) {
      try {
        statement();
      } catch (const dos::DosError&) {
        report.RethrowFailure();
        throw;
      }
    };

    Execute("BEGIN");
    if (move_entries) {
      report.Watch(0, 4 + 3 * entries_per_record);
      reporting([&] { ExecuteOnce(insert); });
      report.Stop();
      report.Report(0, total);
    } else {
      for (const TargetIndex& index : indexes) {
        ExecuteOnce("DROP INDEX " + target + "." + Quote(index.name));
      }
      report.Watch(0, 4);
      reporting([&] { ExecuteOnce(insert); });
      report.Stop();
      report.Report(0, total);
      changes.Run(db());
      int share = 1;
      for (const TargetIndex& index : indexes) {
        if (index.of_table) report.Watch(share, 8 + static_cast<std::int64_t>(index.keys.size()));
        try {
          reporting([&] { BuildIndex(InSchema(index.sql, kTarget, dos_path_)); });
        } catch (const dos::DosError& error) {
          if (error.kind() != dos::ErrorKind::kDuplicateKey || index.keys.empty()) throw;
          throw RepeatedKeyError(IndexAsNamedFor(index, to_table, from_table),
                                 RepeatedKeys(kTarget, index.table, index.keys, kKeysNamed + 1),
                                 dos_path_);
        }
        report.Stop();
        if (index.of_table) report.Report(share++, total);
      }
    }
    Execute("COMMIT");
    restore();
    return total;
  } catch (...) {
    try {
      restore();
    } catch (const dos::DosError&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace qwk::store

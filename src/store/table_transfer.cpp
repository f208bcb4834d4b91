// Whole-table copies inside SQLite. The target file is attached to the
// source's connection and filled by one INSERT … SELECT *, which SQLite runs
// as its table transfer: records, and index entries where both tables have
// indexes of the same key, move without being decoded. SQLite falls back to
// inserting row by row, silently, when an index of the target has no match
// in the source; such indexes are therefore dropped before and built after.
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
#include "store/store_file.h"

namespace qwk::store {

namespace {

constexpr char kTarget[] = "copy_target";

// What decides whether SQLite can move the entries of one index into
// another: the key columns with their order and collation, uniqueness, and
// a WHERE clause.
struct IndexShape {
  std::string name;  // as the file names it
  bool unique = false;
  bool partial = false;
  std::vector<std::string> keys;     // "cid desc collation" per key column
  std::vector<std::string> columns;  // the key columns' names
  bool plain = true;                 // ascending columns in BINARY order
  bool SameKey(const IndexShape& other) const {
    return unique == other.unique && !partial && !other.partial && keys == other.keys;
  }
};

std::vector<IndexShape> IndexShapes(sqlite3* db, const std::string& dos_path,
                                    const std::string& schema, std::string_view table) {
  std::vector<IndexShape> shapes;
  {
    // In the order the indexes were created, so that they can be made again
    // in that order.
    Statement list(db,
                   "SELECT l.name, l.\"unique\", l.partial FROM pragma_index_list(?1, ?2) AS l "
                   "LEFT JOIN " +
                       Quote(schema) +
                       ".sqlite_schema AS s ON s.name = l.name "
                       "ORDER BY s.rowid",
                   dos_path);
    list.BindText(1, table);
    list.BindText(2, schema);
    while (list.Step()) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
      IndexShape shape;
      shape.name = name == nullptr ? "" : name;
      shape.unique = list.ColumnInt(1) != 0;
      shape.partial = list.ColumnInt(2) != 0;
      shapes.push_back(std::move(shape));
    }
  }
  Statement info(db,
                 "SELECT cid, \"desc\", coll, name FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 "
                 "ORDER BY seqno",
                 dos_path);
  for (IndexShape& shape : shapes) {
    info.BindText(1, shape.name);
    info.BindText(2, schema);
    while (info.Step()) {
      const auto text = [&](int column) {
        const auto* p = sqlite3_column_text(info.get(), column);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
      };
      const std::int64_t cid = info.ColumnInt(0);
      const bool descending = info.ColumnInt(1) != 0;
      shape.keys.push_back(std::to_string(cid) + " " + std::to_string(descending) + " " + text(2));
      shape.columns.push_back(text(3));
      if (cid < 0 || descending || CompareNoCase(text(2), "BINARY") != 0) shape.plain = false;
    }
    info.Reset();
    if (shape.partial || shape.columns.empty()) shape.plain = false;
  }
  return shapes;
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
  Statement odd(
      db, "SELECT 1 FROM " + table + " WHERE NOT " + kFitsFunction + "(" + columns + ") LIMIT 1",
      dos_path);
  const bool found = odd.Step();
  odd.Reset();
  return found;
}

// Tells the caller how far the transfer statement has come. SQLite's table
// transfer spends four virtual machine steps on each record and three on
// each index entry; SQLite calls the handler after every `every_` steps
// (its step counter is only brought up to date at the statement's end), so
// the calls give the estimate.
class TransferProgress {
 public:
  TransferProgress(sqlite3* db, const CopyProgress& progress, std::int64_t total)
      : db_(db), progress_(progress), total_(total) {}
  ~TransferProgress() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // Starts reporting on a statement that moves `entries_per_record` index
  // entries for each record.
  void Watch(std::int64_t entries_per_record) {
    steps_per_record_ = 4 + 3 * entries_per_record;
    calls_ = 0;
    if (!progress_ || total_ == 0) return;
    every_ = std::clamp<std::int64_t>(total_ * steps_per_record_ / 400, 1000, 1 << 30);
    sqlite3_progress_handler(db_, static_cast<int>(every_), &Tick, this);
  }
  void Stop() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  void Report(std::int64_t done) {
    if (progress_) progress_(done, total_);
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
      Report(std::min(total_, calls_ * every_ / steps_per_record_));
      return 0;
    } catch (...) {
      failure_ = std::current_exception();
      return 1;  // interrupts the statement
    }
  }

  sqlite3* db_;
  const CopyProgress& progress_;
  std::int64_t total_;
  std::int64_t steps_per_record_ = 4;
  std::int64_t every_ = 1000;
  std::int64_t calls_ = 0;
  std::exception_ptr failure_;
};

// The statements that make a conversion's changes: first one UPDATE for the
// changes that cover every record, then one for each change restricted to
// the records of its keys. That order lets each change read the record as the
// source held it, which is checked here, so that a restricted change of an
// indexed field moves only the index entries of the records it changes.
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
      Statement count(db(), "SELECT count(*) FROM " + source, dos_path_);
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
    ExecuteOnce("PRAGMA " + target + ".synchronous = EXTRA");
    ExecuteOnce("PRAGMA " + target + ".cache_size = " + std::to_string(-kPageCache_KiB));

    const std::vector<IndexShape> source_indexes = IndexShapes(db(), dos_path_, "main", from_table);
    const std::vector<IndexShape> target_indexes = IndexShapes(db(), dos_path_, kTarget, to_table);
    bool every_index_matched = true;
    bool every_index_plain = true;
    for (const IndexShape& wanted : target_indexes) {
      bool matched = false;
      for (const IndexShape& present : source_indexes) matched = matched || wanted.SameKey(present);
      every_index_matched = every_index_matched && matched;
      every_index_plain = every_index_plain && wanted.plain;
    }

    const std::string insert =
        "INSERT INTO " + target + "." + Quote(to_table) + " SELECT * FROM " + source;
    TransferProgress report(db(), progress, total);
    const auto move = [&](std::int64_t entries_per_record) {
      Statement copy(db(), insert, dos_path_);
      report.Watch(entries_per_record);
      try {
        copy.Run();
      } catch (const dos::DosError&) {
        report.RethrowFailure();
        throw;
      }
      report.Stop();
      report.Report(total);
    };

    Execute("BEGIN");
    bool moved = false;
    if (every_index_matched || !every_index_plain) {
      try {
        move(every_index_matched ? static_cast<std::int64_t>(target_indexes.size()) : 0);
        changes.Run(db());
        moved = true;
      } catch (const dos::DosError& error) {
        // A damaged index of the source is not needed: the records alone
        // give every index afresh.
        if (error.kind() != dos::ErrorKind::kDatabaseDamaged || !every_index_plain) throw;
        if (sqlite3_get_autocommit(db()) == 0) Execute("ROLLBACK");
        Execute("BEGIN");
      }
    }
    if (!moved) {
      for (const IndexShape& index : target_indexes) {
        ExecuteOnce("DROP INDEX " + target + "." + Quote(index.name));
      }
      move(0);
      changes.Run(db());
      for (const IndexShape& index : target_indexes) {
        BuildIndex(CreateIndexSql(kTarget, to_table, index.name, index.unique, index.columns));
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

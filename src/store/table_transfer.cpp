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
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/layout_fit.h"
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
// [UNIQUE] INDEX name ..." without a schema (it writes those keywords so
// whatever the statement said), with the schema put in.
std::string InSchema(const std::string& sql, const std::string& schema) {
  for (const std::string_view start : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
    if (sql.compare(0, start.size(), start) == 0) {
      return std::string(start) + Quote(schema) + "." + sql.substr(start.size());
    }
  }
  throw std::logic_error("SQLite holds an index's SQL otherwise than as CREATE INDEX: " + sql);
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

// Whether some record of `table` holds a value that `layout` reads otherwise.
bool HoldsOddValues(sqlite3* db, const std::string& dos_path, const std::string& table,
                    const Layout& layout) {
  const LayoutFitFunction fits(db, layout, dos_path);
  Statement odd(
      db,
      "SELECT 1 FROM " + table + " NOT INDEXED WHERE NOT " + fits.CallOverColumns() + " LIMIT 1",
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
  // Runs `statement`; when the caller's report failed and so stopped it,
  // that failure is the one raised.
  void Reporting(const std::function<void()>& statement) {
    try {
      statement();
    } catch (const dos::DosError&) {
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      throw;
    }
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

    // The same changes as the expressions of a SELECT over the source, one
    // a field in layout order, each reading the record as the source holds
    // it: the changes then cost nothing beyond moving the records.
    std::vector<std::string> expressions(layout.fields().size());
    for (const FieldChange& change : changes) {
      std::string expression;
      std::string field;
      if (const auto* add = std::get_if<AddToField>(&change)) {
        const Field& number = NumberField(add->field);
        const std::int64_t half = number.type == FieldType::kInt16 ? 1LL << 15 : 1LL << 31;
        field = number.name;
        expression = "(((" + Quote(number.name) + " + " + std::to_string(add->amount) + " + " +
                     std::to_string(half) + ") & " + std::to_string(2 * half - 1) + ") - " +
                     std::to_string(half) + ")";
      } else {
        const auto& by_key = std::get<SetFieldByKey>(change);
        field = FieldOf(by_key.field).name;
        expression = CaseOf(by_key, select_values_);
      }
      std::string& slot = expressions[static_cast<std::size_t>(layout.FindField(field))];
      if (!slot.empty()) Refuse();
      slot = std::move(expression);
    }
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      if (!select_.empty()) select_ += ", ";
      select_ += expressions[i].empty() ? Quote(layout.fields()[i].name) : expressions[i];
    }
  }

  bool empty() const { return statements_.empty(); }
  // "RECTYPE" - 9 …, "STATUS", … over the source's columns, which have the
  // target's names, and the values its parameters are bound to.
  const std::string& SelectList() const { return select_; }
  void BindSelectValues(Statement& statement) const { Bind(statement, select_values_); }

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
      Bind(update, values);
      update.Run();
    }
  }

 private:
  static void Bind(Statement& statement, const std::vector<FieldValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      if (const auto* number = std::get_if<std::int32_t>(&values[i])) {
        statement.BindInt(position, *number);
      } else {
        const std::string& bytes = std::get<std::string>(values[i]);
        sqlite3_bind_blob(statement.get(), position, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
      }
    }
  }
  // The changes are the caller's, not the file's.
  [[noreturn]] static void Refuse() {
    throw std::logic_error("The changes of a table conversion do not fit together");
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
  std::string select_;
  std::vector<FieldValue> select_values_;
};

// SQLite's transfer moves each value as it is: the fields must pair up, and
// a number that would not fit its narrower field must be replaced by a
// change that covers every record. The layouts are the caller's.
void RequirePairedLayouts(const Layout& from, const Layout& to, const ChangeStatements& changes) {
  const auto fits = [&](const Field& old_field, const Field& new_field) {
    if (old_field.type == FieldType::kChar) {
      return new_field.type == FieldType::kChar && new_field.width == old_field.width;
    }
    return new_field.type != FieldType::kChar &&
           (new_field.width >= old_field.width || changes.Covers(new_field.name));
  };
  bool paired = from.fields().size() == to.fields().size();
  for (std::size_t i = 0; paired && i < from.fields().size(); ++i) {
    paired = fits(from.fields()[i], to.fields()[i]);
  }
  if (!paired) throw std::logic_error("The layouts of a table conversion do not fit together");
}

// The source's transaction, ended for the transfer (a file can only be
// attached between transactions) and begun again after it, also when the
// transfer fails. A held file keeps its exclusive lock through the commit in
// SQLite's exclusive locking mode, which it stays in until it is closed; it
// is not written meanwhile, so no journal of it is left open.
class TransactionPause {
 public:
  TransactionPause(StoreFile& file, bool exclusive) : file_(file), exclusive_(exclusive) {
    if (exclusive_) file_.Execute("PRAGMA main.locking_mode = EXCLUSIVE");
    file_.Finish();
  }
  ~TransactionPause() {
    if (resumed_) return;
    try {
      Begin();
    } catch (...) {
      // The transfer's own failure is the one to report.
    }
  }
  TransactionPause(const TransactionPause&) = delete;
  TransactionPause& operator=(const TransactionPause&) = delete;

  void Resume() {
    resumed_ = true;
    Begin();
  }

 private:
  void Begin() {
    if (sqlite3_get_autocommit(file_.db()) == 0) {
      sqlite3_exec(file_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    file_.Execute(exclusive_ ? "BEGIN EXCLUSIVE" : "BEGIN");
  }

  StoreFile& file_;
  bool exclusive_;
  bool resumed_ = false;
};

// The target file, attached to the source's connection as kTarget for one
// transfer and set to write as every store file does. Detach() lets it go
// after the commit; a transfer that fails rolls back what it began and lets
// it go in the destructor, which never throws.
class AttachedTarget {
 public:
  AttachedTarget(StoreFile& file, const std::string& host_path) : file_(file) {
    {
      Statement attach(file_.db(), std::string("ATTACH ?1 AS ") + Quote(kTarget), file_.dos_path());
      attach.BindText(1, host_path);
      attach.Run();
    }
    try {
      const std::string target = Quote(kTarget);
      file_.ExecuteOnce("PRAGMA " + target + ".journal_mode = DELETE");
      file_.ExecuteOnce("PRAGMA " + target + ".synchronous = EXTRA");
      file_.ExecuteOnce("PRAGMA " + target + ".cache_size = " + std::to_string(-kPageCache_KiB));
    } catch (...) {
      LetGo();
      throw;
    }
  }
  ~AttachedTarget() {
    if (attached_) LetGo();
  }
  AttachedTarget(const AttachedTarget&) = delete;
  AttachedTarget& operator=(const AttachedTarget&) = delete;

  void Detach() {
    attached_ = false;
    file_.ExecuteOnce(std::string("DETACH ") + Quote(kTarget));
  }

 private:
  void LetGo() noexcept {
    sqlite3* db = file_.db();
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db, (std::string("DETACH ") + Quote(kTarget)).c_str(), nullptr, nullptr, nullptr);
  }

  StoreFile& file_;
  bool attached_ = true;
};

// Counted over the table itself: SQLite would count the entries of its
// smallest index, which may be damaged.
std::int64_t CountStoredRecords(sqlite3* db, const std::string& dos_path,
                                const std::string& table) {
  Statement count(db, "SELECT count(*) FROM " + table + " NOT INDEXED", dos_path);
  count.Step();
  return count.ColumnInt(0);
}

// How the target's indexes are filled. The records move by themselves:
// SQLite's transfer into a table without indexes copies each record as it
// stands and numbers them anew in stored order. Every index is then built
// from the records by SQLite's sorter, never taken from the source's index
// pages, which may be damaged. Only the entries of indexes that this program
// has just built from the same records move with them, when every index of
// the target table has its like in the source (else SQLite would insert
// record by record).
struct IndexPlan {
  std::vector<TargetIndex> indexes;  // from the first one of the target table on
  int table_indexes = 0;             // those of the target table
  bool move_entries = false;
};

IndexPlan PlanIndexes(sqlite3* db, const std::string& dos_path, const StoreFile::Transfer& transfer,
                      SourceValues values) {
  IndexPlan plan;
  plan.indexes = IndexesFrom(db, dos_path, kTarget, transfer.to_table);
  for (const TargetIndex& index : plan.indexes) plan.table_indexes += index.of_table ? 1 : 0;
  if (values != SourceValues::kFitAndFreshlyIndexed || !transfer.changes.empty()) return plan;
  std::vector<std::string> present = IndexKeys(db, dos_path, "main", transfer.from_table);
  const std::vector<std::string> wanted = IndexKeys(db, dos_path, kTarget, transfer.to_table);
  if (wanted.size() != static_cast<std::size_t>(plan.table_indexes)) return plan;
  for (const std::string& key : wanted) {
    const auto match = std::find(present.begin(), present.end(), key);
    if (match == present.end()) return plan;
    present.erase(match);
  }
  plan.move_entries = true;
  return plan;
}

// Builds one index of the target again from its stored SQL; a key that the
// records repeat is named as the source's records know the index.
void BuildTargetIndex(StoreFile& file, const TargetIndex& index,
                      const StoreFile::Transfer& transfer, TransferProgress& report) {
  try {
    report.Reporting([&] { file.BuildIndex(InSchema(index.sql, kTarget)); });
  } catch (const dos::DosError& error) {
    if (error.kind() != dos::ErrorKind::kDuplicateKey || index.keys.empty()) throw;
    throw RepeatedKeyError(IndexAsNamedFor(index, transfer.to_table, transfer.from_table),
                           file.RepeatedKeys(kTarget, index.table, index.keys, kKeysNamed + 1),
                           file.dos_path());
  }
}

// The records move into the target table with the entries of its
// `table_indexes` indexes, which SQLite's transfer copies as they stand.
void MoveWithEntries(StoreFile& file, const std::string& insert, int table_indexes,
                     TransferProgress& report, std::int64_t total) {
  report.Watch(0, 4 + 3 * static_cast<std::int64_t>(table_indexes));
  report.Reporting([&] { file.ExecuteOnce(insert); });
  report.Stop();
  report.Report(0, total);
}

// Virtual machine steps that SQLite spends on a record that its table
// transfer moves as it stands, and on one that a SELECT with the changes'
// expressions moves (measured on the headers' conversion).
constexpr std::int64_t kTransferStepsPerRecord = 4;
constexpr std::int64_t kChangingStepsPerRecord = 40;

bool SameNames(const Layout& from, const Layout& to) {
  if (from.fields().size() != to.fields().size()) return false;
  for (std::size_t i = 0; i < from.fields().size(); ++i) {
    if (CompareNoCase(from.fields()[i].name, to.fields()[i].name) != 0) return false;
  }
  return true;
}

// The records move into the target table with every index from its own on
// dropped, the conversion's changes are made, and the indexes are built
// again in their order. Each build of an index of the table is a share of
// the progress.
void MoveThenBuildIndexes(StoreFile& file, const std::string& source,
                          const StoreFile::Transfer& transfer, const ChangeStatements& changes,
                          const std::vector<TargetIndex>& indexes, TransferProgress& report,
                          std::int64_t total) {
  for (const TargetIndex& index : indexes) {
    file.ExecuteOnce("DROP INDEX " + Quote(kTarget) + "." + Quote(index.name));
  }
  const std::string into = "INSERT INTO " + Quote(kTarget) + "." + Quote(transfer.to_table);
  if (changes.empty() || !SameNames(transfer.from_layout, transfer.to_layout)) {
    report.Watch(0, kTransferStepsPerRecord);
    report.Reporting([&] { file.ExecuteOnce(into + " SELECT * FROM " + source); });
    report.Stop();
    report.Report(0, total);
    changes.Run(file.db());
  } else {
    // The changes made on the way in: SQLite moves each record through the
    // SELECT's expressions instead of as it stands, but writes it once.
    Statement insert(file.db(), into + " SELECT " + changes.SelectList() + " FROM " + source,
                     file.dos_path());
    changes.BindSelectValues(insert);
    report.Watch(0, kChangingStepsPerRecord);
    report.Reporting([&] { insert.Run(); });
    report.Stop();
    report.Report(0, total);
  }
  int share = 1;
  for (const TargetIndex& index : indexes) {
    if (index.of_table) report.Watch(share, 8 + static_cast<std::int64_t>(index.keys.size()));
    BuildTargetIndex(file, index, transfer, report);
    report.Stop();
    if (index.of_table) report.Report(share++, total);
  }
}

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

void StoreFile::MakeIndexesAgain(const std::vector<std::string>& stored_sql,
                                 const std::function<void(std::size_t built)>& built) {
  BeforeChange("");
  for (std::size_t i = 0; i < stored_sql.size(); ++i) {
    BuildIndex(stored_sql[i]);
    if (built) built(i + 1);
  }
}

std::optional<std::int64_t> StoreFile::TransferTable(const std::string& target_host_path,
                                                     const Transfer& transfer, SourceValues values,
                                                     const CopyProgress& progress) {
  const ChangeStatements changes(transfer.to_layout, transfer.changes,
                                 Quote(kTarget) + "." + Quote(transfer.to_table), dos_path_);
  RequirePairedLayouts(transfer.from_layout, transfer.to_layout, changes);
  TransactionPause pause(*this, exclusive_);
  const std::string source = "main." + Quote(transfer.from_table);
  if (values == SourceValues::kUnchecked &&
      HoldsOddValues(db(), dos_path_, source, transfer.from_layout)) {
    pause.Resume();
    return std::nullopt;
  }
  const std::int64_t total = CountStoredRecords(db(), dos_path_, source);
  AttachedTarget target(*this, target_host_path);
  const IndexPlan plan = PlanIndexes(db(), dos_path_, transfer, values);
  TransferProgress report(db(), progress, total, plan.move_entries ? 1 : 1 + plan.table_indexes);
  Execute("BEGIN");
  if (plan.move_entries) {
    const std::string insert = "INSERT INTO " + Quote(kTarget) + "." + Quote(transfer.to_table) +
                               " SELECT * FROM " + source;
    MoveWithEntries(*this, insert, plan.table_indexes, report, total);
  } else {
    MoveThenBuildIndexes(*this, source, transfer, changes, plan.indexes, report, total);
  }
  Execute("COMMIT");
  target.Detach();
  pause.Resume();
  return total;
}

}  // namespace qwk::store

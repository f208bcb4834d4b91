// TableStore::RewriteInStoredOrder: one UPDATE over the whole table, which
// SQLite runs in stored order, each table page read and written once. The
// new values come from the caller through an SQL function of this
// connection, called with the record's position and its stored values; a
// record whose values the caller leaves alone is not written at all.
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "dos/dos_error.h"
#include "store/open_table.h"
#include "store/table_store.h"

namespace qwk::store {

namespace {

constexpr char kRewriteFunction[] = "qwk_rewrite";

// What the SQL function asks of the caller, once per record: SQLite may
// evaluate the WHERE clause and the new values in separate passes, so the
// answer for the last position asked about is kept, and the caller may be
// asked again about a record.
class Rewrite {
 public:
  Rewrite(const Layout& layout, std::span<const int> fields, Record& record,
          const std::function<bool(std::int64_t)>& rewrite)
      : layout_(layout), fields_(fields), record_(record), rewrite_(rewrite) {}

  // (0, rowid, values…): whether the record changes; (i, rowid, values…):
  // the new value of the i-th field.
  static void Call(sqlite3_context* context, int count, sqlite3_value** values) {
    auto& self = *static_cast<Rewrite*>(sqlite3_user_data(context));
    try {
      self.Answer(context, count, values);
    } catch (...) {
      self.failure_ = std::current_exception();
      sqlite3_result_error(context, "the rewrite failed", -1);
    }
  }

  // Raises the caller's own failure when it is what stopped the statement.
  void RethrowFailure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void Answer(sqlite3_context* context, int count, sqlite3_value** values) {
    const std::int64_t which = sqlite3_value_int64(values[0]);
    const std::int64_t position = sqlite3_value_int64(values[1]);
    if (!asked_ || position != position_) {
      asked_ = true;
      position_ = position;
      for (std::size_t i = 0; i < fields_.size() && static_cast<int>(i) + 2 < count; ++i) {
        Load(fields_[i], values[i + 2]);
      }
      changed_ = rewrite_(position);
    }
    if (which == 0) {
      sqlite3_result_int(context, changed_ ? 1 : 0);
      return;
    }
    const int field = fields_[static_cast<std::size_t>(which - 1)];
    if (layout_.field(field).type == FieldType::kChar) {
      const std::string_view text = record_.Text(field);
      sqlite3_result_blob(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_result_int64(context, record_.Int(field));
    }
  }

  void Load(int field, sqlite3_value* value) {
    if (layout_.field(field).type == FieldType::kChar) {
      const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      record_.SetText(field, bytes == nullptr ? std::string_view() : std::string_view(bytes, size));
    } else {
      record_.SetInt(field, static_cast<std::int32_t>(sqlite3_value_int64(value)));
    }
  }

  const Layout& layout_;
  std::span<const int> fields_;
  Record& record_;
  const std::function<bool(std::int64_t)>& rewrite_;
  bool asked_ = false;
  std::int64_t position_ = 0;
  bool changed_ = false;
  std::exception_ptr failure_;
};

}  // namespace

void TableStore::RewriteInStoredOrder(int handle, std::span<const int> fields, Record& record,
                                      const std::function<bool(std::int64_t)>& rewrite) {
  OpenTable& table = Table(handle);
  StoreFile& file = table.file();
  const Layout& layout = table.layout();
  if (fields.empty()) return;
  std::string arguments = "rowid";
  for (int field : fields) arguments += ", " + Quote(layout.field(field).name);
  std::string sets;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!sets.empty()) sets += ", ";
    sets += Quote(layout.field(fields[i]).name) + " = " + kRewriteFunction + "(" +
            std::to_string(i + 1) + ", " + arguments + ")";
  }
  const std::string sql = "UPDATE " + Quote(table.table()) + " SET " + sets + " WHERE " +
                          kRewriteFunction + "(0, " + arguments + ")";

  Rewrite state(layout, fields, record, rewrite);
  sqlite3* db = file.db();
  const int arity = static_cast<int>(fields.size()) + 2;
  if (sqlite3_create_function(db, kRewriteFunction, arity, SQLITE_UTF8 | SQLITE_DIRECTONLY, &state,
                              &Rewrite::Call, nullptr, nullptr) != SQLITE_OK) {
    RaiseSqliteError(db, sqlite3_errcode(db), file.dos_path());
  }
  struct Unregister {
    sqlite3* db;
    int arity;
    ~Unregister() {
      sqlite3_create_function(db, kRewriteFunction, arity, SQLITE_UTF8, nullptr, nullptr, nullptr,
                              nullptr);
    }
  } unregister{db, arity};
  file.BeforeChange(table.table());
  try {
    file.ExecuteOnce(sql);
  } catch (const dos::DosError&) {
    state.RethrowFailure();
    throw;
  }
}

}  // namespace qwk::store

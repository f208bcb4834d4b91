/*
 * Gives SQLite a callback that checks each argument against the layout field of the same number
 * and yields 1 when all of them fit, else 0. The constructor registers it with a pointer to the
 * layout as its user data, so the layout must outlive the object; the destructor takes it off the
 * connection again. CallOverColumns writes the call with the columns in layout order, which is the
 * pairing the callback relies on.
 */
#include "store/layout_fit.h"

#include <cstdint>
#include <limits>

namespace qwk::store {

namespace {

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
    // For example, 40000 is refused for a 16-bit field (-32768 to 32767) but accepted for a 32-bit
    // one.
    fits = field.type == FieldType::kInt16 ? number >= std::numeric_limits<std::int16_t>::min() &&
                                                 number <= std::numeric_limits<std::int16_t>::max()
                                           : number >= std::numeric_limits<std::int32_t>::min() &&
                                                 number <= std::numeric_limits<std::int32_t>::max();
  }
  sqlite3_result_int(context, fits ? 1 : 0);
}

int Arity(const Layout& layout) {
  return static_cast<int>(layout.fields().size());
}

}  // namespace

LayoutFitFunction::LayoutFitFunction(sqlite3* db, const Layout& layout, const std::string& dos_path)
    : db_(db), layout_(layout) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  if (sqlite3_create_function(db, Name(), Arity(layout), flags, const_cast<Layout*>(&layout),
                              &FitsLayout, nullptr, nullptr) != SQLITE_OK) {
    RaiseSqliteError(db, sqlite3_errcode(db), dos_path);
  }
}

LayoutFitFunction::~LayoutFitFunction() {
  // SQLite tells functions apart by name, argument count and encoding, so these must match the
  // registration for the null callbacks to remove it.
  sqlite3_create_function(db_, Name(), Arity(layout_), SQLITE_UTF8, nullptr, nullptr, nullptr,
                          nullptr);
}

std::string LayoutFitFunction::CallOverColumns() const {
  std::string columns;
  for (const Field& field : layout_.fields()) {
    if (!columns.empty()) columns += ", ";
    columns += Quote(field.name);
  }
  return std::string(Name()) + "(" + columns + ")";
}

}  // namespace qwk::store

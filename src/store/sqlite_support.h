// The thin RAII layer of the store over the SQLite C API: a connection, a
// prepared statement, a column value held across statements, and the mapping
// of SQLite result codes onto the system's DOS messages. Only the store's own
// sources include this header; every failure is raised as a DosError that
// carries the store file's DOS path.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_error.h"

namespace qwk::store {

// The DosError for a failing SQLite call: "Duplicate value for unique
// index", "Disk full", "Path not found", "File is in use", …
dos::DosError ErrorForResult(int result_code, int system_errno, std::string_view sqlite_message,
                             bool folder_missing, const std::string& dos_path);

// Raises the DosError for the last failure on `db` (result code `rc`).
[[noreturn]] void RaiseSqliteError(sqlite3* db, int rc, const std::string& dos_path);

// Puts SQL identifiers in double quotes, doubling any quote inside.
std::string Quote(std::string_view identifier);

// One prepared statement; finalized when destroyed.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, const std::string& dos_path);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // Steps once: true on a row, false when done. A failure resets the
  // statement and raises the DosError.
  bool Step();
  // Runs the statement to completion and resets it.
  void Run();
  void Reset() { sqlite3_reset(stmt_); }

  void BindInt(int position, std::int64_t value) { sqlite3_bind_int64(stmt_, position, value); }
  // The bytes stay owned by the caller until the statement is stepped.
  void BindBlobStatic(int position, const void* data, int size) {
    sqlite3_bind_blob(stmt_, position, data, size, SQLITE_STATIC);
  }
  void BindText(int position, std::string_view text) {
    sqlite3_bind_text(stmt_, position, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  // A column's text; empty for NULL.
  std::string ColumnText(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string dos_path_;
};

// A column value kept after its statement has moved on, bound again with its
// own storage class, so that comparisons in SQL see exactly the stored value.
class HeldValue {
 public:
  HeldValue() = default;
  explicit HeldValue(sqlite3_value* value) : value_(sqlite3_value_dup(value)) {}
  ~HeldValue() { sqlite3_value_free(value_); }
  HeldValue(HeldValue&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  HeldValue& operator=(HeldValue&& other) noexcept {
    if (this != &other) {
      sqlite3_value_free(value_);
      value_ = other.value_;
      other.value_ = nullptr;
    }
    return *this;
  }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;

  void Bind(Statement& statement, int position) const {
    if (value_ == nullptr) {
      sqlite3_bind_null(statement.get(), position);
    } else {
      sqlite3_bind_value(statement.get(), position, value_);
    }
  }

 private:
  sqlite3_value* value_ = nullptr;
};

}  // namespace qwk::store

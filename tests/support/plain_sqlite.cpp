/*
 * Opens a database file directly through SQLite and turns query results into lines of text, with
 * failed opens, prepares and Run statements reported as test failures.
 */
#include "support/plain_sqlite.h"

#include <gtest/gtest.h>

namespace qwk::test {

// A missing file is created as an empty database, so a mistyped path still opens.
PlainSqlite::PlainSqlite(const std::filesystem::path& file) {
  EXPECT_EQ(
      sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
}

PlainSqlite::~PlainSqlite() {
  sqlite3_close(db_);
}

std::vector<std::string> PlainSqlite::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      if (i > 0) row += "|";
      // SQLite converts numbers to text here and gives a null pointer for NULL, so (1, NULL, 'a')
      // becomes "1|NULL|a".
      row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

void PlainSqlite::Run(const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  // The message was allocated by SQLite and needs its own free, which accepts null after a
  // success.
  sqlite3_free(error);
}

int PlainSqlite::Try(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace qwk::test

// A plain SQLite connection to a store file, for tests that read and write the
// files as any SQLite tool sees them, without the store.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qwk::test {

class PlainSqlite {
 public:
  explicit PlainSqlite(const std::filesystem::path& file);
  ~PlainSqlite();
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  // The rows of a query, each as its columns joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql);
  void Run(const std::string& sql);
  // Runs `sql` and returns SQLite's result code, without failing the test.
  int Try(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace qwk::test

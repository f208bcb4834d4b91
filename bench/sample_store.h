// The store format as docs/store-format.md declares it, written with plain
// SQLite for the sample generator: one transaction, indexes after the rows,
// numbers as integers and texts as BLOBs of the field's width; and the text
// file front to back. Every failure is a std::runtime_error naming the file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qwk::sample {

enum class Type { kInt16, kInt32, kChar };

struct Column {
  std::string_view name;
  Type type;
  int width = 0;  // bytes of a kChar
};

struct TableDef {
  std::string_view name;
  std::vector<Column> columns;
};

struct IndexDef {
  std::string_view name;  // "MessIndex"; the file names it "MainHdr.MessIndex"
  bool unique;
  std::vector<std::string_view> columns;
};

// How CREATE INDEX is spelled: as the store writes it, or in the ways other
// programs write the same indexes (other blanks, quotes and letter case).
enum class Spelling { kStore, kOther };

// The tables of a message database; `earlier_layout` gives the layout that the
// special conversion reads (EXPDATE of 32 bits, KILLED in the conferences).
const TableDef& MasterTable();
TableDef HeaderTable(bool earlier_layout);
const TableDef& CrossRefTable();
TableDef ConferenceTable(bool earlier_layout);
// Their indexes in creation order; the earlier layout adds the ones that the
// earlier version of the reader kept and re-indexing drops.
std::vector<IndexDef> HeaderIndexes(bool earlier_layout);
const std::vector<IndexDef>& CrossRefIndexes();
std::vector<IndexDef> ConferenceIndexes(bool earlier_layout);

// One SQLite file, written in one transaction from its creation to Commit().
class Database {
 public:
  explicit Database(const std::filesystem::path& path);
  void Execute(const std::string& sql);
  void CreateTable(const TableDef& table);
  void CreateIndexes(std::string_view table, const std::vector<IndexDef>& indexes,
                     Spelling spelling = Spelling::kStore);
  void Commit() { Execute("COMMIT"); }

  sqlite3* get() const { return db_.get(); }
  [[noreturn]] void Fail(const std::string& message) const;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::filesystem::path path_;
  std::unique_ptr<sqlite3, Close> db_;
};

// Inserts rows into one table; each row binds every field in column order.
class Inserter {
 public:
  Inserter(Database& db, const TableDef& table);
  Inserter& Int(std::int64_t value);
  // Padded on the right with blanks, or cut, to the field's width.
  Inserter& Text(std::string_view text);
  // A text field never assigned: zero bytes.
  Inserter& Zeros();
  // Int() for the field `name`, which must be the next one: where the layouts
  // differ, this keeps a row from binding a value to the wrong field.
  Inserter& IntNamed(std::string_view name, std::int64_t value);
  void Insert();

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  const Column& Next();
  void BindBytes(const std::string& bytes);

  Database& db_;
  const TableDef& table_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  int bound_ = 0;  // fields bound so far; SQLite counts parameters from 1
};

// The message text file, written front to back.
class TextFile {
 public:
  explicit TextFile(const std::filesystem::path& path);
  void Write(const std::string& bytes);
  void Close();
  std::int64_t length() const { return length_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  [[noreturn]] void Fail() const;
  std::filesystem::path path_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::int64_t length_ = 0;
};

}  // namespace qwk::sample

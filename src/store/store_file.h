// One store file: the SQLite connection that every handle on the file shares,
// its running transaction, its cache of prepared statements, the tables open
// on it, and the schema queries (tables, layouts, indexes). A change to a
// table first parks the stepping cursors of that table, so that no statement
// steps over rows that the same connection is changing. A connection that is
// closed without a commit rolls its transaction back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "store/record.h"
#include "store/sqlite_support.h"
#include "store/table_store.h"

namespace qwk::store {

struct OpenTable;

// The page cache of one connection. The jobs copy whole tables inside SQLite
// and build indexes with its sorter, which need no large cache; a small one
// keeps a job's memory flat whatever the size of the database. It also sizes
// the cache of a file attached as the target of a transfer.
inline constexpr int kPageCache_KiB = 1024;
// The threads SQLite's sorter may use beside the job's own for an index.
inline constexpr int kSorterThreads = 4;
// Each sorted run of an index build, which the sorter takes from the page
// cache's size: half a MiB sorts as fast as larger runs, and keeps the
// memory of the sorter threads small.
inline constexpr int kSortedRun_KiB = 512;
// While an index is built its new pages may stay dirty in the cache up to
// this size before they are written: each spill first flushes the journal,
// and with the small cache of the sorted runs it would flush four times as
// often as SQLite's own REINDEX does.
inline constexpr int kBuildSpill_KiB = 2048;

// Settings of SQLite for the whole program, made before its first use.
void ConfigureSqlite();

// "CREATE [UNIQUE] INDEX [schema.]"sql_name" ON "table" ("COLUMN", ...)", as
// the store declares every index.
std::string CreateIndexSql(std::string_view schema, std::string_view table,
                           std::string_view sql_name, bool unique,
                           const std::vector<std::string>& columns);

// A key column of an index: its name and the collation its values compare by.
struct KeyColumn {
  std::string name;
  std::string collation = "BINARY";
};

// An index of a table of the file: the store's one description of an index
// (its name as the program names it, "MessIndex", its uniqueness, its
// columns in key order, none for a key on an expression), and the name the
// file gives it.
struct IndexDefinition : StoredIndex {
  std::string sql_name;  // as the file names it: "MainHdr.MessIndex"
};

class StoreFile {
 public:
  // Opens the file at `host_path` through the VFS named `vfs` (creating it
  // when missing and `create` is set; for reading only when `read_only` is)
  // and begins its transaction. Refuses a file that is not a database.
  StoreFile(const std::string& host_path, std::string dos_path, const char* vfs, bool create,
            bool read_only = false);
  // Closes the connection; whatever was not committed is rolled back.
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const std::string& host_path() const { return host_path_; }
  const std::string& dos_path() const { return dos_path_; }
  sqlite3* db() const { return db_.get(); }
  bool read_only() const { return read_only_; }
  [[noreturn]] void Raise(dos::ErrorKind kind) const;
  [[noreturn]] void Raise(dos::ErrorKind kind, const std::string& message) const;

  // A statement prepared once for the life of the connection. Callers run
  // it to completion (or reset it) before they return.
  Statement& Prepared(const std::string& sql);
  void Execute(const std::string& sql) { Prepared(sql).Run(); }
  // Runs a statement that is not worth keeping (schema changes).
  void ExecuteOnce(const std::string& sql) { Statement(db(), sql, dos_path_).Run(); }
  // Runs a CREATE INDEX statement with the page cache at the size of one
  // sorted run.
  void BuildIndex(const std::string& sql);
  // Runs `start` with the page cache at the size of one sorted run, which
  // SQLite's sorter takes for its runs when a statement that sorts starts,
  // and with dirty pages kept up to kBuildSpill_KiB before they spill.
  void WithSortedRunCache(const std::function<void()>& start);
  // The size of the page cache from now on (kPageCache_KiB when opened).
  void SetPageCache(int kibibytes);

  void AddTable(OpenTable& table) { tables_.push_back(&table); }
  void RemoveTable(OpenTable& table);
  bool HasOpenTables() const { return !tables_.empty(); }
  const std::vector<OpenTable*>& tables() const { return tables_; }

  // Parks the cursors of every handle on `table` (all tables when empty)
  // before the connection changes it.
  void BeforeChange(std::string_view table);
  // Commits the transaction and begins the next one.
  void Commit();
  // Commits the transaction, for the close of the last handle.
  void Finish();
  // Rolls back whatever the transaction changed; no transaction is left.
  void Abandon();
  // Commits what the transaction holds and begins one that holds the file's
  // exclusive lock, so that no other program reads or writes the file until
  // this one commits; "File is in use" when another program keeps a lock
  // beyond the busy timeout. Later commits take the lock again.
  void HoldExclusive();

  // The file's generation number (SQLite's user_version), changed in the
  // same transaction as the changes it stands for.
  std::int32_t Generation();
  void SetGeneration(std::int32_t generation);

  bool HasTable(std::string_view table);
  // Creates the table with `layout` when it is missing; refuses an existing
  // table whose columns differ from it.
  void EnsureTable(std::string_view table, const Layout& layout);
  // Copies every record of `from_table` of this file into the empty table
  // `to_table` in the store file at `target_host_path`, which no
  // connection of this program has open, and commits the target; nothing is
  // copied, and nothing is returned, when a record holds a value that
  // `from_layout` would not read back as it stands. See
  // TableStore::ConvertWholeTable.
  // A file held exclusively stays held throughout.
  struct Transfer {
    std::string_view from_table;
    const Layout& from_layout;
    std::string_view to_table;
    const Layout& to_layout;
    const std::vector<FieldChange>& changes;
  };
  std::optional<std::int64_t> TransferTable(const std::string& target_host_path,
                                            const Transfer& transfer, SourceValues values,
                                            const CopyProgress& progress);

  // Drops every index of the file from the first one of `table` on, in the
  // order the file lists them, and hands back their stored SQL; handles
  // whose current index one was follow the stored order. MakeIndexesAgain
  // makes them again in that order, each built from the records by SQLite's
  // sorter, so the file lists its indexes as before.
  std::vector<std::string> SetIndexesAside(std::string_view table);
  void MakeIndexesAgain(const std::vector<std::string>& stored_sql,
                        const std::function<void(std::size_t built)>& built = {});
  // Drops the index the file names `sql_name`; handles whose current index
  // it was follow the stored order.
  void DropIndex(const std::string& sql_name);

  // The first `limit` keys over `columns` that more than one record of
  // `table` in `schema` holds, in key order, each as "CNUM 3, MFROM "JOE",
  // MNUM 17 (2 records)"; a key with a NULL repeats nothing, as in a unique
  // index.
  std::vector<std::string> RepeatedKeys(std::string_view schema, std::string_view table,
                                        const std::vector<KeyColumn>& columns, std::size_t limit);
  // The indexes of `table` that the store created, in creation order.
  std::vector<IndexDefinition> Indexes(std::string_view table);
  std::optional<IndexDefinition> FindIndex(std::string_view table, std::string_view index);

 private:
  struct CloseConnection {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };

  std::string host_path_;
  std::string dos_path_;
  std::unique_ptr<sqlite3, CloseConnection> db_;
  std::map<std::string, std::unique_ptr<Statement>> statements_;
  std::vector<OpenTable*> tables_;
  bool exclusive_ = false;
  bool read_only_ = false;
  int page_cache_kib_ = kPageCache_KiB;
};

}  // namespace qwk::store

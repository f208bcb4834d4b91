// The indexed table store: files of named tables of fixed-layout records with
// named, possibly unique, multi-column indexes, on SQLite 3. Tables are named
// by handles, small integers, each with one current record. Moves follow the
// current index (records of equal keys in stored order) or the stored order
// when no index is set. Changes to a file go into one transaction, committed
// at a checkpoint, at a commit and when the last handle on that file closes,
// and rolled back when the store abandons its files or is destroyed. Every
// change to a file passes the DOS services' IoGate. A refused
// operation raises a DosError with the store's message ("Duplicate value for
// unique index", "Index not found", "No current record", …) and the file's
// DOS path. The file format is documented in docs/store-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_error.h"
#include "store/record.h"

namespace qwk::store {

class StoreFile;
struct OpenTable;
class GatedVfs;

// Whether Open may create what is missing.
enum class Access {
  kCreate,    // the file and the table are created when missing
  kExisting,  // "File not found" / "Table not found" instead
};

// What a file at a path is, as far as the store can tell without changing it.
enum class FileState { kMissing, kNotADatabase, kDatabase };
// Whether a table of a database has a layout.
enum class TableState { kMissing, kOtherLayout, kSameLayout };

// Records copied so far, an estimate while SQLite moves them, and the number
// of records of the table being copied.
using CopyProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The page cache of a job that changes and deletes records one by one
// while it walks a table in key order: it holds the index pages of the
// stretch of keys being walked (a conference's messages in each of the
// header indexes), which a smaller one reads and writes again for nearly
// every change. Still a fixed size, whatever the size of the database.
inline constexpr int kWalkingPageCache_KiB = 4096;

// What a whole-table copy knows of the values of its source, and of its
// indexes.
enum class SourceValues {
  kUnchecked,  // anything another program may have written
  kFitLayout,  // written by this store, or copied from records checked so
  // As kFitLayout, and every index built from the records by the copy that
  // filled the table, in this run of the program: the entries of an index
  // of the same key may move with their records as they stand.
  kFitAndFreshlyIndexed,
};

// A value of a field: a number, or a text, padded with blanks or cut to the
// field's width as Record::SetText does.
using FieldValue = std::variant<std::int32_t, std::string>;

// Changes that a whole-table conversion makes to every record. Each one reads
// the record as the source holds it, not as another change left it.
// `field` takes `amount` added, kept to the field's width as
// Record::SetInt keeps a number (a 16-bit field wraps around).
struct AddToField {
  std::string field;
  std::int32_t amount = 0;
};
// `field` takes the value paired with the value of `key`, or `otherwise`
// for any other; without `otherwise` the other records keep their value.
struct SetFieldByKey {
  std::string field;
  std::string key;
  std::vector<std::pair<FieldValue, FieldValue>> cases;
  std::optional<FieldValue> otherwise;
};
using FieldChange = std::variant<AddToField, SetFieldByKey>;

// The same changes made to one record: `record` takes them, each reading
// `source`, the record as it was (fields are found by name in each layout).
// The record-by-record form of ConvertWholeTable's changes.
void ApplyFieldChanges(const std::vector<FieldChange>& changes, const Record& source,
                       Record& record);

// An index as a file defines it: the one description of an index that the
// store and the modules above it share.
struct StoredIndex {
  std::string name;  // "MessIndex", without its table's prefix
  bool unique = false;
  std::vector<std::string> columns;  // in key order, as the file spells them
};

// An index of a file, with its table, as one in the list of all of them:
// what it is, as SQLite describes it, and the SQL the file stores for it,
// which makes it again as it was whatever its spelling.
struct FileIndex {
  std::string table;     // as the file names it
  StoredIndex index;     // its name without the table's prefix where it has one;
                         // no columns when a key is an expression
  std::string sql_name;  // as the file names it: "MainHdr.MessIndex"
  std::string sql;       // as sqlite_schema holds it
  bool partial = false;  // it has a WHERE clause
};

// How many of the keys that records repeat a refusal names.
inline constexpr std::size_t kKeysNamed = 3;

// "Duplicate value for unique index MainHdr.FromIndex: " and the first
// keys the records repeat, as TableStore::RepeatedKeys gives them (a key
// beyond those named stands for the rest), for the file at `dos_path`.
dos::DosError RepeatedKeyError(const std::string& index, const std::vector<std::string>& keys,
                               const std::string& dos_path);

// A value of a record that does not fit its field: NULL, a value of another
// type, a text or blob of another width, a number out of the field's range.
struct UnfitValue {
  int field = 0;      // in the layout
  std::string found;  // "NULL", "the integer 7", "a blob of 2048 bytes", …
};

// One finding of SQLite's integrity check, with what it names: the page,
// and the table or index whose tree holds it when the file's list of them
// can still be read.
// The tree of a file's list of tables and indexes, rooted in page 1, as
// SQLite names it.
inline constexpr std::string_view kSchemaTree = "sqlite_schema";

struct IntegrityProblem {
  std::string text;       // SQLite's own words
  std::int64_t page = 0;  // 0 when the finding names none
  std::int64_t row = 0;   // the rowid of the record it names, 0 when none
  std::string object;     // "MainHdr" or "MainHdr.MessIndex"; empty when unknown
  std::string table;      // the table of `object`
  bool in_index = false;  // `object` is an index
};

class TableStore {
 public:
  explicit TableStore(dos::Dos& dos);
  // Closes every handle and rolls back what was not committed, as a program
  // that is stopped part-way leaves its files.
  ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // Opens table `table` of the store file at `dos_path` under `handle`,
  // creating the file and the table when they are missing (kCreate). An
  // existing table whose columns differ from `layout` is refused before
  // anything changes.
  void Open(int handle, std::string_view dos_path, std::string_view table, const Layout& layout,
            Access access = Access::kCreate);
  // Closes the handles; a handle that is not open is passed over. Closing the
  // last handle on a file commits its changes and closes the file. Without
  // its changes, the last handle's close rolls the file's transaction back
  // instead; it never fails.
  void Close(std::initializer_list<int> handles);
  void Close(std::span<const int> handles);
  void CloseWithoutChanges(std::span<const int> handles) noexcept;
  void CloseAll();
  bool IsOpen(int handle) const;
  bool AnyOpen() const { return !tables_.empty(); }
  // While set, every file the store opens from then on (for a handle or for
  // a question) is opened for reading only: nothing is written, created or
  // rolled back, a missing table is not created, and closing such a file
  // never fails, since it holds nothing to commit.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // From now on every table opened and every question asked by the path
  // `dos_path` reads the store file at `host` instead (a private copy of
  // it), while the messages still name `dos_path`; an empty `host` ends
  // that. Set and ended while no table of either file is open.
  void ReadInstead(std::string_view dos_path, const std::filesystem::path& host);
  // True when the rollback journal beside the store file at `dos_path`
  // holds changes that a program stopped before its commit made to the
  // file: SQLite refuses to read the file for reading only until a writer
  // has rolled them back. Changes nothing.
  bool JournalIsHot(std::string_view dos_path);

  // Makes `index` the current index; the first record in its order becomes
  // current (none in an empty table). "Index not found" when the table has
  // no index of that name. Any operation on a handle that is not open fails
  // with "Table handle N is not open".
  void SetIndex(int handle, std::string_view index);
  void MoveFirst(int handle);
  void MoveNext(int handle);
  // One key value per leading column of the current index, in key order;
  // fewer values than columns seek on the leading columns alone. Seek equal
  // makes the first record with those values current, or none; a move next
  // then goes on in index order. "No current index" without an index, "Key
  // does not fit the index" for too many values or a text column.
  void SeekEqual(int handle, std::span<const std::int32_t> keys);
  void SeekGreaterOrEqual(int handle, std::span<const std::int32_t> keys);
  void SeekEqual(int handle, std::initializer_list<std::int32_t> keys) {
    SeekEqual(handle, std::span<const std::int32_t>(keys.begin(), keys.size()));
  }
  void SeekGreaterOrEqual(int handle, std::initializer_list<std::int32_t> keys) {
    SeekGreaterOrEqual(handle, std::span<const std::int32_t>(keys.begin(), keys.size()));
  }
  // True when there is no current record.
  bool AtEnd(int handle) const;
  // Whether SeekEqual with `keys` would find a record, asked of the current
  // index alone: the current record stays as it was, and the table's own
  // pages are not read.
  bool HoldsKey(int handle, std::span<const std::int32_t> keys);
  bool HoldsKey(int handle, std::initializer_list<std::int32_t> keys) {
    return HoldsKey(handle, std::span<const std::int32_t>(keys.begin(), keys.size()));
  }

  // "No current record" for Retrieve, Update and Delete without one, also
  // when another handle has deleted it (a move next then goes on after its
  // place). Insert and Update refuse a record that would repeat the key of
  // a unique index with "Duplicate value for unique index".
  void Retrieve(int handle, Record& record);
  // The same, but a value that does not fit its field is added to `unfit`
  // instead of refused; the record holds the store's reading of it (0 for a
  // number, the bytes that fit for a text).
  void RetrieveAsFound(int handle, Record& record, std::vector<UnfitValue>& unfit);
  // The stored position (rowid) of the current record.
  std::int64_t Position(int handle) const;
  // Adds the record after every record stored; the current record stays as
  // it was.
  void Insert(int handle, const Record& record);
  // Overwrites the current record, which stays current; when a key column
  // of the current index changes, the record takes its new place in the
  // order and a move next goes on from there.
  void Update(int handle, const Record& record);
  // Removes the current record; the one after it in the current order
  // becomes current.
  void Delete(int handle);

  // Column names are matched without regard to case. "Index already
  // exists" for a name the table has; "Duplicate value for unique index"
  // when the table's records repeat a unique key, and no index is made.
  void CreateIndex(int handle, std::string_view index, bool unique,
                   std::span<const std::string_view> columns);
  void CreateIndex(int handle, std::string_view index, bool unique,
                   std::initializer_list<std::string_view> columns) {
    CreateIndex(handle, index, unique,
                std::span<const std::string_view>(columns.begin(), columns.size()));
  }
  void CreateIndex(int handle, std::string_view index, bool unique,
                   const std::vector<std::string>& columns) {
    const std::vector<std::string_view> names(columns.begin(), columns.end());
    CreateIndex(handle, index, unique, std::span<const std::string_view>(names));
  }
  // Sets aside every index of the handle's file from the first one of its
  // table on (for a table about to take many records) and makes them again
  // from the SQL handed back, in the file's order, each built from the
  // records by SQLite's sorter; "Duplicate value for unique index" when the
  // records repeat a unique key, with the indexes from there on missing.
  // `built` hears of each index once it is made, with the count so far.
  std::vector<std::string> SetIndexesAside(int handle);
  void MakeIndexesAgain(int handle, const std::vector<std::string>& stored_sql,
                        const std::function<void(std::size_t built)>& built = {});
  // Drops the index of the handle's file that the file names `sql_name` (as
  // FileIndexes gives it), to be made again from its stored SQL.
  void DropIndex(int handle, const std::string& sql_name);
  // Reads up to `count` records of the handle's table spread evenly over its
  // record numbers, each into `record` for `each`; the handle's current record
  // and order stay as they are. A cheap look at what a whole table holds.
  void SampleRecords(int handle, int count, Record& record, const std::function<void()>& each);

  // The first `limit` keys over `columns` (named as CreateIndex names them)
  // that more than one record of the handle's table holds, in key order, each
  // as "CNUM 3, MFROM "JOE", MNUM 17 (2 records)": what keeps a unique index
  // of those columns from being made. A key with a NULL repeats nothing.
  std::vector<std::string> RepeatedKeys(int handle, std::span<const std::string_view> columns,
                                        std::size_t limit);
  std::vector<std::string> RepeatedKeys(int handle, const std::vector<std::string>& columns,
                                        std::size_t limit) {
    const std::vector<std::string_view> names(columns.begin(), columns.end());
    return RepeatedKeys(handle, std::span<const std::string_view>(names), limit);
  }
  // "Index not found" when there is none. Handles whose current index it was
  // follow the stored order from their current record on.
  void DeleteIndex(int handle, std::string_view index);

  // Rewrites the fields `fields` (layout field numbers) of the records of the
  // handle's table in one pass in stored order, each table page read and
  // written once. For each record `rewrite` is given its position, with
  // `record` holding the stored values of those fields (its other fields are
  // not read), and changes them there, returning true when it did; a record
  // it leaves alone is not written. It may be asked about a record more than
  // once and must give the same answer each time. The indexes over those
  // fields follow; the handle's current record stays current.
  void RewriteInStoredOrder(int handle, std::span<const int> fields, Record& record,
                            const std::function<bool(std::int64_t position)>& rewrite);
  // Hands `each` every record of the handle's table in the order of its
  // current index, as moves follow it (the stored order without one), with
  // its position: the fields `fields` (layout field numbers) in `record`,
  // and whether every value of the record is what the store reads back as
  // it stands. For a record of which that is not so, `record` holds the
  // whole record as Retrieve reads it (or the refusal is raised there).
  // SQLite's sorter orders them from one scan of the table in stored order,
  // in bounded memory, before the first one is handed over; `each` may
  // change the table meanwhile through the operations by position below,
  // and sees the records as they stood when the walk began.
  void ForEachSorted(int handle, std::span<const int> fields, Record& record,
                     const std::function<void(std::int64_t position, bool fits)>& each);
  // The record at a stored position, as Retrieve reads it; "No current
  // record" when there is none.
  void RetrieveAt(int handle, std::int64_t position, Record& record);
  // Writes those of the fields `fields` of `record` into the record at
  // `position` that differ from it there, as Update writes them.
  void UpdateAt(int handle, std::int64_t position, std::span<const int> fields,
                const Record& record);
  // Removes the record at `position`; "No current record" when there is
  // none. The handle's current record, if it was that one, is gone.
  void DeleteAt(int handle, std::int64_t position);
  // The first and the last stored position of the handle's table; none when
  // it is empty.
  std::optional<std::pair<std::int64_t, std::int64_t>> PositionRange(int handle);

  // Commits the changes of every open file to disk.
  void Checkpoint();
  // Commits the changes of the handle's file to disk.
  void Commit(int handle);
  // Rolls back what every open file's transaction holds and closes every
  // handle; nothing that was not committed reaches the files.
  void Abandon();
  // Gives the handle's file a transaction that holds its exclusive lock from
  // now until the file is closed: no other program reads or writes it
  // meanwhile. "File is in use" when another program keeps it locked.
  void HoldExclusive(int handle);
  // Whether the pages a change frees in the handle's file are overwritten
  // with zeros, as they are from its opening on, so that no deleted record
  // lingers in them. A job that frees only the pages of index entries whose
  // records all stay, and fills such pages again at once, may spare the
  // writes.
  void SetZeroFreedPages(int handle, bool zero);
  // The page cache of the handle's file from now until it is closed, in KiB
  // (1,024 when opened).
  void SetPageCache(int handle, int kibibytes);
  // The generation number of the handle's file, and a new one, committed with
  // the transaction's other changes.
  std::int32_t Generation(int handle);
  void SetGeneration(int handle, std::int32_t generation);

  // Helpers beyond the operations the jobs are written against.

  // Copies every record of `from_table` in the file at `from_path` into the
  // table `to_table` of the file at `to_path` inside SQLite, in stored order,
  // and commits the destination. Both tables have `layout`; the destination
  // table is empty and its file has no open handle. What the source file's
  // transaction holds is committed first. The records are numbered anew from
  // 1 in stored order, and every index of the destination is built afresh
  // from them once they are in, whatever the source's indexes are or hold;
  // the destination file lists its indexes as before. Only from a source
  // `values` calls freshly indexed, where it has an index of the same key
  // (columns, order, collation, uniqueness, no WHERE clause) for every index
  // of the destination, do records and index entries move as they stand,
  // keeping their rowids. Records that repeat
  // the key of a unique index of the destination are refused with the index
  // and the first such keys named ("Duplicate value for unique index
  // MainHdr.FromIndex: CNUM 3, ..."), and nothing is copied. `progress`
  // hears of the records copied, and of the indexes built as a share alike,
  // a few hundred times over the copy. Unless `values` says they fit,
  // returns nothing, having copied nothing, when a record holds a value that
  // `layout` would not read back unchanged (a NULL, a value of another type
  // or width, a number out of range): copying record by record then gives
  // the store's reading of it, or its refusal.
  std::optional<std::int64_t> CopyWholeTable(std::string_view from_path,
                                             std::string_view from_table, std::string_view to_path,
                                             std::string_view to_table, const Layout& layout,
                                             SourceValues values,
                                             const CopyProgress& progress = {});
  // The same from a table of `from_layout` into one of `to_layout`, which has
  // as many fields, each of the same kind and, for texts, width, then
  // `changes` to every record, all in the destination's one transaction. A
  // number field that is narrower in `to_layout` must take a value from a
  // change that covers every record. Layouts or changes that do not fit
  // together are the caller's fault: a std::logic_error before anything
  // changes.
  std::optional<std::int64_t> ConvertWholeTable(std::string_view from_path,
                                                std::string_view from_table,
                                                const Layout& from_layout, std::string_view to_path,
                                                std::string_view to_table, const Layout& to_layout,
                                                const std::vector<FieldChange>& changes,
                                                SourceValues values,
                                                const CopyProgress& progress = {});

  // Makes the store file at `to_path`, which holds the empty tables and
  // indexes of a new file as the store made them, a copy of the file at
  // `from_path` page for page under that list of tables and indexes: each of
  // its tables takes the records of the table of `from_path` that `tables`
  // pairs it with (its name there), and each index of such a table the
  // entries of that table's index of the same name ("MainHdr.FromIndex" those
  // of "MainHdr2.FromIndex"); a table paired with none stays empty, and what
  // the source holds besides goes. Each pair must describe the same records
  // (columns; index keys, order, collation, uniqueness), which is the
  // caller's to see to. Neither file is open; the copy is flushed, and its
  // generation number is the source's.
  void CopyUnderSchema(std::string_view from_path, std::string_view to_path,
                       const std::vector<std::pair<std::string, std::string>>& tables);

  // The names of the indexes of the handle's table ("MessIndex"), in the
  // order they were created.
  std::vector<std::string> IndexNames(int handle) const;

  // Questions about a file that change nothing and create nothing, whether
  // the file is open or not.
  FileState Probe(std::string_view dos_path);
  // Reads the file's list of tables and indexes as a connection that may
  // write reads it, which every job opens: such a connection refuses a list
  // that names a page past the end of the file or that does not parse, where
  // the questions of a store for reading only take it as far as it goes.
  // Raises what the jobs meet then ("Not a database file", "Database file is
  // damaged"). Opens the file for reading only, and changes nothing.
  void RequireSchemaAsJobsReadIt(std::string_view dos_path);
  bool HasTable(std::string_view dos_path, std::string_view table);
  // The number of records of a table ("Table not found" when it is missing).
  std::int64_t CountRecords(std::string_view dos_path, std::string_view table);
  TableState TableLayout(std::string_view dos_path, std::string_view table, const Layout& layout);
  // Hands `group` each value of the integer column `key` that records of
  // `table` hold (none for a NULL), in ascending order, with the number of
  // its records and, for each of `values`, how many of them hold that value
  // in the integer column `column`. One pass over the records in stored
  // order; the counts of each key are kept until the end.
  void CountByKey(
      std::string_view dos_path, std::string_view table, std::string_view key,
      std::string_view column, std::span<const std::int64_t> values,
      const std::function<void(std::int64_t, std::int64_t, std::span<const std::int64_t>)>& group);
  // Hands `row` the integer values of `columns` of every record of `table`,
  // then its position (rowid), ordered by the columns `order` and then the
  // position. A text column gives the value of its first byte (-1 when it is
  // empty, 0 for a NULL), as CHAR(1) status letters are read. SQLite's sorter orders them in
  // bounded memory, spilling runs to its nameless temporary files on a large table.
  void ForEachInOrder(std::string_view dos_path, std::string_view table,
                      std::span<const std::string_view> columns,
                      std::span<const std::string_view> order,
                      const std::function<void(std::span<const std::int64_t>)>& row);
  // The indexes of `table` in the file at `dos_path`, in the order they were
  // created; none when there is no such table. An index on expressions has
  // no columns.
  std::vector<StoredIndex> IndexDefinitions(std::string_view dos_path, std::string_view table);
  // Every index of the file that has stored SQL, of every table, in the
  // order they were created across the whole file (as a dump of the file
  // lists them); an index SQLite made for a constraint is not among them.
  std::vector<FileIndex> FileIndexes(std::string_view dos_path);
  // The findings of SQLite's integrity check of the file; none when it is
  // sound.
  std::vector<std::string> IntegrityProblems(std::string_view dos_path);
  // The same, each with the page and the table or index it names.
  // `working` is called now and then while the check runs (it cannot tell
  // how far it has come).
  std::vector<IntegrityProblem> IntegrityFindings(std::string_view dos_path,
                                                  const std::function<void()>& working = {});

  // "File is in use" when another program holds a lock on the database at
  // `dos_path`, or is in a transaction on it, beyond the busy timeout.
  void RequireNotInUse(std::string_view dos_path);

  // Before a file takes the name `dos_path`: a journal that a stopped program
  // left beside the file of that name is rolled back into it and goes, so
  // that it can never be played into the file that comes in its place. "File
  // is in use" when another program is working on that file.
  void SettleJournal(std::string_view dos_path);
  // The generation number stored in the header of the database at
  // `dos_path`, read as plain bytes without opening it, so nothing changes;
  // nothing when there is no database there or a journal beside it holds a
  // commit that did not finish (the next open gives back the old one).
  std::optional<std::int32_t> StoredGeneration(std::string_view dos_path);

 private:
  OpenTable& Table(int handle) const;
  // Lets go of the handle; the file it was on, when no other handle holds
  // it any more and it is to be closed, else none.
  std::shared_ptr<StoreFile> TakeHandle(int handle);

  // A file opened for a question only: the open one when there is one.
  std::shared_ptr<StoreFile> FileForQuestion(std::string_view dos_path, bool must_exist);
  // The host file that the path names, or the one read instead of it.
  std::filesystem::path HostOf(std::string_view dos_path) const;

  dos::Dos& dos_;
  std::unique_ptr<GatedVfs> vfs_;
  std::map<std::string, std::shared_ptr<StoreFile>> files_;  // by host path
  std::map<int, std::unique_ptr<OpenTable>> tables_;
  bool read_only_ = false;
  std::map<std::string, std::filesystem::path> read_instead_;  // by host path
};

// The tables that one step of a job has open, named by the handle numbers
// the jobs use. Each is opened through the set and stays open while the set
// lives; Close(), or the set's end, closes them all, committing each file
// that no other handle holds, in time for a commit or a recovery that comes
// after. A step whose changes count calls Close(), which raises a failure;
// at the set's end one can only be told (on standard error). A set that a
// failure leaves closes its handles without their changes: a file that no
// other handle holds is rolled back then.
class OpenTables {
 public:
  explicit OpenTables(TableStore& store) : store_(store), failures_(std::uncaught_exceptions()) {}
  ~OpenTables();
  OpenTables(const OpenTables&) = delete;
  OpenTables& operator=(const OpenTables&) = delete;

  // TableStore::Open; the handle must not be open already.
  void Open(int handle, std::string_view dos_path, std::string_view table, const Layout& layout,
            Access access = Access::kCreate);
  void Close();
  // Closes them all without their changes (a hold on a file only read).
  void CloseWithoutChanges() noexcept;

 private:
  TableStore& store_;
  std::vector<int> handles_;
  int failures_;  // the failures under way when the set was made
};

}  // namespace qwk::store

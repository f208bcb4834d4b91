// floor: the essential work of a maintenance job done with SQLite directly,
// under the crash safety the jobs keep (every file built under a work name in
// one transaction, synced, then put in place by a rename and a flush of its
// folder), to measure the least that this machine needs for it beside the
// job and its anchor. Nothing of the program is used: the SQL is the jobs'
// own, the records and indexes the same, the checks and the screen left out.
//
//   floor rebuildhdr DIR       the header rebuild's work, indexes sorted once
//   floor rebuildhdr-both DIR  the same, both files built at once on two threads
//   floor sort-one DIR         only the least of both: one file's fill and its
//                              index builds
//   floor special DIR          the special conversion's work, sorted once
//   floor rebuildmsg DIR       the message file rebuild's work in place
//   floor reindex DIR          re-indexing in place
//
// DIR holds MAILFILE.HDR (and MAILFILE.FIL for rebuildmsg), as make_sample
// writes them; the files are changed as the job would change them.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

class Db {
 public:
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("cannot open " + path.string());
    Exec(
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = EXTRA; PRAGMA threads = 4;"
        "PRAGMA secure_delete = ON; PRAGMA cache_size = -1024");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      Fail(sql.substr(0, 80) + ": " + message);
    }
  }
  // An index build, with the page cache at the size the jobs sort with and
  // their spill of dirty pages.
  void Build(const std::string& sql) {
    Exec("PRAGMA main.cache_size = -512; PRAGMA main.cache_spill = -2048");
    Exec(sql);
    Exec("PRAGMA main.cache_spill = 1; PRAGMA main.cache_size = -1024");
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Fail(sql + ": " + sqlite3_errmsg(db_));
    }
    return statement;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

struct IndexDef {
  const char* table;
  const char* name;
  bool unique;
  const char* columns;
};

// The indexes of the current record layout, as the store makes them.
const std::vector<IndexDef> kIndexes = {
    {"MainHdr", "ConfIndex", false, "\"CNUM\""},
    {"MainHdr", "FromIndex", true, "\"CNUM\", \"MFROM\", \"MNUM\""},
    {"MainHdr", "ToIndex", true, "\"CNUM\", \"MTO\", \"MNUM\""},
    {"MainHdr", "SubjIndex", true, "\"CNUM\", \"MSUBJ\", \"MNUM\""},
    {"MainHdr", "SjStIndex", true, "\"CNUM\", \"STATUS\", \"MSUBJ\", \"MNUM\""},
    {"MainHdr", "FrStIndex", true, "\"CNUM\", \"STATUS\", \"MFROM\", \"MNUM\""},
    {"MainHdr", "ToStIndex", true, "\"CNUM\", \"STATUS\", \"MTO\", \"MNUM\""},
    {"MainHdr", "MessIndex", true, "\"CNUM\", \"MNUM\""},
    {"MainHdr", "StatIndex", false, "\"STATUS\""},
    {"AltHdr", "MessIndex", false, "\"CNUM\", \"MNUM\""},
    {"AltHdr", "PrimeIndex", true, "\"CNUM\", \"MNUM\", \"CONFNO\""},
    {"ConfHdr", "ConfIndex", false, "\"CONFNO\""},
    {"ConfHdr", "UsedConf", true, "\"RECTYPE\", \"CONFNO\""},
};

const char* kTables[] = {"MainHdr", "AltHdr", "ConfHdr"};

std::string IndexSql(const IndexDef& index, const std::string& suffix) {
  const std::string table = std::string(index.table) + suffix;
  return std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX \"" + table + "." +
         index.name + "\" ON \"" + table + "\" (" + index.columns + ")";
}

// The CREATE TABLE statement of `table` in the file at `path`, under another name.
std::string TableSql(Db& db, const std::string& schema, const std::string& table,
                     const std::string& as) {
  sqlite3_stmt* statement = db.Prepare("SELECT sql FROM \"" + schema +
                                       "\".sqlite_schema WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(statement) != SQLITE_ROW) Fail("no table " + table);
  std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  const std::size_t open = sql.find('(');
  sql = "CREATE TABLE \"" + as + "\" " + sql.substr(open);
  return sql;
}

// The tables of the current record layout, as the store makes them.
std::string CurrentTableSql(const std::string& table, const std::string& as) {
  const std::map<std::string, std::string> columns = {
      {"MainHdr",
       "(\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"STATUS2\" CHAR(1), \"DATETIME\" INT32, "
       "\"EXPDATE\" INT16, \"MTO\" CHAR(25), \"MFROM\" CHAR(25), \"MSUBJ\" CHAR(25), "
       "\"CNUM\" INT16, \"MNUM\" INT32, \"MPTR\" INT32, \"MLEN\" INT32)"},
      {"AltHdr", "(\"CONFNO\" INT16, \"CNUM\" INT16, \"MNUM\" INT32)"},
      {"ConfHdr",
       "(\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"NEW\" INT16, \"ARCHIVED\" INT16, "
       "\"DELETED\" INT16, \"EXPIRED\" INT16, \"TOTALMSGS\" INT16, \"DAYSTOEXPIRY\" INT16, "
       "\"CONFNAME\" CHAR(15), \"CONFNO\" INT16, \"COMMENTS\" CHAR(30))"}};
  return "CREATE TABLE \"" + as + "\" " + columns.at(table);
}

void SyncFile(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) Fail("cannot flush " + path.string());
  close(fd);
}

void Install(const fs::path& from, const fs::path& to) {
  fs::rename(from, to);
  SyncFile(to.parent_path());
}

// A file of the three tables of the old database under `suffix`, every index
// built from the records by SQLite's sorter, committed and synced. The
// changes, when given, are the special conversion's: a SELECT list over the
// old headers.
void FillAndIndex(const fs::path& old, const fs::path& path, const std::string& suffix,
                  const std::string& header_select = "*") {
  fs::remove(path);
  Db db(path);
  db.Exec("ATTACH '" + old.string() + "' AS old");
  db.Exec("BEGIN");
  for (const char* table : kTables) {
    if (header_select == "*") {
      db.Exec(TableSql(db, "old", table, table + suffix));
    } else {
      db.Exec(CurrentTableSql(table, table + suffix));
    }
  }
  for (const char* table : kTables) {
    // The earlier layout's conferences have a column more: take the fields
    // of the current layout.
    const std::string select =
        std::string(table) == "MainHdr" ? header_select
        : std::string(table) == "ConfHdr" && header_select != "*"
            ? "RECTYPE, STATUS, NEW, ARCHIVED, DELETED, EXPIRED, TOTALMSGS, DAYSTOEXPIRY, "
              "CONFNAME, CONFNO, COMMENTS"
            : "*";
    db.Exec("INSERT INTO \"" + std::string(table) + suffix + "\" SELECT " + select +
            " FROM old.\"" + table + "\"");
  }
  for (const IndexDef& index : kIndexes) db.Build(IndexSql(index, suffix));
  db.Exec("COMMIT");
  db.Exec("DETACH old");
}

// The final database as a page-for-page copy of the intermediate file, its
// tables and indexes named anew, with the master record.
void CopyUnderFinalNames(const fs::path& intermediate, const fs::path& final_path,
                         const fs::path& old) {
  fs::remove(final_path);
  fs::copy_file(intermediate, final_path);
  SyncFile(final_path);
  Db db(final_path);
  db.Exec("BEGIN");
  int version = 0;
  {
    sqlite3_stmt* statement = db.Prepare("PRAGMA schema_version");
    sqlite3_step(statement);
    version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  db.Exec("ATTACH '" + old.string() + "' AS old");
  db.Exec(TableSql(db, "old", "MasterRec", "MasterRec"));
  db.Exec("INSERT INTO MasterRec SELECT * FROM old.MasterRec");
  db.Exec("PRAGMA writable_schema = ON");
  for (const char* table : kTables) {
    const std::string from = std::string(table) + "2";
    db.Exec("UPDATE sqlite_schema SET name = replace(name, '" + from + "', '" + table +
            "'), tbl_name = '" + table + "', sql = replace(replace(sql, '\"" + from + "\"', '\"" +
            table + "\"'), '\"" + from + ".', '\"" + table + ".') WHERE tbl_name = '" + from + "'");
  }
  db.Exec("PRAGMA schema_version = " + std::to_string(version + 1));
  db.Exec("PRAGMA writable_schema = OFF");
  db.Exec("PRAGMA user_version = 1");
  db.Exec("COMMIT");
  db.Exec("DETACH old");
}

void RebuildHeader(const fs::path& dir, bool both_at_once, const std::string& header_select) {
  const fs::path old = dir / "MAILFILE.HDR";
  const fs::path intermediate = dir / "MAILFILE.HB~";
  const fs::path rebuilt = dir / "MAILFILE.HR~";
  if (both_at_once) {
    std::thread second([&] { FillAndIndex(old, rebuilt, "", header_select); });
    FillAndIndex(old, intermediate, "2", header_select);
    second.join();
    Db db(rebuilt);
    db.Exec("ATTACH '" + old.string() + "' AS old");
    db.Exec("BEGIN; " + TableSql(db, "old", "MasterRec", "MasterRec") +
            "; INSERT INTO MasterRec SELECT * FROM old.MasterRec; PRAGMA user_version = 1; "
            "COMMIT; DETACH old");
  } else {
    FillAndIndex(old, intermediate, "2", header_select);
    CopyUnderFinalNames(intermediate, rebuilt, old);
  }
  Install(intermediate, dir / "MAILFILE.HDB");
  Install(rebuilt, old);
}

// The message file rebuild's work in place, in one transaction: the headers
// walked in key order from one sorted scan, the bodies of those that stay
// copied back to back into the new text file, the headers that go deleted
// in that order, the new places written in one pass in stored order, the
// cross-references of deleted messages removed, the conferences recounted,
// "StatIndex" made again; the text synced before the commit, then put in
// place.
void RebuildMessage(const fs::path& dir) {
  const fs::path text = dir / "MAILFILE.FIL";
  const fs::path new_text = dir / "MAILFILE.FL~";
  Db db(dir / "MAILFILE.HDR");
  db.Exec("PRAGMA cache_size = -4096; BEGIN EXCLUSIVE");
  db.Exec("DROP INDEX \"MainHdr.StatIndex\"");
  const int in = open(text.c_str(), O_RDONLY);
  const int out = open(new_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) Fail("cannot open the text files");
  struct stat info {};
  fstat(in, &info);
  const std::int64_t length = info.st_size;

  std::vector<std::int32_t> places;
  std::int64_t first = 0;
  {
    sqlite3_stmt* range = db.Prepare("SELECT min(rowid), max(rowid) FROM MainHdr");
    sqlite3_step(range);
    first = sqlite3_column_int64(range, 0);
    places.assign(static_cast<std::size_t>(sqlite3_column_int64(range, 1) - first + 1), 0);
    sqlite3_finalize(range);
  }
  // The walk: what happens to each header, in key order.
  struct Body {
    std::int64_t offset, size;
  };
  std::vector<Body> bodies;
  std::vector<std::int64_t> removed;
  std::vector<std::pair<std::int64_t, char>> statuses;
  std::int64_t written = 0;
  sqlite3_stmt* walk = db.Prepare(
      "SELECT rowid, RECTYPE, STATUS, EXPDATE, CNUM, MNUM, MPTR, MLEN FROM MainHdr NOT INDEXED "
      "ORDER BY CNUM, MNUM, rowid");
  while (sqlite3_step(walk) == SQLITE_ROW) {
    const std::int64_t rowid = sqlite3_column_int64(walk, 0);
    const int rectype = sqlite3_column_int(walk, 1);
    const char letter = static_cast<const char*>(sqlite3_column_blob(walk, 2))[0];
    const int expiry = sqlite3_column_int(walk, 3);
    const int conference = sqlite3_column_int(walk, 4);
    const int message = sqlite3_column_int(walk, 5);
    const std::int64_t place = sqlite3_column_int64(walk, 6);
    std::int64_t size = sqlite3_column_int64(walk, 7);
    const bool passed_over = rectype == 2 || conference < 0 || (conference == 0 && message < 0);
    if (!passed_over && (letter == 'D' || letter == 'C' || expiry == -1)) {
      removed.push_back(rowid);
      continue;
    }
    const char kept = expiry == 0 || expiry > 366 ? 'O' : expiry == 1 ? 'N' : letter;
    if (!passed_over && kept != letter) statuses.emplace_back(rowid, kept);
    if (place < 1 || place - 1 >= length) size = 0;
    size = std::min(size, length - (place - 1));
    places[static_cast<std::size_t>(rowid - first)] = static_cast<std::int32_t>(written + 1);
    if (size > 0) bodies.push_back({place - 1, size});
    written += size;
  }
  sqlite3_finalize(walk);

  // The bodies on a thread of their own, read in runs of those that lie
  // back to back, while the database's changes are made.
  std::thread copier([&] {
    std::vector<char> buffer(1 << 20);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < bodies.size();) {
      std::size_t last = i;
      std::int64_t run = bodies[i].size;
      while (last + 1 < bodies.size() &&
             bodies[last + 1].offset == bodies[last].offset + bodies[last].size &&
             run + bodies[last + 1].size <= static_cast<std::int64_t>(buffer.size())) {
        run += bodies[++last].size;
      }
      for (std::int64_t done = 0; done < run;) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(run - done, static_cast<std::int64_t>(buffer.size())));
        if (pread(in, buffer.data(), piece, bodies[i].offset + done) !=
                static_cast<ssize_t>(piece) ||
            pwrite(out, buffer.data(), piece, at) != static_cast<ssize_t>(piece)) {
          std::abort();
        }
        done += static_cast<std::int64_t>(piece);
        at += static_cast<std::int64_t>(piece);
      }
      i = last + 1;
    }
  });
  sqlite3_stmt* remove = db.Prepare("DELETE FROM MainHdr WHERE rowid = ?1");
  for (std::int64_t rowid : removed) {
    sqlite3_bind_int64(remove, 1, rowid);
    sqlite3_step(remove);
    sqlite3_reset(remove);
  }
  sqlite3_finalize(remove);
  sqlite3_stmt* status = db.Prepare("UPDATE MainHdr SET STATUS = ?2 WHERE rowid = ?1");
  for (const auto& [rowid, letter] : statuses) {
    sqlite3_bind_int64(status, 1, rowid);
    sqlite3_bind_blob(status, 2, &letter, 1, SQLITE_STATIC);
    sqlite3_step(status);
    sqlite3_reset(status);
  }
  sqlite3_finalize(status);
  sqlite3_create_function(
      db.get(), "place", 1, SQLITE_UTF8, &places,
      [](sqlite3_context* context, int, sqlite3_value** values) {
        auto& table = *static_cast<std::vector<std::int32_t>*>(sqlite3_user_data(context));
        sqlite3_result_int(context,
                           table[static_cast<std::size_t>(sqlite3_value_int64(values[0]))]);
      },
      nullptr, nullptr);
  db.Exec("UPDATE MainHdr SET MPTR = place(rowid - " + std::to_string(first) +
          ") WHERE MPTR != place(rowid - " + std::to_string(first) + ")");
  db.Exec(
      "DELETE FROM AltHdr WHERE NOT EXISTS (SELECT 1 FROM MainHdr AS h WHERE h.CNUM = "
      "AltHdr.CNUM AND h.MNUM = AltHdr.MNUM)");
  db.Exec(
      "UPDATE ConfHdr SET TOTALMSGS = (SELECT count(*) FROM MainHdr WHERE CNUM = ConfHdr.CONFNO) "
      "+ (SELECT count(*) FROM AltHdr WHERE CONFNO = ConfHdr.CONFNO)");
  db.Build(IndexSql(kIndexes[8], ""));
  db.Exec("PRAGMA user_version = 1");
  copier.join();
  if (fsync(out) != 0) Fail("flush");
  close(out);
  close(in);
  db.Exec("COMMIT");
  fs::rename(text, dir / "MAILFILE.FIB");
  Install(new_text, text);
}

void Reindex(const fs::path& dir) {
  Db db(dir / "MAILFILE.HDR");
  db.Exec("BEGIN EXCLUSIVE; PRAGMA secure_delete = OFF");
  for (const IndexDef& index : kIndexes) {
    db.Exec("DROP INDEX \"" + std::string(index.table) + "." + index.name + "\"");
  }
  db.Exec("PRAGMA secure_delete = ON");
  for (const IndexDef& index : kIndexes) db.Build(IndexSql(index, ""));
  db.Exec("COMMIT");
}

// The special conversion's changes as a SELECT over the earlier headers.
constexpr const char* kConversion =
    "RECTYPE - 9, CASE STATUS WHEN x'41' THEN x'5A' ELSE STATUS END, STATUS2, DATETIME, "
    "CASE STATUS WHEN x'44' THEN -1 WHEN x'41' THEN 0 WHEN x'4E' THEN 1 ELSE 12000 END, MTO, "
    "MFROM, MSUBJ, CNUM, MNUM, MPTR, MLEN";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(
        stderr,
        "usage: floor rebuildhdr|rebuildhdr-both|sort-one|special|rebuildmsg|reindex DIR\n");
    return 2;
  }
  const std::string what = argv[1];
  const fs::path dir = argv[2];
  const auto start = std::chrono::steady_clock::now();
  try {
    if (what == "rebuildhdr") {
      RebuildHeader(dir, false, "*");
    } else if (what == "rebuildhdr-both") {
      RebuildHeader(dir, true, "*");
    } else if (what == "sort-one") {
      FillAndIndex(dir / "MAILFILE.HDR", dir / "MAILFILE.HB~", "2");
    } else if (what == "special") {
      RebuildHeader(dir, false, kConversion);
    } else if (what == "rebuildmsg") {
      RebuildMessage(dir);
    } else if (what == "reindex") {
      Reindex(dir);
    } else {
      std::fprintf(stderr, "floor: no model of %s\n", what.c_str());
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor: %s\n", error.what());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %.3f s\n", what.c_str(), seconds);
  return 0;
}

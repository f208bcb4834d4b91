/*
 * Turns a database and its text file into lines that tests can compare, and lists what is wrong
 * with a pair. DescribePair reads tables, indexes and bodies into lines; JudgePair compares these
 * with two expected sets, and ChangedBodies compares the body lines of two descriptions.
 * SoundnessProblems and CounterProblems read the database themselves and return an empty list when
 * they find nothing. Database reads go through OpenDb and Query, which throw on failure; JudgePair
 * alone turns such an exception into a result.
 */
#include "support/pair_checker.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qwk::test {

namespace {

namespace fs = std::filesystem;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db OpenDb(const fs::path& file) {
  if (!fs::is_regular_file(file)) throw std::runtime_error("no file " + file.string());
  sqlite3* raw = nullptr;
  // Read and write, as the next reader opens it: a hot journal is played back.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // The handle is owned before the result is looked at, because SQLite usually hands one back even
  // when the open fails, and it must be closed.
  Db db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  sqlite3_busy_timeout(db.get(), 2000);
  return db;
}

// Values come back as text, with SQL NULL as the word NULL, so callers that need numbers convert
// them, and a NULL there makes std::stoll throw.
std::vector<std::vector<std::string>> Query(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const auto* text = sqlite3_column_text(stmt.get(), i);
      row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
    }
    rows.push_back(std::move(row));
  }
  // Damage may show only while stepping, after some rows have been read; throwing keeps a partial
  // result from passing for a whole table.
  if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  return rows;
}

std::string QuoteName(const std::string& name) {
  return "\"" + name + "\"";
}

std::uint64_t Fnv(std::string_view bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The documented tables of the message database: columns in order with
// their declared types.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& Documented() {
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables = {
      {"MasterRec",
       {{"NOCONFS", "INT16"},
        {"CURRENTREPLY", "INT16"},
        {"USERNAME", "CHAR(25)"},
        {"BBSNAME", "CHAR(8)"},
        {"VERSION", "INT16"},
        {"DEFEXPIRY", "INT16"},
        {"KILLDELAY", "INT16"},
        {"PADDING", "CHAR(10)"}}},
      {"MainHdr",
       {{"RECTYPE", "INT16"},
        {"STATUS", "CHAR(1)"},
        {"STATUS2", "CHAR(1)"},
        {"DATETIME", "INT32"},
        {"EXPDATE", "INT16"},
        {"MTO", "CHAR(25)"},
        {"MFROM", "CHAR(25)"},
        {"MSUBJ", "CHAR(25)"},
        {"CNUM", "INT16"},
        {"MNUM", "INT32"},
        {"MPTR", "INT32"},
        {"MLEN", "INT32"}}},
      {"AltHdr", {{"CONFNO", "INT16"}, {"CNUM", "INT16"}, {"MNUM", "INT32"}}},
      {"ConfHdr",
       {{"RECTYPE", "INT16"},
        {"STATUS", "CHAR(1)"},
        {"NEW", "INT16"},
        {"ARCHIVED", "INT16"},
        {"DELETED", "INT16"},
        {"EXPIRED", "INT16"},
        {"TOTALMSGS", "INT16"},
        {"DAYSTOEXPIRY", "INT16"},
        {"CONFNAME", "CHAR(15)"},
        {"CONFNO", "INT16"},
        {"COMMENTS", "CHAR(30)"}}},
  };
  return tables;
}

// The columns stand in key order, joined by commas without blanks, because SoundnessProblems
// builds the same form from the database and compares the two strings.
struct IndexShape {
  std::string table;
  bool unique;
  std::string columns;
};

const std::map<std::string, IndexShape>& DocumentedIndexes() {
  static const std::map<std::string, IndexShape> indexes = {
      {"MainHdr.ConfIndex", {"MainHdr", false, "CNUM"}},
      {"MainHdr.FromIndex", {"MainHdr", true, "CNUM,MFROM,MNUM"}},
      {"MainHdr.ToIndex", {"MainHdr", true, "CNUM,MTO,MNUM"}},
      {"MainHdr.SubjIndex", {"MainHdr", true, "CNUM,MSUBJ,MNUM"}},
      {"MainHdr.SjStIndex", {"MainHdr", true, "CNUM,STATUS,MSUBJ,MNUM"}},
      {"MainHdr.FrStIndex", {"MainHdr", true, "CNUM,STATUS,MFROM,MNUM"}},
      {"MainHdr.ToStIndex", {"MainHdr", true, "CNUM,STATUS,MTO,MNUM"}},
      {"MainHdr.MessIndex", {"MainHdr", true, "CNUM,MNUM"}},
      {"MainHdr.StatIndex", {"MainHdr", false, "STATUS"}},
      {"AltHdr.MessIndex", {"AltHdr", false, "CNUM,MNUM"}},
      {"AltHdr.PrimeIndex", {"AltHdr", true, "CNUM,MNUM,CONFNO"}},
      {"ConfHdr.ConfIndex", {"ConfHdr", false, "CONFNO"}},
      {"ConfHdr.UsedConf", {"ConfHdr", true, "RECTYPE,CONFNO"}},
  };
  return indexes;
}

bool HasTable(sqlite3* db, const std::string& table) {
  return !Query(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'")
              .empty();
}

// The bytes a header addresses, or nothing when they lie outside the text.
std::string BodyLine(const std::string& text, long long cnum, long long mnum, long long mptr,
                     long long mlen) {
  std::string line = "body " + std::to_string(cnum) + " " + std::to_string(mnum) + " ";
  if (mlen == 0) return line + "empty";
  // MPTR counts from 1. In a text of 5 bytes, MPTR 1 with MLEN 5 ends at 1 - 1 + 5 = 5 and fits,
  // while MPTR 2 ends at 6 and gives "outside 2+5". A length of 0 has already returned, so an
  // empty body may hold any pointer.
  if (mptr < 1 || mlen < 0 || mptr - 1 + mlen > static_cast<long long>(text.size())) {
    return line + "outside " + std::to_string(mptr) + "+" + std::to_string(mlen);
  }
  const std::string_view body(text.data() + (mptr - 1), static_cast<std::size_t>(mlen));
  return line + std::to_string(Fnv(body)) + " " + std::to_string(mlen);
}

}  // namespace

// Rows are read in rowid order but the rowid itself is not added to the line, so a rebuild that
// renumbers rows and keeps their order gives the same description. The generation number in
// user_version is not described either.
std::vector<std::string> DescribePair(const PairPaths& pair) {
  Db db = OpenDb(pair.database);
  std::vector<std::string> lines;
  for (const auto& table : Query(db.get(),
                                 "SELECT name, sql FROM sqlite_schema WHERE type = 'table' "
                                 "ORDER BY name")) {
    lines.push_back("table " + table[1]);
    std::string columns;
    for (const auto& column :
         Query(db.get(), "SELECT name FROM pragma_table_info('" + table[0] + "') ORDER BY cid")) {
      // For columns A and B this builds quote("A") || ',' || quote("B"). Without quote a single
      // NULL would make the whole joined row NULL; with it, the number 1 and the text '1' also
      // stay distinct.
      columns += (columns.empty() ? "quote(" : " || ',' || quote(") + QuoteName(column[0]) + ")";
    }
    for (const auto& row : Query(
             db.get(), "SELECT " + columns + " FROM " + QuoteName(table[0]) + " ORDER BY rowid")) {
      lines.push_back("row " + table[0] + " " + row[0]);
    }
  }
  for (const auto& index : Query(db.get(),
                                 "SELECT name, sql FROM sqlite_schema WHERE type = 'index' "
                                 "ORDER BY name")) {
    lines.push_back("index " + index[0] + " " + index[1]);
  }
  if (!pair.text.empty()) {
    // A missing text file stands as an empty one, so the description goes on and each header with
    // a nonzero length is described as outside.
    const std::string text = fs::is_regular_file(pair.text) ? ReadFile(pair.text) : "";
    lines.push_back(fs::is_regular_file(pair.text)
                        ? "text " + std::to_string(text.size()) + " " + std::to_string(Fnv(text))
                        : "text missing");
    if (HasTable(db.get(), "MainHdr")) {
      for (const auto& header : Query(db.get(),
                                      "SELECT CNUM, MNUM, MPTR, MLEN FROM MainHdr "
                                      "ORDER BY rowid")) {
        lines.push_back(BodyLine(text, std::stoll(header[0]), std::stoll(header[1]),
                                 std::stoll(header[2]), std::stoll(header[3])));
      }
    }
  }
  return lines;
}

const char* GenerationName(Generation generation) {
  switch (generation) {
    case Generation::kOld:
      return "old";
    case Generation::kNew:
      return "new";
    case Generation::kNeither:
      return "neither";
  }
  return "?";
}

Verdict JudgePair(const PairPaths& pair, const std::vector<std::string>& old_pair,
                  const std::vector<std::string>& new_pair) {
  std::vector<std::string> now;
  try {
    now = DescribePair(pair);
  } catch (const std::exception& error) {
    return {Generation::kNeither, error.what()};
  }
  // A job whose new generation holds what the old one did (a rebuild of a
  // database that needed none) leaves it "new".
  if (now == new_pair) return {Generation::kNew, ""};
  if (now == old_pair) return {Generation::kOld, ""};
  // The first line that differs from the generation it is closer to.
  const auto first_difference = [&](const std::vector<std::string>& expected) {
    const std::size_t n = std::min(now.size(), expected.size());
    std::size_t i = 0;
    while (i < n && now[i] == expected[i]) ++i;
    return i;
  };
  const std::size_t to_old = first_difference(old_pair);
  const std::size_t to_new = first_difference(new_pair);
  const auto& closer = to_new >= to_old ? new_pair : old_pair;
  const std::size_t at = std::max(to_old, to_new);
  std::string detail = std::string("differs from the ") + (to_new >= to_old ? "new" : "old") +
                       " generation at line " + std::to_string(at + 1) + ": ";
  detail += at < now.size() ? "\"" + now[at] + "\"" : "(end)";
  detail += " instead of ";
  detail += at < closer.size() ? "\"" + closer[at] + "\"" : "(end)";
  return {Generation::kNeither, detail};
}

// Tells which files make up the pair once the plan's installs are done, without moving anything:
// the paths in the copied pair are redirected to the work files. With no plan, or one for another
// generation than the database's, the pair comes back as given.
PairPaths AsThePlanLeavesIt(const fs::path& plan, PairPaths pair) {
  if (!fs::exists(plan)) return pair;
  // "main NAME" lies in the plan's own folder, "text NAME" in the text
  // file's.
  const auto host_of = [&](const std::string& named) {
    const auto blank = named.find(' ');
    const std::string folder = named.substr(0, blank);
    const std::string name = blank == std::string::npos ? "" : named.substr(blank + 1);
    return (folder == "text" && !pair.text.empty() ? pair.text.parent_path() : plan.parent_path()) /
           name;
  };
  std::istringstream lines(ReadFile(plan));
  std::string line, generation, from;
  std::vector<std::pair<fs::path, fs::path>> installs;
  while (std::getline(lines, line)) {
    if (line.rfind("generation ", 0) == 0) generation = line.substr(11);
    // The source is remembered until its "to" line, so the order of lines matters: "install main
    // A" followed by "to main B" gives the move from A to B, both in the plan's folder.
    if (line.rfind("install ", 0) == 0) from = line.substr(8);
    if (line.rfind("to ", 0) == 0) installs.emplace_back(host_of(from), host_of(line.substr(3)));
  }
  // A plan marked -1 applies whatever the database says. Otherwise its number must equal
  // user_version as text; a plan without a generation line leaves the string empty, which matches
  // no number, so nothing is redirected.
  if (generation != "-1") {
    Db db = OpenDb(pair.database);
    if (Query(db.get(), "PRAGMA user_version")[0][0] != generation) return pair;
  }
  for (const auto& [work_file, target] : installs) {
    // A work file that no longer exists leaves the target's path in place, so a plan carried out
    // in part gives a mix of work files and targets.
    if (!fs::exists(work_file)) continue;
    if (target == pair.database) pair.database = work_file;
    if (target == pair.text) pair.text = work_file;
  }
  return pair;
}

std::vector<std::string> SoundnessProblems(const PairPaths& pair) {
  std::vector<std::string> problems;
  // This has to come before the database is read: SQLite would play back a hot journal and delete
  // it, and the leftover would go unreported.
  if (fs::exists(pair.database.string() + "-journal")) problems.push_back("a journal is left");
  Db db = OpenDb(pair.database);
  for (const auto& row : Query(db.get(), "PRAGMA integrity_check")) {
    if (row[0] != "ok") problems.push_back("integrity: " + row[0]);
  }
  for (const auto& [table, columns] : Documented()) {
    if (!HasTable(db.get(), table)) {
      problems.push_back("no table " + table);
      continue;
    }
    const auto info =
        Query(db.get(), "SELECT name, type FROM pragma_table_info('" + table + "') ORDER BY cid");
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& column : info) found.emplace_back(column[0], column[1]);
    // Order, names and declared types must all match, so an extra column or INTEGER in place of
    // INT16 is reported.
    if (found != columns) problems.push_back("table " + table + " has another layout");
  }
  for (const auto& [name, shape] : DocumentedIndexes()) {
    // The index is looked up through its own table, so one of the same name on another table
    // counts as absent. The word unique is an SQL keyword and needs the quotes.
    const auto list = Query(db.get(), "SELECT \"unique\" FROM pragma_index_list('" + shape.table +
                                          "') WHERE name = '" + name + "'");
    if (list.empty()) {
      problems.push_back("no index " + name);
      continue;
    }
    std::string columns;
    for (const auto& column :
         Query(db.get(), "SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno")) {
      columns += (columns.empty() ? "" : ",") + column[0];
    }
    if ((list[0][0] == "1") != shape.unique || columns != shape.columns) {
      problems.push_back("index " + name + " is not as defined");
    }
  }
  if (!pair.text.empty()) {
    if (!fs::is_regular_file(pair.text)) {
      problems.push_back("no text file");
    } else if (HasTable(db.get(), "MainHdr")) {
      const auto size = static_cast<long long>(fs::file_size(pair.text));
      for (const auto& h : Query(db.get(), "SELECT CNUM, MNUM, MPTR, MLEN FROM MainHdr")) {
        const long long mptr = std::stoll(h[2]), mlen = std::stoll(h[3]);
        if (mlen != 0 && (mptr < 1 || mlen < 0 || mptr - 1 + mlen > size)) {
          problems.push_back("body of " + h[0] + "/" + h[1] + " outside the text file");
        }
      }
    }
  }
  return problems;
}

// Takes lines made by DescribePair and returns those body lines of the later list that have no
// equal under the same key in the earlier one. A header that has vanished is not reported, one
// under a new key is. Lines of readable bodies hold no pointer, so a body that moved with its
// bytes intact counts as unchanged.
std::vector<std::string> ChangedBodies(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after) {
  // "body <cnum> <mnum> <hash> <length>": the key is the first three words.
  const auto key_and_body = [](const std::string& line) {
    std::istringstream words(line);
    std::string tag, cnum, mnum;
    words >> tag >> cnum >> mnum;
    std::string rest;
    std::getline(words, rest);
    return std::pair{cnum + " " + mnum, rest};
  };
  // A damaged pair can repeat a key, so each body under it is kept and a match with one of them is
  // enough.
  std::multimap<std::string, std::string> earlier;
  for (const std::string& line : before) {
    if (line.rfind("body ", 0) == 0) earlier.insert(key_and_body(line));
  }
  std::vector<std::string> changed;
  for (const std::string& line : after) {
    if (line.rfind("body ", 0) != 0) continue;
    const auto [key, body] = key_and_body(line);
    const auto [first, last] = earlier.equal_range(key);
    bool same = false;
    for (auto it = first; it != last; ++it) same = same || it->second == body;
    if (!same) changed.push_back(line);
  }
  return changed;
}

std::vector<std::string> CounterProblems(const PairPaths& pair) {
  Db db = OpenDb(pair.database);
  struct Counts {
    long long total = 0, new_count = 0, archived = 0;
  };
  std::map<long long, Counts> counts;
  std::set<long long> named;
  std::set<std::pair<long long, long long>> headers;
  for (const auto& h : Query(db.get(),
                             "SELECT RECTYPE, CAST(STATUS AS TEXT), EXPDATE, CNUM, MNUM "
                             "FROM MainHdr")) {
    const long long rectype = std::stoll(h[0]), expiry = std::stoll(h[2]);
    const long long cnum = std::stoll(h[3]), mnum = std::stoll(h[4]);
    // Headers are noted before the filter below, so a cross-reference to a deleted header still
    // counts, and a conference with nothing but deleted headers is checked against zeros.
    headers.insert({cnum, mnum});
    named.insert(cnum);
    // A negative message number matters only in conference 0: CNUM 0 with MNUM -5 is passed over,
    // CNUM 1 with MNUM -5 can still be counted.
    const bool passed_over = rectype == 2 || cnum < 0 || (cnum == 0 && mnum < 0);
    const bool removed = h[1] == "D" || h[1] == "C" || expiry == -1;
    if (passed_over || removed) continue;
    Counts& c = counts[cnum];
    // The total takes in each header that gets here, whatever its expiry: EXPDATE values 1, 0 and
    // 30 give total 3, new 1 and archived 1.
    ++c.total;
    if (expiry == 1) ++c.new_count;
    if (expiry == 0) ++c.archived;
  }
  std::set<long long> conferences;
  for (const auto& c : Query(db.get(), "SELECT CONFNO FROM ConfHdr")) {
    conferences.insert(std::stoll(c[0]));
  }
  for (const auto& x : Query(db.get(), "SELECT CONFNO, CNUM, MNUM FROM AltHdr")) {
    const long long confno = std::stoll(x[0]);
    named.insert(confno);
    // A cross-reference adds to the conference in its CONFNO, not to the one in the header's CNUM,
    // and raises the total alone, not new or archived.
    if (conferences.count(confno) != 0 && headers.count({std::stoll(x[1]), std::stoll(x[2])})) {
      ++counts[confno].total;
    }
  }
  std::vector<std::string> problems;
  std::set<long long> seen;
  // The counters are INT16, so a recount of 40000 is expected as 32767.
  const auto clamp = [](long long n) { return std::min<long long>(n, 32767); };
  for (const auto& c : Query(db.get(),
                             "SELECT CONFNO, TOTALMSGS, NEW, ARCHIVED, DELETED FROM "
                             "ConfHdr ORDER BY CONFNO, rowid")) {
    const long long confno = std::stoll(c[0]);
    // A conference that no header or cross-reference names is not judged, and where a CONFNO is
    // repeated only the record with the lowest rowid is.
    if (named.count(confno) == 0 || !seen.insert(confno).second) continue;
    const Counts& want = counts[confno];
    const std::string have = c[1] + "/" + c[2] + "/" + c[3] + "/" + c[4];
    const std::string expected = std::to_string(clamp(want.total)) + "/" +
                                 std::to_string(clamp(want.new_count)) + "/" +
                                 std::to_string(clamp(want.archived)) + "/0";
    if (have != expected) {
      problems.push_back("conference " + c[0] + " counts " + have +
                         " (total/new/archived/deleted)"
                         ", a recount gives " +
                         expected);
    }
  }
  return problems;
}

std::vector<std::string> Leftovers(const std::vector<fs::path>& folders) {
  static const std::vector<std::string> endings = {".LCK", ".HR~", ".HB~", ".FL~",    ".FB~",
                                                   ".PL~", ".PLN", ".WK~", "-journal"};
  std::vector<std::string> found;
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      // None of the endings is the tail of another, so a file matches at most one and is not
      // listed twice for its folder.
      for (const std::string& ending : endings) {
        if (name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
          found.push_back(entry.path().string());
        }
      }
    }
  }
  // Directory order is unspecified; sorting gives tests a stable list.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace qwk::test

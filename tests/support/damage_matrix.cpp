#include "support/damage_matrix.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/plain_sqlite.h"

namespace qwk::test {

namespace {

// A text as the store writes a CHAR(n) field: its bytes padded with blanks to
// n, as an SQL BLOB literal.
std::string Char(const std::string& text, std::size_t width) {
  // Longer text is cut to the width and shorter text padded: Char("N", 1) gives X'4E' and
  // Char("N", 3) gives X'4E2020'. SQLite stores a blob literal as a blob whatever the column's
  // affinity, where a quoted string would become text.
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  static const char* digits = "0123456789ABCDEF";
  std::string literal = "X'";
  // The unsigned type keeps c >> 4 between 0 and 15; a negative char would index before the
  // digits.
  for (const unsigned char c : padded) {
    literal += digits[c >> 4];
    literal += digits[c & 15];
  }
  return literal + "'";
}

std::string Body(int seed, std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) {
    // The seed picks the first letter and the rest follow the alphabet, starting again after 23
    // letters. Seed 1001 gives 11011 % 26 = 13, so that body starts with "n". The seed must not be
    // negative, or the remainder could leave a to z.
    text[i] = static_cast<char>('a' + (seed * 11 + static_cast<int>(i % 23)) % 26);
  }
  return text;
}

std::string ReadBytes(const std::filesystem::path& file) {
  // A file that can't be opened reads as an empty string; PageSize turns that into an exception.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, std::int64_t offset, const std::string& bytes) {
  // Opening with both in and out keeps the bytes around the written range; out alone would
  // truncate the file. It doesn't create a missing file either, so that ends in the exception
  // below.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Bytes from a fixed seed: the same on every run and every platform (the
// engine's output is fixed by the standard; the distributions' is not).
std::string RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
  return bytes;
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at, std::size_t width) {
  // The bytes 0x10 0x00 give 4096. The caller sees to it that at + width lies within the string,
  // and a width above 4 would shift the first bytes out of the result.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::string Page(const std::filesystem::path& database, std::int64_t page) {
  const std::string file = ReadBytes(database);
  const auto size = static_cast<std::size_t>(PageSize(database));
  // Pages count from 1. substr throws when the page starts beyond the end of the file and returns
  // a short page when the file ends inside it.
  return file.substr(static_cast<std::size_t>(PageOffset(database, page)), size);
}

// A leaf page of the table's b-tree: the root when it is one, else the root's
// right-most child (the records with the highest rowids).
std::int64_t LeafPageOfTable(const std::filesystem::path& database, const std::string& table) {
  const std::int64_t root = RootPage(database, table);
  const std::string page = Page(database, root);
  // Page 1 starts with the 100-byte database header, so its b-tree header comes after that; on
  // other pages it is at offset 0.
  const std::size_t header = root == 1 ? 100 : 0;
  constexpr unsigned char kInteriorTable = 0x05;
  if (static_cast<unsigned char>(page[header]) != kInteriorTable) return root;
  // An interior page keeps its right-most child's number in the four bytes at offset 8 of its
  // header. This goes down one level only, so the result is a leaf as long as the tree has no more
  // than two levels.
  return BigEndian(page, header + 8, 4);
}

// Writes a 16- or 32-bit big-endian number into the database file.
void WriteBig(const std::filesystem::path& database, std::int64_t offset, std::uint32_t value,
              std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    bytes[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  WriteBytes(database, offset, bytes);
}

// The left-most leaf page of the table's b-tree, whose cells fill the page
// from its header on: the root when it is a leaf, else the first child down.
std::int64_t FirstLeafPageOfTable(const std::filesystem::path& database, const std::string& table) {
  std::int64_t page_number = RootPage(database, table);
  constexpr unsigned char kInteriorTable = 0x05;
  for (;;) {
    const std::string page = Page(database, page_number);
    const std::size_t header = page_number == 1 ? 100 : 0;
    if (static_cast<unsigned char>(page[header]) != kInteriorTable) return page_number;
    // The first cell's left child: the cell pointer array follows the
    // 12-byte header of an interior page.
    const std::size_t first_cell = BigEndian(page, header + 12, 2);
    page_number = BigEndian(page, first_cell, 4);
  }
}

// Where the second cell of a leaf page (not page 1) begins, in the order of
// the cells' bytes on the page.
std::int64_t SecondCellOffset(const std::string& page) {
  const std::uint32_t cells = BigEndian(page, 3, 2);
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < cells; ++i) offsets.push_back(BigEndian(page, 8 + 2 * i, 2));
  std::sort(offsets.begin(), offsets.end());
  if (offsets.size() < 2) throw std::runtime_error("a leaf of fewer than two cells");
  return offsets[1];
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The pair as a writer stopped in the middle of its commit leaves it: the
// changes of `sql` partly written into the database, beside them the
// journal that undoes them, whose header the writer synced first.
void LeaveHotJournal(const PairPaths& pair, const std::string& sql) {
  const std::filesystem::path journal = pair.database.string() + "-journal";
  std::string database_bytes;
  std::string journal_bytes;
  {
    PlainSqlite writer(pair.database);
    // A cache of one page spills the changes into the file long before
    // the commit.
    writer.Run("PRAGMA cache_size = 1; PRAGMA cache_spill = 1; BEGIN; " + sql);
    database_bytes = ReadBytes(pair.database);
    journal_bytes = ReadBytes(journal);
    writer.Run("ROLLBACK");
  }
  WriteFile(pair.database, database_bytes);
  WriteFile(journal, journal_bytes);
}

void Sql(const PairPaths& pair, const std::string& sql) {
  // The temporary PlainSqlite is destroyed at the end of this statement, so no object of this call
  // outlives it when a case goes on to touch the file.
  PlainSqlite(pair.database).Run(sql);
}

void CutFile(const std::filesystem::path& file, double fraction) {
  const auto size = std::filesystem::file_size(file);
  // The new size is rounded down: half of 1001 bytes is 500. A fraction above 1 would extend the
  // file instead of cutting it.
  std::filesystem::resize_file(file,
                               static_cast<std::uintmax_t>(static_cast<double>(size) * fraction));
}

// Each entry is an index of MainHdr, without the table prefix, and its key columns.
// DocumentedIndexes in pair_checker.cpp describes the same indexes for SoundnessProblems, so a
// change here needs the same change there.
constexpr const char* kHeaderIndexes[][2] = {
    {"ConfIndex", "CNUM"},
    {"FromIndex", "CNUM, MFROM, MNUM"},
    {"ToIndex", "CNUM, MTO, MNUM"},
    {"SubjIndex", "CNUM, MSUBJ, MNUM"},
    {"SjStIndex", "CNUM, STATUS, MSUBJ, MNUM"},
    {"FrStIndex", "CNUM, STATUS, MFROM, MNUM"},
    {"ToStIndex", "CNUM, STATUS, MTO, MNUM"},
    {"MessIndex", "CNUM, MNUM"},
    {"StatIndex", "STATUS"},
};

std::string IndexSql(const char* table, const char* name, const char* columns) {
  const std::string text(name);
  // An index is unique unless listed here. ConfIndex and StatIndex have keys that many headers
  // share, and AltHdr's MessIndex leaves CONFNO out of its key, so a message listed in two
  // conferences would repeat it. MainHdr's index of the same name stays unique, which is why the
  // table is tested too.
  const bool unique = text != "ConfIndex" && text != "StatIndex" &&
                      !(std::string(table) == "AltHdr" && text == "MessIndex");
  return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX \"" + table + "." + name +
         "\" ON \"" + table + "\" (" + columns + ");";
}

// The current layout's tables turned into the earlier layout's: KILLED in
// ConfHdr and a 32-bit EXPDATE in MainHdr, the records as they were.
void ToEarlierLayout(const PairPaths& pair) {
  // SELECT * works for MainHdr because the column order is unchanged and only the declared type of
  // EXPDATE differs. Dropping a table also drops its indexes, and none are created again here.
  // VACUUM can't run inside a transaction, so it follows the COMMIT.
  Sql(pair,
      "BEGIN;"
      "CREATE TABLE \"Old\" (\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"NEW\" INT16, "
      "\"ARCHIVED\" INT16, \"DELETED\" INT16, \"KILLED\" INT16, \"EXPIRED\" INT16, "
      "\"TOTALMSGS\" INT16, \"DAYSTOEXPIRY\" INT16, \"CONFNAME\" CHAR(15), \"CONFNO\" INT16, "
      "\"COMMENTS\" CHAR(30));"
      "INSERT INTO \"Old\" SELECT RECTYPE, STATUS, NEW, ARCHIVED, DELETED, 0, EXPIRED, TOTALMSGS, "
      "DAYSTOEXPIRY, CONFNAME, CONFNO, COMMENTS FROM ConfHdr ORDER BY rowid;"
      "DROP TABLE ConfHdr; ALTER TABLE \"Old\" RENAME TO \"ConfHdr\";"
      "CREATE TABLE \"Old\" (\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"STATUS2\" CHAR(1), "
      "\"DATETIME\" INT32, \"EXPDATE\" INT32, \"MTO\" CHAR(25), \"MFROM\" CHAR(25), "
      "\"MSUBJ\" CHAR(25), \"CNUM\" INT16, \"MNUM\" INT32, \"MPTR\" INT32, \"MLEN\" INT32);"
      "INSERT INTO \"Old\" SELECT * FROM MainHdr ORDER BY rowid;"
      "DROP TABLE MainHdr; ALTER TABLE \"Old\" RENAME TO \"MainHdr\";"
      "COMMIT; VACUUM;");
}

}  // namespace

std::int64_t PageSize(const std::filesystem::path& database) {
  const std::string head = ReadBytes(database).substr(0, 100);
  if (head.size() < 100) throw std::runtime_error("no database header in " + database.string());
  const std::uint32_t size = BigEndian(head, 16, 2);
  // The header field has two bytes and can't hold 65536, so the file format writes that size as 1.
  return size == 1 ? 65536 : size;
}

std::int64_t PageOffset(const std::filesystem::path& database, std::int64_t page) {
  // With pages of 4096 bytes, page 1 starts at 0 and page 3 at 8192. The size is read from the
  // file's header each time, so this fails once the header is gone.
  return (page - 1) * PageSize(database);
}

std::int64_t RootPage(const std::filesystem::path& database, const std::string& name) {
  const std::vector<std::string> rows =
      PlainSqlite(database).Rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'");
  // The query doesn't ask for a type, so it finds tables and indexes alike. The index names carry
  // their table's name as a prefix, which keeps them distinct from the tables and from each other.
  if (rows.size() != 1) throw std::runtime_error("no table or index " + name);
  return std::stoll(rows[0]);
}

void WriteSamplePair(const PairPaths& pair) {
  // Removing the old database first lets the CREATE TABLE statements start from an empty file; a
  // missing file is no error.
  std::filesystem::remove(pair.database);
  std::string text;
  // The journal mode is set before BEGIN because SQLite can't switch it into or out of WAL within
  // a transaction. The rest of the script is a single transaction.
  std::string sql =
      "PRAGMA journal_mode = DELETE; BEGIN;"
      "CREATE TABLE \"MasterRec\" (\"NOCONFS\" INT16, \"CURRENTREPLY\" INT16, "
      "\"USERNAME\" CHAR(25), \"BBSNAME\" CHAR(8), \"VERSION\" INT16, \"DEFEXPIRY\" INT16, "
      "\"KILLDELAY\" INT16, \"PADDING\" CHAR(10));"
      "CREATE TABLE \"MainHdr\" (\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"STATUS2\" CHAR(1), "
      "\"DATETIME\" INT32, \"EXPDATE\" INT16, \"MTO\" CHAR(25), \"MFROM\" CHAR(25), "
      "\"MSUBJ\" CHAR(25), \"CNUM\" INT16, \"MNUM\" INT32, \"MPTR\" INT32, \"MLEN\" INT32);"
      "CREATE TABLE \"AltHdr\" (\"CONFNO\" INT16, \"CNUM\" INT16, \"MNUM\" INT32);"
      "CREATE TABLE \"ConfHdr\" (\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"NEW\" INT16, "
      "\"ARCHIVED\" INT16, \"DELETED\" INT16, \"EXPIRED\" INT16, \"TOTALMSGS\" INT16, "
      "\"DAYSTOEXPIRY\" INT16, \"CONFNAME\" CHAR(15), \"CONFNO\" INT16, \"COMMENTS\" CHAR(30));";
  // NOCONFS is written as a plain 3, so it has to change together with kSampleCounts.conferences.
  sql += "INSERT INTO MasterRec VALUES (3, 0, " + Char("Sample Reader", 25) + ", " +
         Char("SAMPLE", 8) + ", 1, 14, 2, " + Char("", 10) + ");";
  const std::int64_t per_conference = kSampleCounts.headers / kSampleCounts.conferences;
  const std::int64_t listed_per_conference =
      kSampleCounts.cross_references / kSampleCounts.conferences;
  for (int conference = 1; conference <= kSampleCounts.conferences; ++conference) {
    // Every tenth message is new (EXPDATE 1), the next archived (EXPDATE 0);
    // each conference lists as many cross-references as it has given.
    const std::int64_t marked = per_conference / 10;
    // For 300 headers, 30 cross-references and 3 conferences this gives NEW 10, ARCHIVED 10 and
    // TOTALMSGS 100 + 10 = 110, which is what CounterProblems gets from a recount.
    sql += "INSERT INTO ConfHdr VALUES (1, " + Char("u", 1) + ", " + std::to_string(marked) + ", " +
           std::to_string(marked) + ", 0, 0, " +
           std::to_string(per_conference + listed_per_conference) + ", 7, " +
           Char("Conference " + std::to_string(conference), 15) + ", " +
           std::to_string(conference) + ", " + Char("about it", 30) + ");";
  }
  for (int conference = 1; conference <= kSampleCounts.conferences; ++conference) {
    for (int message = 1; message <= per_conference; ++message) {
      // Seeds stay distinct while a conference has fewer than 1000 messages: message 15 of
      // conference 2 has seed 2015, DATETIME 900002015 and a body of 40 + 1 * 13 = 53 bytes.
      const int seed = conference * 1000 + message;
      const std::string body = Body(seed, 40 + static_cast<std::size_t>(message % 7) * 13);
      // MPTR counts from 1, so the position is taken before the body is appended. The first body
      // has 53 bytes at position 1, and the second starts at 54.
      const std::int64_t position = static_cast<std::int64_t>(text.size()) + 1;
      text += body;
      // Messages 10, 20 up to 100 get 1, and messages 1, 11 up to 91 get 0: ten of each, as the
      // NEW and ARCHIVED counters above say.
      const int expiry = message % 10 == 0 ? 1 : message % 10 == 1 ? 0 : 5;
      const std::string number = std::to_string(message);
      sql += "INSERT INTO MainHdr VALUES (1, " + Char(message % 3 == 0 ? "N" : "O", 1) + ", " +
             Char("x", 1) + ", " + std::to_string(900000000 + seed) + ", " +
             std::to_string(expiry) + ", " + Char("To " + number, 25) + ", " +
             Char("From " + number, 25) + ", " + Char("Subject " + number, 25) + ", " +
             std::to_string(conference) + ", " + number + ", " + std::to_string(position) + ", " +
             std::to_string(body.size()) + ");";
    }
  }
  for (int i = 0; i < kSampleCounts.cross_references; ++i) {
    // Each reference lists a message in the conference after its own: i = 0 lists message 1 of
    // conference 1 in conference 2, and i = 2 lists message 3 of conference 3 in conference 1. The
    // numbers 1 to 30 all have a header, so each reference counts in a total.
    const int conference = i % static_cast<int>(kSampleCounts.conferences) + 1;
    const int listed_in = conference % static_cast<int>(kSampleCounts.conferences) + 1;
    sql += "INSERT INTO AltHdr VALUES (" + std::to_string(listed_in) + ", " +
           std::to_string(conference) + ", " + std::to_string(i + 1) + ");";
  }
  // The indexes are created after the rows, so their pages come behind the records' pages. The
  // case that cuts the database in half depends on this order.
  for (const auto& [name, columns] : kHeaderIndexes) sql += IndexSql("MainHdr", name, columns);
  sql += IndexSql("AltHdr", "MessIndex", "CNUM, MNUM");
  sql += IndexSql("AltHdr", "PrimeIndex", "CNUM, MNUM, CONFNO");
  sql += IndexSql("ConfHdr", "ConfIndex", "CONFNO");
  sql += IndexSql("ConfHdr", "UsedConf", "RECTYPE, CONFNO");
  sql += "PRAGMA user_version = 5; COMMIT;";
  Sql(pair, sql);
  std::ofstream(pair.text, std::ios::binary | std::ios::trunc) << text;
}

const std::vector<DamageCase>& DamageMatrix() {
  static const std::vector<DamageCase> cases = {
      {"records_page_random",
       [](const PairPaths& pair) {
         const std::int64_t leaf = LeafPageOfTable(pair.database, "MainHdr");
         WriteBytes(pair.database, PageOffset(pair.database, leaf),
                    RandomBytes(static_cast<std::size_t>(PageSize(pair.database)), 17));
       },
       kCheckDamage, "integrity", "MainHdr", "/REPAIR"},
      {"first_page_random",
       [](const PairPaths& pair) {
         WriteBytes(pair.database, 0,
                    RandomBytes(static_cast<std::size_t>(PageSize(pair.database)), 1));
       },
       kCheckDamage, "database", "", "/REPAIR"},
      // The records lie in the first half, the indexes in the second: the
      // list of tables names root pages past the end, which SQLite refuses
      // but to a reader that takes the list as far as it goes, so every job
      // but the repair stops on it.
      {"database_cut_short", [](const PairPaths& pair) { CutFile(pair.database, 0.5); },
       kCheckDamage, "database", "sqlite_schema", "/REPAIR"},
      {"index_page_bits",
       [](const PairPaths& pair) {
         // 16 bits of the keys in the cells at the end of the page, where
         // the cell content area lies.
         const std::int64_t root = RootPage(pair.database, "MainHdr.MessIndex");
         std::string page = Page(pair.database, root);
         const std::string noise = RandomBytes(16, 5);
         for (std::size_t i = 0; i < noise.size(); ++i) {
           const std::size_t at = page.size() - 1 - (static_cast<unsigned char>(noise[i]) % 200);
           page[at] = static_cast<char>(page[at] ^ (1 << (i % 8)));
         }
         WriteBytes(pair.database, PageOffset(pair.database, root), page);
       },
       kCheckDamage, "integrity", "MainHdr", "/REBUILDHDR"},
      // The cut runs through the body of message 51 of conference 2: it and
      // every body after it are cut.
      {.name = "text_cut_half",
       .damage = [](const PairPaths& pair) { CutFile(pair.text, 0.5); },
       .check_status = kCheckDamage,
       .kind = "body-outside",
       .table = "MainHdr",
       .mending_job = "/REBUILDMSG",
       .repair_changed_bodies = 150},
      {.name = "repeated_unique_key",
       .damage =
           [](const PairPaths& pair) {
             // Written while the index was not unique, as another program
             // might; then the index is declared unique again, entries unchanged.
             Sql(pair,
                 "DROP INDEX \"MainHdr.MessIndex\";"
                 "CREATE INDEX \"MainHdr.MessIndex\" ON \"MainHdr\" (CNUM, MNUM);"
                 "UPDATE MainHdr SET MNUM = 7 WHERE CNUM = 2 AND MNUM = 8;"
                 "PRAGMA writable_schema = ON;"
                 "UPDATE sqlite_schema SET sql = replace(sql, 'CREATE INDEX', 'CREATE UNIQUE "
                 "INDEX') "
                 "WHERE name = 'MainHdr.MessIndex';"
                 "PRAGMA writable_schema = OFF;");
           },
       .check_status = kCheckDamage,
       .kind = "repeated-key",
       .table = "MainHdr",
       .mending_job = "/REPAIR",
       // The second header of the key takes the next free number.
       .repair_changed_bodies = 1},
      {.name = "null_mnum",
       .damage =
           [](const PairPaths& pair) {
             Sql(pair, "UPDATE MainHdr SET MNUM = NULL WHERE rowid = 5");
           },
       .check_status = kCheckDamage,
       .kind = "value",
       .table = "MainHdr",
       .mending_job = "/REPAIR",
       // The header without a number takes the next free one.
       .repair_changed_bodies = 1},
      {"null_status",
       [](const PairPaths& pair) { Sql(pair, "UPDATE MainHdr SET STATUS = NULL WHERE rowid = 6"); },
       kCheckDamage, "value", "MainHdr", "/REPAIR"},
      {"integer_status",
       [](const PairPaths& pair) { Sql(pair, "UPDATE MainHdr SET STATUS = 7 WHERE rowid = 7"); },
       kCheckDamage, "value", "MainHdr", "/REPAIR"},
      {"long_subject",
       [](const PairPaths& pair) {
         Sql(pair, "UPDATE MainHdr SET MSUBJ = zeroblob(2048) WHERE rowid = 8");
       },
       kCheckDamage, "value", "MainHdr", "/REPAIR"},
      {"two_master_records",
       [](const PairPaths& pair) { Sql(pair, "INSERT INTO MasterRec SELECT * FROM MasterRec"); },
       kCheckDamage, "table", "MasterRec", "/REPAIR"},
      {"null_crossref_cnum",
       [](const PairPaths& pair) { Sql(pair, "UPDATE AltHdr SET CNUM = NULL WHERE rowid = 3"); },
       kCheckDamage, "value", "AltHdr", "/REPAIR"},
      {.name = "earlier_layout",
       .damage = ToEarlierLayout,
       .check_status = kCheckDamage,
       .kind = "earlier-layout",
       .table = "",
       .mending_job = "/SPECIAL",
       .repair_refusal = "Special (/SPECIAL)"},
      {"read_only_file_system", [](const PairPaths&) {}, kCheckSound, "", "", "", true},
      {"dropped_index",
       [](const PairPaths& pair) { Sql(pair, "DROP INDEX \"MainHdr.SubjIndex\""); }, kCheckDamage,
       "index", "MainHdr", "/REINDEX"},
      {"overlapping_bodies",
       [](const PairPaths& pair) {
         Sql(pair,
             "UPDATE MainHdr SET MPTR = (SELECT MPTR + 10 FROM MainHdr WHERE CNUM = 1 AND MNUM = "
             "3) "
             "WHERE CNUM = 1 AND MNUM = 4");
       },
       kCheckDamage, "body-overlap", "MainHdr", "/REBUILDMSG"},
      {.name = "body_past_end",
       .damage =
           [](const PairPaths& pair) {
             Sql(pair,
                 "UPDATE MainHdr SET MLEN = MLEN + 1000 WHERE rowid = (SELECT max(rowid) FROM "
                 "MainHdr)");
           },
       .check_status = kCheckDamage,
       .kind = "body-outside",
       .table = "MainHdr",
       .mending_job = "/REBUILDMSG",
       // Cut to the end of the text file.
       .repair_changed_bodies = 1},
      // The rows of the repair's page walk: each tree is read on its own,
      // whatever else claims its pages.
      {"free_list_names_records_leaf",
       [](const PairPaths& pair) {
         // The file header's first free-list trunk is a live leaf of MainHdr.
         const std::int64_t leaf = LeafPageOfTable(pair.database, "MainHdr");
         WriteBig(pair.database, 32, static_cast<std::uint32_t>(leaf), 4);
         WriteBig(pair.database, 36, 1, 4);
       },
       kCheckDamage, "integrity", "", "/REPAIR", false, false,
       R"(^Pages that two trees claim .*: 1 \(page \d+ of MainHdr and the free list\))"},
      {"index_child_names_records_leaf",
       [](const PairPaths& pair) {
         // The right-most child of an index's interior root is a live leaf
         // of MainHdr.
         const std::int64_t root = RootPage(pair.database, "MainHdr.FromIndex");
         constexpr unsigned char kInteriorIndex = 0x02;
         if (static_cast<unsigned char>(Page(pair.database, root)[0]) != kInteriorIndex) {
           throw std::runtime_error("MainHdr.FromIndex has no interior root");
         }
         const std::int64_t leaf = LeafPageOfTable(pair.database, "MainHdr");
         WriteBig(pair.database, PageOffset(pair.database, root) + 8,
                  static_cast<std::uint32_t>(leaf), 4);
       },
       // The index alone is damaged: made anew from the records, it is sound.
       kCheckDamage, "integrity", "MainHdr", "/REBUILDHDR", false, false,
       R"(^Passed over: pages of the other kind .*: 1 \(page \d+ of MainHdr\.FromIndex\))"},
      {"free_list_trunk_names_itself",
       [](const PairPaths& pair) {
         // Pages freed by a dropped table make a free list; its first trunk
         // then names itself as the next one.
         Sql(pair,
             "CREATE TABLE Scrap (B BLOB);"
             "INSERT INTO Scrap VALUES (randomblob(3000)), (randomblob(3000)), "
             "(randomblob(3000)), (randomblob(3000));"
             "DROP TABLE Scrap;");
         const std::uint32_t trunk = BigEndian(ReadBytes(pair.database), 32, 4);
         if (trunk == 0) throw std::runtime_error("no free list");
         WriteBig(pair.database, PageOffset(pair.database, trunk), trunk, 4);
       },
       kCheckDamage, "integrity", "", "/REPAIR", false, false,
       R"(^Passed over: damage of the free list.*: 1 \(page \d+ of the free list, which comes )"
       R"(round to it again\))"},
      {"huge_cell_count",
       [](const PairPaths& pair) {
         // A leaf of MainHdr says it holds 65,535 cells: its pointer array
         // would run far past its cells and the page.
         const std::int64_t leaf = LeafPageOfTable(pair.database, "MainHdr");
         WriteBig(pair.database, PageOffset(pair.database, leaf) + 3, 0xFFFF, 2);
       },
       kCheckDamage, "integrity", "MainHdr", "/REPAIR", false, true,
       R"(^Pages whose cell count runs past their cells.*: 1 \(page \d+ of MainHdr\))"},
      // The same on an interior page, as the right-most child of the root
      // is at 100,000 messages: SQLite refuses the page, and with it every
      // record below it, so the check's reading stops at the first of them
      // (after 86,160 of 100,000 in stored order there); the repair reads
      // the page's cells as far as they hold together and saves every one.
      {"huge_cell_count_interior",
       [](const PairPaths& pair) {
         const std::int64_t root = RootPage(pair.database, "MainHdr");
         constexpr unsigned char kInteriorTable = 0x05;
         if (static_cast<unsigned char>(Page(pair.database, root)[0]) != kInteriorTable) {
           throw std::runtime_error("MainHdr has no interior root");
         }
         WriteBig(pair.database, PageOffset(pair.database, root) + 3, 0xFFFF, 2);
       },
       kCheckDamage, "integrity", "MainHdr", "/REPAIR", false, true,
       R"(^Pages whose cell count runs past their cells.*: 1 \(page \d+ of MainHdr\))"},
      // Nothing to mend: the repair changes nothing and keeps no copy.
      {"sound_pair", [](const PairPaths&) {}, kCheckSound, "", "", ""},

      // What the check must answer right beside the repair's refusals: page 1
      // damaged, a writer stopped before its commit, and no job to mend.
      {.name = "first_page_noise",
       .damage =
           [](const PairPaths& pair) {
             // Past the file header: the header of page 1's b-tree and its
             // cell pointers.
             WriteBytes(pair.database, 100, RandomBytes(100, 3));
           },
       .check_status = kCheckDamage,
       .kind = "database",
       .table = "sqlite_schema",
       .mending_job = "/REPAIR",
       .page = [](const PairPaths&) -> std::int64_t { return 1; }},
      {.name = "schema_zeroed",
       .damage =
           [](const PairPaths& pair) {
             const auto size = static_cast<std::size_t>(PageSize(pair.database));
             WriteBytes(pair.database, 100, std::string(size - 100, '\0'));
           },
       .check_status = kCheckDamage,
       .kind = "database",
       .table = "sqlite_schema",
       .mending_job = "/REPAIR",
       .page = [](const PairPaths&) -> std::int64_t { return 1; }},
      // Read as the writer left it, every body would lie past the end of the
      // text file; rolled back, the pair is the sound one.
      {.name = "stopped_writer_journal",
       .damage =
           [](const PairPaths& pair) {
             LeaveHotJournal(pair, "UPDATE MainHdr SET MLEN = MLEN + 100000, MNUM = MNUM + 100000");
           },
       .check_status = kCheckSound,
       .kind = "stopped-job",
       .table = "",
       .mending_job = "/REINDEX"},
      {.name = "text_file_missing",
       .damage = [](const PairPaths& pair) { std::filesystem::remove(pair.text); },
       .check_status = kCheckDamage,
       .kind = "text-file",
       .table = "",
       .mending_job = "",
       .instead = "/NEWDB",
       .repair_refusal = "Message text file not found"},
      {.name = "empty_database_file",
       .damage = [](const PairPaths& pair) { std::filesystem::resize_file(pair.database, 0); },
       .check_status = kCheckDamage,
       .kind = "database",
       .table = "",
       .mending_job = "",
       .instead = "/NEWDB",
       .repair_refusal = "Nothing of the database could be read"},
      // Over the start of a header's cell: SQLite reads a page number out of
      // the bytes ("invalid page number 807411744"); the findings name the
      // leaf that holds the cell, and that header is gone for every reader.
      {.name = "leaf_64_random_bytes",
       .damage =
           [](const PairPaths& pair) {
             const std::int64_t leaf = FirstLeafPageOfTable(pair.database, "MainHdr");
             const std::int64_t cell = SecondCellOffset(Page(pair.database, leaf));
             WriteBytes(pair.database, PageOffset(pair.database, leaf) + cell, RandomBytes(64, 6));
           },
       .check_status = kCheckDamage,
       .kind = "integrity",
       .table = "MainHdr",
       .mending_job = "/REPAIR",
       .page = [](const PairPaths& pair) { return FirstLeafPageOfTable(pair.database, "MainHdr"); },
       .headers_destroyed = 1},
  };
  return cases;
}

}  // namespace qwk::test

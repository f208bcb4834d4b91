// The sample generator: the same options give the same files; the files have
// the layout, indexes and shape the store and the jobs expect, with
// counters that match the records; and the jobs accept them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dos/text.h"
#include "files/job_test_support.h"
#include "files/schema.h"
#include "filmaint/maintenance.h"
#include "sample_generator.h"
#include "support/plain_sqlite.h"

namespace qwk::sample {
namespace {

namespace fs = std::filesystem;
using test::PlainSqlite;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// FNV-1a, 64 bits: a fingerprint of a file's bytes.
std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char byte : bytes) {
    // FNV-1a mixes the byte in before it multiplies, and the product wraps at 64 bits. The cast
    // keeps bytes from 0x80 up from being sign-extended where char is signed, which would change
    // the upper bits of the hash.
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3ull;
  }
  return hash;
}

// Returns the first column of the first row as a number. at() throws when the query gives no row,
// and stol() when the text does not start with a number.
long Number(PlainSqlite& db, const std::string& sql) {
  return std::stol(db.Rows(sql).at(0));
}

// A sample where the jobs look for the message database (C:\MAIN) and its
// text file (C:\MSG).
struct SampleSetup : files::test::JobSetup {
  // The base class is built first, so config and the host paths are ready when the generator
  // writes the two files.
  explicit SampleSetup(const Options& options) { summary = Generate(options, Database(), Text()); }
  fs::path Database() const { return Host(files::DatabaseFile(config, ".HDR")); }
  fs::path Text() const { return Host(files::TextFile(config, ".FIL")); }

  // What the generator says it wrote; the tests hold it against what SQL counts in the files.
  Summary summary;
};

// A header that the message file rebuild removes, in SQL.
constexpr const char* kRemovable =
    "RECTYPE <> 2 AND (CAST(STATUS AS TEXT) IN ('D', 'C') OR EXPDATE = -1)";

// Each conference's counters as the message file rebuild counts them from
// the records, by CONFNO: NEW|ARCHIVED|TOTALMSGS.
std::map<long, std::string> RebuildCounts(PlainSqlite& db) {
  // Headers of RECTYPE 2 are passed over by the rebuild: they are neither removed nor counted
  // among a conference's own headers.
  const std::string kept = std::string("RECTYPE <> 2 AND NOT (") + kRemovable + ")";
  std::map<long, std::string> counts;
  // Kept headers with EXPDATE 1 count as new and those with 0 as archived. The total adds the
  // cross references listed under the conference to its kept headers. The join leaves out a
  // reference whose header does not exist, and the last condition one whose header is removed. A
  // reference to a header of RECTYPE 2 does count, since such a header is not removable.
  for (const std::string& row : db.Rows(
           "SELECT c.CONFNO || '|' || "
           "(SELECT count(*) FROM MainHdr h WHERE h.CNUM = c.CONFNO AND " +
           kept +
           " AND EXPDATE = 1) || '|' || "
           "(SELECT count(*) FROM MainHdr h WHERE h.CNUM = c.CONFNO AND " +
           kept +
           " AND EXPDATE = 0) || '|' || "
           "((SELECT count(*) FROM MainHdr h WHERE h.CNUM = c.CONFNO AND " +
           kept +
           ") + "
           "(SELECT count(*) FROM AltHdr x JOIN MainHdr h ON h.CNUM = x.CNUM AND h.MNUM = x.MNUM "
           "WHERE x.CONFNO = c.CONFNO AND NOT (" +
           kRemovable + "))) FROM ConfHdr c")) {
    // stol() stops at the first bar, so a row "164|3|0|12" is stored under 164 as "3|0|12".
    counts[std::stol(row)] = row.substr(row.find('|') + 1);
  }
  return counts;
}

// Gives the same form as RebuildCounts, so that the two maps can be compared directly. For that,
// the caller must join the fields with bars in the order NEW, ARCHIVED, TOTALMSGS.
std::map<long, std::string> StoredCounts(PlainSqlite& db, const std::string& fields) {
  std::map<long, std::string> counts;
  for (const std::string& row : db.Rows("SELECT CONFNO || '|' || " + fields + " FROM ConfHdr")) {
    counts[std::stol(row)] = row.substr(row.find('|') + 1);
  }
  return counts;
}

TEST(SampleTest, TheSameOptionsGiveTheSameFiles) {
  Options options;
  options.messages = 800;
  options.seed = 7;
  // Each setup runs the generator anew, so equal files mean that no state carries over from one
  // run to the next.
  SampleSetup first(options), second(options);
  EXPECT_EQ(ReadFile(first.Database()), ReadFile(second.Database()));
  EXPECT_EQ(ReadFile(first.Text()), ReadFile(second.Text()));
  options.seed = 8;
  SampleSetup other(options);
  EXPECT_NE(ReadFile(first.Text()), ReadFile(other.Text()));

  // The same on every machine: nothing depends on the C++ library's
  // distributions or the C library's functions. (A change to the generator
  // changes these.)
  options = Options{};
  options.messages = 300;
  SampleSetup pinned(options);
  PlainSqlite db(pinned.Database());
  // The first, a middle and the last header: a change in the sequence of generated values is
  // likely to show in at least one of them.
  EXPECT_EQ(db.Rows("SELECT CNUM, MNUM, CAST(MFROM AS TEXT), CAST(MSUBJ AS TEXT), MLEN "
                    "FROM MainHdr WHERE rowid IN (1, 150, 300) ORDER BY rowid"),
            (std::vector<std::string>{
                "1|11905|Leonard White            |Fishing trip             |3529",
                "164|6751|Fred Mitchell            |Re: Sorting routines     |707",
                "288|37105|Walter Jackson           |Stock tips (again)       |709"}));
  // Only the text file is pinned by its bytes. SQLite writes its library version number into the
  // header of a database, so the bytes of that file can vary with the library.
  EXPECT_EQ(Fnv1a(ReadFile(pinned.Text())), 4634081013875456358u);
}

TEST(SampleTest, TablesAndIndexesAreTheOnesTheStoreDeclares) {
  for (const auto& [earlier, other_spelling] :
       {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(other_spelling ? "indexes spelled as other programs spell them" : "");
    Options options;
    options.messages = 200;
    options.earlier_layout = earlier;
    options.other_index_spelling = other_spelling;
    SampleSetup setup(options);
    PlainSqlite db(setup.Database());
    // The earlier layout differs in the header and conference tables only; the master and
    // cross-reference layouts serve both.
    const store::Layout& header = earlier ? files::AltHeaderLayout() : files::HeaderLayout();
    const store::Layout& conference =
        earlier ? files::AltConferenceLayout() : files::ConferenceLayout();
    for (const store::Layout* layout :
         {&files::MasterLayout(), &header, &files::CrossRefLayout(), &conference}) {
      std::vector<std::string> expected;
      for (const store::Field& field : layout->fields()) {
        // The two zeros stand for pk and notnull: no column is a primary key or declared NOT NULL.
        expected.push_back(field.name + "|" + store::Layout::DeclaredType(field) + "|0|0");
      }
      // The table name is chosen by the address of the layout, not by its own name, because the
      // earlier layouts must also be found under MainHdr and ConfHdr.
      const std::string table = layout == &header       ? "MainHdr"
                                : layout == &conference ? "ConfHdr"
                                                        : layout->name();
      EXPECT_EQ(db.Rows("SELECT name, type, pk, \"notnull\" FROM pragma_table_info('" + table +
                        "') ORDER BY cid"),
                expected)
          << table << (earlier ? " (earlier layout)" : "");
    }
    // Every index the jobs create, by name, uniqueness and columns; the
    // earlier layout has the three that re-indexing drops besides.
    std::vector<std::string> expected;
    // Writes an index as the query below returns it, for example
    // "MainHdr.StatIndex2|0,STATUS,STATUS2": table and name, 1 or 0 for unique, then each column
    // after a comma. The columns are put in upper case to match the names in the table.
    auto add = [&](const std::string& table, const std::vector<store::StoredIndex>& set) {
      for (const auto& index : set) {
        std::string columns;
        for (std::string_view column : index.columns) columns += "," + ToUpper(column);
        expected.push_back(table + "." + std::string(index.name) + "|" +
                           (index.unique ? "1" : "0") + columns);
      }
    };
    add("AltHdr", files::CrossRefIndexSet());
    add("ConfHdr", files::ConferenceIndexPair());
    add("MainHdr", files::HeaderIndexSet());
    if (earlier) {
      expected.push_back("ConfHdr.KilledIndex|0,KILLED");
      expected.push_back("MainHdr.Expiry|0,EXPDATE");
      expected.push_back("MainHdr.StatIndex2|0,STATUS,STATUS2");
    }
    // Byte order, the same as SQLite's default ORDER BY for text, so both lists line up.
    std::sort(expected.begin(), expected.end());
    // The inner query sorts by seqno, because the order of an index's columns is part of what is
    // compared.
    EXPECT_EQ(db.Rows("SELECT l.name || '|' || l.\"unique\" || "
                      "(SELECT group_concat(',' || name, '') FROM "
                      "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) "
                      "FROM sqlite_schema s, pragma_index_list(s.name) l "
                      "WHERE s.type = 'table' ORDER BY 1"),
              expected);
    EXPECT_EQ(db.Rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // A rollback journal left beside the database could be taken for an interrupted transaction
    // when the file is next opened.
    EXPECT_FALSE(fs::exists(setup.Database().string() + "-journal"));
  }
}

TEST(SampleTest, ShapeIsThatOfARealMailbox) {
  Options options;
  options.messages = 3000;
  SampleSetup setup(options);
  PlainSqlite db(setup.Database());
  const long n = options.messages;

  EXPECT_EQ(Number(db, "SELECT count(*) FROM MainHdr"), n);
  EXPECT_EQ(setup.summary.headers, n);
  // 200 ordinary conferences and the two numbered 9001 and 9002. NOCONFS in the master record must
  // give the same 202.
  EXPECT_EQ(Number(db, "SELECT count(*) FROM ConfHdr"), 202);
  // The names are compared in hex so that their padding is checked too.
  EXPECT_EQ(db.Rows("SELECT CONFNO, RECTYPE, hex(CONFNAME) FROM ConfHdr WHERE CONFNO > 9000"),
            (std::vector<std::string>{"9001|5|506572736F6E616C204D61696C2020",
                                      "9002|5|5265706C6965732020202020202020"}));
  EXPECT_LE(Number(db, "SELECT max(CONFNO) FROM ConfHdr WHERE CONFNO < 9000"), 400);
  EXPECT_EQ(db.Rows("SELECT count(*), min(NOCONFS), min(DEFEXPIRY) FROM MasterRec"),
            std::vector<std::string>{"1|202|14"});
  // A header whose conference does not exist would be counted nowhere.
  EXPECT_EQ(Number(db,
                   "SELECT count(*) FROM MainHdr WHERE CNUM NOT IN (SELECT CONFNO FROM "
                   "ConfHdr)"),
            0);

  // Sizes fall off steeply: the largest conference holds far more than the
  // middle one.
  const auto sizes = db.Rows(
      "SELECT count(*) FROM ConfHdr c LEFT JOIN MainHdr h ON h.CNUM = c.CONFNO "
      "WHERE c.CONFNO < 9000 GROUP BY c.CONFNO ORDER BY 1 DESC");
  // The sizes are sorted from largest to smallest, so the element halfway along is the median. The
  // left join keeps conferences without headers in the list.
  EXPECT_GT(std::stol(sizes.front()), 10 * std::stol(sizes[sizes.size() / 2]));

  // Removed, passed over and cross-referenced in the proportions asked for.
  const long removable =
      Number(db, std::string("SELECT count(*) FROM MainHdr WHERE ") + kRemovable);
  EXPECT_EQ(removable, setup.summary.removable);
  // With 3000 messages, between 8 and 12 percent means more than 240 and fewer than 360 removable
  // headers.
  EXPECT_GT(removable, n * 8 / 100);
  EXPECT_LT(removable, n * 12 / 100);
  const long passed_over = Number(db, "SELECT count(*) FROM MainHdr WHERE RECTYPE = 2");
  // Half a percent to one and a half percent: more than 15 and fewer than 45 of the 3000.
  EXPECT_GT(passed_over, n / 200);
  EXPECT_LT(passed_over, n * 3 / 200);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM AltHdr"), n / 5);
  const long orphans = Number(db,
                              "SELECT count(*) FROM AltHdr x WHERE NOT EXISTS (SELECT 1 FROM "
                              "MainHdr h WHERE h.CNUM = x.CNUM AND h.MNUM = x.MNUM)");
  EXPECT_EQ(orphans, setup.summary.orphan_cross_references);
  EXPECT_GT(orphans, 0);
  // There are 3000 / 5 = 600 cross references, so fewer than 30 of them, 5 percent, may point to
  // no header.
  EXPECT_LT(orphans, n / 5 / 20);
  // A reference from a conference to its own message would count that message twice in TOTALMSGS.
  EXPECT_EQ(Number(db, "SELECT count(*) FROM AltHdr WHERE CONFNO = CNUM"), 0);

  // Every status and kind of expiry value occurs.
  EXPECT_EQ(db.Rows("SELECT DISTINCT CAST(STATUS AS TEXT) FROM MainHdr ORDER BY 1"),
            (std::vector<std::string>{"C", "D", "N", "O", "Z"}));
  // The values −1, 0 and 1 stand for themselves, those up to 366 are a number of days, and larger
  // ones a day number. SQLite sorts the numbers before the texts, which gives the order expected
  // here.
  EXPECT_EQ(db.Rows("SELECT DISTINCT CASE WHEN EXPDATE BETWEEN -1 AND 1 THEN EXPDATE WHEN "
                    "EXPDATE <= 366 THEN 'days' ELSE 'day number' END FROM MainHdr ORDER BY 1"),
            (std::vector<std::string>{"-1", "0", "1", "day number", "days"}));

  // Posters and threads repeat, so that the text indexes have runs of keys.
  EXPECT_GT(Number(db, "SELECT count(DISTINCT MFROM) FROM MainHdr"), 100);
  // Fewer than 1500 different pairs for 3000 headers mean that a poster occurs more than twice in
  // a conference on average.
  EXPECT_LT(Number(db, "SELECT count(*) FROM (SELECT DISTINCT CNUM, MFROM FROM MainHdr)"), n / 2);
  EXPECT_LT(Number(db, "SELECT count(*) FROM (SELECT DISTINCT CNUM, MSUBJ FROM MainHdr)"), n / 2);
  EXPECT_GT(Number(db, "SELECT count(*) FROM MainHdr WHERE CAST(MSUBJ AS TEXT) LIKE 'Re: %'"),
            n / 3);
  // Taken in hex to compare the padded names byte for byte: some message addressed to the user
  // must be listed under conference 9001.
  const std::string user = db.Rows("SELECT hex(USERNAME) FROM MasterRec").at(0);
  EXPECT_GT(Number(db,
                   "SELECT count(*) FROM AltHdr x JOIN MainHdr h ON h.CNUM = x.CNUM AND "
                   "h.MNUM = x.MNUM WHERE x.CONFNO = 9001 AND hex(h.MTO) = '" +
                       user + "'"),
            0);

  // Bodies lie back to back in arrival order, about 1.5 KB each.
  long position = 1;
  for (const std::string& row : db.Rows("SELECT MPTR || '|' || MLEN FROM MainHdr ORDER BY rowid")) {
    // MPTR counts from 1, and each body starts where the one before it ends: after a first body of
    // 3529 bytes the second starts at 3530. One wrong position would shift all that follow, so the
    // test stops at the first.
    ASSERT_EQ(std::stol(row), position) << row;
    position += std::stol(row.substr(row.find('|') + 1));
  }
  // The file ends with the last body, with nothing after it.
  EXPECT_EQ(position - 1, static_cast<long>(fs::file_size(setup.Text())));
  EXPECT_EQ(setup.summary.text_bytes, position - 1);
  const long mean = Number(db, "SELECT CAST(avg(MLEN) AS INTEGER) FROM MainHdr");
  EXPECT_GT(mean, 1300);
  EXPECT_LT(mean, 1700);
  EXPECT_LE(Number(db, "SELECT max(MLEN) FROM MainHdr"), 64 * 1024);
  // Arrival order is not key order: the packets interleave the conferences.
  EXPECT_GT(Number(db,
                   "SELECT count(*) FROM MainHdr a JOIN MainHdr b ON b.rowid = a.rowid + 1 "
                   "WHERE b.CNUM < a.CNUM"),
            10);

  // The counters are those the message file rebuild counts; DELETED counts
  // the headers it removes.
  EXPECT_EQ(StoredCounts(db, "NEW || '|' || ARCHIVED || '|' || TOTALMSGS"), RebuildCounts(db));
  // The stored counter minus the counted headers must be 0 for each conference.
  for (const std::string& row : db.Rows(std::string("SELECT c.DELETED - (SELECT count(*) FROM "
                                                    "MainHdr h WHERE h.CNUM = c.CONFNO AND ") +
                                        kRemovable + ") FROM ConfHdr c")) {
    EXPECT_EQ(row, "0");
  }
}

// Headers the message file rebuild keeps, and of those the ones whose
// STATUS it changes, in SQL.
constexpr const char* kKept =
    "RECTYPE <> 2 AND NOT (CAST(STATUS AS TEXT) IN ('D', 'C') OR "
    "EXPDATE = -1)";
// A kept header should read "O" when EXPDATE is 0 or above 366, and "N" when it is 1; any other
// status there counts as a change. Values from 2 to 366 never count. The condition is an OR at its
// top level, so it must be put in brackets when joined to another one.
constexpr const char* kStatusChanges =
    "((EXPDATE = 0 OR EXPDATE > 366) AND CAST(STATUS AS TEXT) <> 'O') OR "
    "(EXPDATE = 1 AND CAST(STATUS AS TEXT) <> 'N')";

// The shapes of other programs' files: each option gives what it says, and
// the counters still match the records.
struct ShapeCase {
  std::string name;
  Options options;
  double status_changes;  // of the kept headers
  double removed;         // of all headers
  // Both bounds are inclusive; equal bounds ask for an exact number of packets.
  long packets_at_least, packets_at_most;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ShapeCase& shape, std::ostream* out) {
  *out << shape.name;
}

class SampleShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Starts from the default options with 6000 messages and lets the case change the rest. The
// parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
Options Shaped(void (*shape)(Options&)) {
  Options options;
  options.messages = 6000;
  shape(options);
  return options;
}

// In the usual shape 6000 messages make 60 packets. With packets of 300 to 3000 messages there are
// at least 6000 / 3000 = 2 and at most 6000 / 300 = 20. The case names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SampleShapeTest,
    ::testing::Values(
        ShapeCase{"usual", Shaped([](Options&) {}), 0.032, 0.10, 60, 60},
        ShapeCase{"small_packets",
                  Shaped([](Options& o) { o.packet_min = 300, o.packet_max = 3000; }), 0.032, 0.10,
                  2, 20},
        ShapeCase{"every_status_changes", Shaped([](Options& o) { o.status_changes = 1; }), 1, 0.10,
                  60, 60},
        ShapeCase{"half_of_the_statuses_change", Shaped([](Options& o) { o.status_changes = 0.5; }),
                  0.5, 0.10, 60, 60},
        ShapeCase{"three_percent_change", Shaped([](Options& o) { o.status_changes = 0.03; }), 0.03,
                  0.10, 60, 60},
        ShapeCase{"half_removed", Shaped([](Options& o) { o.removed = 0.5; }), 0.032, 0.5, 60, 60}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST_P(SampleShapeTest, GivesTheShapeAskedFor) {
  const ShapeCase& shape = GetParam();
  SampleSetup setup(shape.options);
  PlainSqlite db(setup.Database());
  const long n = shape.options.messages;
  const long kept = Number(db, std::string("SELECT count(*) FROM MainHdr WHERE ") + kKept);
  const long changes = Number(db, std::string("SELECT count(*) FROM MainHdr WHERE ") + kKept +
                                      " AND (" + kStatusChanges + ")");
  // The share is taken of the kept headers, while the removed share below is taken of all headers.
  // Both may be off by two percentage points.
  EXPECT_NEAR(static_cast<double>(changes) / static_cast<double>(kept), shape.status_changes, 0.02);
  EXPECT_NEAR(static_cast<double>(setup.summary.removable) / static_cast<double>(n), shape.removed,
              0.02);
  // A packet ends where the conference number falls.
  const long packets = 1 + Number(db,
                                  "SELECT count(*) FROM MainHdr a JOIN MainHdr b ON b.rowid = "
                                  "a.rowid + 1 WHERE b.CNUM < a.CNUM");
  // The first packet has no fall before it, hence the 1 added: 59 falls make 60 packets.
  EXPECT_GE(packets, shape.packets_at_least);
  EXPECT_LE(packets, shape.packets_at_most);
  EXPECT_EQ(StoredCounts(db, "NEW || '|' || ARCHIVED || '|' || TOTALMSGS"), RebuildCounts(db));
}

TEST(SampleTest, OtherSpellingWritesOtherSqlForTheSameIndexes) {
  Options options;
  options.messages = 100;
  SampleSetup own(options);
  options.other_index_spelling = true;
  SampleSetup other(options);
  PlainSqlite own_db(own.Database()), other_db(other.Database());
  const std::string sql = "SELECT sql FROM sqlite_schema WHERE type = 'index' ORDER BY name";
  const std::vector<std::string> own_sql = own_db.Rows(sql), other_sql = other_db.Rows(sql);
  // The loop indexes both lists by the same number, so it must not run if their lengths differ.
  // Sorting by name pairs each index with its counterpart.
  ASSERT_EQ(own_sql.size(), other_sql.size());
  for (std::size_t i = 0; i < own_sql.size(); ++i) EXPECT_NE(own_sql[i], other_sql[i]);
  // Compares what SQLite makes of the declarations: uniqueness, column order, direction and
  // collation. Different SQL text must lead to the same index structure.
  const std::string what =
      "SELECT l.name, l.\"unique\", x.seqno, x.name, x.\"desc\", x.coll, x.key "
      "FROM sqlite_schema s, pragma_index_list(s.name) l, "
      "pragma_index_xinfo(l.name) x WHERE s.type = 'table' ORDER BY 1, 3";
  EXPECT_EQ(own_db.Rows(what), other_db.Rows(what));
  // The records are the same: only the schema differs.
  EXPECT_EQ(ReadFile(own.Text()), ReadFile(other.Text()));
}

TEST(SampleTest, TheJobsTakeTheSampleAndKeepItsCounters) {
  Options options;
  options.messages = 2000;
  SampleSetup setup(options);
  std::map<long, std::string> before;
  {
    // The inner block closes this connection before the job works on the file.
    PlainSqlite db(setup.Database());
    before = StoredCounts(db, "NEW || '|' || ARCHIVED || '|' || TOTALMSGS");
  }
  // The sample's counters already leave out the removable headers, so the rebuild must arrive at
  // the same numbers although it deletes those headers.
  filmaint::RebuildMessageFile(setup.job);
  {
    PlainSqlite db(setup.Database());
    EXPECT_EQ(StoredCounts(db, "NEW || '|' || ARCHIVED || '|' || TOTALMSGS"), before);
    EXPECT_EQ(Number(db, "SELECT count(*) FROM MainHdr"),
              setup.summary.headers - setup.summary.removable);
    // DELETED goes to 0 wherever the rebuild counted.
    EXPECT_EQ(Number(db,
                     "SELECT count(*) FROM ConfHdr c WHERE DELETED <> 0 AND EXISTS (SELECT 1 "
                     "FROM MainHdr h WHERE h.CNUM = c.CONFNO AND h.RECTYPE <> 2)"),
              0);
  }
  // The bodies of the removed headers are gone from the text file as well.
  EXPECT_LT(fs::file_size(setup.Text()), static_cast<std::uintmax_t>(setup.summary.text_bytes));
  // An empty list is expected: re-indexing has nothing to report about this sample.
  EXPECT_EQ(filmaint::ReindexFiles(setup.job), std::vector<std::string>{});
  filmaint::RebuildHeaderFile(setup.job);
  PlainSqlite db(setup.Database());
  EXPECT_EQ(StoredCounts(db, "NEW || '|' || ARCHIVED || '|' || TOTALMSGS"), before);
}

TEST(SampleTest, TheEarlierLayoutConvertsWithTheCountersItHas) {
  Options options;
  options.messages = 2000;
  options.earlier_layout = true;
  SampleSetup setup(options);
  // DELETED is compared here too, since the conversion recounts it and removes no header; the
  // message file rebuild sets it to 0.
  const std::string counters = "NEW || '|' || ARCHIVED || '|' || DELETED || '|' || TOTALMSGS";
  std::map<long, std::string> before;
  {
    PlainSqlite db(setup.Database());
    before = StoredCounts(db, counters);
    // These are the values that the conversion turns into 1 and 2; likewise the status "A" below
    // stands where the current layout has "Z".
    EXPECT_EQ(db.Rows("SELECT DISTINCT RECTYPE FROM MainHdr ORDER BY 1"),
              (std::vector<std::string>{"10", "11"}));
    EXPECT_EQ(db.Rows("SELECT DISTINCT CAST(STATUS AS TEXT) FROM MainHdr ORDER BY 1"),
              (std::vector<std::string>{"A", "C", "D", "N", "O"}));
  }
  filmaint::SpecialConversion(setup.job);
  {
    PlainSqlite db(setup.Database());
    EXPECT_EQ(StoredCounts(db, counters), before);
    // The conversion keeps all headers, the removable ones included. They go only with the rebuild
    // that follows, which also shows that the job accepts a converted database.
    EXPECT_EQ(Number(db, "SELECT count(*) FROM MainHdr"), options.messages);
  }
  filmaint::RebuildMessageFile(setup.job);
  PlainSqlite db(setup.Database());
  EXPECT_EQ(Number(db, "SELECT count(*) FROM MainHdr"),
            setup.summary.headers - setup.summary.removable);
}

}  // namespace
}  // namespace qwk::sample

// The page salvage on files written by plain SQLite: every kind of value
// read back as SQLite stored it (overflow pages too), records of pages cut
// off from their tree found again in rowid order, and a page copied outside
// every tree read once, as the tree holds it.
#include "store/page_salvage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::store {
namespace {

using test::MakeDos;
using test::TempDir;
using Plain = test::PlainSqlite;

// The byte offsets below are (page number - 1) * kPageSize, because SQLite counts pages from 1.
// They hit the intended page only while the files are written with pages of this size.
constexpr int kPageSize = 4096;

// The layout is static because ReadAll hands the salvage a pointer to it. Its fields do not limit
// what comes back: the first test's table has a single column V, and Fill stores texts far wider
// than the 4 bytes of T.
const Layout& ValueLayout() {
  static const Layout layout("Value", {{"N", FieldType::kInt32}, {"T", FieldType::kChar, 4}});
  return layout;
}

// A value as text, as SQLite's quote() writes it.
std::string Shown(const SalvagedValue& value) {
  switch (value.kind) {
    case SalvagedValue::Kind::kNull:
      return "NULL";
    case SalvagedValue::Kind::kInteger:
      return std::to_string(value.integer);
    case SalvagedValue::Kind::kReal: {
      char text[32];
      // One decimal is enough for the 1.5 in the list of values; a finer fraction would be rounded
      // and no longer match its SQL text.
      std::snprintf(text, sizeof text, "%.1f", value.real);
      return text;
    }
    case SalvagedValue::Kind::kText:
      return "'" + value.bytes + "'";
    case SalvagedValue::Kind::kBlob: {
      std::string hex = "X'";
      for (const char c : value.bytes) {
        char pair[3];
        // Without the cast, a platform with signed char would widen a byte such as 0x80 with its
        // sign, and the two digits kept in pair would read FF.
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
      }
      return hex + "'";
    }
  }
  return "?";
}

struct Read {
  std::vector<SalvagedRow> rows;
  SalvageCounts counts;
};

// Copies each row as it is delivered and takes the counts after the walk, so that they cover all
// of it. A failure in opening or reading passes through to the caller, which the missing file test
// relies on.
Read ReadAll(dos::Dos& dos, const std::string& path) {
  PageSalvage salvage(dos, path, {&ValueLayout()});
  Read read;
  salvage.ForEachRow([&](const SalvagedRow& row) { read.rows.push_back(row); });
  read.counts = salvage.counts();
  return read;
}

void Overwrite(const std::filesystem::path& file, std::int64_t offset, const std::string& bytes) {
  // Opening for both in and out keeps the existing content, where out alone would empty the file.
  // An offset equal to the file's size appends, which is how a test adds a page.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PageSalvageTest : public ::testing::Test {
 protected:
  PageSalvageTest() : dos_(MakeDos(tmp_.path())), file_(tmp_.path() / "TEST.HDR") {}

  // `count` records (rowid, 'r<rowid>') in table "Value", on many pages.
  void Fill(int count) {
    Plain sql(file_);
    sql.Run("CREATE TABLE Value (N INT32, T CHAR(4))");
    // Each T is 'r' and a number padded to 300 characters, 301 bytes in all. A 4096-byte page
    // therefore holds about 13 records, and 300 records spread over some two dozen leaves below
    // one interior page. The letter r occurs once in each text, so a test can find the start of a
    // value by it.
    sql.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) +
            ") INSERT INTO Value SELECT i, CAST(printf('r%-300d', i) AS BLOB) FROM n");
  }
  // SQLite's dbstat table names the type of each page of a tree. The page numbers come back as
  // text, in page order, and callers convert them with stoll.
  std::vector<std::string> Pages(const std::string& kind) {
    Plain sql(file_);
    return sql.Rows("SELECT pageno FROM dbstat WHERE name = 'Value' AND pagetype = '" + kind +
                    "' ORDER BY pageno");
  }

  // Declared first because dos_ and file_ are both built from its path. The tests reach the same
  // file as C:\TEST.HDR through dos_ and as file_ through plain SQLite.
  TempDir tmp_;
  std::unique_ptr<dos::Dos> dos_;
  std::filesystem::path file_;
};

TEST_F(PageSalvageTest, ReadsEveryKindOfValueAsSqliteStoredIt) {
  const std::vector<std::string> values = {"NULL",
                                           "0",
                                           "1",
                                           "-1",
                                           "127",
                                           "-128",
                                           "32767",
                                           "-32768",
                                           "8388607",
                                           "-8388608",
                                           "2147483647",
                                           "-2147483648",
                                           "140737488355327",
                                           "-9223372036854775808",
                                           "1.5",
                                           "'text'",
                                           "X'00FF20'",
                                           "zeroblob(10000)"};
  {
    Plain sql(file_);
    sql.Run("CREATE TABLE Value (V)");
    for (const std::string& value : values) sql.Run("INSERT INTO Value VALUES (" + value + ")");
  }
  const Read read = ReadAll(*dos_, "C:\\TEST.HDR");
  ASSERT_EQ(read.rows.size(), values.size());
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_EQ(Shown(read.rows[i].values.at(0)), values[i]);
    EXPECT_EQ(read.rows[i].rowid, static_cast<std::int64_t>(i + 1));
    EXPECT_FALSE(read.rows[i].orphan);
  }
  // The long blob runs over overflow pages.
  EXPECT_EQ(read.rows.back().values.at(0).bytes, std::string(10000, '\0'));
  EXPECT_TRUE(read.counts.header_read);
  EXPECT_TRUE(read.counts.schema_read);
  EXPECT_EQ(read.counts.damaged.count, 0);
}

TEST_F(PageSalvageTest, RecordsOfAPageCutOffFromTheTreeComeBackInRowidOrder) {
  Fill(300);
  const auto interior = Pages("internal");
  ASSERT_EQ(interior.size(), 1u);
  Overwrite(file_, (std::stoll(interior[0]) - 1) * kPageSize, std::string(kPageSize, '\x55'));
  const Read read = ReadAll(*dos_, "C:\\TEST.HDR");
  ASSERT_EQ(read.rows.size(), 300u);
  for (std::size_t i = 0; i < read.rows.size(); ++i) {
    EXPECT_EQ(read.rows[i].rowid, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(read.rows[i].values.at(0).integer, static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(read.rows[i].orphan);
  }
  EXPECT_EQ(read.counts.damaged.count, 1);
  EXPECT_EQ(read.counts.orphan_rows, 300);
}

TEST_F(PageSalvageTest, APageCopiedOutsideEveryTreeIsReadOnceAsTheTreeHoldsIt) {
  Fill(300);
  const auto leaves = Pages("leaf");
  ASSERT_GE(leaves.size(), 3u);
  // The third leaf copied to a new page at the end of the file, with one of
  // its records changed there: a copy and an older version.
  const std::int64_t leaf = std::stoll(leaves[2]);
  const std::string whole = TempDir::ReadFile(file_);
  std::string copy = whole.substr(static_cast<std::size_t>((leaf - 1) * kPageSize), kPageSize);
  const std::size_t marker = copy.rfind("r");
  ASSERT_NE(marker, std::string::npos);
  copy[marker] = 'x';
  Overwrite(file_, static_cast<std::int64_t>(whole.size()), copy);
  // A page of the tree lost: its records come from nowhere else.
  Overwrite(file_, (std::stoll(leaves[0]) - 1) * kPageSize, std::string(kPageSize, '\x07'));

  const Read read = ReadAll(*dos_, "C:\\TEST.HDR");
  std::int64_t previous = 0;
  for (const SalvagedRow& row : read.rows) {
    EXPECT_GT(row.rowid, previous);
    EXPECT_FALSE(row.orphan);
    EXPECT_EQ(row.values.at(1).bytes[0], 'r');
    previous = row.rowid;
  }
  EXPECT_EQ(read.counts.damaged.count, 1);
  EXPECT_EQ(read.counts.older_versions, 1);
  EXPECT_GT(read.counts.copies, 0);
}

TEST_F(PageSalvageTest, AFileWithoutAHeaderIsReadAtTheSizeItsPagesHave) {
  Fill(100);
  // Page 1 holds both the file header and the start of the schema, so neither the page size nor
  // the table's definition can be read from it. All 100 records must still be found.
  Overwrite(file_, 0, std::string(kPageSize, '\0'));
  const Read read = ReadAll(*dos_, "C:\\TEST.HDR");
  EXPECT_FALSE(read.counts.header_read);
  EXPECT_EQ(read.counts.page_size, kPageSize);
  EXPECT_EQ(read.rows.size(), 100u);
}

// The pages each record of "Value" lies on in a sound file: its leaf and,
// for a record too long for the leaf, its overflow pages. The rowids 1 to n
// lie on the leaves in key order; dbstat names an overflow page by the path
// of its leaf, the number of the cell in hex and its place in the chain
// ("/003/01f+000001").
std::map<std::int64_t, std::vector<std::int64_t>> PagesOfEachRecord(
    const std::filesystem::path& file) {
  Plain sql(file);
  std::map<std::int64_t, std::vector<std::int64_t>> pages;
  std::map<std::string, std::int64_t> first_rowid;  // by the leaf's path
  std::int64_t rowid = 1;
  for (const std::string& row : sql.Rows("SELECT path, pageno, ncell FROM dbstat WHERE name = "
                                         "'Value' AND pagetype = 'leaf' ORDER BY path")) {
    const auto first = row.find('|');
    const auto second = row.find('|', first + 1);
    const std::string path = row.substr(0, first);
    const std::int64_t page = std::stoll(row.substr(first + 1, second - first - 1));
    first_rowid[path] = rowid;
    for (std::int64_t cells = std::stoll(row.substr(second + 1)); cells > 0; --cells) {
      pages[rowid++].push_back(page);
    }
  }
  for (const std::string& row :
       sql.Rows("SELECT path, pageno FROM dbstat WHERE name = 'Value' AND pagetype = 'overflow'")) {
    const auto bar = row.find('|');
    const std::string path = row.substr(0, bar);
    const auto leaf_end = path.rfind('/') + 1;
    const std::int64_t cell =
        std::stoll(path.substr(leaf_end, path.find('+') - leaf_end), nullptr, 16);
    pages.at(first_rowid.at(path.substr(0, leaf_end)) + cell)
        .push_back(std::stoll(row.substr(bar + 1)));
  }
  return pages;
}

// Damage of every kind at random places: the salvage reads what it can and
// never reads outside what it was given (the sanitizer build checks that),
// and every record whose pages the damage left alone comes back as it was.
TEST_F(PageSalvageTest, RandomDamageAnywhereIsReadWithoutFault) {
  constexpr int kRecords = 400;
  {
    Plain sql(file_);
    sql.Run("CREATE TABLE Value (N INT32, T CHAR(4))");
    sql.Run("CREATE INDEX \"Value.N\" ON Value (N, T)");
    sql.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRecords) +
            ") INSERT INTO Value SELECT i, CASE WHEN i % 50 = 0 THEN zeroblob(9000) ELSE "
            "CAST(printf('r%-40d', i) AS BLOB) END FROM n");
  }
  const auto record_pages = PagesOfEachRecord(file_);
  ASSERT_EQ(record_pages.size(), static_cast<std::size_t>(kRecords));
  const auto text_of = [](std::int64_t rowid) {
    if (rowid % 50 == 0) return std::string(9000, '\0');
    char text[48];
    std::snprintf(text, sizeof text, "r%-40d", static_cast<int>(rowid));
    return std::string(text);
  };
  const std::string sound = TempDir::ReadFile(file_);
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = sound;
    const int changes = 1 + static_cast<int>(random() % 64);
    for (int i = 0; i < changes; ++i) {
      bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    }
    if (round % 10 == 0) bytes.resize(random() % bytes.size());
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    const Read read = ReadAll(*dos_, "C:\\TEST.HDR");
    EXPECT_LE(read.rows.size(), kRecords + read.counts.orphan_rows) << round;

    const auto untouched = [&](std::int64_t page) {
      const auto offset = static_cast<std::size_t>((page - 1) * kPageSize);
      return offset + kPageSize <= bytes.size() &&
             bytes.compare(offset, kPageSize, sound, offset, kPageSize) == 0;
    };
    std::map<std::int64_t, std::vector<const SalvagedRow*>> by_rowid;
    for (const SalvagedRow& row : read.rows) by_rowid[row.rowid].push_back(&row);
    for (const auto& [rowid, pages] : record_pages) {
      if (!std::all_of(pages.begin(), pages.end(), untouched)) continue;
      const auto& found = by_rowid[rowid];
      const auto as_it_was = [&, rowid = rowid](const SalvagedRow* row) {
        return row->table == 0 && row->values.size() == 2 &&
               row->values[0].kind == SalvagedValue::Kind::kInteger &&
               row->values[0].integer == rowid && row->values[1].bytes == text_of(rowid);
      };
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), as_it_was))
          << "round " << round << ": record " << rowid << " on untouched page " << pages[0]
          << " did not come back as it was (" << found.size() << " rows of that rowid)";
    }
  }
}

std::uint32_t BigAt(const std::filesystem::path& file, std::int64_t offset, std::size_t width) {
  const std::string bytes = TempDir::ReadFile(file).substr(static_cast<std::size_t>(offset), width);
  std::uint32_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}
void PutBig(const std::filesystem::path& file, std::int64_t offset, std::uint32_t value,
            std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    bytes[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  Overwrite(file, offset, bytes);
}
std::int64_t At(std::int64_t page) {
  return (page - 1) * kPageSize;
}

const Layout& OtherLayout() {
  static const Layout layout(
      "Other", {{"A", FieldType::kInt32}, {"B", FieldType::kInt32}, {"C", FieldType::kInt32}});
  return layout;
}

// Two tables asked for and an index: pages of "Value" (300 records, about
// a dozen a leaf, under one interior root), of its index "Value.N" (the same,
// with an interior root) and of "Other" (300 records of three numbers).
class PageStructureTest : public PageSalvageTest {
 public:
  void SetUp() override {
    Fill(300);
    Plain sql(file_);
    sql.Run("CREATE INDEX \"Value.N\" ON Value (N, T)");
    sql.Run("CREATE TABLE Other (A INT32, B INT32, C INT32)");
    sql.Run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO Other SELECT i, i * 2, i * 3 FROM n");
  }
  std::int64_t Root(const std::string& name) {
    Plain sql(file_);
    return std::stoll(
        sql.Rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'").at(0));
  }
  std::int64_t PageOf(const std::string& name, const std::string& kind, int nth = 0) {
    Plain sql(file_);
    return std::stoll(sql.Rows("SELECT pageno FROM dbstat WHERE name = '" + name +
                               "' AND pagetype = '" + kind + "' ORDER BY pageno LIMIT 1 OFFSET " +
                               std::to_string(nth))
                          .at(0));
  }
  Read ReadBoth() {
    PageSalvage salvage(*dos_, "C:\\TEST.HDR", {&ValueLayout(), &OtherLayout()});
    Read read;
    salvage.ForEachRow([&](const SalvagedRow& row) { read.rows.push_back(row); });
    read.counts = salvage.counts();
    return read;
  }
};

// Each way a page is passed over, or read in spite of what else claims it,
// is counted and named with the tree it is in; no record is lost that the
// damage left whole. Before each case the file is sound and passes over
// nothing.
TEST_F(PageStructureTest, EveryPagePassedOverIsCountedAndNamed) {
  struct Case {
    const char* name;
    std::function<std::int64_t(PageStructureTest&)> damage;  // returns the page to be named
    PageList SalvageCounts::*list;
    std::string where;
    std::size_t rows;  // of both tables
  };
  const std::filesystem::path file = file_;
  const Case cases[] = {
      {"a child pointer of 0",
       [&](PageStructureTest& t) {
         const std::int64_t root = t.Root("Value");
         PutBig(file, At(root) + 8, 0, 4);
         return root;
       },
       &SalvageCounts::zero_children, "Value", 600},
      {"a child reached twice",
       [&](PageStructureTest& t) {
         const std::int64_t root = t.Root("Value");
         const std::uint32_t first = BigAt(file, At(root) + BigAt(file, At(root) + 12, 2), 4);
         PutBig(file, At(root) + 8, first, 4);
         return static_cast<std::int64_t>(first);
       },
       &SalvageCounts::reached_twice, "Value", 600},
      {"an index page in a table's tree",
       [&](PageStructureTest& t) {
         const std::int64_t leaf = t.PageOf("Value.N", "leaf");
         PutBig(file, At(t.Root("Value")) + 8, static_cast<std::uint32_t>(leaf), 4);
         return leaf;
       },
       &SalvageCounts::wrong_kind, "Value", 600},
      {"a table page in an index's tree",
       [&](PageStructureTest& t) {
         const std::int64_t leaf = t.PageOf("Value", "leaf", 3);
         PutBig(file, At(t.Root("Value.N")) + 8, static_cast<std::uint32_t>(leaf), 4);
         return leaf;
       },
       &SalvageCounts::wrong_kind, "Value.N", 600},
      {"the free list on a live leaf",
       [&](PageStructureTest& t) {
         const std::int64_t leaf = t.PageOf("Value", "leaf", 3);
         PutBig(file, 32, static_cast<std::uint32_t>(leaf), 4);
         PutBig(file, 36, 1, 4);
         return leaf;
       },
       &SalvageCounts::cross_links, "Value and the free list", 600},
      {"a free-list trunk that names itself",
       [&](PageStructureTest&) {
         {
           Plain sql(file);
           sql.Run("CREATE TABLE Scrap (B BLOB)");
           sql.Run("INSERT INTO Scrap VALUES (randomblob(3000)), (randomblob(3000))");
           sql.Run("DROP TABLE Scrap");
         }
         const std::uint32_t trunk = BigAt(file, 32, 4);
         PutBig(file, At(trunk), trunk, 4);
         return static_cast<std::int64_t>(trunk);
       },
       &SalvageCounts::free_list, "the free list, which comes round to it again", 600},
      {"a cell pointer into the pointer array",
       [&](PageStructureTest& t) {
         const std::int64_t leaf = t.PageOf("Value", "leaf", 3);
         PutBig(file, At(leaf) + 8, 9, 2);
         return leaf;
       },
       &SalvageCounts::unreadable_pages, "Value", 599},
      {"a cell count past the cells",
       [&](PageStructureTest& t) {
         const std::int64_t leaf = t.PageOf("Value", "leaf", 3);
         PutBig(file, At(leaf) + 3, 0xFFFF, 2);
         return leaf;
       },
       &SalvageCounts::cell_overrun, "Value", 600},
      {"a page outside every tree",
       [&](PageStructureTest&) {
         // A page of zeros after the last one, as a file grown by another
         // writer that never used it.
         const auto pages = static_cast<std::int64_t>(std::filesystem::file_size(file)) / kPageSize;
         Overwrite(file, pages * kPageSize, std::string(kPageSize, '\0'));
         return pages + 1;
       },
       &SalvageCounts::unowned, "", 600},
      {"a leaf of another table in a table's tree",
       [&](PageStructureTest& t) {
         // Read for both trees: the records of the other table's layout are
         // left to it, and the leaf cut off is found outside every tree.
         const std::int64_t other = t.PageOf("Other", "leaf", 0);
         PutBig(file, At(t.Root("Value")) + 8, static_cast<std::uint32_t>(other), 4);
         return other;
       },
       &SalvageCounts::cross_links, "Value and Other", 600},
  };
  const std::string sound = TempDir::ReadFile(file_);
  for (const Case& c : cases) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << sound;
    ASSERT_TRUE(ReadBoth().counts.PassedOverNothing());
    const std::int64_t page = c.damage(*this);
    const Read read = ReadBoth();
    const PageList& list = read.counts.*c.list;
    EXPECT_EQ(list.count, 1) << c.name;
    ASSERT_FALSE(list.first.empty()) << c.name;
    EXPECT_EQ(list.first[0].number, page) << c.name;
    EXPECT_EQ(list.first[0].where, c.where) << c.name;
    EXPECT_FALSE(read.counts.PassedOverNothing()) << c.name;
    EXPECT_EQ(read.rows.size(), c.rows) << c.name;
    // Each record once, in its own table.
    std::vector<std::int64_t> seen[2];
    for (const SalvagedRow& row : read.rows) {
      seen[row.table].push_back(row.rowid);
      EXPECT_EQ(row.values.size(), row.table == 0 ? 2u : 3u) << c.name;
    }
    for (auto& rowids : seen) {
      std::sort(rowids.begin(), rowids.end());
      EXPECT_EQ(std::adjacent_find(rowids.begin(), rowids.end()), rowids.end()) << c.name;
    }
  }
}

TEST_F(PageSalvageTest, AMissingFileIsNotFound) {
  EXPECT_EQ(test::ErrorOf([&] { ReadAll(*dos_, "C:\\NONE.HDR"); }), "File not found");
}

}  // namespace
}  // namespace qwk::store

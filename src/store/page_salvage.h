// Reads the records of a damaged store file page by page, by SQLite's file
// format alone, without SQLite. Each tree is walked on its own from its
// root, the tables asked for first: a page that another tree or the free
// list claims as well is still read for the table whose tree reaches it.
// Leaf pages that no tree and no free list holds any more are read too (their
// records are given to the table whose layout they have); the free list only
// keeps pages out of that "lost and found". Every page and cell passed over
// is counted and named. The file is only read, through the DOS services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "store/record.h"

namespace qwk::store {

// A value as the file holds it, before any layout is applied.
struct SalvagedValue {
  enum class Kind { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // of a text or a blob
};

// One record found in the file.
struct SalvagedRow {
  int table = 0;  // the index of its layout in the list the salvage was given
  std::int64_t rowid = 0;
  std::uint32_t page = 0;
  bool orphan = false;  // from a page that no table's root reaches
  std::vector<SalvagedValue> values;
};

// Pages of one kind that the reading met: how many, and the first few with
// where they are ("MainHdr", "MainHdr.ConfIndex", "MainHdr and the free
// list"; empty for a page outside every tree).
struct PageList {
  struct Page {
    std::uint32_t number = 0;
    std::string where;
  };
  std::int64_t count = 0;
  std::vector<Page> first;
};

// What the reading found, for the job's summary.
struct SalvageCounts {
  std::int64_t page_size = 0;
  std::int64_t pages = 0;
  bool header_read = false;     // the file header names the page size
  std::int32_t generation = 0;  // the header's user version, when it was read
  bool schema_read = false;     // the schema's pages could be read
  // Tables of the schema that are not among the layouts asked for.
  std::vector<std::string> other_tables;

  // Pages that a table's tree (or the schema's) reaches that are not b-tree
  // pages or lie past the end of the file: their records are lost unless
  // they are found elsewhere.
  PageList damaged;
  // The same in an index's tree: no record is lost with them.
  PageList damaged_index;
  // A table page that an index's tree names, or an index page that a
  // table's tree names: passed over by that tree.
  PageList wrong_kind;
  // Interior pages with a child pointer of 0 (the page named is the parent).
  PageList zero_children;
  // Pages that one tree reaches more than once: read the first time only.
  PageList reached_twice;
  // Pages that two trees, or a tree and the free list, both claim: read for
  // every table whose tree reaches them.
  PageList cross_links;
  // Pages whose cell count runs past their cell content: read as far as
  // their cells hold together.
  PageList cell_overrun;
  // Damage of the free list: a trunk that comes round again or lies on a
  // tree's page (the rest of the list is not followed), an entry of 0 or
  // past the end of the file, a page it names twice, a leaf count too large.
  PageList free_list;
  // Pages outside every tree and the free list that hold no record of a
  // table: interior, index and overflow pages cut off from their tree.
  PageList unowned;

  std::int64_t unreadable_cells = 0;  // cells of readable pages that could not be read
  PageList unreadable_pages;          // the pages that hold them, a page each
  // Records on a page that two tables' trees claim that have the layout of
  // the other table: left to that table, which reads them too.
  std::int64_t foreign_rows = 0;
  std::int64_t orphan_pages = 0;   // leaf pages found outside every tree
  std::int64_t orphan_rows = 0;    // records read from them and given to a table
  std::int64_t unplaced_rows = 0;  // records of them that fit no layout
  // Records of orphan pages that a table still holds under the same rowid:
  // the same bytes, or an older version of the record.
  std::int64_t copies = 0;
  std::int64_t older_versions = 0;

  // True when the header and schema were read and no page, cell or record
  // was passed over, cross-linked or found outside its tree (a sound file).
  bool PassedOverNothing() const;
};

class PageSalvage {
 public:
  // Opens the file at `dos_path` for reading and reads its header, its
  // schema and the structure of its trees. The tables are named by their
  // layouts' names. "File not found" when there is no file.
  PageSalvage(dos::Dos& dos, std::string_view dos_path, std::vector<const Layout*> tables);
  ~PageSalvage();
  PageSalvage(const PageSalvage&) = delete;
  PageSalvage& operator=(const PageSalvage&) = delete;

  // Every record that can be read, table by table in the order of the
  // layouts, each table's records in the order of its tree; a record that an
  // orphan page holds and the table holds under the same rowid comes once,
  // as the table holds it. The row handed over is valid for the call only.
  void ForEachRow(const std::function<void(const SalvagedRow&)>& row);

  // True when the schema names the table with a root page.
  bool InSchema(int table) const;
  // The structure's counts at once; those of the records after ForEachRow.
  const SalvageCounts& counts() const;

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace qwk::store

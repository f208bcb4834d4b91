// Reads the records of a damaged store file page by page, by SQLite's file
// format alone, without SQLite: every table leaf that a table's root still
// reaches, and every leaf page that no tree and no free list holds any more
// (its records are given to the table whose layout they have). Pages and
// cells that cannot be read are counted and passed over. The file is only
// read, through the DOS services.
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

// What the reading found, for the job's summary.
struct SalvageCounts {
  std::int64_t page_size = 0;
  std::int64_t pages = 0;
  bool header_read = false;     // the file header names the page size
  std::int32_t generation = 0;  // the header's user version, when it was read
  bool schema_read = false;     // the schema's pages could be read
  // Pages that a tree reaches but that are not b-tree pages, with the table
  // whose tree they are in; the first few page numbers.
  std::int64_t damaged_pages = 0;
  std::vector<std::pair<std::uint32_t, std::string>> first_damaged;
  std::int64_t unreadable_cells = 0;  // cells of readable pages that could not be read
  std::int64_t orphan_pages = 0;      // leaf pages found outside every tree
  std::int64_t orphan_rows = 0;       // records read from them and given to a table
  std::int64_t unplaced_rows = 0;     // records of them that fit no layout
  // Records of orphan pages that a table still holds under the same rowid:
  // the same bytes, or an older version of the record.
  std::int64_t copies = 0;
  std::int64_t older_versions = 0;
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
  // layouts, each table's records in rowid order; a record that an orphan
  // page holds and the table holds under the same rowid comes once, as the
  // table holds it. The row handed over is valid for the call only.
  void ForEachRow(const std::function<void(const SalvagedRow&)>& row);

  // True when the schema names the table with a root page.
  bool InSchema(int table) const;
  const SalvageCounts& counts() const;

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace qwk::store

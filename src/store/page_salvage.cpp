#include "store/page_salvage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "dos/dos_error.h"
#include "dos/text.h"

namespace qwk::store {

namespace {

constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kFileHeaderBytes = 100;
// Page types of a b-tree page, its first byte.
constexpr std::uint8_t kIndexInterior = 0x02;
constexpr std::uint8_t kTableInterior = 0x05;
constexpr std::uint8_t kIndexLeaf = 0x0A;
constexpr std::uint8_t kTableLeaf = 0x0D;
// The smallest cell SQLite writes: a shorter one is padded to it.
constexpr std::size_t kSmallestCell = 4;
// Page numbers that each list of pages keeps.
constexpr std::size_t kFirstNamed = 10;
// The page that holds the bytes SQLite locks, which no tree ever uses.
constexpr std::int64_t kLockBytesOffset = 1073741824;

std::uint32_t Big16(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t Big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

void Add(PageList& list, std::uint32_t page, const std::string& where) {
  ++list.count;
  if (list.first.size() < kFirstNamed) list.first.push_back({page, where});
}

// A varint of 1 to 9 bytes at `p`, which holds `left` bytes; false when it
// runs past them.
bool ReadVarint(const std::uint8_t* p, std::size_t left, std::uint64_t& value, std::size_t& used) {
  value = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i >= left) return false;
    if (i == 8) {
      value = (value << 8) | p[i];
      used = 9;
      return true;
    }
    value = (value << 7) | (p[i] & 0x7F);
    if ((p[i] & 0x80) == 0) {
      used = i + 1;
      return true;
    }
  }
  return false;
}

std::uint64_t HashBytes(std::string_view bytes) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}
// A record's values from its payload; false when the record format does not
// hold together.
bool DecodeRecord(std::string_view payload, std::vector<SalvagedValue>& values) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
  const std::size_t size = payload.size();
  std::uint64_t header_size = 0;
  std::size_t used = 0;
  if (!ReadVarint(p, size, header_size, used) || header_size > size || header_size < used) {
    return false;
  }
  std::size_t at = used;
  std::size_t body = static_cast<std::size_t>(header_size);
  std::size_t count = 0;
  while (at < header_size) {
    std::uint64_t type = 0;
    if (!ReadVarint(p + at, static_cast<std::size_t>(header_size) - at, type, used)) return false;
    at += used;
    if (count == values.size()) values.emplace_back();
    SalvagedValue& value = values[count++];
    value.bytes.clear();
    std::size_t length = 0;
    if (type == 0) {
      value.kind = SalvagedValue::Kind::kNull;
    } else if (type <= 6 || type == 8 || type == 9) {
      static constexpr std::array<std::size_t, 7> kWidths{0, 1, 2, 3, 4, 6, 8};
      length = type <= 6 ? kWidths[type] : 0;
      if (body + length > size) return false;
      std::int64_t number = type == 9 ? 1 : 0;
      if (length > 0) {
        number = static_cast<std::int8_t>(p[body]);  // sign from the first byte
        for (std::size_t i = 1; i < length; ++i) {
          number = static_cast<std::int64_t>(static_cast<std::uint64_t>(number) << 8) | p[body + i];
        }
      }
      value.kind = SalvagedValue::Kind::kInteger;
      value.integer = number;
    } else if (type == 7) {
      length = 8;
      if (body + length > size) return false;
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | p[body + i];
      std::memcpy(&value.real, &bits, sizeof bits);
      value.kind = SalvagedValue::Kind::kReal;
    } else if (type >= 12) {
      length = static_cast<std::size_t>((type - 12) / 2);
      if (length > size || body + length > size) return false;
      value.kind = type % 2 == 0 ? SalvagedValue::Kind::kBlob : SalvagedValue::Kind::kText;
      value.bytes.assign(payload.data() + body, length);
    } else {
      return false;  // 10 and 11 are not used
    }
    body += length;
  }
  values.resize(count);
  return body <= size;
}

// True when every value can stand in the field of its place: a number in a
// number field, a text or blob in a text field, or NULL.
bool HasShape(const std::vector<SalvagedValue>& values, const Layout& layout) {
  if (values.size() != layout.fields().size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const SalvagedValue::Kind kind = values[i].kind;
    if (kind == SalvagedValue::Kind::kNull) continue;
    const bool text = layout.fields()[i].type == FieldType::kChar;
    if (text != (kind == SalvagedValue::Kind::kBlob || kind == SalvagedValue::Kind::kText)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool SalvageCounts::PassedOverNothing() const {
  const PageList* lists[] = {&damaged,       &damaged_index, &wrong_kind,
                             &zero_children, &reached_twice, &cross_links,
                             &cell_overrun,  &free_list,     &unowned};
  for (const PageList* list : lists) {
    if (list->count != 0) return false;
  }
  return header_read && schema_read && unreadable_cells == 0 && foreign_rows == 0 &&
         orphan_pages == 0 && unplaced_rows == 0;
}

struct PageSalvage::Reader {
  // A cell of a table leaf, its payload gathered from the page and its
  // overflow pages.
  struct Cell {
    std::int64_t rowid = 0;
    std::string payload;
  };
  struct Orphan {
    std::int64_t rowid;
    std::uint64_t hash;
    std::uint32_t page;
  };
  struct Table {
    const Layout* layout = nullptr;
    std::uint32_t root = 0;             // 0: not in the schema
    std::vector<std::uint32_t> leaves;  // the leaves its tree reaches, in key order
    std::vector<Orphan> orphans;        // by rowid
  };
  // A b-tree page as its header describes it.
  struct Shape {
    bool interior = false;
    bool table = false;           // a page of a table's tree, else of an index's
    std::size_t start = 0;        // of the page header: 100 on page 1, after the file header
    std::size_t pointers = 0;     // where the cell pointers start
    std::size_t cells = 0;        // how many of them are read
    std::size_t lowest_cell = 0;  // where a cell may start at the lowest
    // The cell count runs past the cell content: the pointers are read up to
    // the first that does not hold together.
    bool overrun = false;
  };
  // What a tree is expected to be made of: a table's pages, an index's, or
  // whatever its root is.
  enum class Kind { kTable, kIndex, kAsRoot };
  using LeafVisit = std::function<void(int tree, std::uint32_t number,
                                       const std::vector<std::uint8_t>& page, const Shape& shape)>;

  Reader(dos::Dos& dos, std::string_view dos_path, std::vector<const Layout*> layouts)
      : file(dos.OpenByteFileForReading(dos_path)), path(dos_path) {
    for (const Layout* layout : layouts) tables.push_back(Table{layout, 0, {}, {}});
    file_length = file->Length();
    ReadFileHeader();
    counts.pages = file_length / page_size;
    const auto slots = static_cast<std::size_t>(counts.pages) + 1;
    owner.assign(slots, 0);
    claims.assign(slots, 0);
    walked_by.assign(slots, 0);
    names.emplace_back();  // tree 0: none
    // The schema first, for the roots; then the tables asked for, so that
    // their pages are read for them whatever else claims them; then every
    // other tree; the free list last, which claims only what no tree holds.
    ReadSchema();
    for (Table& table : tables) {
      if (table.root != 0) WalkTable(table);
    }
    for (const auto& [root, name, kind] : other_trees) WalkTree(root, name, kind, nullptr, nullptr);
    WalkFreeList();
    FindOrphans();
  }

  // The page size from the header, or, when the header is damaged, the size
  // at which most of the first pages read as b-tree pages.
  void ReadFileHeader() {
    std::array<std::uint8_t, kFileHeaderBytes> header{};
    const std::size_t read = file->ReadAt(0, std::as_writable_bytes(std::span(header)));
    if (read == header.size() && std::memcmp(header.data(), kMagic.data(), kMagic.size()) == 0) {
      std::uint32_t size = Big16(header.data() + 16);
      if (size == 1) size = 65536;
      const std::uint32_t reserved = header[20];
      if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0 && reserved < size - 480) {
        page_size = size;
        usable = size - reserved;
        first_free_trunk = Big32(header.data() + 32);
        pointer_maps = Big32(header.data() + 52) != 0;
        counts.header_read = true;
        counts.generation = static_cast<std::int32_t>(Big32(header.data() + 60));
        counts.page_size = page_size;
        return;
      }
    }
    // The size at which most pages look like b-tree pages (a page type, cell
    // pointers that fit, cell content that starts after them) and fewest do
    // not: a smaller size also finds the pages of the right one, but many
    // more that are not pages; a larger one finds fewer.
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    for (std::uint32_t size = 512; size <= 65536; size *= 2) {
      std::int64_t examined = 0, looks_right = 0;
      std::vector<std::uint8_t> page(size);
      for (std::int64_t number = 2; number <= 64 && number * size <= file_length; ++number) {
        if (file->ReadAt((number - 1) * size, std::as_writable_bytes(std::span(page))) != size) {
          break;
        }
        ++examined;
        const std::uint8_t type = page[0];
        const bool interior = type == kIndexInterior || type == kTableInterior;
        if (!interior && type != kIndexLeaf && type != kTableLeaf) continue;
        const std::uint32_t pointers_end = (interior ? 12 : 8) + Big16(page.data() + 3) * 2;
        std::uint32_t content = Big16(page.data() + 5);
        if (content == 0) content = 65536;
        if (pointers_end <= content && content <= size) ++looks_right;
      }
      const std::int64_t score = looks_right - (examined - looks_right);
      if (score > best) {
        best = score;
        page_size = size;
      }
    }
    usable = page_size;
    counts.page_size = page_size;
  }

  // The page's bytes, or false when it lies past the end of the file.
  bool ReadPage(std::uint32_t number, std::vector<std::uint8_t>& page) {
    if (number < 1 || number > counts.pages) return false;
    page.resize(page_size);
    return file->ReadAt(static_cast<std::int64_t>(number - 1) * page_size,
                        std::as_writable_bytes(std::span(page))) == page_size;
  }

  // The tree (or the free list) that reached the page first keeps it; every
  // later one is a cross-link.
  void Claim(std::uint32_t number, int tree) {
    if (owner[number] == 0) {
      owner[number] = tree;
    } else if (owner[number] != tree) {
      Add(counts.cross_links, number, names[owner[number]] + " and " + names[tree]);
    }
    if (claims[number] < std::numeric_limits<std::uint8_t>::max()) ++claims[number];
  }

  // The b-tree page's shape; false when it is no b-tree page.
  bool ShapeOf(std::uint32_t number, const std::vector<std::uint8_t>& page, Shape& shape) const {
    shape.start = number == 1 ? kFileHeaderBytes : 0;
    const std::uint8_t type = page[shape.start];
    shape.interior = type == kIndexInterior || type == kTableInterior;
    shape.table = type == kTableInterior || type == kTableLeaf;
    if (!shape.interior && type != kIndexLeaf && type != kTableLeaf) return false;
    shape.pointers = shape.start + (shape.interior ? 12 : 8);
    const std::size_t declared = Big16(page.data() + shape.start + 3);
    std::size_t content = Big16(page.data() + shape.start + 5);
    if (content == 0) content = 65536;
    // The cell content starts after the pointers, or the field is damaged.
    const bool content_read = content >= shape.pointers && content <= usable;
    const std::size_t limit = content_read ? content : usable;
    shape.overrun = shape.pointers + 2 * declared > limit;
    if (!shape.overrun) {
      shape.cells = declared;
      shape.lowest_cell = shape.pointers + 2 * declared;
    } else {
      shape.cells = limit >= shape.pointers ? (limit - shape.pointers) / 2 : 0;
      shape.lowest_cell = content_read ? content : shape.pointers + 2 * shape.cells;
    }
    return true;
  }

  // Where cell `i` of the page starts, or 0 when its pointer points inside
  // the page header, the pointer array or past the room of a cell.
  std::size_t CellOffset(const std::vector<std::uint8_t>& page, const Shape& shape,
                         std::size_t i) const {
    const std::size_t offset = Big16(page.data() + shape.pointers + 2 * i);
    if (offset < shape.lowest_cell || offset + kSmallestCell > usable) return 0;
    return offset;
  }

  // The payload of a table leaf cell at `offset`, with its overflow pages;
  // false when the cell does not hold together.
  bool ReadCell(const std::vector<std::uint8_t>& page, std::size_t offset, Cell& cell,
                std::vector<std::uint32_t>* overflow_pages) {
    if (offset >= usable) return false;
    const std::uint8_t* p = page.data() + offset;
    std::size_t left = usable - offset;
    std::uint64_t payload_size = 0, rowid = 0;
    std::size_t used = 0;
    if (!ReadVarint(p, left, payload_size, used)) return false;
    p += used;
    left -= used;
    if (!ReadVarint(p, left, rowid, used)) return false;
    p += used;
    left -= used;
    cell.rowid = static_cast<std::int64_t>(rowid);
    // A payload longer than the file cannot be.
    if (payload_size > static_cast<std::uint64_t>(file_length)) return false;
    const std::size_t size = static_cast<std::size_t>(payload_size);
    const std::size_t max_local = usable - 35;
    std::size_t local = size;
    if (size > max_local) {
      const std::size_t min_local = (usable - 12) * 32 / 255 - 23;
      const std::size_t k = min_local + (size - min_local) % (usable - 4);
      local = k <= max_local ? k : min_local;
    }
    if (local > left || (local < size && local + 4 > left)) return false;
    cell.payload.assign(reinterpret_cast<const char*>(p), local);
    if (local == size) return true;
    std::uint32_t next = Big32(p + local);
    std::size_t steps = 0;
    while (cell.payload.size() < size) {
      if (next == 0 || ++steps > static_cast<std::size_t>(counts.pages)) return false;
      if (!ReadPage(next, overflow)) return false;
      if (overflow_pages != nullptr) overflow_pages->push_back(next);
      const std::size_t take = std::min<std::size_t>(size - cell.payload.size(), usable - 4);
      cell.payload.append(reinterpret_cast<const char*>(overflow.data() + 4), take);
      next = Big32(overflow.data());
    }
    return true;
  }

  // The cells of a table leaf page; returns how many could not be read. On
  // a page whose cell count overruns, the cells end at the first that does
  // not hold together or whose rowid is not above the one before it.
  std::int64_t ReadLeafCells(const std::vector<std::uint8_t>& page, const Shape& shape,
                             std::vector<Cell>& out, std::vector<std::uint32_t>* overflow_pages) {
    out.resize(shape.cells);
    std::size_t kept = 0;
    std::int64_t unreadable = 0;
    for (std::size_t i = 0; i < shape.cells; ++i) {
      const std::size_t offset = CellOffset(page, shape, i);
      const bool read = offset != 0 && ReadCell(page, offset, out[kept], overflow_pages);
      if (shape.overrun && (!read || (kept > 0 && out[kept].rowid <= out[kept - 1].rowid))) break;
      if (!read) {
        ++unreadable;
        continue;
      }
      ++kept;
    }
    out.resize(kept);
    return unreadable;
  }

  void Unreadable(std::int64_t cells, std::uint32_t page, const std::string& where) {
    if (cells == 0) return;
    counts.unreadable_cells += cells;
    Add(counts.unreadable_pages, page, where);
  }

  // The schema table: a table b-tree whose root is page 1. The trees of the
  // other tables and of the indexes are noted for their walks.
  void ReadSchema() {
    std::vector<Cell> cells;
    std::vector<SalvagedValue> values;
    bool damaged = false;
    WalkTree(
        1, "sqlite_schema", Kind::kTable,
        [&](int tree, std::uint32_t number, const std::vector<std::uint8_t>& page,
            const Shape& shape) {
          std::vector<std::uint32_t> overflow_pages;
          Unreadable(ReadLeafCells(page, shape, cells, &overflow_pages), number, "sqlite_schema");
          for (std::uint32_t overflow_page : overflow_pages) Claim(overflow_page, tree);
          for (const Cell& cell : cells) {
            if (!DecodeRecord(cell.payload, values) || values.size() < 4) continue;
            if (values[3].kind != SalvagedValue::Kind::kInteger) continue;
            const auto root = static_cast<std::uint32_t>(values[3].integer);
            if (root == 0) continue;
            const bool is_table = values[0].bytes == "table";
            bool ours = false;
            for (Table& table : tables) {
              if (is_table && table.root == 0 &&
                  CompareNoCase(values[1].bytes, table.layout->name()) == 0) {
                table.root = root;
                ours = true;
              }
            }
            if (ours) continue;
            if (is_table && !values[1].bytes.starts_with("sqlite_")) {
              counts.other_tables.push_back(values[1].bytes);
            }
            other_trees.push_back({root, values[1].bytes, is_table ? Kind::kAsRoot : Kind::kIndex});
          }
        },
        &damaged);
    counts.schema_read = !damaged;
    // A tree that the schema names twice, or under a table asked for, is
    // walked once.
    std::erase_if(other_trees, [&](const OtherTree& other) {
      return std::any_of(tables.begin(), tables.end(),
                         [&](const Table& table) { return table.root == other.root; });
    });
  }

  // Walks the tree at `root` depth first, claiming its pages. Its table
  // leaves go to `leaf`. A page that is no b-tree page, or a b-tree page of
  // the other kind than the tree's, is passed over and counted; so are
  // child pointers of 0, pages past the end and pages reached twice.
  void WalkTree(std::uint32_t root, const std::string& name, Kind kind, const LeafVisit& leaf,
                bool* damaged) {
    const int tree = static_cast<int>(names.size());
    names.push_back(name);
    bool table_kind = kind != Kind::kIndex;
    bool kind_known = kind != Kind::kAsRoot;
    // Each page with its parent, which a child pointer of 0 is counted on.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{root, 0}};
    std::vector<std::uint32_t> children;
    std::vector<std::uint8_t> page;
    while (!stack.empty()) {
      const auto [number, parent] = stack.back();
      stack.pop_back();
      PageList& lost = table_kind ? counts.damaged : counts.damaged_index;
      if (number == 0) {
        Add(counts.zero_children, parent, name);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      if (number > counts.pages) {
        // Past the end of a file that was cut short.
        Add(lost, number, name);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      if (walked_by[number] == tree) {
        Add(counts.reached_twice, number, name);
        continue;
      }
      walked_by[number] = tree;
      Shape shape;
      if (!ReadPage(number, page) || !ShapeOf(number, page, shape)) {
        Claim(number, tree);
        Add(lost, number, name);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      if (!kind_known) {
        table_kind = shape.table;
        kind_known = true;
      }
      if (shape.table != table_kind) {
        // Another tree's page, or one of the other kind: not read here.
        Add(counts.wrong_kind, number, name);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      Claim(number, tree);
      if (shape.overrun) Add(counts.cell_overrun, number, name);
      if (!shape.interior) {
        if (leaf && shape.table) leaf(tree, number, page, shape);
        continue;
      }
      // The children in key order, the right-most last; on a page whose cell
      // count overruns, up to the first cell that does not hold together.
      children.clear();
      std::int64_t unreadable = 0;
      std::uint64_t previous_key = 0;
      for (std::size_t i = 0; i < shape.cells; ++i) {
        const std::size_t offset = CellOffset(page, shape, i);
        bool read = offset != 0;
        if (read && shape.table) {
          std::uint64_t key = 0;
          std::size_t used = 0;
          read = ReadVarint(page.data() + offset + 4, usable - offset - 4, key, used) &&
                 (!shape.overrun || children.empty() || key > previous_key);
          previous_key = key;
        }
        if (shape.overrun && !read) break;
        if (!read) {
          ++unreadable;
          continue;
        }
        children.push_back(Big32(page.data() + offset));
      }
      Unreadable(unreadable, number, name);
      stack.emplace_back(Big32(page.data() + shape.start + 8), number);
      for (std::size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], number);
    }
  }

  // A table's tree, leaf by leaf in key order. The leaves are read again
  // for the records; here only their page numbers are kept and their
  // overflow pages claimed.
  void WalkTable(Table& table) {
    std::vector<Cell> cells;
    WalkTree(
        table.root, table.layout->name(), Kind::kTable,
        [&](int tree, std::uint32_t number, const std::vector<std::uint8_t>& page,
            const Shape& shape) {
          table.leaves.push_back(number);
          if (!HasOverflow(page, shape)) return;
          std::vector<std::uint32_t> overflow_pages;
          ReadLeafCells(page, shape, cells, &overflow_pages);
          for (std::uint32_t overflow_page : overflow_pages) Claim(overflow_page, tree);
        },
        nullptr);
  }

  // True when a cell of the leaf may continue on overflow pages.
  bool HasOverflow(const std::vector<std::uint8_t>& page, const Shape& shape) const {
    for (std::size_t i = 0; i < shape.cells; ++i) {
      const std::size_t offset = CellOffset(page, shape, i);
      if (offset == 0) continue;
      std::uint64_t payload = 0;
      std::size_t used = 0;
      if (ReadVarint(page.data() + offset, usable - offset, payload, used) &&
          payload > usable - 35) {
        return true;
      }
    }
    return false;
  }

  // The free list claims the pages that no tree holds. It is not followed
  // past a trunk that a tree holds (its bytes are the tree's) or that comes
  // round again.
  void WalkFreeList() {
    const int list = static_cast<int>(names.size());
    names.emplace_back("the free list");
    const std::uint32_t most_leaves = usable / 4 - 2;
    std::uint32_t trunk = first_free_trunk;
    std::vector<std::uint8_t> page;
    while (trunk != 0) {
      if (trunk > counts.pages) {
        Add(counts.free_list, trunk, "the free list, past the end of the file");
        return;
      }
      if (walked_by[trunk] == list) {
        Add(counts.free_list, trunk, "the free list, which comes round to it again");
        return;
      }
      walked_by[trunk] = list;
      const bool held = owner[trunk] != 0;
      Claim(trunk, list);
      if (held || !ReadPage(trunk, page)) return;
      std::uint32_t leaves = Big32(page.data() + 4);
      if (leaves > most_leaves) {
        Add(counts.free_list, trunk, "the free list, a trunk naming too many pages");
        leaves = most_leaves;
      }
      for (std::uint32_t i = 0; i < leaves; ++i) {
        const std::uint32_t number = Big32(page.data() + 8 + 4 * i);
        if (number == 0 || number > counts.pages) {
          Add(counts.free_list, trunk, "the free list, naming a page that is not there");
        } else if (owner[number] == list) {
          Add(counts.free_list, number, "the free list, twice");
        } else {
          Claim(number, list);
        }
      }
      trunk = Big32(page.data());
    }
  }

  // Pages that SQLite itself sets aside and no tree ever holds.
  bool NeverInATree(std::uint32_t number) const {
    if (static_cast<std::int64_t>(number) == kLockBytesOffset / page_size + 1) return true;
    // With auto-vacuum, a pointer-map page every usable / 5 + 1 pages from page 2.
    return pointer_maps && number >= 2 && (number - 2) % (usable / 5 + 1) == 0;
  }

  // Every page that no tree and no free list holds and that reads as a table
  // leaf: its records go to the table of their layout. The others are
  // counted.
  void FindOrphans() {
    std::vector<std::uint8_t> page;
    std::vector<Cell> cells;
    std::vector<SalvagedValue> values;
    for (std::uint32_t number = 1; number <= counts.pages; ++number) {
      if (owner[number] != 0 || NeverInATree(number)) continue;
      Shape shape;
      bool placed_any = false;
      if (ReadPage(number, page) && ShapeOf(number, page, shape) && shape.table &&
          !shape.interior) {
        ReadLeafCells(page, shape, cells, nullptr);
        for (const Cell& cell : cells) {
          if (!DecodeRecord(cell.payload, values)) continue;
          const int table = TableOfShape(values);
          if (table < 0) {
            ++counts.unplaced_rows;
            continue;
          }
          placed_any = true;
          tables[static_cast<std::size_t>(table)].orphans.push_back(
              {cell.rowid, HashBytes(cell.payload), number});
        }
      }
      if (placed_any) {
        ++counts.orphan_pages;
      } else {
        Add(counts.unowned, number, "");
      }
    }
    for (Table& table : tables) {
      std::stable_sort(table.orphans.begin(), table.orphans.end(),
                       [](const Orphan& a, const Orphan& b) { return a.rowid < b.rowid; });
    }
    structure_unreadable_cells = counts.unreadable_cells;
    structure_unreadable_pages = counts.unreadable_pages;
  }

  int TableOfShape(const std::vector<SalvagedValue>& values) const {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (HasShape(values, *tables[i].layout)) return static_cast<int>(i);
    }
    return -1;
  }

  void ForEachRow(const std::function<void(const SalvagedRow&)>& emit) {
    counts.unreadable_cells = structure_unreadable_cells;
    counts.unreadable_pages = structure_unreadable_pages;
    counts.foreign_rows = 0;
    counts.orphan_rows = 0;
    counts.copies = 0;
    counts.older_versions = 0;
    std::vector<std::uint8_t> page;
    std::vector<Cell> cells;
    for (std::size_t t = 0; t < tables.size(); ++t) {
      Table& table = tables[t];
      row.table = static_cast<int>(t);
      std::size_t next_orphan = 0;
      const auto emit_orphans_below = [&](std::int64_t rowid) {
        while (next_orphan < table.orphans.size() && table.orphans[next_orphan].rowid < rowid) {
          EmitOrphan(table, next_orphan++, emit);
        }
      };
      for (const std::uint32_t leaf : table.leaves) {
        Shape shape;
        if (!ReadPage(leaf, page) || !ShapeOf(leaf, page, shape)) continue;
        std::int64_t unreadable = ReadLeafCells(page, shape, cells, nullptr);
        // On a page that another tree claims too, a record of another
        // table's layout is that table's.
        const bool shared = claims[leaf] > 1;
        for (const Cell& cell : cells) {
          if (!DecodeRecord(cell.payload, cell_values)) {
            ++unreadable;
            continue;
          }
          if (shared && !HasShape(cell_values, *table.layout)) {
            const int other = TableOfShape(cell_values);
            if (other >= 0 && other != static_cast<int>(t)) {
              ++counts.foreign_rows;
              continue;
            }
          }
          emit_orphans_below(cell.rowid);
          // Orphans of the same rowid are copies or older versions of this record.
          const std::uint64_t hash = HashBytes(cell.payload);
          while (next_orphan < table.orphans.size() &&
                 table.orphans[next_orphan].rowid == cell.rowid) {
            ++(table.orphans[next_orphan].hash == hash ? counts.copies : counts.older_versions);
            ++next_orphan;
          }
          row.values.swap(cell_values);
          row.rowid = cell.rowid;
          row.page = leaf;
          row.orphan = false;
          emit(row);
        }
        Unreadable(unreadable, leaf, table.layout->name());
      }
      while (next_orphan < table.orphans.size()) EmitOrphan(table, next_orphan++, emit);
    }
  }

  // The orphan's record, from its page (the last orphan page read is kept).
  void EmitOrphan(Table& table, std::size_t index,
                  const std::function<void(const SalvagedRow&)>& emit) {
    const Orphan& orphan = table.orphans[index];
    // Another orphan of the same rowid came first.
    if (index > 0 && table.orphans[index - 1].rowid == orphan.rowid) {
      ++(table.orphans[index - 1].hash == orphan.hash ? counts.copies : counts.older_versions);
      return;
    }
    if (orphan.page != orphan_page_number) {
      orphan_cells.clear();
      orphan_page_number = orphan.page;
      Shape shape;
      if (ReadPage(orphan.page, orphan_page) && ShapeOf(orphan.page, orphan_page, shape)) {
        ReadLeafCells(orphan_page, shape, orphan_cells, nullptr);
      }
    }
    for (const Cell& cell : orphan_cells) {
      if (cell.rowid != orphan.rowid || HashBytes(cell.payload) != orphan.hash) continue;
      if (!DecodeRecord(cell.payload, row.values)) return;
      row.rowid = orphan.rowid;
      row.page = orphan.page;
      row.orphan = true;
      ++counts.orphan_rows;
      emit(row);
      return;
    }
  }

  // A tree of the schema that is not one of the tables asked for.
  struct OtherTree {
    std::uint32_t root;
    std::string name;
    Kind kind;
  };

  std::unique_ptr<dos::ByteFile> file;
  std::string path;
  std::int64_t file_length = 0;
  std::uint32_t page_size = 4096;
  std::uint32_t usable = 4096;
  std::uint32_t first_free_trunk = 0;
  bool pointer_maps = false;  // the file is auto-vacuumed
  std::vector<Table> tables;
  std::vector<OtherTree> other_trees;
  // By page number: the tree that claimed the page first (0 for none), how
  // many trees claim it, and the last tree whose walk reached it.
  std::vector<int> owner;
  std::vector<std::uint8_t> claims;
  std::vector<int> walked_by;
  std::vector<std::string> names;  // by tree number; the free list has one too
  std::vector<std::uint8_t> overflow;
  SalvageCounts counts;
  std::int64_t structure_unreadable_cells = 0;  // cells of interior pages and of the schema
  PageList structure_unreadable_pages;
  SalvagedRow row;
  std::vector<SalvagedValue> cell_values;
  std::uint32_t orphan_page_number = 0;
  std::vector<std::uint8_t> orphan_page;
  std::vector<Cell> orphan_cells;
};

PageSalvage::PageSalvage(dos::Dos& dos, std::string_view dos_path,
                         std::vector<const Layout*> tables)
    : reader_(std::make_unique<Reader>(dos, dos_path, std::move(tables))) {}

PageSalvage::~PageSalvage() = default;

void PageSalvage::ForEachRow(const std::function<void(const SalvagedRow&)>& row) {
  reader_->ForEachRow(row);
}

bool PageSalvage::InSchema(int table) const {
  return reader_->tables[static_cast<std::size_t>(table)].root != 0;
}

const SalvageCounts& PageSalvage::counts() const {
  return reader_->counts;
}

}  // namespace qwk::store

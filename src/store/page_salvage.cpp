#include "store/page_salvage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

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
// Page numbers of damaged pages the counts keep.
constexpr std::size_t kFirstDamaged = 10;

std::uint32_t Big16(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t Big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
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

struct PageSalvage::Reader {
  // A cell of a table leaf, its payload gathered from the page and its
  // overflow pages.
  struct Cell {
    std::int64_t rowid = 0;
    std::string payload;
  };
  // A leaf that a table's tree reaches, in the tree's order.
  struct Leaf {
    std::uint32_t page;
  };
  struct Orphan {
    std::int64_t rowid;
    std::uint64_t hash;
    std::uint32_t page;
  };
  struct Table {
    const Layout* layout = nullptr;
    std::uint32_t root = 0;  // 0: not in the schema
    std::vector<Leaf> leaves;
    std::vector<Orphan> orphans;  // by rowid
  };

  Reader(dos::Dos& dos, std::string_view dos_path, std::vector<const Layout*> layouts)
      : file(dos.OpenByteFileForReading(dos_path)), path(dos_path) {
    for (const Layout* layout : layouts) tables.push_back(Table{layout, 0, {}, {}});
    file_length = file->Length();
    ReadFileHeader();
    counts.pages = file_length / page_size;
    seen.assign(static_cast<std::size_t>(counts.pages) + 1, false);
    ReadSchema();
    MarkFreeList();
    for (Table& table : tables) {
      if (table.root != 0) WalkTable(table, table.root);
    }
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

  bool Mark(std::uint32_t number) {
    if (number < 1 || number > counts.pages || seen[number]) return false;
    seen[number] = true;
    return true;
  }

  void Damaged(std::uint32_t number, const std::string& tree) {
    ++counts.damaged_pages;
    if (counts.first_damaged.size() < kFirstDamaged)
      counts.first_damaged.emplace_back(number, tree);
  }

  // The b-tree page's type, cell count and where its cell pointers start;
  // false when the page is not a b-tree page whose pointers fit in it.
  bool PageHeader(std::uint32_t number, const std::vector<std::uint8_t>& page, std::uint8_t& type,
                  std::size_t& cells, std::size_t& pointers) const {
    const std::size_t start = number == 1 ? kFileHeaderBytes : 0;
    type = page[start];
    const bool interior = type == kIndexInterior || type == kTableInterior;
    if (!interior && type != kIndexLeaf && type != kTableLeaf) return false;
    cells = Big16(page.data() + start + 3);
    pointers = start + (interior ? 12 : 8);
    return pointers + cells * 2 <= usable;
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

  // The cells of a table leaf page; cells that cannot be read are counted.
  void ReadLeafCells(std::uint32_t number, const std::vector<std::uint8_t>& page, std::size_t cells,
                     std::size_t pointers, std::vector<Cell>& out, std::int64_t* unreadable,
                     std::vector<std::uint32_t>* overflow_pages) {
    out.resize(cells);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t offset = Big16(page.data() + pointers + 2 * i);
      const std::size_t floor = number == 1 ? kFileHeaderBytes : 0;
      if (offset < floor + 8 || !ReadCell(page, offset, out[kept], overflow_pages)) {
        if (unreadable != nullptr) ++*unreadable;
        continue;
      }
      ++kept;
    }
    out.resize(kept);
  }

  // The schema table: a table b-tree whose root is page 1.
  void ReadSchema() {
    std::vector<std::uint32_t> roots;
    std::vector<Cell> cells;
    std::vector<SalvagedValue> values;
    bool damaged = false;
    WalkTree(
        1, "sqlite_schema", false,
        [&](std::uint32_t number, std::vector<std::uint8_t>& page, std::size_t count,
            std::size_t pointers) {
          std::vector<std::uint32_t> overflow_pages;
          ReadLeafCells(number, page, count, pointers, cells, nullptr, &overflow_pages);
          for (std::uint32_t page_number : overflow_pages) Mark(page_number);
          for (const Cell& cell : cells) {
            if (!DecodeRecord(cell.payload, values) || values.size() < 4) continue;
            if (values[3].kind != SalvagedValue::Kind::kInteger) continue;
            const auto root = static_cast<std::uint32_t>(values[3].integer);
            if (root == 0) continue;
            roots.push_back(root);
            if (values[0].bytes != "table") continue;
            for (Table& table : tables) {
              if (table.root == 0 && CompareNoCase(values[1].bytes, table.layout->name()) == 0) {
                table.root = root;
              }
            }
          }
        },
        &damaged);
    counts.schema_read = !damaged;
    // The trees of the other tables and of the indexes hold no record to save,
    // but their pages are no orphans either.
    for (std::uint32_t root : roots) {
      const bool ours = std::any_of(tables.begin(), tables.end(),
                                    [&](const Table& table) { return table.root == root; });
      if (!ours) WalkTree(root, "", true, nullptr, nullptr);
    }
  }

  void MarkFreeList() {
    std::uint32_t trunk = first_free_trunk;
    std::vector<std::uint8_t> page;
    while (trunk != 0 && Mark(trunk) && ReadPage(trunk, page)) {
      const std::uint32_t leaves = std::min<std::uint32_t>(Big32(page.data() + 4), usable / 4 - 2);
      for (std::uint32_t i = 0; i < leaves; ++i) Mark(Big32(page.data() + 8 + 4 * i));
      trunk = Big32(page.data());
    }
  }

  using LeafVisit =
      std::function<void(std::uint32_t, std::vector<std::uint8_t>&, std::size_t, std::size_t)>;

  // Walks the tree at `root` depth first, marking its pages. Table leaves
  // go to `leaf` (unless `structure_only`, when leaves are marked unread).
  // Pages that are not what their parent says are damaged.
  void WalkTree(std::uint32_t root, const std::string& tree, bool structure_only,
                const LeafVisit& leaf, bool* damaged) {
    std::vector<std::uint32_t> stack{root};
    std::vector<std::uint8_t> page;
    while (!stack.empty()) {
      const std::uint32_t number = stack.back();
      stack.pop_back();
      if (number > counts.pages) {
        // Past the end of a file that was cut short.
        if (!tree.empty()) Damaged(number, tree);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      if (!Mark(number)) continue;
      std::uint8_t type = 0;
      std::size_t cells = 0, pointers = 0;
      if (!ReadPage(number, page) || !PageHeader(number, page, type, cells, pointers)) {
        if (!tree.empty()) Damaged(number, tree);
        if (damaged != nullptr) *damaged = true;
        continue;
      }
      if (type == kTableLeaf || type == kIndexLeaf) {
        if (!structure_only && type == kTableLeaf && leaf) leaf(number, page, cells, pointers);
        continue;
      }
      // Children in reverse, so that the stack gives them in key order.
      const std::size_t header = number == 1 ? kFileHeaderBytes : 0;
      stack.push_back(Big32(page.data() + header + 8));
      for (std::size_t i = cells; i-- > 0;) {
        const std::size_t offset = Big16(page.data() + pointers + 2 * i);
        if (offset + 4 <= usable) stack.push_back(Big32(page.data() + offset));
      }
    }
  }

  // A table's tree, leaf by leaf in key order. The leaves are read again
  // for the records; here only their page numbers and overflow pages are
  // marked.
  void WalkTable(Table& table, std::uint32_t root) {
    std::vector<Cell> cells;
    WalkTree(
        root, table.layout->name(), false,
        [&](std::uint32_t number, std::vector<std::uint8_t>& page, std::size_t count,
            std::size_t pointers) {
          table.leaves.push_back({number});
          if (!HasOverflow(page, count, pointers)) return;
          std::vector<std::uint32_t> overflow_pages;
          ReadLeafCells(number, page, count, pointers, cells, nullptr, &overflow_pages);
          for (std::uint32_t overflow_page : overflow_pages) Mark(overflow_page);
        },
        nullptr);
  }

  // True when a cell of the leaf may continue on overflow pages.
  bool HasOverflow(const std::vector<std::uint8_t>& page, std::size_t cells,
                   std::size_t pointers) const {
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t offset = Big16(page.data() + pointers + 2 * i);
      if (offset >= usable) continue;
      std::uint64_t payload = 0;
      std::size_t used = 0;
      if (ReadVarint(page.data() + offset, usable - offset, payload, used) &&
          payload > usable - 35) {
        return true;
      }
    }
    return false;
  }

  // Every page that no tree and no free list holds and that reads as a table
  // leaf: its records go to the table of their layout.
  void FindOrphans() {
    std::vector<std::uint8_t> page;
    std::vector<Cell> cells;
    std::vector<SalvagedValue> values;
    for (std::uint32_t number = 1; number <= counts.pages; ++number) {
      if (seen[number]) continue;
      std::uint8_t type = 0;
      std::size_t count = 0, pointers = 0;
      if (!ReadPage(number, page) || !PageHeader(number, page, type, count, pointers) ||
          type != kTableLeaf || count == 0) {
        continue;
      }
      ReadLeafCells(number, page, count, pointers, cells, nullptr, nullptr);
      bool placed_any = false;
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
      if (placed_any) ++counts.orphan_pages;
    }
    for (Table& table : tables) {
      std::stable_sort(table.orphans.begin(), table.orphans.end(),
                       [](const Orphan& a, const Orphan& b) { return a.rowid < b.rowid; });
    }
  }

  int TableOfShape(const std::vector<SalvagedValue>& values) const {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (HasShape(values, *tables[i].layout)) return static_cast<int>(i);
    }
    return -1;
  }

  void ForEachRow(const std::function<void(const SalvagedRow&)>& emit) {
    counts.unreadable_cells = 0;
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
      for (const Leaf& leaf : table.leaves) {
        std::uint8_t type = 0;
        std::size_t count = 0, pointers = 0;
        if (!ReadPage(leaf.page, page) || !PageHeader(leaf.page, page, type, count, pointers)) {
          continue;
        }
        ReadLeafCells(leaf.page, page, count, pointers, cells, &counts.unreadable_cells, nullptr);
        for (const Cell& cell : cells) {
          if (!DecodeRecord(cell.payload, cell_values)) {
            ++counts.unreadable_cells;
            continue;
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
          row.page = leaf.page;
          row.orphan = false;
          emit(row);
        }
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
      std::uint8_t type = 0;
      std::size_t count = 0, pointers = 0;
      if (ReadPage(orphan.page, orphan_page) &&
          PageHeader(orphan.page, orphan_page, type, count, pointers)) {
        ReadLeafCells(orphan.page, orphan_page, count, pointers, orphan_cells, nullptr, nullptr);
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

  std::unique_ptr<dos::ByteFile> file;
  std::string path;
  std::int64_t file_length = 0;
  std::uint32_t page_size = 4096;
  std::uint32_t usable = 4096;
  std::uint32_t first_free_trunk = 0;
  std::vector<Table> tables;
  std::vector<bool> seen;  // by page number: in a tree or the free list
  std::vector<std::uint8_t> overflow;
  SalvageCounts counts;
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

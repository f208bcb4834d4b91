// A handle's walk in key order from one scan of its table: SQLite's sorter
// orders what the scan reads, so the table's pages are read once, in stored
// order, where a walk through an index reads a table page for nearly every
// record. The reads and changes by stored position go with it: the walk
// holds no cursor on the table, so they need no parking of one.
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "store/layout_fit.h"
#include "store/open_table.h"

namespace qwk::store {

void OpenTable::ForEachSorted(std::span<const int> fields, Record& record,
                              const std::function<void(std::int64_t, bool)>& each) {
  const LayoutFitFunction fits(file_->db(), *layout_, file_->dos_path());
  std::string columns = "rowid";
  for (int field : fields) columns += ", " + Quote(layout_->field(field).name);
  columns += ", " + fits.CallOverColumns();
  std::string order;
  for (int field : order_.fields) order += Quote(layout_->field(field).name) + ", ";
  order += "rowid";
  Statement walk(file_->db(),
                 "SELECT " + columns + " FROM " + Quote(table_) + " NOT INDEXED ORDER BY " + order,
                 file_->dos_path());
  const int fits_column = static_cast<int>(fields.size()) + 1;
  // The sorter's runs take their size from the page cache's when it starts,
  // which the first step does; they are kept as small as an index build's.
  // One thread beside the walk's own sorts as fast here as four, and its
  // merge of the sorted runs, which lasts the whole walk, holds a fraction
  // of their buffers.
  bool has_row = false;
  file_->Execute("PRAGMA threads = 1");
  try {
    file_->WithSortedRunCache([&] { has_row = walk.Step(); });
  } catch (...) {
    file_->Execute("PRAGMA threads = " + std::to_string(kSorterThreads));
    throw;
  }
  file_->Execute("PRAGMA threads = " + std::to_string(kSorterThreads));
  while (has_row) {
    const std::int64_t position = walk.ColumnInt(0);
    const bool fit = walk.ColumnInt(fits_column) != 0;
    if (fit) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i) + 1;
        const Field& field = layout_->field(fields[i]);
        if (field.type == FieldType::kChar) {
          std::memcpy(record.bytes().data() + field.offset, sqlite3_column_blob(walk.get(), column),
                      static_cast<std::size_t>(field.width));
        } else {
          record.SetInt(fields[i], static_cast<std::int32_t>(walk.ColumnInt(column)));
        }
      }
    } else {
      RetrieveAt(position, record);
    }
    each(position, fit);
    has_row = walk.Step();
  }
}

void OpenTable::RetrieveAt(std::int64_t position, Record& record) {
  Statement& row = Shared(row_, row_sql_);
  row.BindInt(1, position);
  if (!row.Step()) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
  try {
    Decode(row, record, nullptr);
  } catch (...) {
    row.Reset();
    throw;
  }
  row.Reset();
}

void OpenTable::UpdateAt(std::int64_t position, std::span<const int> fields, const Record& record) {
  std::uint64_t wanted = 0;
  for (int field : fields) wanted |= std::uint64_t{1} << field;
  std::uint64_t changed = 0;
  {
    Statement& row = Shared(row_, row_sql_);
    row.BindInt(1, position);
    if (!row.Step()) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
    changed = ChangedFields(row, record) & wanted;
    row.Reset();
  }
  if (changed == 0) return;
  file_->BeforeChange(table_);
  WriteFields(changed, record, position);
}

void OpenTable::DeleteAt(std::int64_t position) {
  file_->BeforeChange(table_);
  Statement& remove = Shared(delete_, delete_sql_);
  remove.BindInt(1, position);
  remove.Run();
  if (sqlite3_changes(file_->db()) == 0) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
}

}  // namespace qwk::store

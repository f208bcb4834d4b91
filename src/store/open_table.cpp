/*
 * Walks the records of one table through prepared SELECT statements and reads, writes and deletes
 * the current one. MakeOrder builds the SQL of a key order, Start and Advance step a cursor
 * through it, and Park swaps the cursor for a saved position from which SeekAfterPosition takes up
 * the walk again. The members live_, has_current_, rowid_, keys_ and written_in_place_ describe
 * the position together, so code that changes one must keep the others in step. Insert and Delete
 * call BeforeChange before they write; an Update that leaves the current order's keys alone parks
 * only the other handles and keeps its own cursor.
 */
#include "store/open_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "dos/text.h"

namespace qwk::store {

namespace {

std::string Bytes(int count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// What a stored value is, for a message about a value that does not fit.
std::string DescribeValue(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return "the integer " + std::to_string(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "a text of " + Bytes(sqlite3_value_bytes(value));
    default:
      return "a blob of " + Bytes(sqlite3_value_bytes(value));
  }
}

}  // namespace

namespace {

// Resets a statement however the scope is left.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.Reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& statement_;
};

}  // namespace

OpenTable::OpenTable(std::shared_ptr<StoreFile> file, std::string table, const Layout& layout)
    : file_(std::move(file)), table_(std::move(table)), layout_(&layout) {
  std::string parameters;
  for (const Field& field : layout.fields()) {
    if (!columns_.empty()) {
      columns_ += ", ";
      parameters += ", ";
    }
    columns_ += Quote(field.name);
    parameters += "?";
  }
  // The rowid comes first, so field i of the layout is column i + 1 of a row; Park, Seek, Decode
  // and ChangedFields count on that.
  select_all_ = "SELECT rowid, " + columns_ + " FROM " + Quote(table_);
  insert_sql_ = "INSERT INTO " + Quote(table_) + " (" + columns_ + ") VALUES (" + parameters + ")";
  delete_sql_ = "DELETE FROM " + Quote(table_) + " WHERE rowid = ?1";
  row_sql_ = select_all_ + " WHERE rowid = ?1";
  // An order without fields is the stored one, by rowid. MakeOrder reads select_all_, so it comes
  // after it.
  order_ = MakeOrder("", {});
  file_->AddTable(*this);
}

// The statements in cursors_ are destroyed before file_, which is declared first and so goes last;
// they need its connection until then.
OpenTable::~OpenTable() {
  Stop();
  file_->RemoveTable(*this);
}

// With the keys A and B, the scan sorts by A, B, rowid; equal_after asks for A = ?1 AND B = ?2 AND
// rowid > ?3, and greater_after for (A, B) > (?1, ?2). Without keys, equal_after is just rowid >
// ?1, and the greater and seek statements are left out. Only text is built here; Own and Shared
// prepare a statement when they first meet its empty slot.
OpenTable::Order OpenTable::MakeOrder(std::string sql_name, std::vector<int> fields) const {
  Order order;
  order.sql_name = std::move(sql_name);
  order.fields = std::move(fields);
  std::vector<std::string> names;
  std::string key_order;
  for (int field : order.fields) {
    names.push_back(Quote(layout_->field(field).name));
    key_order += names.back() + ", ";
  }
  // The rowid breaks ties, so that records of equal keys have a fixed order in which a saved
  // position can be found again.
  key_order += "rowid";
  const auto list = [&](std::size_t count, bool values) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ", ";
      text += values ? "?" + std::to_string(i + 1) : names[i];
    }
    return text;
  };

  order.scan_sql = select_all_ + " ORDER BY " + key_order;
  // After a saved position: first the records with the same keys and a
  // greater rowid, which the index yields by one seek, then those with
  // greater keys. A single row-value comparison over the keys and the rowid
  // would scan every record of equal keys.
  std::string equal;
  for (std::size_t i = 0; i < names.size(); ++i) {
    equal += names[i] + " = ?" + std::to_string(i + 1) + " AND ";
  }
  order.equal_after_sql = select_all_ + " WHERE " + equal + "rowid > ?" +
                          std::to_string(names.size() + 1) + " ORDER BY " + key_order;
  if (!names.empty()) {
    order.greater_after_sql = select_all_ + " WHERE (" + list(names.size(), false) + ") > (" +
                              list(names.size(), true) + ") ORDER BY " + key_order;
  }
  // A seek with n key values uses entry n - 1. It compares the first n keys but sorts by all of
  // them, so with keys A and B a seek for A = 5 lands on the lowest B among the records where A is
  // 5.
  for (std::size_t count = 1; count <= names.size(); ++count) {
    const std::string from_keys =
        " WHERE (" + list(count, false) + ") >= (" + list(count, true) + ") ORDER BY " + key_order;
    order.seek_sql.push_back(select_all_ + from_keys);
    order.holds_sql.push_back("SELECT " + list(count, false) + " FROM " + Quote(table_) +
                              from_keys + " LIMIT 1");
  }
  order.seek.assign(order.seek_sql.size(), nullptr);
  order.holds.assign(order.holds_sql.size(), nullptr);
  return order;
}

// Takes the value in the form WriteFields binds it, so that it compares equal to what the row
// holds: a character field as a blob of its full width, a number as an integer.
OpenTable::KeyValue::KeyValue(const Record& record, int field) {
  const Field& definition = record.layout().field(field);
  if (definition.type == FieldType::kChar) {
    kind_ = Kind::kBytes;
    const auto* first = record.bytes().data() + definition.offset;
    bytes_.assign(first, first + definition.width);
  } else {
    kind_ = Kind::kInteger;
    integer_ = record.Int(field);
  }
}

void OpenTable::KeyValue::Bind(Statement& statement, int position) const {
  switch (kind_) {
    case Kind::kHeld:
      held_.Bind(statement, position);
      break;
    case Kind::kInteger:
      statement.BindInt(position, integer_);
      break;
    case Kind::kBytes:
      // Copied: the value may change while the statement is still bound.
      sqlite3_bind_blob(statement.get(), position, bytes_.data(), static_cast<int>(bytes_.size()),
                        SQLITE_TRANSIENT);
      break;
  }
}

// Cursors are kept by their SQL text, so going back to an earlier index finds its statements
// already prepared. A cursor stays on a row between calls, and two handles sharing one would move
// each other, hence a set for each handle. The slot only points to the statement; cursors_ owns
// it.
Statement& OpenTable::Own(Statement*& slot, const std::string& sql) {
  if (slot == nullptr) {
    auto it = cursors_.find(sql);
    if (it == cursors_.end()) {
      it = cursors_.emplace(sql, std::make_unique<Statement>(file_->db(), sql, file_->dos_path()))
               .first;
    }
    slot = it->second.get();
  }
  return *slot;
}

Statement& OpenTable::Shared(Statement*& slot, const std::string& sql) {
  if (slot == nullptr) slot = &file_->Prepared(sql);
  return *slot;
}

void OpenTable::Start(Statement& statement) {
  live_ = &statement;
  Advance();
}

// Steps to the next record or to the end. A resumed walk has two legs: with the key 5 and rowid 7
// saved, equal_after yields the records of key 5 past rowid 7, and when it runs dry greater_after
// goes on from the next higher key. The flag then_greater_keys_ is cleared before the second leg,
// so that the end of that leg is the end of the order.
void OpenTable::Advance() {
  written_in_place_ = false;
  try {
    while (true) {
      if (live_->Step()) {
        rowid_ = live_->ColumnInt(0);
        has_current_ = true;
        return;
      }
      live_->Reset();
      live_ = nullptr;
      if (!then_greater_keys_) {
        has_current_ = false;
        return;
      }
      then_greater_keys_ = false;
      Statement& greater = Own(order_.greater_after, order_.greater_after_sql);
      // These are still the keys the first leg was bound with: stepping does not touch keys_, and
      // an update in place puts back equal values.
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        keys_[i].Bind(greater, static_cast<int>(i) + 1);
      }
      live_ = &greater;
    }
  } catch (...) {
    // After a failed step the handle stands at the end: MoveNext does nothing and reads raise
    // kNoCurrentRecord until MoveFirst or Seek finds a record.
    live_ = nullptr;
    then_greater_keys_ = false;
    has_current_ = false;
    throw;
  }
}

void OpenTable::Park() {
  if (live_ == nullptr) return;
  // After a write in place the keys are those of the record written.
  if (has_current_ && !written_in_place_) {
    // Column values last only until the statement is stepped or reset, so they are taken before
    // Stop.
    keys_.clear();
    for (int field : order_.fields) {
      keys_.emplace_back(sqlite3_column_value(live_->get(), field + 1));
    }
  }
  Stop();
}

// Lets go of the cursor without saving anything. It leaves has_current_, rowid_ and keys_ alone,
// which is how Park keeps its record current.
void OpenTable::Stop() {
  if (live_ != nullptr) live_->Reset();
  live_ = nullptr;
  written_in_place_ = false;
  then_greater_keys_ = false;
}

// Needs a saved position with one key value for each field of the order. The saved record itself
// may be gone, as after Delete, because the search is for what follows it.
void OpenTable::SeekAfterPosition() {
  assert(has_current_ && live_ == nullptr && keys_.size() == order_.fields.size());
  Statement& equal = Own(order_.equal_after, order_.equal_after_sql);
  const std::size_t count = keys_.size();
  for (std::size_t i = 0; i < count; ++i) keys_[i].Bind(equal, static_cast<int>(i) + 1);
  equal.BindInt(static_cast<int>(count) + 1, rowid_);
  // In the stored order the first leg already covers every later rowid, so there is no second one.
  then_greater_keys_ = indexed();
  Start(equal);
}

void OpenTable::SetIndex(std::string_view index) {
  auto definition = file_->FindIndex(table_, index);
  if (!definition) file_->Raise(dos::ErrorKind::kIndexNotFound);
  std::vector<int> fields;
  for (const std::string& column : definition->columns)
    fields.push_back(layout_->FindField(column));
  if (fields.empty() || std::find(fields.begin(), fields.end(), -1) != fields.end()) {
    file_->Raise(dos::ErrorKind::kLayoutMismatch,
                 "Index " + std::string(index) + " does not fit the layout of table " + table_);
  }
  // The refusals above come first, so a handle that is refused an index keeps its old order and
  // its current record.
  Stop();
  order_ = MakeOrder(definition->sql_name, std::move(fields));
  keys_.clear();
  MoveFirst();
}

void OpenTable::ForgetIndex(const std::string& sql_name) {
  if (!indexed() || CompareNoCase(order_.sql_name, sql_name) != 0) return;
  // Park leaves rowid_ set, and without key fields the rowid alone is a full position: from rowid
  // 7, the next move goes to the first rowid above 7.
  Park();
  order_ = MakeOrder("", {});
  keys_.clear();
}

void OpenTable::MoveFirst() {
  Stop();
  Start(Own(order_.scan, order_.scan_sql));
}

void OpenTable::MoveNext() {
  if (!has_current_) return;
  if (live_ != nullptr) {
    Advance();
  } else {
    SeekAfterPosition();
  }
}

void OpenTable::RequireKeysFitIndex(std::span<const std::int32_t> keys) const {
  if (!indexed()) file_->Raise(dos::ErrorKind::kOther, "No current index");
  // This also guards the subscript keys.size() - 1 in Seek and HoldsKey, which would wrap round
  // for an empty span.
  if (keys.empty() || keys.size() > order_.fields.size()) {
    file_->Raise(dos::ErrorKind::kOther, "Key does not fit the index");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (layout_->field(order_.fields[i]).type == FieldType::kChar) {
      file_->Raise(dos::ErrorKind::kOther, "Key does not fit the index");
    }
  }
}

// Moves to the first record whose leading keys are at or above the given ones. Among the keys 10,
// 20 and 30, a seek for 15 lands on 20, or with `equal` set leaves no current record. The former
// position is given up either way.
void OpenTable::Seek(std::span<const std::int32_t> keys, bool equal) {
  RequireKeysFitIndex(keys);
  Stop();
  Statement& seek = Own(order_.seek[keys.size() - 1], order_.seek_sql[keys.size() - 1]);
  for (std::size_t i = 0; i < keys.size(); ++i) seek.BindInt(static_cast<int>(i) + 1, keys[i]);
  Start(seek);
  if (!equal || !has_current_) return;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int column = order_.fields[i] + 1;
    // SQLite sorts text and blobs after all numbers, so the row found may hold one in a key
    // column; the type is tested before the value is read as an integer.
    if (sqlite3_column_type(live_->get(), column) != SQLITE_INTEGER ||
        live_->ColumnInt(column) != keys[i]) {
      Stop();
      has_current_ = false;
      return;
    }
  }
}

bool OpenTable::HoldsKey(std::span<const std::int32_t> keys) {
  RequireKeysFitIndex(keys);
  // The record a seek would make current, judged as the seek judges it.
  Statement& holds = Shared(order_.holds[keys.size() - 1], order_.holds_sql[keys.size() - 1]);
  // Covers the early returns and any throw: a statement left on a row would keep its read of the
  // database open.
  ResetOnExit reset(holds);
  for (std::size_t i = 0; i < keys.size(); ++i) holds.BindInt(static_cast<int>(i) + 1, keys[i]);
  if (!holds.Step()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Column i is key i here, without the + 1 of Seek, since holds_sql does not select the rowid.
    const int column = static_cast<int>(i);
    if (sqlite3_column_type(holds.get(), column) != SQLITE_INTEGER ||
        holds.ColumnInt(column) != keys[i]) {
      return false;
    }
  }
  return true;
}

void OpenTable::RequireCurrent() const {
  if (!has_current_) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
}

void OpenTable::Retrieve(Record& record) {
  RetrieveRow(record, nullptr);
}

void OpenTable::RetrieveAsFound(Record& record, std::vector<UnfitValue>& unfit) {
  RetrieveRow(record, &unfit);
}

std::int64_t OpenTable::Position() const {
  RequireCurrent();
  return rowid_;
}

// The written copy must be tried before the cursor: after a write in place the cursor is still
// live, but its columns show the old values. With neither at hand, the row is looked up by its
// rowid.
void OpenTable::RetrieveRow(Record& record, std::vector<UnfitValue>* unfit) {
  RequireCurrent();
  if (written_in_place_) {
    std::copy(written_.begin(), written_.end(), record.bytes().begin());
    return;
  }
  if (live_ != nullptr) {
    Decode(*live_, record, unfit);
    return;
  }
  Statement& row = Shared(row_, row_sql_);
  ResetOnExit reset(row);
  row.BindInt(1, rowid_);
  // Another handle on the table may have deleted the record.
  if (!row.Step()) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
  Decode(row, record, unfit);
}

// Spreads `count` probes evenly over the range of rowids and takes the first record at or after
// each. With rowids 1 to 100 and four probes the step is 25 and the probes are 1, 26, 51 and 76.
// Where rowids have gaps, several probes can meet the same record, and `each` is then called for
// it again. The probes have statements of their own, so the handle's position is not used.
void OpenTable::Sample(int count, Record& record, const std::function<void()>& each) {
  if (count <= 0) return;
  std::int64_t first = 0, last = 0;
  {
    Statement range(file_->db(), "SELECT min(rowid), max(rowid) FROM " + Quote(table_),
                    file_->dos_path());
    // Over an empty table min and max still yield one row, holding NULLs.
    if (!range.Step() || sqlite3_column_type(range.get(), 0) == SQLITE_NULL) return;
    first = range.ColumnInt(0);
    last = range.ColumnInt(1);
  }
  Statement at(file_->db(), select_all_ + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1",
               file_->dos_path());
  // Computed in floating point because last - first can exceed 64 bits when the rowids lie far
  // apart.
  const long double step = (static_cast<long double>(last) - first + 1) / count;
  for (int i = 0; i < count; ++i) {
    at.BindInt(1, first + static_cast<std::int64_t>(step * i));
    if (at.Step()) {
      Decode(at, record, nullptr);
      each();
    }
    at.Reset();
  }
}

void OpenTable::Bind(Statement& statement, int first_position, const Record& record) const {
  assert(record.layout().size() == layout_->size());
  const auto& fields = layout_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int position = first_position + static_cast<int>(i);
    if (fields[i].type == FieldType::kChar) {
      statement.BindBlobStatic(position, record.bytes().data() + fields[i].offset, fields[i].width);
    } else {
      statement.BindInt(position, record.Int(static_cast<int>(i)));
    }
  }
}

// Fills every field of the record. Character data is cut or padded with zero bytes to the field's
// width and is never refused; a NULL number reads as 0. Given `unfit`, each value of the wrong
// type, width or range is listed there, and a number that does not fit becomes 0.
void OpenTable::Decode(Statement& statement, Record& record, std::vector<UnfitValue>* unfit) const {
  assert(record.layout().size() == layout_->size());
  const auto& fields = layout_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const int column = static_cast<int>(i) + 1;
    sqlite3_value* stored = sqlite3_column_value(statement.get(), column);
    const int type = sqlite3_value_type(stored);
    if (field.type == FieldType::kChar) {
      // Zero bytes stand for what was never written.
      const void* data = sqlite3_column_blob(statement.get(), column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column));
      std::byte* target = record.bytes().data() + field.offset;
      const std::size_t width = static_cast<std::size_t>(field.width);
      const std::size_t copied = std::min(size, width);
      // SQLite gives a null pointer for an empty blob, which memcpy must not be handed even for no
      // bytes.
      if (copied > 0) std::memcpy(target, data, copied);
      std::memset(target + copied, 0, width - copied);
      if (unfit != nullptr && (type != SQLITE_BLOB || size != width)) {
        unfit->push_back({static_cast<int>(i), DescribeValue(stored)});
      }
      continue;
    }
    std::int64_t value = 0;
    if (type == SQLITE_INTEGER) {
      value = statement.ColumnInt(column);
    } else if (type != SQLITE_NULL) {
      value = std::numeric_limits<std::int64_t>::max();  // refused below
    }
    const bool fits = field.type == FieldType::kInt16
                          ? value >= std::numeric_limits<std::int16_t>::min() &&
                                value <= std::numeric_limits<std::int16_t>::max()
                          : value >= std::numeric_limits<std::int32_t>::min() &&
                                value <= std::numeric_limits<std::int32_t>::max();
    if (unfit != nullptr) {
      if (!fits || type != SQLITE_INTEGER) {
        unfit->push_back({static_cast<int>(i), DescribeValue(stored)});
      }
      record.SetInt(static_cast<int>(i), fits ? static_cast<std::int32_t>(value) : 0);
      continue;
    }
    if (!fits) {
      file_->Raise(dos::ErrorKind::kValueOutOfRange,
                   "Field " + field.name + " of table " + table_ +
                       " holds a value that does not fit its type");
    }
    record.SetInt(static_cast<int>(i), static_cast<std::int32_t>(value));
  }
}

// The new record does not become the current one: rowid_ and keys_ are not set from it.
void OpenTable::Insert(const Record& record) {
  file_->BeforeChange(table_);
  Statement& insert = Shared(insert_, insert_sql_);
  Bind(insert, 1, record);
  insert.Run();
}

// Sets bit i when field i differs, in type as well as in value. A NULL number reads as 0 through
// Decode, yet counts as changed against a 0 in the record, so an update writes the 0; a blob of
// the wrong width is likewise rewritten in full.
std::uint64_t OpenTable::ChangedFields(Statement& statement, const Record& record) const {
  std::uint64_t changed = 0;
  const auto& fields = layout_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const int column = static_cast<int>(i) + 1;
    const int type = sqlite3_column_type(statement.get(), column);
    bool same = false;
    if (field.type == FieldType::kChar) {
      same = type == SQLITE_BLOB && sqlite3_column_bytes(statement.get(), column) == field.width &&
             std::memcmp(sqlite3_column_blob(statement.get(), column),
                         record.bytes().data() + field.offset,
                         static_cast<std::size_t>(field.width)) == 0;
    } else {
      same =
          type == SQLITE_INTEGER && statement.ColumnInt(column) == record.Int(static_cast<int>(i));
    }
    if (!same) changed |= std::uint64_t{1} << i;
  }
  return changed;
}

// For fields 0 and 2 (the mask 5) the statement sets the first to ?1 and the second to ?2, with
// the rowid as ?3. Parameters are numbered by place among the written fields, and WriteFields must
// count the same way. A mask of 0 would leave SET empty; Update returns before asking for that.
Statement& OpenTable::UpdateStatement(std::uint64_t fields) {
  Statement*& slot = order_.updates[fields];
  if (slot == nullptr) {
    std::string sql = "UPDATE " + Quote(table_) + " SET ";
    int position = 0;
    for (std::size_t i = 0; i < layout_->fields().size(); ++i) {
      if ((fields & (std::uint64_t{1} << i)) == 0) continue;
      if (position > 0) sql += ", ";
      sql += Quote(layout_->fields()[i].name) + " = ?" + std::to_string(++position);
    }
    sql += " WHERE rowid = ?" + std::to_string(position + 1);
    slot = &file_->Prepared(sql);
  }
  return *slot;
}

void OpenTable::WriteFields(std::uint64_t changed, const Record& record, std::int64_t rowid) {
  Statement& update = UpdateStatement(changed);
  ResetOnExit reset(update);
  int position = 0;
  const auto& fields = layout_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if ((changed & (std::uint64_t{1} << i)) == 0) continue;
    ++position;
    if (fields[i].type == FieldType::kChar) {
      update.BindBlobStatic(position, record.bytes().data() + fields[i].offset, fields[i].width);
    } else {
      update.BindInt(position, record.Int(static_cast<int>(i)));
    }
  }
  update.BindInt(position + 1, rowid);
  update.Run();
}

void OpenTable::Update(const Record& record) {
  RequireCurrent();
  assert(record.layout().size() == layout_->size() && layout_->fields().size() <= 64);
  // Only the fields that change are written, so that the indexes over the
  // others are left alone: a job that rewrites one field of every record
  // then costs no index updates.
  std::uint64_t changed = 0;
  // The row to compare with is found as in RetrieveRow, the written copy first, since the cursor's
  // columns may be stale.
  if (written_in_place_) {
    changed = ChangedBytes(record);
  } else if (live_ != nullptr) {
    changed = ChangedFields(*live_, record);
  } else {
    Statement& row = Shared(row_, row_sql_);
    ResetOnExit reset(row);
    row.BindInt(1, rowid_);
    // Another handle on the table may have deleted the record.
    if (!row.Step()) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
    changed = ChangedFields(row, record);
  }
  if (changed == 0) return;

  // A change that leaves the keys of the current order alone keeps the
  // record's place in it, so this handle's cursor steps on from there
  // instead of seeking its place again after every update. SQLite keeps a
  // cursor sound across changes to other entries of the same b-tree; the
  // cursor's own row values are stale then, so the written record stands in
  // for them.
  std::uint64_t key_fields = 0;
  // With keys on fields 1 and 3 this mask is 10, so a change to field 2 (mask 4) stays in place.
  // In the stored order it is 0, and any change made on a live cursor does.
  for (int field : order_.fields) key_fields |= std::uint64_t{1} << field;
  const bool in_place = live_ != nullptr && (changed & key_fields) == 0;
  if (in_place) {
    // The cursors of other handles on this table would go on showing the old values; parked, those
    // handles read the row again by its rowid.
    for (OpenTable* open : file_->tables()) {
      if (open != this && CompareNoCase(open->table(), table_) == 0) open->Park();
    }
  } else {
    file_->BeforeChange(table_);
  }
  WriteFields(changed, record, rowid_);
  // Checked before keys_ is replaced, so an update that finds no row leaves the saved keys as they
  // were.
  if (sqlite3_changes(file_->db()) == 0) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
  // The record stays current; under an index its position follows its new
  // key values, which are the record's own: every field that differed from
  // the row was written, the others were equal to it already. (Reading them
  // back with RETURNING would make SQLite keep a statement journal.)
  keys_.clear();
  for (int field : order_.fields) keys_.emplace_back(record, field);
  if (in_place) {
    // Until the cursor moves on or is let go, this copy answers for the row in RetrieveRow and in
    // the next Update.
    written_.assign(record.bytes().begin(), record.bytes().end());
    written_in_place_ = true;
  }
}

// Plain bytes can be compared here because written_ is a copy of a whole record of the same
// layout, with each field at the same offset.
std::uint64_t OpenTable::ChangedBytes(const Record& record) const {
  std::uint64_t changed = 0;
  const auto& fields = layout_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto offset = static_cast<std::size_t>(fields[i].offset);
    if (std::memcmp(written_.data() + offset, record.bytes().data() + offset,
                    static_cast<std::size_t>(fields[i].width)) != 0) {
      changed |= std::uint64_t{1} << i;
    }
  }
  return changed;
}

// Makes the following record current, or none when the last one was deleted. With rowids 3, 7 and
// 9 under one key, deleting 7 moves to 9. SeekAfterPosition asserts that no cursor is live and
// that the keys are saved, so BeforeChange has to have parked this handle while the row was still
// there.
void OpenTable::Delete() {
  RequireCurrent();
  file_->BeforeChange(table_);
  Statement& remove = Shared(delete_, delete_sql_);
  remove.BindInt(1, rowid_);
  remove.Run();
  if (sqlite3_changes(file_->db()) == 0) file_->Raise(dos::ErrorKind::kNoCurrentRecord);
  SeekAfterPosition();
}

}  // namespace qwk::store

// TableStore::CopyUnderSchema: a store file made from another page for page,
// whose list of tables and indexes is then written to be that of a new file
// the store made, each table and index of it taking the b-tree of its like in
// the source. Copying the pages costs what copying the file costs; building
// the file's indexes again from its records would cost a sort for each.
//
// The list (sqlite_schema) is rewritten with SQLite's writable_schema, as its
// documentation describes for schema changes ALTER TABLE cannot make: in one
// transaction, the schema version raised, every entry's SQL the text SQLite
// itself stored for the new file, and every page still in exactly one tree,
// since each b-tree is taken by exactly one entry and those the new file does
// not want are dropped first.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/gated_vfs.h"
#include "store/store_file.h"
#include "store/store_paths.h"
#include "store/table_store.h"

namespace qwk::store {

namespace {

struct SchemaEntry {
  std::string type;  // "table" or "index"
  std::string name;
  std::string table;
  std::string sql;
  std::int64_t root = 0;
};

std::vector<SchemaEntry> SchemaOf(StoreFile& file) {
  Statement rows(file.db(),
                 "SELECT type, name, tbl_name, sql, rootpage FROM sqlite_schema ORDER BY rowid",
                 file.dos_path());
  std::vector<SchemaEntry> entries;
  while (rows.Step()) {
    entries.push_back({rows.ColumnText(0), rows.ColumnText(1), rows.ColumnText(2),
                       rows.ColumnText(3), rows.ColumnInt(4)});
  }
  return entries;
}

// What an entry's b-tree holds, as SQLite reads its definition: a table's
// columns and their declared types; an index's uniqueness, WHERE clause and
// every key column with its order and collation. Two entries of the same
// description read each other's b-trees alike.
std::string Description(StoreFile& file, const SchemaEntry& entry) {
  std::string text;
  const auto add_rows = [&](const std::string& sql) {
    Statement rows(file.db(), sql, file.dos_path());
    rows.BindText(1, entry.name);
    const int columns = sqlite3_column_count(rows.get());
    while (rows.Step()) {
      for (int i = 0; i < columns; ++i) text += ToUpper(rows.ColumnText(i)) + "|";
      text += ";";
    }
  };
  if (entry.type == "table") {
    add_rows("SELECT name, type, pk, \"notnull\", dflt_value FROM pragma_table_info(?1)");
    return text;
  }
  add_rows("SELECT cid, \"desc\", coll, key FROM pragma_index_xinfo(?1) ORDER BY seqno");
  text += "/";
  Statement list(file.db(), "SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2",
                 file.dos_path());
  list.BindText(1, entry.table);
  list.BindText(2, entry.name);
  while (list.Step()) text += list.ColumnText(0) + "|" + list.ColumnText(1);
  return text;
}

// The source's name for an entry of the new file: its table's, or that of
// the index of the same name under its table's source table.
std::string SourceName(const SchemaEntry& entry,
                       const std::vector<std::pair<std::string, std::string>>& tables) {
  for (const auto& [to, from] : tables) {
    if (CompareNoCase(entry.table, to) != 0) continue;
    if (entry.type == "table") return from;
    const std::string prefix = to + ".";
    if (entry.name.size() > prefix.size() &&
        CompareNoCase(entry.name.substr(0, prefix.size()), prefix) == 0) {
      return from + "." + entry.name.substr(prefix.size());
    }
  }
  return {};
}

const SchemaEntry* Find(const std::vector<SchemaEntry>& entries, const std::string& name) {
  for (const SchemaEntry& entry : entries) {
    if (CompareNoCase(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

[[noreturn]] void Refuse(const std::string& what) {
  throw std::logic_error("A copy under another schema: " + what);
}

}  // namespace

void TableStore::CopyUnderSchema(std::string_view from_path, std::string_view to_path,
                                 const std::vector<std::pair<std::string, std::string>>& tables) {
  const std::string from_host = HostOf(from_path).lexically_normal().string();
  const std::string to_host = HostOf(to_path).lexically_normal().string();
  if (files_.count(from_host) != 0 || files_.count(to_host) != 0) {
    throw dos::DosError("A file that is open cannot be copied", std::string(to_path));
  }

  // The new file's list, each entry with the source's entry it takes the
  // b-tree of, checked to describe the same records.
  std::vector<SchemaEntry> wanted;
  std::vector<std::string> wanted_source;
  {
    StoreFile target(to_host, std::string(to_path), vfs_->name(), false, true);
    StoreFile source(from_host, std::string(from_path), vfs_->name(), false, true);
    const std::vector<SchemaEntry> sources = SchemaOf(source);
    for (SchemaEntry& entry : SchemaOf(target)) {
      if (entry.sql.empty()) Refuse("an entry without SQL: " + entry.name);
      std::string from = SourceName(entry, tables);
      if (!from.empty()) {
        const SchemaEntry* like = Find(sources, from);
        if (like == nullptr || like->type != entry.type ||
            Description(source, *like) != Description(target, entry)) {
          Refuse(entry.name + " has no like in the source");
        }
      } else if (entry.type != "table") {
        Refuse("an index of a table made anew: " + entry.name);
      }
      wanted_source.push_back(std::move(from));
      wanted.push_back(std::move(entry));
    }
  }

  // The copy replaces the new file; a journal beside it would be played
  // into the copy.
  if (dos_.FileExists(JournalPath(to_path))) dos_.Delete(JournalPath(to_path));
  dos_.CopyFile(from_path, to_path);

  StoreFile copy(to_host, std::string(to_path), vfs_->name(), false);
  // What the new file does not want goes first, its pages to the free list:
  // the indexes, then the tables.
  for (const char* type : {"index", "table"}) {
    for (const SchemaEntry& entry : SchemaOf(copy)) {
      bool taken = false;
      for (const std::string& from : wanted_source) {
        taken = taken || CompareNoCase(from, entry.name) == 0;
      }
      if (entry.type == type && !taken) {
        copy.ExecuteOnce(std::string("DROP ") + (entry.type == "table" ? "TABLE " : "INDEX ") +
                         Quote(entry.name));
      }
    }
  }
  // Tables of the new file's own, empty, made by their own SQL.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted_source[i].empty()) copy.ExecuteOnce(wanted[i].sql);
  }
  const std::vector<SchemaEntry> present = SchemaOf(copy);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const SchemaEntry* entry =
        Find(present, wanted_source[i].empty() ? wanted[i].name : wanted_source[i]);
    if (entry == nullptr) Refuse("lost " + wanted[i].name);
    wanted[i].root = entry->root;
  }

  std::int64_t version = 0;
  {
    Statement query(copy.db(), "PRAGMA schema_version", copy.dos_path());
    query.Step();
    version = query.ColumnInt(0);
  }
  copy.ExecuteOnce("PRAGMA writable_schema = ON");
  copy.ExecuteOnce("DELETE FROM sqlite_schema");
  {
    Statement insert(copy.db(),
                     "INSERT INTO sqlite_schema (type, name, tbl_name, rootpage, sql) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)",
                     copy.dos_path());
    for (const SchemaEntry& entry : wanted) {
      insert.BindText(1, entry.type);
      insert.BindText(2, entry.name);
      insert.BindText(3, entry.table);
      insert.BindInt(4, entry.root);
      insert.BindText(5, entry.sql);
      insert.Run();
    }
  }
  copy.ExecuteOnce("PRAGMA schema_version = " + std::to_string(version + 1));
  copy.ExecuteOnce("PRAGMA writable_schema = OFF");
  copy.Finish();
}

}  // namespace qwk::store

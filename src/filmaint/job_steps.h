// Steps that the maintenance jobs share: copying a table record by record,
// moving a file aside under a work-file name, building the empty tables of a
// database with their indexes, and carrying the master record across. Every
// failure is the store's or the file system's DosError, left to the caller.
#pragma once

#include <string>
#include <string_view>

#include "files/job_context.h"
#include "store/record.h"
#include "store/table_store.h"

namespace qwk::filmaint {

// The handle a job reads a table of the other file under while it writes the
// table of the same role under that role's own handle.
inline constexpr int kSourceHandle = 2;

// Closes every handle the maintenance jobs open tables under.
void CloseJobTables(store::TableStore& store);

// Copies every record of table `from_table` in `from_path` (read under
// kSourceHandle, in stored order) into `to_table` in `to_path` (under
// `to_handle`), through `buffer`, whose layout both tables have; opens both
// first and closes both afterwards.
void CopyTable(store::TableStore& store, const std::string& from_path, std::string_view from_table,
               int to_handle, const std::string& to_path, std::string_view to_table,
               store::Record& buffer);

// Deletes `to` when it exists, then renames `from` to `to` when it exists.
void MoveAside(dos::Dos& dos, const std::string& from, const std::string& to);

// Opens the header and cross-reference tables, gives them the header index
// set, opens the conference table and gives it the conference index pair,
// then closes all three.
void CreateIndexedTables(store::TableStore& store, const std::string& path,
                         std::string_view header_table, std::string_view cross_reference_table,
                         std::string_view conference_table);

// Reads the first "MasterRec" record of `path` into the master buffer;
// "No current record" when there is none.
void SaveMasterRecord(files::JobContext& job, const std::string& path);
// Inserts the master buffer into "MasterRec" of `path`.
void WriteMasterRecord(files::JobContext& job, const std::string& path);

// Adds one to a 16-bit counter field, stopping at its largest value.
void CountOne(store::Record& record, int field);

}  // namespace qwk::filmaint

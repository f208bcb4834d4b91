/*
 * Checks a file from the outside in: first that it exists and is a database, then that its tables
 * have the expected record layouts. The first mismatch throws, so the caller goes on only when all
 * checks have passed.
 */
#include "files/message_database.h"

#include "dos/dos_error.h"
#include "files/schema.h"

namespace qwk::files {

void RequireMessageDatabase(JobContext& job, const std::string& path, RecordLayouts layouts) {
  const bool earlier = layouts == RecordLayouts::kEarlier;
  const std::string what =
      earlier ? "Not a message database of the earlier record layout" : "Not a message database";
  const auto refuse = [&](const std::string& why) {
    return dos::DosError(dos::ErrorKind::kNotAMessageDatabase, what + " (" + why + ")", path);
  };
  switch (job.store.Probe(path)) {
    case store::FileState::kMissing:
      throw dos::DosError(dos::ErrorKind::kDatabaseNotFound, path);
    case store::FileState::kNotADatabase:
      throw refuse("not a database file");
    case store::FileState::kDatabase:
      break;
  }
  struct Table {
    std::string_view name;
    const store::Layout& layout;
    bool required;
  };
  // The earlier format differs in the header and conference tables alone. The table name is kept
  // beside the layout because the alternative layouts carry a longer name of their own.
  const Table tables[] = {
      {kMasterTable, MasterLayout(), true},
      {kHeaderTable, earlier ? AltHeaderLayout() : HeaderLayout(), true},
      {kCrossRefTable, CrossRefLayout(), false},
      {kConferenceTable, earlier ? AltConferenceLayout() : ConferenceLayout(), false},
  };
  for (const Table& table : tables) {
    switch (job.store.TableLayout(path, table.name, table.layout)) {
      case store::TableState::kMissing:
        // An optional table may be absent, but one that is present must still match its layout.
        if (table.required) throw refuse("no table " + std::string(table.name));
        break;
      case store::TableState::kOtherLayout:
        throw refuse("Table " + std::string(table.name) +
                     " does not have the record layout asked for");
      case store::TableState::kSameLayout:
        break;
    }
  }
}

}  // namespace qwk::files

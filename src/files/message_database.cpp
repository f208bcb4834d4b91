/*
 * Settles what kind of file a path names, from the outside in. RequireMessageDatabase asks the
 * store about the whole file first and then about one table after another, throwing at the first
 * thing that rules it out, so a plain return means the file passed. PagesHoldMessageRecords reads
 * the pages directly and here only decides which error a file gets that the store does not
 * recognise.
 */
#include "files/message_database.h"

#include "dos/dos_error.h"
#include "files/schema.h"
#include "store/page_salvage.h"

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
      // Page 1 damaged: SQLite finds no database where the repair still
      // finds the pair's records.
      if (PagesHoldMessageRecords(job, path)) {
        throw dos::DosError(dos::ErrorKind::kDatabaseDamaged, path);
      }
      throw refuse("not a database file");
    case store::FileState::kDatabase:
      break;
  }
  struct Table {
    std::string_view name;
    const store::Layout& layout;
    bool required;
  };
  // An optional table may be absent, but one that is there must still match its layout. The
  // cross-references have one layout for both kinds of database.
  const Table tables[] = {
      {kMasterTable, MasterLayout(), true},
      {kHeaderTable, earlier ? AltHeaderLayout() : HeaderLayout(), true},
      {kCrossRefTable, CrossRefLayout(), false},
      {kConferenceTable, earlier ? AltConferenceLayout() : ConferenceLayout(), false},
  };
  for (const Table& table : tables) {
    switch (job.store.TableLayout(path, table.name, table.layout)) {
      case store::TableState::kMissing:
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

bool PagesHoldMessageRecords(JobContext& job, const std::string& path) {
  // In the order the repair reads them: the conferences, which tell the
  // layout, come before the headers and cross-references.
  enum Table : int { kMaster, kConference, kHeader, kCrossRef };
  struct Decided {};
  std::int64_t records = 0, conferences = 0, earlier_conferences = 0;
  try {
    store::PageSalvage salvage(
        job.dos, path, {&MasterLayout(), &ConferenceLayout(), &HeaderLayout(), &CrossRefLayout()});
    salvage.ForEachRow([&](const store::SalvagedRow& row) {
      ++records;
      if (row.table == kConference) {
        ++conferences;
        if (row.values.size() == AltConferenceLayout().fields().size()) ++earlier_conferences;
      }
      // The conference counts are complete by now, so the exception ends the reading early. This
      // row is already in `records`.
      if (row.table >= kHeader) throw Decided{};
    });
  } catch (const Decided&) {
  }
  // A tie passes as current: 2 earlier of 4 conferences gives 4 <= 4, while 3 of 4 gives 6 and
  // fails. Without conferences, one record of another table is enough.
  return records > 0 && earlier_conferences * 2 <= conferences;
}

}  // namespace qwk::files

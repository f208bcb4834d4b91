// Re-indexing: every index of the header, cross-reference and conference
// tables is deleted, then the current sets are created anew, all in one
// transaction that holds the database's lock. An index that is not there to
// delete is passed over and the job goes on. Records that repeat the key of
// a unique index of the sets undo the whole job, so every index stays as it
// was, and the refusal names the keys; so does any other failure. The
// indexes that should exist afterwards and do not are handed back by name.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;

// Deleted in this order; "StatIndex2", "Expiry" and "KilledIndex" come from
// elsewhere and are not made again.
constexpr std::string_view kHeaderIndexesDeleted[] = {
    "ConfIndex", "SubjIndex", "FromIndex", "ToIndex",    "SjStIndex", "FrStIndex",
    "ToStIndex", "MessIndex", "StatIndex", "StatIndex2", "Expiry"};
constexpr std::string_view kCrossRefIndexesDeleted[] = {"MessIndex", "PrimeIndex"};
constexpr std::string_view kConferenceIndexesDeleted[] = {"ConfIndex", "KilledIndex", "UsedConf"};

template <std::size_t N>
void DeleteIndexes(store::TableStore& store, int handle, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    try {
      store.DeleteIndex(handle, name);
    } catch (const dos::DosError& error) {
      if (error.kind() != dos::ErrorKind::kIndexNotFound) throw;
    }
  }
}

// How many keys the refusal names for each index.
constexpr std::size_t kKeysNamed = 3;

// Adds "; MainHdr.FromIndex: CNUM 1, MFROM "SAM", MNUM 7 (2 records)" for
// each unique index of `indexes` whose key the records of the handle's table
// repeat.
void NameRepeatedKeys(store::TableStore& store, int handle, std::string_view table,
                      const std::vector<store::StoredIndex>& indexes, std::string& named) {
  for (const store::StoredIndex& index : indexes) {
    if (!index.unique) continue;
    const std::vector<std::string_view> columns(index.columns.begin(), index.columns.end());
    const std::vector<std::string> keys = store.RepeatedKeys(handle, columns, kKeysNamed + 1);
    if (keys.empty()) continue;
    named += "; " + std::string(table) + "." + std::string(index.name) + ": ";
    for (std::size_t i = 0; i < keys.size() && i < kKeysNamed; ++i) {
      named += (i == 0 ? "" : ", ") + keys[i];
    }
    if (keys.size() > kKeysNamed) named += " and more";
  }
}

// The refusal of records that a unique index of the sets cannot take, raised
// from inside the job's transaction, which the job's end rolls back.
[[noreturn]] void RefuseRepeatedKeys(store::TableStore& store, const std::string& path,
                                     const dos::DosError& error) {
  store::OpenTables conferences(store);
  if (!store.IsOpen(kConferenceHandle)) {
    conferences.Open(kConferenceHandle, path, files::kConferenceTable, files::ConferenceLayout());
  }
  std::string named;
  NameRepeatedKeys(store, kHeaderHandle, files::kHeaderTable, files::HeaderIndexSet(), named);
  NameRepeatedKeys(store, kCrossRefHandle, files::kCrossRefTable, files::CrossRefIndexSet(), named);
  NameRepeatedKeys(store, kConferenceHandle, files::kConferenceTable, files::ConferenceIndexPair(),
                   named);
  if (named.empty()) throw error;
  throw dos::DosError(dos::ErrorKind::kDuplicateKey,
                      "Re-Index Files: the records repeat keys of unique indexes" + named +
                          "; every index stays as it was; run /REPAIR to mend it",
                      path);
}

// Adds "Table.Index" for each of `indexes` that the table in `path` does not
// carry as it stands on disk.
void NameMissing(store::TableStore& store, const std::string& path, std::string_view table,
                 const store::Layout& layout, const std::vector<store::StoredIndex>& indexes,
                 std::vector<std::string>& missing) {
  store::OpenTables tables(store);
  tables.Open(kHeaderHandle, path, table, layout, store::Access::kExisting);
  const std::vector<std::string> present = store.IndexNames(kHeaderHandle);
  tables.Close();
  for (const store::StoredIndex& index : indexes) {
    if (std::find(present.begin(), present.end(), index.name) == present.end()) {
      missing.push_back(std::string(table) + "." + std::string(index.name));
    }
  }
}

// The job itself, with its lock taken and what a stopped job left recovered:
// the indexes made anew in one transaction that is its commit point, and
// the names of those that should exist afterwards and do not.
std::vector<std::string> Reindex(files::JobContext& job, const files::ReaderFiles& files,
                                 files::ReaderJob& run) {
  store::TableStore& store = job.store;
  const std::string& path = files.database;
  files::RequireMessageDatabase(job, path, files::RecordLayouts::kCurrent);
  // The indexes are made anew in place: the journal may hold every page.
  files::RequireRoom(job, {{path, files::JournalRoom(job.dos.FileSize(path))}});

  store::OpenTables tables(store);
  tables.Open(kHeaderHandle, path, files::kHeaderTable, files::HeaderLayout(),
              store::Access::kExisting);
  store.HoldExclusive(kHeaderHandle);
  tables.Open(kCrossRefHandle, path, files::kCrossRefTable, files::CrossRefLayout());
  // No record goes: the pages the index entries free hold keys of records
  // that all stay, and the indexes made next take them up again at once.
  // Zeroing them first would only write them twice.
  store.SetZeroFreedPages(kHeaderHandle, false);
  DeleteIndexes(store, kHeaderHandle, kHeaderIndexesDeleted);
  DeleteIndexes(store, kCrossRefHandle, kCrossRefIndexesDeleted);
  store.SetZeroFreedPages(kHeaderHandle, true);

  try {
    files::CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
    tables.Open(kConferenceHandle, path, files::kConferenceTable, files::ConferenceLayout());
    DeleteIndexes(store, kConferenceHandle, kConferenceIndexesDeleted);
    files::CreateConferenceIndexes(store, kConferenceHandle);
  } catch (const dos::DosError& error) {
    if (error.kind() != dos::ErrorKind::kDuplicateKey) throw;
    RefuseRepeatedKeys(store, path, error);
  }

  // The commit point.
  tables.Close();
  run.Done();

  // What is missing is read back from the file as committed.
  std::vector<std::string> missing;
  NameMissing(store, path, files::kHeaderTable, files::HeaderLayout(), files::HeaderIndexSet(),
              missing);
  NameMissing(store, path, files::kCrossRefTable, files::CrossRefLayout(),
              files::CrossRefIndexSet(), missing);
  NameMissing(store, path, files::kConferenceTable, files::ConferenceLayout(),
              files::ConferenceIndexPair(), missing);
  const std::size_t wanted = files::HeaderIndexSet().size() + files::CrossRefIndexSet().size() +
                             files::ConferenceIndexPair().size();
  files::Summarize(job, "Re-Index Files: " + std::to_string(wanted - missing.size()) + " of " +
                            std::to_string(wanted) + " indexes of " + path + " made anew");
  return missing;
}

}  // namespace

std::vector<std::string> ReindexFiles(files::JobContext& job) {
  const files::ReaderFiles files(job.config);
  std::vector<std::string> missing;
  // Re-indexing commits in place: no plan of its own is ever left to complete.
  files::RunReaderJob(job, files, {.notice = "", .option = files::kReindexOption, .completed = ""},
                      [&](files::ReaderJob& run) {
                        SuggestingRepair([&] { missing = Reindex(job, files, run); });
                      });
  return missing;
}

void ReindexFilesSilently(files::JobContext& job) {
  try {
    ReindexFiles(job);
  } catch (const dos::DosError&) {
    // From the menu the job shows nothing; the database is as it was.
  }
}

}  // namespace qwk::filmaint

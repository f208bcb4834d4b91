// Re-indexing: every index of the header, cross-reference and conference
// tables is deleted, then the current sets are created anew. Each step that
// fails is passed over and the job goes on with the next one; the indexes
// that should exist afterwards and do not are handed back by name.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "files/schema.h"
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

// Runs one step; a failure of the store or the file system is passed over.
template <typename Step>
bool Attempt(Step&& step) {
  try {
    step();
    return true;
  } catch (const dos::DosError&) {
    return false;
  }
}

template <std::size_t N>
void DeleteIndexes(store::TableStore& store, int handle, const std::string_view (&names)[N]) {
  for (std::string_view name : names) Attempt([&] { store.DeleteIndex(handle, name); });
}

// Adds "Table.Index" for each of `indexes` that the table in `path` does not
// carry as it stands on disk; a table that cannot be opened carries none.
void NameMissing(store::TableStore& store, const std::string& path, std::string_view table,
                 const store::Layout& layout, const std::vector<files::IndexDefinition>& indexes,
                 std::vector<std::string>& missing) {
  std::vector<std::string> present;
  Attempt([&] {
    store.Open(kHeaderHandle, path, table, layout);
    present = store.IndexNames(kHeaderHandle);
  });
  Attempt([&] { store.Close({kHeaderHandle}); });
  for (const files::IndexDefinition& index : indexes) {
    if (std::find(present.begin(), present.end(), index.name) == present.end()) {
      missing.push_back(std::string(table) + "." + std::string(index.name));
    }
  }
}

}  // namespace

std::vector<std::string> ReindexFiles(files::JobContext& job) {
  store::TableStore& store = job.store;
  const std::string path = files::DatabaseFile(job.config, ".HDR");

  Attempt([&] { store.Close({kConferenceHandle}); });
  Attempt([&] { store.Close({kHeaderHandle}); });
  Attempt([&] { store.Close({kCrossRefHandle}); });

  const bool header_open =
      Attempt([&] { store.Open(kHeaderHandle, path, "MainHdr", files::HeaderLayout()); });
  const bool cross_reference_open =
      Attempt([&] { store.Open(kCrossRefHandle, path, "AltHdr", files::CrossRefLayout()); });
  if (header_open) DeleteIndexes(store, kHeaderHandle, kHeaderIndexesDeleted);
  if (cross_reference_open) DeleteIndexes(store, kCrossRefHandle, kCrossRefIndexesDeleted);

  // A refused index ends the header index set there; the conference table
  // still gets its pair.
  Attempt([&] { files::CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle); });

  Attempt([&] { store.Open(kConferenceHandle, path, "ConfHdr", files::ConferenceLayout()); });
  if (store.IsOpen(kConferenceHandle)) {
    DeleteIndexes(store, kConferenceHandle, kConferenceIndexesDeleted);
  }
  Attempt([&] { files::CreateConferenceIndexes(store, kConferenceHandle); });

  Attempt([&] { store.Close({kConferenceHandle}); });
  Attempt([&] { store.Close({kHeaderHandle}); });
  Attempt([&] { store.Close({kCrossRefHandle}); });

  // What is missing is read back from the file once everything is closed
  // and committed, so that a commit that failed is not taken for success.
  std::vector<std::string> missing;
  NameMissing(store, path, "MainHdr", files::HeaderLayout(), files::HeaderIndexSet(), missing);
  NameMissing(store, path, "AltHdr", files::CrossRefLayout(), files::CrossRefIndexSet(), missing);
  NameMissing(store, path, "ConfHdr", files::ConferenceLayout(), files::ConferenceIndexPair(),
              missing);
  return missing;
}

}  // namespace qwk::filmaint

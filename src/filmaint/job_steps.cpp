#include "filmaint/job_steps.h"

#include <cstdint>
#include <limits>

#include "files/schema.h"

namespace qwk::filmaint {

void CloseJobTables(store::TableStore& store) {
  store.Close({files::kMasterHandle, kSourceHandle, files::kConferenceHandle, files::kHeaderHandle,
               files::kCrossRefHandle});
}

void CopyTable(store::TableStore& store, const std::string& from_path, std::string_view from_table,
               int to_handle, const std::string& to_path, std::string_view to_table,
               store::Record& buffer) {
  store.Close({kSourceHandle, to_handle});
  store.Open(kSourceHandle, from_path, from_table, buffer.layout());
  store.Open(to_handle, to_path, to_table, buffer.layout());
  store.MoveFirst(kSourceHandle);
  while (!store.AtEnd(kSourceHandle)) {
    store.Retrieve(kSourceHandle, buffer);
    store.Insert(to_handle, buffer);
    store.MoveNext(kSourceHandle);
  }
  store.Close({kSourceHandle, to_handle});
}

void MoveAside(dos::Dos& dos, const std::string& from, const std::string& to) {
  if (dos.FileExists(to)) dos.Delete(to);
  if (dos.FileExists(from)) dos.Rename(from, to);
}

void CreateIndexedTables(store::TableStore& store, const std::string& path,
                         std::string_view header_table, std::string_view cross_reference_table,
                         std::string_view conference_table) {
  store.Open(files::kHeaderHandle, path, header_table, files::HeaderLayout());
  store.Open(files::kCrossRefHandle, path, cross_reference_table, files::CrossRefLayout());
  files::CreateHeaderIndexes(store, files::kHeaderHandle, files::kCrossRefHandle);
  store.Open(files::kConferenceHandle, path, conference_table, files::ConferenceLayout());
  files::CreateConferenceIndexes(store, files::kConferenceHandle);
  store.Close({files::kConferenceHandle, files::kHeaderHandle, files::kCrossRefHandle});
}

void SaveMasterRecord(files::JobContext& job, const std::string& path) {
  job.store.Close({files::kMasterHandle});
  job.store.Open(files::kMasterHandle, path, "MasterRec", files::MasterLayout());
  job.store.MoveFirst(files::kMasterHandle);
  job.store.Retrieve(files::kMasterHandle, job.buffers.master);
  job.store.Close({files::kMasterHandle});
}

void WriteMasterRecord(files::JobContext& job, const std::string& path) {
  job.store.Close({files::kMasterHandle});
  job.store.Open(files::kMasterHandle, path, "MasterRec", files::MasterLayout());
  job.store.Insert(files::kMasterHandle, job.buffers.master);
  job.store.Close({files::kMasterHandle});
}

void CountOne(store::Record& record, int field) {
  const std::int32_t value = record.Int(field);
  if (value < std::numeric_limits<std::int16_t>::max()) record.SetInt(field, value + 1);
}

}  // namespace qwk::filmaint

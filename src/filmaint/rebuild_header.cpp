// The header file rebuild: the message database is copied record by record
// into an intermediate copy ("MainHdr2", "AltHdr2", "ConfHdr2") and from it
// into a freshly created database, with every index made anew on the way.
// The .HDB file keeps the intermediate copy afterwards. Nothing is rolled
// back: a failure ends the job with the files as far as it got.
#include <string>

#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

void RebuildHeaderFile(files::JobContext& job) {
  store::TableStore& store = job.store;
  files::RecordBuffers& buffers = job.buffers;
  const std::string database = files::DatabaseFile(job.config, ".HDR");
  const std::string previous = files::DatabaseFile(job.config, ".HDB");

  files::ShowProgressNotice(job, "   Re-Building Header File ....");

  SaveMasterRecord(job, database);

  // First half: the old database becomes the .HDB file and is copied into
  // an intermediate copy under the database's own name.
  MoveAside(job.dos, database, previous);
  CloseJobTables(store);
  CreateIndexedTables(store, database, "MainHdr2", "AltHdr2", "ConfHdr2");
  CopyTable(store, previous, "ConfHdr", files::kConferenceHandle, database, "ConfHdr2",
            buffers.conference);
  CopyTable(store, previous, "MainHdr", files::kHeaderHandle, database, "MainHdr2", buffers.header);
  CopyTable(store, previous, "AltHdr", files::kCrossRefHandle, database, "AltHdr2",
            buffers.cross_reference);

  // Second half: the intermediate copy becomes the .HDB file and is copied
  // into the final database.
  MoveAside(job.dos, database, previous);
  CloseJobTables(store);
  WriteMasterRecord(job, database);
  CreateIndexedTables(store, database, "MainHdr", "AltHdr", "ConfHdr");
  CopyTable(store, previous, "ConfHdr2", files::kConferenceHandle, database, "ConfHdr",
            buffers.conference);
  CopyTable(store, previous, "MainHdr2", files::kHeaderHandle, database, "MainHdr", buffers.header);
  CopyTable(store, previous, "AltHdr2", files::kCrossRefHandle, database, "AltHdr",
            buffers.cross_reference);
}

}  // namespace qwk::filmaint

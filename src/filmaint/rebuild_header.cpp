// The header file rebuild: the message database is copied record by record
// into an intermediate copy ("MainHdr2", "AltHdr2", "ConfHdr2") and from it
// into a freshly created database, with every index made anew on the way.
// Both are built under work-file names while the old database stays in place
// and locked; a plan then puts the new database in its place and the
// intermediate copy in the .HDB file's.
#include <string>

#include "files/generation.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

void Rebuild(files::JobContext& job, const files::ReaderFiles& files, files::ReaderJob& run) {
  store::TableStore& store = job.store;
  files::RecordBuffers& buffers = job.buffers;
  // A file too damaged for SQLite to open is the repair's.
  SuggestingRepair(
      [&] { files::RequireMessageDatabase(job, files.database, files::RecordLayouts::kCurrent); });
  const std::int32_t generation = HoldDatabase(job, files.database);
  // The intermediate copy and the new database are each about as large as
  // the old one.
  const std::int64_t copy_bytes = job.dos.FileSize(files.database) + files::kRoomSlack;
  files::RequireRoom(job, {{files.new_previous, copy_bytes}, {files.new_database, copy_bytes}});
  files::JobProgress progress(
      job, CopyPhases(
               job, files.database,
               {files::kConferenceTable, files::kHeaderTable, files::kCrossRefTable,
                files::kConferenceCopyTable, files::kHeaderCopyTable, files::kCrossRefCopyTable}));

  std::int64_t conferences = 0, headers = 0, cross_references = 0;
  SuggestingRepair([&] {
    // First half: the old database is copied into the intermediate copy.
    const std::string& old = files.database;
    const std::string& intermediate = files.new_previous;
    CreateIndexedTables(store, intermediate, files::kHeaderCopyTable, files::kCrossRefCopyTable,
                        files::kConferenceCopyTable);
    conferences = CopyTable(job, old, files::kConferenceTable, files::kConferenceHandle,
                            intermediate, files::kConferenceCopyTable, buffers.conference);
    headers = CopyTable(job, old, files::kHeaderTable, files::kHeaderHandle, intermediate,
                        files::kHeaderCopyTable, buffers.header);
    cross_references = CopyTable(job, old, files::kCrossRefTable, files::kCrossRefHandle,
                                 intermediate, files::kCrossRefCopyTable, buffers.cross_reference);

    // Second half: the intermediate copy is copied into the final database.
    const std::string& rebuilt = files.new_database;
    WriteMasterRecord(job, rebuilt);
    CreateIndexedTables(store, rebuilt, files::kHeaderTable, files::kCrossRefTable,
                        files::kConferenceTable);
    // The intermediate copy holds only values that fit, checked on the way in
    // or written record by record, and indexes just built from its records.
    constexpr auto kFit = store::SourceValues::kFitAndFreshlyIndexed;
    CopyTable(job, intermediate, files::kConferenceCopyTable, files::kConferenceHandle, rebuilt,
              files::kConferenceTable, buffers.conference, kFit);
    CopyTable(job, intermediate, files::kHeaderCopyTable, files::kHeaderHandle, rebuilt,
              files::kHeaderTable, buffers.header, kFit);
    CopyTable(job, intermediate, files::kCrossRefCopyTable, files::kCrossRefHandle, rebuilt,
              files::kCrossRefTable, buffers.cross_reference, kFit);
    SetGeneration(job, rebuilt, generation + 1);
  });

  InstallRebuiltDatabase(job, run, files, "/REBUILDHDR",
                         "Rebuild Headerfile: " + Thousands(headers) + " headers, " +
                             Thousands(cross_references) + " cross-references and " +
                             Thousands(conferences) + " conferences copied into a new " +
                             files.database);
}

}  // namespace

void RebuildHeaderFile(files::JobContext& job) {
  const files::ReaderFiles files(job.config);
  files::RunReaderJob(job, files,
                      {.notice = "   Re-Building Header File ....",
                       .option = "/REBUILDHDR",
                       .completed = "Rebuild Headerfile: the rebuild that was stopped is complete"},
                      [&](files::ReaderJob& run) { Rebuild(job, files, run); });
}

}  // namespace qwk::filmaint

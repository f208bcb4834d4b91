// The header file rebuild: the message database is copied record by record
// into an intermediate copy ("MainHdr2", "AltHdr2", "ConfHdr2"), every index
// made anew from the records, and the intermediate copy page for page into a
// freshly created database under its own names. Both are built under
// work-file names while the old database stays in place and locked; a plan
// then puts the new database in its place and the intermediate copy in the
// .HDB file's.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

constexpr std::string_view kCopyPhase = "Copy";

void Rebuild(files::JobContext& job, const files::ReaderFiles& files, files::ReaderJob& run) {
  store::TableStore& store = job.store;
  files::RecordBuffers& buffers = job.buffers;
  store::OpenTables hold(store);
  const std::int32_t generation = StartRebuild(job, files, files::RecordLayouts::kCurrent, hold);
  files::JobProgress progress(
      job, RebuildPhases(job, files, CopyCostPerRecord(files::kHeaderTable), kCopyPhase));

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

    // Second half: the final database is the intermediate copy page for
    // page under its own names, records and index entries as they were just
    // made, sorted once for both files.
    const std::string& rebuilt = files.new_database;
    CopyIntoNewDatabase(job, intermediate, rebuilt, kCopyPhase);
    SetGeneration(job, rebuilt, generation + 1);
  });

  InstallRebuiltDatabase(job, run, hold, files, files::kRebuildHeaderOption,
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
                       .option = files::kRebuildHeaderOption,
                       .completed = "Rebuild Headerfile: the rebuild that was stopped is complete"},
                      [&](files::ReaderJob& run) { Rebuild(job, files, run); });
}

}  // namespace qwk::filmaint

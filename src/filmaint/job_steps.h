// Steps that the maintenance jobs share: copying a table record by record,
// building the empty tables of a database with their indexes, holding the
// old database while its replacement is built, and carrying the master record
// across. Every failure is the store's or the file system's DosError, left to
// the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "files/generation.h"
#include "files/job_context.h"
#include "files/job_progress.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "store/record.h"
#include "store/table_store.h"

namespace qwk::filmaint {

using files::kHoldHandle;
using files::kSourceHandle;

// What a job on the reader's files works with, taken from its context once:
// the store, the files of the configuration and the shared record buffers.
// The jobs with state of their own build on it.
class ReaderFilesJob {
 protected:
  explicit ReaderFilesJob(files::JobContext& job)
      : job_(job),
        store_(job.store),
        files_(job.config),
        header_(job.buffers.header),
        conference_(job.buffers.conference),
        cross_reference_(job.buffers.cross_reference),
        master_(job.buffers.master) {}

  files::JobContext& job_;
  store::TableStore& store_;
  const files::ReaderFiles files_;
  store::Record& header_;
  store::Record& conference_;
  store::Record& cross_reference_;
  store::Record& master_;
};

// The opening of a job that rebuilds the database through the intermediate
// copy: the database checked to be a message database of `layout` (a file
// too damaged to open is the repair's), held in `hold`, and room for the
// intermediate copy and the new database, each about as large as the old
// one. Returns the database's generation number.
std::int32_t StartRebuild(files::JobContext& job, const files::ReaderFiles& files,
                          files::RecordLayouts layout, store::OpenTables& hold);
// Its phases: the old database's conferences, headers (each at
// `header_cost`) and cross-references copied, and the copy of the pages.
std::vector<files::ProgressPhase> RebuildPhases(files::JobContext& job,
                                                const files::ReaderFiles& files, double header_cost,
                                                std::string_view copy_phase);

// Copies every record of table `from_table` in `from_path`, in stored order,
// into `to_table` in `to_path`, whose layout is that of `buffer`, creating
// `to_table` when it is missing; an existing `to_table` is empty. The copy
// runs inside the store where it can; a table holding values that the store
// reads otherwise than they stand is copied record by record through
// `buffer` (under kSourceHandle and `to_handle`), with the indexes set aside
// and built again once the records are in; `values` may say that there is
// none. Either way every index is built from the records, and records that
// repeat a unique key are refused with the key named. A source table that
// does not exist is copied as an empty one and not created. Shows how far it has
// come on row 25 as "<from_table> <copied> of <records>". Returns the number
// of records.
std::int64_t CopyTable(files::JobContext& job, const std::string& from_path,
                       std::string_view from_table, int to_handle, const std::string& to_path,
                       std::string_view to_table, store::Record& buffer,
                       store::SourceValues values = store::SourceValues::kUnchecked);

// The refusal of a record that a unique index of `indexes` would not take:
// names the first of them whose key the records open under `handle` repeat,
// as an index of `table` in `path` (the table the user knows), with the first
// repeated keys; `error` when none is found (a repeat that only the store's
// reading of the values makes).
[[noreturn]] void RefuseRepeatedKey(store::TableStore& store, int handle, const std::string& path,
                                    std::string_view table,
                                    const std::vector<store::StoredIndex>& indexes,
                                    const dos::DosError& error);

// Runs `step`, a job's work on the old database before its commit; a
// repeated key of a unique index and a damaged page are raised again with
// "/REPAIR" named as the job that mends them.
void SuggestingRepair(const std::function<void()>& step);

// Row 25 while a table is copied or converted. In a job with a JobProgress,
// `table` names the phase, which becomes current, and the overall line is
// drawn when due; otherwise "MainHdr 412,000 of 1,000,000", from column 30
// in the job's colours.
void ShowCopyProgress(files::JobContext& job, std::string_view table, std::int64_t done,
                      std::int64_t total);
// Makes the phase `name` of the job's JobProgress current, if there is one.
void BeginPhase(files::JobContext& job, std::string_view name);
// The phases of a job that copies tables of the database at `path`, in the
// order `tables` names them ("MainHdr", or "MainHdr2" for its copy in the
// intermediate file), each weighed by the records of its table in `path`
// and by what a record of that table costs to copy with its indexes.
std::vector<files::ProgressPhase> CopyPhases(files::JobContext& job, const std::string& path,
                                             std::initializer_list<std::string_view> tables);
// What copying one record of the table costs against one header.
double CopyCostPerRecord(std::string_view table);
// The phase of copying, page for page, a file of the records of `phases`.
files::ProgressPhase PageCopyPhase(std::string_view name,
                                   const std::vector<files::ProgressPhase>& phases);

// Opens the header and cross-reference tables, gives them the header index
// set, opens the conference table and gives it the conference index pair,
// then closes all three.
void CreateIndexedTables(store::TableStore& store, const std::string& path,
                         std::string_view header_table, std::string_view cross_reference_table,
                         std::string_view conference_table);

// Makes the new database at `rebuilt` from the intermediate copy at
// `intermediate`, which holds the tables "MainHdr2", "AltHdr2" and
// "ConfHdr2" with their indexes just built from their records: first its
// tables and indexes as a new database has them, empty, then the copy of the
// intermediate file page for page under those names, and the master buffer
// in its "MasterRec". Both files hold the same records and index entries,
// sorted once. Row 25 shows `phase` while the pages are copied.
void CopyIntoNewDatabase(files::JobContext& job, const std::string& intermediate,
                         const std::string& rebuilt, std::string_view phase);

// Opens "MasterRec" of the database at `path` under kHoldHandle in `hold`
// with the database's exclusive lock, which stays held until the handle is
// closed, and reads its first record into the master buffer ("No current
// record" when there is none). Returns the database's generation number.
std::int32_t HoldDatabase(files::JobContext& job, store::OpenTables& hold, const std::string& path);
// Inserts the master buffer into "MasterRec" of `path`.
void WriteMasterRecord(files::JobContext& job, const std::string& path);
// Gives the database at `path` a generation number.
void SetGeneration(files::JobContext& job, const std::string& path, std::int32_t generation);

// The commit of a job that rebuilt the database in the work files: a plan,
// named after the job's option, puts the new database (".HR~") in place of
// the old one and the intermediate copy (".HB~") in place of the ".HDB"
// file, and is carried out; then the old database `hold` holds is let go,
// the job's progress shows it finished, and `summary` is the job's summary.
void InstallRebuiltDatabase(files::JobContext& job, files::ReaderJob& run, store::OpenTables& hold,
                            const files::ReaderFiles& files, const std::string& option,
                            const std::string& summary);

// A note on what a job could not do as asked, once it is done: without a
// terminal on standard error, as "qwkmaint: " and `line`; at a terminal in
// the message window, as `window_lines` (no commas) and "Press a key",
// until a key is pressed.
void ShowJobNote(files::JobContext& job, const std::string& line,
                 const std::vector<std::string>& window_lines);

// Adds one to a 16-bit counter field, stopping at its largest value.
void CountOne(store::Record& record, int field);

// A count with thousands separators: 1,000,000.
using files::Thousands;

}  // namespace qwk::filmaint

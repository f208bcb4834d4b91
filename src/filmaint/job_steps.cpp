/*
 * Builds a replacement for the message database while the old one stays locked, then swaps it in.
 * StartRebuild takes the lock and leaves the old master record in the shared master buffer;
 * CopyTable fills the intermediate file, CopyIntoNewDatabase makes the new database from that and
 * inserts the master buffer, and InstallRebuiltDatabase commits both files. Nothing may overwrite
 * the master buffer between the first step and that insert. Progress goes to the job's JobProgress
 * where there is one.
 */
#include "filmaint/job_steps.h"

#include <cstdio>
#include <limits>

#include "dos/dos_error.h"
#include "files/schema.h"
#include "screen/headless.h"
#include "screen/toolkit.h"

namespace qwk::filmaint {

void RefuseRepeatedKey(store::TableStore& store, int handle, const std::string& path,
                       std::string_view table, const std::vector<store::StoredIndex>& indexes,
                       const dos::DosError& error) {
  for (const store::StoredIndex& index : indexes) {
    // An index that is not unique refuses no repeat, and one without columns gives no key to
    // search for.
    if (!index.unique || index.columns.empty()) continue;
    // One key more than kKeysNamed is asked for, so a list longer than that limit shows that
    // further keys repeat.
    const std::vector<std::string> keys =
        store.RepeatedKeys(handle, index.columns, store::kKeysNamed + 1);
    if (!keys.empty()) {
      throw store::RepeatedKeyError(std::string(table) + "." + std::string(index.name), keys, path);
    }
  }
  throw error;
}

// Tries the copy inside the store first and falls back to a loop over the records, which builds
// the indexes last.
std::int64_t CopyTable(files::JobContext& job, const std::string& from_path,
                       std::string_view from_table, int to_handle, const std::string& to_path,
                       std::string_view to_table, store::Record& buffer,
                       store::SourceValues values) {
  store::TableStore& store = job.store;
  {
    // Opened and closed once just to create the table. This comes before the test for the source,
    // so a missing source still leaves an empty target behind.
    store::OpenTables target(store);
    target.Open(to_handle, to_path, to_table, buffer.layout());
    target.Close();
  }
  BeginPhase(job, from_table);
  if (!store.HasTable(from_path, from_table)) return 0;
  const auto progress = [&](std::int64_t done, std::int64_t total) {
    ShowCopyProgress(job, from_table, done, total);
  };
  // An empty result means that the store did not make the copy, and the loop below does. A copy of
  // no records is still a result, holding 0, and returns here.
  if (const auto copied = store.CopyWholeTable(from_path, from_table, to_path, to_table,
                                               buffer.layout(), values, progress)) {
    return *copied;
  }

  store::OpenTables tables(store);
  tables.Open(to_handle, to_path, to_table, buffer.layout());
  tables.Open(kSourceHandle, from_path, from_table, buffer.layout(), store::Access::kExisting);
  // The indexes are built once the records are in, as the copy inside the
  // store builds them; the records as the store reads them are those that
  // may repeat a key.
  const std::vector<store::StoredIndex> stored = store.IndexDefinitions(to_path, to_table);
  // The definitions are read before the indexes go, because RefuseRepeatedKey needs their columns
  // if building them again fails.
  const std::vector<std::string> aside = store.SetIndexesAside(to_handle);
  std::int64_t count = 0;
  store.MoveFirst(kSourceHandle);
  while (!store.AtEnd(kSourceHandle)) {
    store.Retrieve(kSourceHandle, buffer);
    store.Insert(to_handle, buffer);
    ++count;
    // Reports at records 1,024, 2,048 and so on; a table of 1,000 records makes no call here.
    if (job.progress != nullptr && count % 1024 == 0) job.progress->Advance(count);
    store.MoveNext(kSourceHandle);
  }
  try {
    store.MakeIndexesAgain(to_handle, aside);
  } catch (const dos::DosError& error) {
    // Other failures pass through unchanged. RefuseRepeatedKey searches the copied records through
    // `to_handle`, which is still open, but names the source table; it does not return, so the
    // count is returned only once the indexes stand.
    if (error.kind() != dos::ErrorKind::kDuplicateKey) throw;
    RefuseRepeatedKey(store, to_handle, from_path, from_table, stored, error);
  }
  tables.Close();
  return count;
}

void SuggestingRepair(const std::function<void()>& step) {
  try {
    step();
  } catch (const dos::DosError& error) {
    // A message that already names the repair goes on as it is, so nested calls do not add the
    // advice twice.
    if (error.message().find("/REPAIR") != std::string::npos) throw;
    if (error.kind() == dos::ErrorKind::kDuplicateKey) {
      throw dos::DosError(error.kind(), error.message() + "; run /REPAIR to mend it",
                          error.dos_path());
    }
    // A damaged page of the old file: the repair reads what it still holds.
    if (error.kind() == dos::ErrorKind::kDatabaseDamaged) {
      throw dos::DosError(error.kind(), error.message() + "; run /REPAIR to save what it holds",
                          error.dos_path());
    }
    throw;
  }
}

void ShowCopyProgress(files::JobContext& job, std::string_view table, std::int64_t done,
                      std::int64_t total) {
  if (files::JobProgress* progress = job.progress) {
    // Begin is called only on a change of table, so repeated calls within one phase just advance
    // it.
    if (progress->current_phase() != table) progress->Begin(table);
    progress->Advance(done, total);
    return;
  }
  std::string line(table);
  line += " " + Thousands(done) + " of " + Thousands(total);
  // Blanks over what a longer line left; row 25 ends at column 80 without
  // the cursor reaching the next row.
  constexpr std::size_t kWidth = 50;
  if (line.size() < kWidth) line.append(kWidth - line.size(), ' ');
  // Cuts what is longer: 50 characters from column 30 end at column 79.
  line.resize(kWidth);
  job.ui.screen.Locate(25, 30);
  job.ui.screen.Print(line);
}

void BeginPhase(files::JobContext& job, std::string_view name) {
  if (job.progress != nullptr) job.progress->Begin(name);
}

// Compares only the beginning of the name, so "MainHdr2" weighs the same as "MainHdr".
double CopyCostPerRecord(std::string_view table) {
  // Measured on the 1,000,000-message sample: a header with its eleven index
  // entries against a conference and a cross-reference with theirs.
  if (table.starts_with(files::kHeaderTable)) return 1.0;
  if (table.starts_with(files::kCrossRefTable)) return 0.28;
  return 1.0;
}

files::ProgressPhase PageCopyPhase(std::string_view name,
                                   const std::vector<files::ProgressPhase>& phases) {
  // Measured on the 1,000,000-message sample: the file's pages move at about
  // an eighteenth of what copying and indexing its records costs.
  constexpr double kPageCopyCost = 1.0 / 18;
  std::int64_t records = 0;
  double weight = 0;
  for (const files::ProgressPhase& phase : phases) {
    records += phase.units;
    weight += static_cast<double>(phase.units) * phase.cost_per_unit;
  }
  return {std::string(name), records,
          records > 0 ? kPageCopyCost * weight / static_cast<double>(records) : 0.0, false};
}

std::vector<files::ProgressPhase> CopyPhases(files::JobContext& job, const std::string& path,
                                             std::initializer_list<std::string_view> tables) {
  std::vector<files::ProgressPhase> phases;
  for (std::string_view table : tables) {
    std::string source(table);
    // The intermediate's table does not exist yet in `path`, so "MainHdr2" is counted through
    // "MainHdr".
    if (source.ends_with('2')) source.pop_back();
    std::int64_t records = 0;
    try {
      if (job.store.HasTable(path, source)) records = job.store.CountRecords(path, source);
    } catch (const dos::DosError& error) {
      // A count through a damaged index page: only the weight is lost here;
      // the copy reads the records themselves.
      if (error.kind() != dos::ErrorKind::kDatabaseDamaged) throw;
    }
    // Added even with a count of 0, so that positions match `tables`; RebuildPhases relies on
    // that.
    phases.push_back({std::string(table), records, CopyCostPerRecord(table)});
  }
  return phases;
}

void CreateIndexedTables(store::TableStore& store, const std::string& path,
                         std::string_view header_table, std::string_view cross_reference_table,
                         std::string_view conference_table) {
  store::OpenTables tables(store);
  tables.Open(files::kHeaderHandle, path, header_table, files::HeaderLayout());
  tables.Open(files::kCrossRefHandle, path, cross_reference_table, files::CrossRefLayout());
  // Takes both handles, so the header and cross-reference tables must be open by now.
  files::CreateHeaderIndexes(store, files::kHeaderHandle, files::kCrossRefHandle);
  tables.Open(files::kConferenceHandle, path, conference_table, files::ConferenceLayout());
  files::CreateConferenceIndexes(store, files::kConferenceHandle);
  tables.Close();
}

std::int32_t StartRebuild(files::JobContext& job, const files::ReaderFiles& files,
                          files::RecordLayouts layout, store::OpenTables& hold) {
  SuggestingRepair([&] { files::RequireMessageDatabase(job, files.database, layout); });
  const std::int32_t generation = HoldDatabase(job, hold, files.database);
  // Measured once the lock is held. Both work files are asked for at this size, so the room needed
  // is twice the database plus twice the slack.
  const std::int64_t copy_bytes = job.dos.FileSize(files.database) + files::kRoomSlack;
  files::RequireRoom(job, {{files.new_previous, copy_bytes}, {files.new_database, copy_bytes}});
  return generation;
}

std::vector<files::ProgressPhase> RebuildPhases(files::JobContext& job,
                                                const files::ReaderFiles& files, double header_cost,
                                                std::string_view copy_phase) {
  std::vector<files::ProgressPhase> phases = CopyPhases(
      job, files.database, {files::kConferenceTable, files::kHeaderTable, files::kCrossRefTable});
  // Index 1 is the header table in the list above. Its cost must be set before PageCopyPhase adds
  // up the weights.
  phases[1].cost_per_unit = header_cost;
  phases.push_back(PageCopyPhase(copy_phase, phases));
  return phases;
}

void CopyIntoNewDatabase(files::JobContext& job, const std::string& intermediate,
                         const std::string& rebuilt, std::string_view phase) {
  store::TableStore& store = job.store;
  {
    // Creates the master table empty and frees its handle, which WriteMasterRecord opens again at
    // the end.
    store::OpenTables master(store);
    master.Open(files::kMasterHandle, rebuilt, files::kMasterTable, files::MasterLayout());
    master.Close();
  }
  CreateIndexedTables(store, rebuilt, files::kHeaderTable, files::kCrossRefTable,
                      files::kConferenceTable);
  BeginPhase(job, phase);
  // Each pair gives the new database's table name first, then the intermediate's.
  store.CopyUnderSchema(
      intermediate, rebuilt,
      {{std::string(files::kHeaderTable), std::string(files::kHeaderCopyTable)},
       {std::string(files::kCrossRefTable), std::string(files::kCrossRefCopyTable)},
       {std::string(files::kConferenceTable), std::string(files::kConferenceCopyTable)}});
  WriteMasterRecord(job, rebuilt);
}

std::int32_t HoldDatabase(files::JobContext& job, store::OpenTables& hold,
                          const std::string& path) {
  hold.Open(kHoldHandle, path, files::kMasterTable, files::MasterLayout(),
            store::Access::kExisting);
  // Locked before the read, so the master record and generation number belong to the database as
  // it is held.
  job.store.HoldExclusive(kHoldHandle);
  std::int32_t generation = 0;
  SuggestingRepair([&] {
    job.store.MoveFirst(kHoldHandle);
    job.store.Retrieve(kHoldHandle, job.buffers.master);
    generation = job.store.Generation(kHoldHandle);
  });
  return generation;
}

void WriteMasterRecord(files::JobContext& job, const std::string& path) {
  store::OpenTables master(job.store);
  master.Open(files::kMasterHandle, path, files::kMasterTable, files::MasterLayout());
  // Inserts rather than replaces, so the table must be empty if it is to hold a single record.
  job.store.Insert(files::kMasterHandle, job.buffers.master);
  master.Close();
}

void SetGeneration(files::JobContext& job, const std::string& path, std::int32_t generation) {
  store::OpenTables master(job.store);
  master.Open(files::kMasterHandle, path, files::kMasterTable, files::MasterLayout());
  job.store.SetGeneration(files::kMasterHandle, generation);
  master.Close();
}

void InstallRebuiltDatabase(files::JobContext& job, files::ReaderJob& run, store::OpenTables& hold,
                            const files::ReaderFiles& files, const std::string& option,
                            const std::string& summary) {
  files::Plan plan;
  plan.job = option;
  files::PlanStep database;
  database.from = files.new_database;
  database.to = files.database;
  database.database = true;
  // Copied from the first step to keep its `database` flag; only the two paths change.
  files::PlanStep previous = database;
  previous.from = files.new_previous;
  previous.to = files.previous_database;
  plan.steps = {database, previous};
  run.WritePlan(plan);  // the commit point
  run.Finish();
  // Closed only after Finish, so the old database stays locked while the plan is carried out.
  hold.Close();
  if (job.progress != nullptr) job.progress->Finish();
  files::Summarize(job, summary);
}

void ShowJobNote(files::JobContext& job, const std::string& line,
                 const std::vector<std::string>& window_lines) {
  // With a message sink set the note returns here and does not wait for a key.
  if (job.ui.message_sink != nullptr) {
    const std::string shown = screen::Printable("qwkmaint: " + line) + "\n";
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  std::string text = " ";
  // Commas part the rows of the window, which is why a line may hold none: "A" and "B" give " ,
  // A   ,   B   " before the closing row.
  for (const std::string& window_line : window_lines) text += ",   " + window_line + "   ";
  job.ui.message_text = text + ",   Press a key   , ";
  screen::MessageWindow(job.ui, 14, 4, 0, 15, 15, 0);
  job.ui.keyboard.WaitKey();
}

void CountOne(store::Record& record, int field) {
  // The value is held in 32 bits, so adding one cannot overflow: 32,766 becomes 32,767, and 32,767
  // stays.
  const std::int32_t value = record.Int(field);
  if (value < std::numeric_limits<std::int16_t>::max()) record.SetInt(field, value + 1);
}

}  // namespace qwk::filmaint

/*
 * Holds the constant table that ties an option and a menu key to the function that runs a job, and
 * answers lookups in it. The functions above the table give the differing calls of the files and
 * filmaint modules one signature; what such a call returns goes into the caller's JobReports.
 * Lookups hand out pointers or a span into the table itself, so the results stay valid while the
 * program runs. A report stays until its job writes a new one or Forget() drops it.
 */
#include "shell/job_table.h"

#include <algorithm>
#include <array>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/database_jobs.h"
#include "files/job_options.h"
#include "files/schema.h"
#include "filmaint/maintenance.h"
#include "screen/headless.h"

namespace qwk::shell {

namespace {

void BuildDatabase(JobCall& call) {
  files::BuildDatabase(call.job);
}

void UpdatePacketDatabase(JobCall& call) {
  files::UpdatePacketDatabase(call.job);
}

// "/JSON" is for programs: at a terminal too the check shows neither its
// notice nor its window, as where there is none, and the lines go out once
// the terminal is given back (Session::Run).
class WithoutWindows {
 public:
  // A sink that is already set stays in place and still receives the lines; the silent one fills
  // in just where there was none.
  explicit WithoutWindows(screen::Ui& ui) : ui_(ui), kept_(ui.message_sink) {
    if (kept_ == nullptr) ui_.message_sink = &nowhere_;
  }
  // Runs on a normal return and on an exception alike. The sink is put back before nowhere_ is
  // destroyed, so ui_ is not left with a dangling pointer.
  ~WithoutWindows() { ui_.message_sink = kept_; }
  WithoutWindows(const WithoutWindows&) = delete;
  WithoutWindows& operator=(const WithoutWindows&) = delete;

 private:
  struct Nowhere final : screen::MessageSink {
    void ShowMessageLines(const std::vector<std::string>&) override {}
  } nowhere_;
  screen::Ui& ui_;
  screen::MessageSink* kept_;
};

void CheckFiles(JobCall& call) {
  if (!call.json) {
    call.reports.check = filmaint::CheckFiles(call.job, filmaint::CheckOutput::kText);
    return;
  }
  // Stands outside the try block so that the windows stay off in the handler too, until the
  // function is left.
  const WithoutWindows without_windows(call.job.ui);
  try {
    call.reports.check = filmaint::CheckFiles(call.job, filmaint::CheckOutput::kJson);
  } catch (const dos::DosError& error) {
    // A script reading the JSON lines hears of it there too; the message
    // goes to standard error as every failure's does.
    call.reports.unchecked_json = filmaint::UncheckedJsonLine(error.what(), error.dos_path());
    // Rethrown unchanged, so the caller still sees the failure. The assignment to reports.check
    // was not reached, and unchecked_json speaks for this check instead.
    throw;
  }
}

void RepairDatabase(JobCall& call) {
  call.reports.repair = filmaint::RepairDatabase(call.job);
}

void SpecialConversion(JobCall& call) {
  filmaint::SpecialConversion(call.job);
}

void RebuildMessageFile(JobCall& call) {
  filmaint::RebuildMessageFile(call.job);
}

void RebuildHeaderFile(JobCall& call) {
  filmaint::RebuildHeaderFile(call.job);
}

// From the menu the re-indexing shows nothing of how it went; from the
// command line a script must not take a database without its indexes for a
// success.
void ReindexFiles(JobCall& call) {
  if (call.caller == JobCaller::kMenu) {
    filmaint::ReindexFilesSilently(call.job);
    return;
  }
  const std::vector<std::string> missing = filmaint::ReindexFiles(call.job);
  // Success leaves missing_indexes as it was; a text from an earlier run goes away through
  // Forget(), not here.
  if (missing.empty()) return;
  std::string& report = call.reports.missing_indexes;
  report = "Re-indexing could not create these indexes of " +
           screen::Printable(files::DatabaseFile(call.job.config, ".HDR")) + ":";
  // One indented line per index. The text ends without a line feed, so whoever prints it has to
  // add one.
  for (const auto& name : missing) report += "\n  " + screen::Printable(name);
}

// A row keeps just a span of this array, so it must have static storage like the table itself.
constexpr std::array<OptionDef, 1> kCheckOptions{{
    {"/JSON", "", false, "with /CHECK: each finding as one JSON object per line"},
}};

// The row order is the order in which command-line jobs run, so moving a row changes behaviour.
// The place in the menu is the separate number after Listed: the header rebuild is the seventh row
// but has place 1. Rows with Listed::kNo carry 0 there, which is not read. A new row also needs
// the array size raised.
constexpr std::array<JobEntry, 8> kJobs{{
    {files::kNewDatabaseOption,
     'b',
     "Build DB",
     Listed::kWithLll,
     4,
     "Build DB: replace the message database by a new, empty one",
     {},
     StopTold::kAtPlan,
     JobReport::kNone,
     BuildDatabase},
    {files::kPacketDatabaseOption,
     'q',
     "Packet header database",
     Listed::kNo,
     0,
     "replace the packet header database by a new, empty one",
     {},
     StopTold::kAsBefore,
     JobReport::kNone,
     UpdatePacketDatabase},
    {files::kCheckOption, 0, "Check", Listed::kNo, 0,
     "check the message database and text file; changes nothing", kCheckOptions,
     StopTold::kAsBefore, JobReport::kCheck, CheckFiles},
    {files::kRepairOption,
     0,
     "Repair",
     Listed::kNo,
     0,
     "save what can be read of a damaged database into a new one",
     {},
     StopTold::kAtPlan,
     JobReport::kRepairSummary,
     RepairDatabase},
    {files::kSpecialOption,
     's',
     "Special",
     Listed::kAlways,
     3,
     "Special: convert a database of the earlier record layout",
     {},
     StopTold::kAtPlan,
     JobReport::kNone,
     SpecialConversion},
    {files::kRebuildMessageOption,
     'm',
     "Rebuild Messagefile",
     Listed::kAlways,
     2,
     "Rebuild Messagefile: compact the text file, recount conferences",
     {},
     StopTold::kAtDatabaseCommit,
     JobReport::kNone,
     RebuildMessageFile},
    {files::kRebuildHeaderOption,
     'h',
     "Rebuild Headerfile",
     Listed::kAlways,
     1,
     "Rebuild Headerfile: copy the database into a fresh file",
     {},
     StopTold::kAtPlan,
     JobReport::kNone,
     RebuildHeaderFile},
    {files::kReindexOption,
     'r',
     "Re-Index Files",
     Listed::kWithLll,
     5,
     "Re-Index Files: delete and re-create every index",
     {},
     StopTold::kAtPlan,
     JobReport::kMissingIndexes,
     ReindexFiles},
}};

// The menu box marks a hot letter other than the first by its position
// after the item ("Exit2").
std::string MenuItem(const JobEntry& entry) {
  std::string item(entry.name);
  // The keys are in lower case, so the name is searched in lower case, while the item keeps its
  // capitals.
  const std::string lower = ToLower(item);
  const std::size_t at = lower.find(entry.menu_key);
  // Positions count from 1: in "Rebuild Headerfile" the 'h' is found at index 8, which gives
  // "Rebuild Headerfile9". "Special" has its 's' at index 0 and stays without a number.
  if (at != std::string::npos && at > 0) item += std::to_string(at + 1);
  return item;
}

}  // namespace

void JobReports::Forget(JobReport report) {
  switch (report) {
    case JobReport::kNone:
      break;
    case JobReport::kMissingIndexes:
      missing_indexes.clear();
      break;
    case JobReport::kCheck:
      // A check leaves either a report or the JSON line of its failure, so both go together.
      check.reset();
      unchecked_json.clear();
      break;
    case JobReport::kRepairSummary:
      repair.clear();
      break;
  }
}

std::span<const JobEntry> Jobs() {
  return kJobs;
}

const JobEntry* JobForKey(std::string_view key) {
  // Rows without a menu key hold 0. Without this test a key of one zero byte would find the first
  // of them, the check.
  if (key.size() != 1 || key[0] == 0) return nullptr;
  const auto found = std::find_if(kJobs.begin(), kJobs.end(),
                                  [&](const JobEntry& entry) { return entry.menu_key == key[0]; });
  return found == kJobs.end() ? nullptr : &*found;
}

const JobEntry* JobWithOption(std::string_view option) {
  // The comparison is exact, with no change of letter case and no search inside longer text.
  const auto found = std::find_if(kJobs.begin(), kJobs.end(),
                                  [&](const JobEntry& entry) { return entry.option == option; });
  return found == kJobs.end() ? nullptr : &*found;
}

std::string MenuItems(bool lll) {
  std::vector<const JobEntry*> listed;
  for (const JobEntry& entry : kJobs) {
    if (entry.listed == Listed::kAlways || (lll && entry.listed == Listed::kWithLll)) {
      listed.push_back(&entry);
    }
  }
  // The table is in running order, so the menu order has to be made here from menu_place.
  std::sort(listed.begin(), listed.end(),
            [](const JobEntry* a, const JobEntry* b) { return a->menu_place < b->menu_place; });
  std::string items = "Configure,Exit2,Dos Shell";
  // The comma goes before the item, so the list has none at its end. Without `lll` the jobs come
  // out as "Rebuild Headerfile9,Rebuild Messagefile9,Special"; with it "Build DB,Re-Index Files"
  // follow.
  for (const JobEntry* entry : listed) items += "," + MenuItem(*entry);
  return items;
}

}  // namespace qwk::shell

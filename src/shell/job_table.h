// The table of jobs, one row each, as tmux keeps its commands in cmd_entry
// rows: the option, the menu key where the menu has one, the name, the
// function that runs it and what it reports. The shell dispatches from it;
// the usage text, the menu's list and the order of the command-line jobs
// follow it, and a test holds the manual page and the user guide to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/job_context.h"
#include "filmaint/check.h"
#include "shell/options.h"

namespace qwk::shell {

// What a job leaves for the end of the run, beside its notice and summary.
enum class JobReport {
  kNone,
  kMissingIndexes,  // the indexes the re-indexing could not create: status 1
  kCheck,           // the check's report, whose exit status the run takes
  kRepairSummary,   // the repair's summary, printed at the end at a terminal
};

// The reports of the jobs of the last start-up, for the end of the run.
struct JobReports {
  std::string missing_indexes;                 // the message for standard error
  std::optional<filmaint::CheckReport> check;  // of "/CHECK"
  std::string unchecked_json;                  // the JSON line of a "/CHECK" that could not check
  std::vector<std::string> repair;             // the lines of the "/REPAIR" summary
  // A job's report is dropped where the job runs in the order, whether it
  // runs or not: only the last start-up speaks for the files as they end.
  void Forget(JobReport report);
};

// Where a job was started from.
enum class JobCaller { kCommandLine, kMenu };

// What the function of a row runs the job with.
struct JobCall {
  files::JobContext& job;
  JobCaller caller;
  bool json;  // "/JSON" is on the command line
  JobReports& reports;
};

// How a stop by a signal while the job runs is told (stop_report.h).
enum class StopTold {
  kAsBefore,          // the job does not change the pair: as after the last one that did
  kAtPlan,            // the job's plan is its commit point
  kAtDatabaseCommit,  // the plan waits for the database's commit (its journal gone)
};

// Whether and where the menu lists a job. Its key works either way.
enum class Listed { kNo, kAlways, kWithLll };

struct JobEntry {
  std::string_view option;  // as found in the option text: "/REBUILDHDR"
  char menu_key;            // 'h', in lower case; 0 when no key runs it
  // As the menu lists it and a stop line names it: "Rebuild Headerfile".
  std::string_view name;
  Listed listed;
  int menu_place;            // its place among the jobs the menu lists, from 1
  std::string_view meaning;  // its line in the usage text
  // The options that only this job reads, listed after it: "/JSON".
  std::span<const OptionDef> own_options;
  StopTold stop;
  JobReport report;
  void (*run)(JobCall& call);
};

// Every job, in the order the command-line jobs run.
std::span<const JobEntry> Jobs();
// The job that the menu key runs (lower case), or null.
const JobEntry* JobForKey(std::string_view key);
// The job of `option` ("/REINDEX"), or null.
const JobEntry* JobWithOption(std::string_view option);
// The items of the main menu box, hot letters marked:
// "Configure,Exit2,Dos Shell,Rebuild Headerfile9,…", the jobs listed only
// with "/LLL" at the end when `lll`.
std::string MenuItems(bool lll);

}  // namespace qwk::shell

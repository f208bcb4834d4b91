// What a stop by Ctrl-C, SIGTERM or SIGHUP left, in one line on standard
// error once the terminal is given back: the pair is the old generation, the
// new one, or a stopped job that the next job finishes, with the command that
// does it. The shell tells it which job runs on which files before the job
// starts and when it is done; the line is written from the signal handler,
// so everything it needs is prepared then, and the handler only asks
// whether files exist (StateAfterStop) and writes.
#pragma once

#include <string>

namespace qwk::shell {

// What a stop leaves, as far as the files tell.
enum class StopState {
  kNothingChanged,  // no job had changed the pair in this run
  kOldGeneration,   // a job was stopped before its commit point
  kPlanDue,         // a job was stopped past its commit point: the next job finishes it
  kNewGeneration,   // the last job had finished
};

// The host paths a job's stop is judged by.
struct StopFiles {
  std::string plan;     // the .PLN
  std::string journal;  // the database's "-journal", or empty when the plan is the commit point
};

// The state a stop leaves, from whether the job runs and which of its files
// exist. Async-signal-safe on the prepared texts. (A read-only description of
// a stopped job's state from the recovery code can take its place.)
StopState StateAfterStop(bool job_running, bool job_finished, const char* plan_path,
                         const char* journal_path) noexcept;

// Before a job starts: `name` as the menu says it ("Rebuild Messagefile"),
// `command` the command line that finishes it ("qwkmaint /REBUILDMSG /QUILL").
void ReportStopsOf(const std::string& name, const std::string& command, const StopFiles& files);
// The job has returned: its change is whole.
void JobFinished();
// The job ended with a failure, which its own message reports.
void JobFailed();

// The line for a stop now; async-signal-safe. Writes nothing after
// JobFailed() until the next job.
void WriteStopLine(int signal_number) noexcept;
// Without a terminal: SIGINT, SIGTERM and SIGHUP write the line and then end
// the program as before (a signal that was ignored stays ignored).
void ReportStopsWithoutTerminal();

// The line itself, for the tests.
std::string StopLine(StopState state, const std::string& name, const std::string& command);

}  // namespace qwk::shell

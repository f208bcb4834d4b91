/*
 * Makes a stop by signal print one line that tells in which state the message database and its
 * text file are left. ReportStopsOf has to run before a job and stores every possible line in
 * fixed buffers; JobFinished or JobFailed has to follow the job. The handler then only reads
 * flags, tests whether files exist and picks a line, since building strings in a signal handler
 * could allocate memory in the middle of an interrupted allocation.
 */
#include "shell/stop_report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "dos/signal_safe.h"

namespace qwk::shell {

namespace {

constexpr std::size_t kPathSize = 4096;
constexpr char kNothingChanged[] =
    "qwkmaint: stopped; no job had changed the message database or its text file\n";
constexpr std::size_t kLineSize = 512;

// What the handler reads, prepared before each job. Two of them, so that the
// handler never reads one that is being written: the shell fills the other
// and then switches.
struct Prepared {
  std::array<char, kPathSize> plan{};
  std::array<char, kPathSize> journal{};
  // The state's numeric value is the index, so the values of StopState must stay within 0 to 3.
  std::array<std::array<char, kLineSize>, 4> lines{};  // by StopState
};

struct StopReportState {
  Prepared prepared[2];
  std::atomic<int> current{-1};  // none: no job has run
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> failed{false};
  struct sigaction previous[NSIG] = {};
};
StopReportState g_stop;
// An atomic built on a lock could hang the handler if the interrupted code held that lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

template <std::size_t N>
void CopyText(std::array<char, N>& to, const std::string& text) {
  // One place is kept for the closing null character; longer text is cut, so a line keeps at most
  // 511 characters.
  const std::size_t size = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), size, to.begin());
  to[size] = '\0';
}

void OnStopSignal(int signal_number) {
  WriteStopLine(signal_number);
  // Puts the earlier handling back and raises the signal again, so that the program ends as it
  // would have without this handler and its parent sees the signal as the cause.
  sigaction(signal_number, &g_stop.previous[signal_number], nullptr);
  raise(signal_number);
}

}  // namespace

// Decides from the flags first and looks at files only while a job runs. No plan means the old
// generation, a plan beside a journal still means the old one, and a plan alone means the commit
// point has passed.
StopState StateAfterStop(bool job_running, bool job_finished, const char* plan_path,
                         const char* journal_path) noexcept {
  if (!job_running) return job_finished ? StopState::kNewGeneration : StopState::kNothingChanged;
  if (!dos::ExistsFromSignalHandler(plan_path)) return StopState::kOldGeneration;
  // A plan that waits for the database's commit is due only once the
  // database's transaction is committed, which removes its journal.
  if (dos::ExistsFromSignalHandler(journal_path)) return StopState::kOldGeneration;
  return StopState::kPlanDue;
}

std::string StopLine(StopState state, const std::string& name, const std::string& command) {
  switch (state) {
    case StopState::kNothingChanged:
      return kNothingChanged;
    case StopState::kOldGeneration:
      return "qwkmaint: stopped before " + name +
             " took effect: the message database and its text file are the old generation; " +
             "to run it again: " + command + "\n";
    case StopState::kPlanDue:
      return "qwkmaint: " + name +
             " was stopped after its commit point: the next job finishes it; before the " +
             "mail reader, run: " + command + "\n";
    case StopState::kNewGeneration:
      return "qwkmaint: stopped after " + name +
             " had finished: the message database and its text file are the new generation\n";
  }
  return {};
}

void ReportStopsOf(const std::string& name, const std::string& command, const StopFiles& files) {
  // Picks the set the handler is not using: -1 and 1 give 0, and 0 gives 1.
  const int next = g_stop.current.load() == 0 ? 1 : 0;
  Prepared& prepared = g_stop.prepared[next];
  CopyText(prepared.plan, files.plan);
  CopyText(prepared.journal, files.journal);
  for (StopState state : {StopState::kNothingChanged, StopState::kOldGeneration,
                          StopState::kPlanDue, StopState::kNewGeneration}) {
    CopyText(prepared.lines[static_cast<std::size_t>(state)], StopLine(state, name, command));
  }
  g_stop.running = false;
  g_stop.current = next;
  g_stop.failed = false;
  g_stop.finished = false;
  // Raised last, because it makes the handler test the plan and journal paths, which by now are
  // those of the new set.
  g_stop.running = true;
}

void JobFinished() {
  g_stop.running = false;
  g_stop.finished = true;
}

void JobFailed() {
  g_stop.running = false;
  // Keeps WriteStopLine silent until the next ReportStopsOf clears it; the signal itself still
  // takes effect.
  g_stop.failed = true;
}

void WriteStopLine(int signal_number) noexcept {
  if (signal_number != SIGINT && signal_number != SIGTERM && signal_number != SIGHUP) return;
  if (g_stop.failed) return;
  // A file that is not there sets errno, which the interrupted code may be
  // about to read.
  const int saved_errno = errno;
  const int current = g_stop.current.load();
  if (current < 0) {
    dos::WriteErrorFromSignalHandler(kNothingChanged);
  } else {
    const Prepared& prepared = g_stop.prepared[current];
    const StopState state = StateAfterStop(g_stop.running, g_stop.finished, prepared.plan.data(),
                                           prepared.journal.data());
    dos::WriteErrorFromSignalHandler(prepared.lines[static_cast<std::size_t>(state)].data());
  }
  errno = saved_errno;
}

// Call this once: a second call would store OnStopSignal as the earlier handling, and the raised
// signal would come back to it.
void ReportStopsWithoutTerminal() {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Stored before the handler is installed, because a signal may arrive at once and OnStopSignal
    // reads this entry.
    g_stop.previous[number] = previous;
    sigaction(number, &action, nullptr);
  }
}

}  // namespace qwk::shell

#include "shell/session.h"

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "screen/headless.h"
#include "screen/toolkit.h"
#include "shell/stop_report.h"
#include "store/store_paths.h"

namespace qwk::shell {

namespace {

// Thrown to end the program from deep inside the menu or start-up.
struct ProgramEnded {
  int status;
};

}  // namespace

std::string OptionText(std::string_view argument_text) {
  return ToUpper(TrimLeft(argument_text)) + " ";
}

std::string ConfigurationFileName(const std::string& option_text) {
  const auto found = option_text.find("/F:");
  if (found == std::string::npos) return "Mailfile.CFG";
  // Positions count from 1; the name starts at s and ends before the first
  // blank or "/" that follows its first character.
  const std::size_t s = found + 4;
  std::size_t end = option_text.size();
  for (char stop : {' ', '/'}) {
    const auto p = option_text.find(stop, s);  // 0-based s is 1-based s + 1
    if (p != std::string::npos && p + 1 > s && p + 1 < end) end = p + 1;
  }
  return option_text.substr(s - 1, end - s);
}

Session::Session(Platform& platform, std::string argument_text)
    : platform_(platform),
      argument_text_(std::move(argument_text)),
      ui_{platform.screen, platform.keyboard, platform.speaker, platform.message_sink},
      config_{platform.dos, ui_},
      store_(platform.dos),
      job_{platform.dos, ui_, store_, config_.record, buffers_, platform.clock} {}

bool Session::HasOption(std::string_view option) const {
  return option_text_.find(option) != std::string::npos;
}

Outcome Session::Run() {
  Outcome outcome;
  try {
    for (;;) StartUp();
  } catch (const ProgramEnded& ended) {
    outcome.status = ended.status;
  } catch (const dos::DosError& error) {
    outcome.status = 1;
    outcome.error_text = screen::Printable(error.what());
  } catch (const screen::NoKeyboard& error) {
    outcome.status = 1;
    outcome.error_text = screen::Printable(error.what());
  }
  store_.CloseAll();
  AddJobReports(outcome);
  return outcome;
}

void Session::AddJobReports(Outcome& outcome) const {
  if (!reports_.missing_indexes.empty()) {
    // A script must not take a database without its indexes for a success.
    outcome.error_text = outcome.error_text.empty()
                             ? reports_.missing_indexes
                             : outcome.error_text + "\n" + reports_.missing_indexes;
    outcome.status = 1;
  }
  // At a terminal the repair's summary comes after the menu.
  if (platform_.message_sink == nullptr) {
    for (const std::string& line : reports_.repair) outcome.report_text += line + "\n";
  }
  if (reports_.check) AddCheckReport(*reports_.check, outcome);
  if (!reports_.unchecked_json.empty()) outcome.report_text += reports_.unchecked_json + "\n";
}

void Session::AddCheckReport(const filmaint::CheckReport& check, Outcome& outcome) const {
  // Damage found is a status of its own, unless the run failed after it.
  if (outcome.status == 0) outcome.status = check.ExitStatus();
  // Without a terminal the lines went out as the check made them, unless
  // "/QUIET" kept them for the end: then only damage and what a stopped job
  // left go out, the notes counted in the summary. At a terminal they go out
  // once the terminal is given back.
  const bool quiet = platform_.message_sink != nullptr && HasOption("/QUIET");
  if (platform_.message_sink != nullptr && !quiet) return;
  const auto lines = HasOption("/JSON") ? check.JsonLines(quiet) : check.Lines(quiet);
  for (const std::string& line : lines) outcome.report_text += line + "\n";
}

void Session::StartUp() {
  option_text_ = OptionText(argument_text_);
  // "/QUIET" keeps the lines of the notices and summaries off standard output;
  // the check's findings go there at the end, as after a terminal run.
  const bool quiet = platform_.message_sink != nullptr && HasOption("/QUIET");
  ui_.message_sink = quiet ? &silent_sink_ : platform_.message_sink;
  config_.file_name = ConfigurationFileName(option_text_);
  if (HasOption("/CONFIG") || !platform_.dos.FindFirst(config_.file_name)) {
    config::EditConfiguration(config_);
  }
  config::LoadConfiguration(config_);
  RunCommandLineJobs();
  if (HasOption("/QUILL")) throw ProgramEnded{0};

  auto& screen = platform_.screen;
  screen.SetColor(15, 1);
  screen.SetViewport(1, 25);
  screen.Clear();
  screen.Locate(1, 1);
  screen.SetCursorVisible(false);
  MainMenu();
  store_.CloseAll();
}

void Session::RunJob(const JobEntry& entry, JobCaller caller) {
  JobCall call{job_, caller, HasOption("/JSON"), reports_};
  if (entry.stop == StopTold::kAsBefore) {
    entry.run(call);
  } else {
    ChangePair(entry, [&] { entry.run(call); });
  }
}

void Session::ChangePair(const JobEntry& entry, const std::function<void()>& job) {
  const files::ReaderFiles files(config_.record);
  std::string command = "qwkmaint ";
  if (HasOption("/F:")) command += "/F:" + config_.file_name + " ";
  command += std::string(entry.option) + " /QUILL";
  StopFiles stop_files;
  try {
    stop_files.plan = platform_.dos.HostPath(files.plan).string();
    if (entry.stop == StopTold::kAtDatabaseCommit) {
      stop_files.journal = store::JournalPath(platform_.dos.HostPath(files.database).string());
    }
  } catch (const dos::DosError&) {
    // A path on no drive: the job itself reports it.
  }
  ReportStopsOf(std::string(entry.name), command, stop_files);
  try {
    job();
  } catch (...) {
    JobFailed();
    throw;
  }
  JobFinished();
}

void Session::RunCommandLineJobs() {
  for (const JobEntry& entry : Jobs()) {
    reports_.Forget(entry.report);
    if (HasOption(entry.option)) RunJob(entry, JobCaller::kCommandLine);
  }
}

void Session::DrawMenuScreen() {
  auto& screen = platform_.screen;
  screen.SetViewport(1, 25);
  screen.SetColor(15, 1);
  screen.Clear();
  ui_.message_text = MenuItems(HasOption("/LLL"));
  int hot_color = 12;
  screen::MenuBox(ui_, 8, 25, 14, 1, 7, 15, hot_color, 3);
}

void Session::MainMenu() {
  DrawMenuScreen();
  for (;;) {
    std::string key = platform_.keyboard.WaitKey();
    if (key == " " || key == "\r") key = "c";
    key = ToLower(key);
    if (const JobEntry* entry = JobForKey(key)) {
      RunJob(*entry, JobCaller::kMenu);
    } else if (key == "d") {
      DosShell();
    } else if (key == "c") {
      config::EditConfiguration(config_);
      if (platform_.dos.FindFirst(config_.file_name)) return;
    } else if (key == "x" || key == screen::ExtendedKey(screen::scan::kAltX)) {
      ProgramEnd();
    } else if (key == "\x1b") {
      if (ConfirmExit()) ProgramEnd();
      continue;
    } else {
      screen::ErrorBuzz(ui_);
      continue;
    }
    DrawMenuScreen();
  }
}

bool Session::ConfirmExit() {
  auto& screen = platform_.screen;
  screen.SaveToSecondPage();
  ui_.message_text = "   Do you want to Exit? (Y/N):  7";
  screen::MessageWindow(ui_, 15, 4, 0, 15, 14, 0);
  screen.SetForeground(31);
  screen.Locate(screen.cursor_row(), screen.cursor_column() - 1);
  screen.SetCursorShape(6, 7);
  screen.SetCursorVisible(true);
  const char answer = platform_.keyboard.ReadChar();
  screen.SetColor(15, 4);
  screen.Print(std::string(1, answer));
  screen.SetViewport(1, 25);
  screen.SetCursorVisible(false);
  screen.SetColor(15, 1);
  if (answer == 'Y' || answer == 'y' || answer == '\r' || answer == ' ') return true;
  screen.RestoreFromSecondPage();
  return false;
}

void Session::DosShell() {
  platform_.suspend_terminal();
  try {
    platform_.interpreter.Run();
  } catch (...) {
    platform_.resume_terminal();
    throw;
  }
  platform_.resume_terminal();
}

void Session::ProgramEnd() {
  store_.CloseAll();
  auto& screen = platform_.screen;
  screen.SetViewport(1, 25);
  screen.Clear();
  screen.Locate(24, 79);
  throw ProgramEnded{0};
}

}  // namespace qwk::shell

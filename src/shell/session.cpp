#include "shell/session.h"

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/database_jobs.h"
#include "files/generation.h"
#include "filmaint/maintenance.h"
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

bool Session::HasOption(const char* option) const {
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
  if (!reindex_report_.empty()) {
    // A script must not take a database without its indexes for a success.
    outcome.error_text =
        outcome.error_text.empty() ? reindex_report_ : outcome.error_text + "\n" + reindex_report_;
    outcome.status = 1;
  }
  // At a terminal the repair's summary comes after the menu.
  if (platform_.message_sink == nullptr) {
    for (const std::string& line : repair_report_) outcome.report_text += line + "\n";
  }
  if (check_report_) {
    // Damage found is a status of its own, unless the run failed after it.
    if (outcome.status == 0) outcome.status = check_report_->ExitStatus();
    // Without a terminal the lines went out as the check made them, unless
    // "/QUIET" kept them for the end: then only damage and what a stopped
    // job left go out, the notes counted in the summary.
    const bool quiet = platform_.message_sink != nullptr && HasOption("/QUIET");
    if (platform_.message_sink == nullptr || quiet) {
      const auto lines =
          HasOption("/JSON") ? check_report_->JsonLines(quiet) : check_report_->Lines(quiet);
      for (const std::string& line : lines) outcome.report_text += line + "\n";
    }
  }
  if (!unchecked_json_.empty()) outcome.report_text += unchecked_json_ + "\n";
  return outcome;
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

void Session::ChangePair(const char* option, const char* name, const std::function<void()>& job) {
  const files::ReaderFiles files(config_.record);
  std::string command = "qwkmaint ";
  if (HasOption("/F:")) command += "/F:" + config_.file_name + " ";
  command += std::string(option) + " /QUILL";
  StopFiles stop_files;
  try {
    stop_files.plan = platform_.dos.HostPath(files.plan).string();
    // The message file rebuild's commit point is its database's commit, which
    // its plan waits for.
    if (std::string_view(option) == "/REBUILDMSG") {
      stop_files.journal = store::JournalPath(platform_.dos.HostPath(files.database).string());
    }
  } catch (const dos::DosError&) {
    // A path on no drive: the job itself reports it.
  }
  ReportStopsOf(name, command, stop_files);
  try {
    job();
  } catch (...) {
    JobFailed();
    throw;
  }
  JobFinished();
}

void Session::RunCommandLineJobs() {
  if (HasOption("/NEWDB")) ChangePair("/NEWDB", "Build DB", [&] { files::BuildDatabase(job_); });
  if (HasOption("/QWKDB")) files::UpdatePacketDatabase(job_);
  check_report_.reset();
  unchecked_json_.clear();
  if (HasOption("/CHECK")) {
    const bool json = HasOption("/JSON");
    try {
      check_report_ = filmaint::CheckFiles(
          job_, json ? filmaint::CheckOutput::kJson : filmaint::CheckOutput::kText);
    } catch (const dos::DosError& error) {
      // A script reading the JSON lines hears of it there too; the message
      // goes to standard error as every failure's does.
      if (json) unchecked_json_ = filmaint::UncheckedJsonLine(error.what(), error.dos_path());
      throw;
    }
  }
  repair_report_.clear();
  if (HasOption("/REPAIR")) {
    ChangePair("/REPAIR", "Repair", [&] { repair_report_ = filmaint::RepairDatabase(job_); });
  }
  if (HasOption("/SPECIAL")) {
    ChangePair("/SPECIAL", "Special", [&] { filmaint::SpecialConversion(job_); });
  }
  if (HasOption("/REBUILDMSG")) {
    ChangePair("/REBUILDMSG", "Rebuild Messagefile", [&] { filmaint::RebuildMessageFile(job_); });
  }
  if (HasOption("/REBUILDHDR")) {
    ChangePair("/REBUILDHDR", "Rebuild Headerfile", [&] { filmaint::RebuildHeaderFile(job_); });
  }
  // Only the last start-up's re-indexing speaks for the database as it ends.
  reindex_report_.clear();
  if (HasOption("/REINDEX")) {
    std::vector<std::string> missing;
    ChangePair("/REINDEX", "Re-Index Files", [&] { missing = filmaint::ReindexFiles(job_); });
    if (!missing.empty()) {
      reindex_report_ = "Re-indexing could not create these indexes of " +
                        screen::Printable(files::DatabaseFile(config_.record, ".HDR")) + ":";
      for (const auto& name : missing) reindex_report_ += "\n  " + screen::Printable(name);
    }
  }
}

void Session::DrawMenuScreen() {
  auto& screen = platform_.screen;
  screen.SetViewport(1, 25);
  screen.SetColor(15, 1);
  screen.Clear();
  ui_.message_text = "Configure,Exit2,Dos Shell";
  ui_.message_text += ",Rebuild Headerfile9,Rebuild Messagefile9,Special";
  if (HasOption("/LLL")) ui_.message_text += ",Build DB,Re-Index Files";
  int hot_color = 12;
  screen::MenuBox(ui_, 8, 25, 14, 1, 7, 15, hot_color, 3);
}

void Session::MainMenu() {
  DrawMenuScreen();
  for (;;) {
    std::string key = platform_.keyboard.WaitKey();
    if (key == " " || key == "\r") key = "c";
    key = ToLower(key);
    if (key == "s") {
      ChangePair("/SPECIAL", "Special", [&] { filmaint::SpecialConversion(job_); });
    } else if (key == "r") {
      ChangePair("/REINDEX", "Re-Index Files", [&] { filmaint::ReindexFilesSilently(job_); });
    } else if (key == "h") {
      ChangePair("/REBUILDHDR", "Rebuild Headerfile", [&] { filmaint::RebuildHeaderFile(job_); });
    } else if (key == "m") {
      ChangePair("/REBUILDMSG", "Rebuild Messagefile", [&] { filmaint::RebuildMessageFile(job_); });
    } else if (key == "q") {
      files::UpdatePacketDatabase(job_);
    } else if (key == "d") {
      DosShell();
    } else if (key == "c") {
      config::EditConfiguration(config_);
      if (platform_.dos.FindFirst(config_.file_name)) return;
    } else if (key == "b") {
      ChangePair("/NEWDB", "Build DB", [&] { files::BuildDatabase(job_); });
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

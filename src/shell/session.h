// The application shell: start-up from the command line, the main menu loop
// and the dispatch of its commands. A Session owns the state shared by the
// whole run (option text, configuration, toolkit state, table store, record
// buffers) over the platform services it is given, so that tests can run it
// on a virtual screen with scripted keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "dos/clock.h"
#include "dos/command_interpreter.h"
#include "dos/dos.h"
#include "files/job_context.h"
#include "files/schema.h"
#include "screen/ui.h"
#include "shell/job_table.h"
#include "store/table_store.h"

namespace qwk::shell {

// The platform services the shell runs on.
struct Platform {
  dos::Dos& dos;
  screen::VirtualScreen& screen;
  screen::Keyboard& keyboard;
  screen::Speaker& speaker;
  const dos::Clock& clock;
  dos::CommandInterpreter& interpreter;
  screen::MessageSink* message_sink = nullptr;
  // Hand the terminal over to the command interpreter and take it back.
  std::function<void()> suspend_terminal = [] {};
  std::function<void()> resume_terminal = [] {};
};

// How the program ended: the exit status and, for a failure, the text for
// standard error.
struct Outcome {
  int status = 0;
  std::string error_text;
  // Lines for standard output once the terminal is given back: the check's
  // report, which a terminal run cannot show as it goes.
  std::string report_text;
};

// The option text of a command line: the argument text without its leading
// blanks, in upper case, with one blank appended.
std::string OptionText(std::string_view argument_text);

// The configuration file name that the option text selects: what follows
// "/F:" up to the first blank or "/" after its first character, else
// "Mailfile.CFG".
std::string ConfigurationFileName(const std::string& option_text);

class Session {
 public:
  Session(Platform& platform, std::string argument_text);

  // Runs start-up and then the main menu until the program ends.
  Outcome Run();

  const std::string& option_text() const { return option_text_; }
  config::ConfigContext& config() { return config_; }

 private:
  // Start-up from the reading of the command line on; returns when the main
  // menu asks for start-up to run again.
  void StartUp();
  // What the jobs of the last start-up left for the end: their lines for
  // standard output and error, and the exit status they give.
  void AddJobReports(Outcome& outcome) const;
  void AddCheckReport(const filmaint::CheckReport& check, Outcome& outcome) const;
  bool HasOption(std::string_view option) const;
  // The jobs that the option text names, in the order of the table.
  void RunCommandLineJobs();
  // Runs the job of a row of the table; while a job that changes the message
  // database or its text file runs, a stop tells what it left.
  void RunJob(const JobEntry& entry, JobCaller caller);
  void ChangePair(const JobEntry& entry, const std::function<void()>& job);
  // The main menu; returns after the configuration form when a configuration
  // file exists, so that start-up runs again.
  void MainMenu();
  void DrawMenuScreen();
  // True when the user confirms the exit.
  bool ConfirmExit();
  void DosShell();
  [[noreturn]] void ProgramEnd();

  Platform& platform_;
  std::string argument_text_;
  std::string option_text_;
  screen::Ui ui_;
  config::ConfigContext config_;
  store::TableStore store_;
  files::RecordBuffers buffers_;
  files::JobContext job_;
  JobReports reports_;  // of the last start-up's command-line jobs
  // Under "/QUIET" the jobs still run as without a terminal, but the lines of
  // their notices and summaries go nowhere.
  struct SilentSink final : screen::MessageSink {
    void ShowMessageLines(const std::vector<std::string>&) override {}
  } silent_sink_;
};

}  // namespace qwk::shell

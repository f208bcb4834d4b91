// qwkmaint: the configuration and maintenance utility of the mail reader.
// Answers a request for help or the version before anything else runs,
// reports words that name no option, then builds the platform services (a
// terminal when there is one, headless otherwise) and runs the shell.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "dos/command_interpreter.h"
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "screen/headless.h"
#include "screen/terminal.h"
#include "screen/virtual_screen.h"
#include "shell/options.h"
#include "shell/session.h"
#include "shell/stop_report.h"

namespace {

// The command-line argument text after the program name.
std::string ArgumentText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

// Prints `text` on standard output; the status tells whether it got there.
int PrintAndEnd(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int Report(const qwk::shell::Outcome& outcome) {
  std::fputs(outcome.report_text.c_str(), stdout);
  if (!outcome.error_text.empty())
    std::fprintf(stderr, "qwkmaint: %s\n", outcome.error_text.c_str());
  return outcome.status;
}

// What every run is given beside the terminal or its absence.
struct Services {
  qwk::dos::Dos& dos;
  qwk::dos::SystemClock clock;
  qwk::dos::HostCommandInterpreter interpreter;
  qwk::screen::VirtualScreen screen;
};

// At a terminal a stop's line waits until the terminal is given back.
qwk::shell::Outcome RunAtTerminal(Services& services, const std::string& arguments) {
  using namespace qwk;
  screen::Terminal::SetStopReport(&shell::WriteStopLine);
  screen::Terminal terminal(services.screen);
  shell::Platform platform{services.dos,       services.screen, terminal.keyboard(),
                           terminal.speaker(), services.clock,  services.interpreter};
  platform.suspend_terminal = [&] { terminal.Suspend(); };
  platform.resume_terminal = [&] { terminal.Resume(); };
  shell::Outcome outcome = shell::Session(platform, arguments).Run();
  terminal.Stop();
  return outcome;
}

qwk::shell::Outcome RunWithoutTerminal(Services& services, const std::string& arguments) {
  using namespace qwk;
  shell::ReportStopsWithoutTerminal();
  screen::HeadlessKeyboard keyboard;
  screen::SilentSpeaker speaker;
  screen::StdoutMessageSink sink;
  shell::Platform platform{services.dos,   services.screen,      keyboard, speaker,
                           services.clock, services.interpreter, &sink};
  return shell::Session(platform, arguments).Run();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qwk;
  const std::vector<std::string> argument_list(argv + 1, argv + argc);
  // Before any terminal, drive or file is touched.
  switch (shell::FindEarlyRequest(argument_list)) {
    case shell::EarlyRequest::kHelp:
      return PrintAndEnd(shell::UsageText());
    case shell::EarlyRequest::kVersion:
      return PrintAndEnd(shell::VersionText());
    case shell::EarlyRequest::kNone:
      break;
  }
  // A mistyped option goes on as the command line always did: the reader and
  // existing command lines keep working, and a crontab line mails the warning.
  if (const auto unknown = shell::UnknownOptions(argument_list); !unknown.empty()) {
    std::fputs(shell::UnknownOptionReport(unknown).c_str(), stderr);
  }
  const std::string arguments = ArgumentText(argc, argv);
  std::unique_ptr<dos::Dos> dos;
  try {
    dos = dos::Dos::FromHost();
  } catch (const dos::DosError& error) {
    return Report({1, screen::Printable(error.what()), ""});
  }
  Services services{*dos, {}, {}, {}};
  shell::Outcome outcome;
  try {
    outcome = screen::HaveTerminal() ? RunAtTerminal(services, arguments)
                                     : RunWithoutTerminal(services, arguments);
  } catch (const std::exception& error) {
    outcome = {1, screen::Printable(error.what()), ""};
  }
  return Report(outcome);
}

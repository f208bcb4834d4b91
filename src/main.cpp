// qwkmaint: the configuration and maintenance utility of the mail reader.
// Builds the platform services (a terminal when there is one, headless
// otherwise) and runs the shell.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "dos/clock.h"
#include "dos/command_interpreter.h"
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "screen/headless.h"
#include "screen/terminal.h"
#include "screen/virtual_screen.h"
#include "shell/session.h"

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

int Report(const qwk::shell::Outcome& outcome) {
  std::fputs(outcome.report_text.c_str(), stdout);
  if (!outcome.error_text.empty())
    std::fprintf(stderr, "qwkmaint: %s\n", outcome.error_text.c_str());
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qwk;
  const std::string arguments = ArgumentText(argc, argv);
  std::unique_ptr<dos::Dos> dos;
  try {
    dos = dos::Dos::FromHost();
  } catch (const dos::DosError& error) {
    return Report({1, error.what(), ""});
  }
  dos::SystemClock clock;
  dos::HostCommandInterpreter interpreter;
  screen::VirtualScreen screen;
  shell::Outcome outcome;
  try {
    if (screen::HaveTerminal()) {
      screen::Terminal terminal(screen);
      shell::Platform platform{*dos,  screen,     terminal.keyboard(), terminal.speaker(),
                               clock, interpreter};
      platform.suspend_terminal = [&] { terminal.Suspend(); };
      platform.resume_terminal = [&] { terminal.Resume(); };
      outcome = shell::Session(platform, arguments).Run();
      terminal.Stop();
    } else {
      screen::HeadlessKeyboard keyboard;
      screen::SilentSpeaker speaker;
      screen::StdoutMessageSink sink;
      shell::Platform platform{*dos, screen, keyboard, speaker, clock, interpreter, &sink};
      outcome = shell::Session(platform, arguments).Run();
    }
  } catch (const std::exception& error) {
    outcome = {1, error.what(), ""};
  }
  return Report(outcome);
}

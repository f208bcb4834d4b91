#include "dos/command_interpreter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "dos/dos_error.h"

namespace qwk::dos {

void HostCommandInterpreter::Run() {
  const char* shell = std::getenv("SHELL");
  const std::string program = (shell != nullptr && *shell != '\0') ? shell : "/bin/sh";
  // While the interpreter runs, Ctrl-C belongs to it, not to this program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {
  }, old_quit{};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execl(program.c_str(), program.c_str(), "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (child < 0) throw DosError(MessageForErrno(errno), program);
}

}  // namespace qwk::dos

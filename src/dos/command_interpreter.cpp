/*
 * Runs the user's shell interactively as a child process and blocks until it exits. Its exit
 * status is dropped; only a failure to start it raises DosError.
 */
#include "dos/command_interpreter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "dos/dos_error.h"

namespace qwk::dos {

void HostCommandInterpreter::Run() {
  const char* shell = std::getenv("SHELL");
  const std::string program = (shell != nullptr && *shell != '\0') ? shell : "/bin/sh";

  // The child reports a failed exec through this pipe; a successful exec
  // closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw DosError(KindForErrno(errno), program);

  // While the interpreter runs, Ctrl-C belongs to it, not to this program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  struct sigaction old_quit {};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t child = fork();
  // Saved at once, since the calls before the throw may overwrite errno.
  const int fork_error = errno;
  if (child == 0) {
    // Ignored signals stay ignored across exec, so without this reset the shell would inherit
    // SIG_IGN.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execl(program.c_str(), program.c_str(), "-i", static_cast<char*>(nullptr));
    const int exec_error = errno;
    (void)!write(report[1], &exec_error, sizeof exec_error);
    _exit(127);
  }
  // While the parent held this end open, the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  int exec_error = 0;
  if (child > 0) {
    while (read(report[0], &exec_error, sizeof exec_error) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  // Thrown only once the pipe is closed and the old signal actions are back.
  if (child < 0) throw DosError(KindForErrno(fork_error), program);
  if (exec_error != 0) throw DosError(KindForErrno(exec_error), program);
}

}  // namespace qwk::dos

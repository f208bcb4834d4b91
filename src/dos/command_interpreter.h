// Runs the user's command interpreter ($SHELL, else /bin/sh) interactively and
// waits for it. The caller hands the terminal over before and takes it back
// after.
#pragma once

namespace qwk::dos {

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  virtual void Run() = 0;
};

class HostCommandInterpreter : public CommandInterpreter {
 public:
  void Run() override;
};

}  // namespace qwk::dos

// The devices of a run without a terminal (standard input or output is not a
// tty), beside the SilentSpeaker: the virtual screen works unseen, the lines
// of every message window go to standard output, and a key that is needed
// ends the program through NoKeyboard instead of waiting.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keyboard.h"
#include "screen/ui.h"

namespace qwk::screen {

// True when both standard input and standard output are terminals.
bool HaveTerminal();

// `text` fit for a line of standard output or error: control characters are
// shown in caret notation (^[ for Esc, ^? for 127) and the bytes 128–159,
// which some terminals take for controls too, as \x9b; nothing a file or a
// command line held can then reach the terminal as a control sequence.
std::string Printable(std::string_view text);

// No key is ever pending; waiting for one throws NoKeyboard.
class HeadlessKeyboard : public Keyboard {
 public:
  static constexpr const char* kNoKeyMessage =
      "A key is needed, but standard input or output is not a terminal";

  bool CanWait() const override { return false; }

 protected:
  void Fill(std::deque<char>& pending, bool wait) override;
};

// Prints each line of a message window as the window shows it, without its
// surrounding blanks and without a hot-letter digit; blank lines are left out.
class StdoutMessageSink : public MessageSink {
 public:
  void ShowMessageLines(const std::vector<std::string>& lines) override;
};

}  // namespace qwk::screen

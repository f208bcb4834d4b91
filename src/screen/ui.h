// The shared state of the text-screen toolkit and the devices it works on:
// the screen, the keyboard and the speaker, and the message text through
// which callers hand a comma-separated message to the message window or an
// item list to the menu box, with the lines of the last split.
#pragma once

#include <string>
#include <vector>

#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/virtual_screen.h"

namespace qwk::screen {

// Receives the lines of every message window; without a terminal they are
// printed on standard output.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessageLines(const std::vector<std::string>& lines) = 0;
};

struct Ui {
  Ui(VirtualScreen& screen_in, Keyboard& keyboard_in, Speaker& speaker_in,
     MessageSink* message_sink_in = nullptr)
      : screen(screen_in),
        keyboard(keyboard_in),
        speaker(speaker_in),
        message_sink(message_sink_in) {}

  VirtualScreen& screen;
  Keyboard& keyboard;
  Speaker& speaker;
  MessageSink* message_sink = nullptr;

  std::string message_text;                // emptied by the message window and menu box
  std::vector<std::string> message_lines;  // lines of the last split, from index 0
  int line_width = 1;                      // W: one more than the longest line
  int last_line = 0;                       // N: the number of commas
};

}  // namespace qwk::screen

// The terminal that shows the virtual screen: an ncursesw session on standard
// input and output in the alternate screen, with the keyboard read from
// standard input and the bell as the speaker. Construction fails with
// std::runtime_error when the terminal cannot be used.
#pragma once

#include <memory>

#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/virtual_screen.h"

namespace qwk::screen {

// Changes to the screen are shown at most every few tens of milliseconds, and
// at once when the program waits for a key or ends. The user's terminal comes
// back as it was on every way out: Stop(), the destructor, exit(), and the
// signals that end or stop the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// crashes, SIGTSTP). The glyphs are sent in the character set of the user's
// locale; where that is not UTF-8, the frames go as the terminal's
// line-drawing characters and a glyph that the set lacks as `?`. One
// Terminal at a time.
class Terminal : public ScreenObserver {
 public:
  // Takes over the terminal and shows `screen`, which must outlive it.
  explicit Terminal(VirtualScreen& screen);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Keys from standard input; waiting shows the screen first.
  Keyboard& keyboard();
  // One bell for each run of tones, which take their time.
  Speaker& speaker();

  void ScreenChanged() override;
  // Shows the screen now.
  void Present();
  // Hands the terminal to another program (the command interpreter) and
  // takes it back, showing the screen anew.
  void Suspend();
  void Resume();
  // Shows the screen a last time and gives the terminal back; later calls do
  // nothing.
  void Stop();

  // Called by the handler of an ending signal once the terminal is given
  // back, before the signal's own action ends the program: it may do only
  // async-signal-safe work (the shell's one line of what a stop left).
  static void SetStopReport(void (*report)(int signal_number));

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace qwk::screen

// The keyboard as the program reads it: PC key texts, one character for a
// plain key, character 0 and the scan code for an extended key (Up is "\0H",
// scan code 72). Reading without waiting returns a whole key or nothing;
// the blocking read takes one character, leaving the scan code of an
// extended key for the next read. Waiting never spins a processor core.
#pragma once

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qwk::screen {

// PC scan codes of the extended keys the program knows.
namespace scan {
inline constexpr char kHome = 71, kUp = 72, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                      kInsert = 82, kDelete = 83, kF1 = 59, kF10 = 68, kAltX = 45;
// Ctrl-@ (character 0 typed alone) and Alt-Enter, which mean nothing here.
inline constexpr char kCtrlAt = 3, kAltEnter = 28;
// A key that a PC keyboard has no code for: a typed character outside code
// page 437 ("€" on a UTF-8 terminal), or Alt with a character beyond ASCII.
// It is a key like any other: the menu buzzes, a yes/no field toggles.
inline constexpr char kNoPcKey = 0;
}  // namespace scan

// The key text of an extended key.
inline std::string ExtendedKey(char scan_code) {
  return std::string{'\0', scan_code};
}

// True for a key that types one character: a single byte that is not a
// control character (below 32, or 127).
bool IsCharacterKey(std::string_view key);

// True for the keys that mean nothing anywhere and give the error buzz where
// a key would otherwise act: Ctrl-J (character 10, never Enter), character 0
// typed alone (Ctrl-@) and Alt-Enter.
bool IsMeaninglessKey(std::string_view key);

// Raised when a key is needed but none can ever come (no terminal, or a
// scripted queue that has run dry).
class NoKeyboard : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // A whole key if one is pending, else the empty text.
  std::string ReadKeyNoWait();
  // Waits until a key arrives and returns it whole.
  std::string WaitKey();
  // Waits for one character.
  char ReadChar();
  // False when no key can ever come (no terminal), so that a caller can
  // report a problem instead of asking the user about it.
  virtual bool CanWait() const { return true; }

 protected:
  // Moves the keys that have arrived into `pending`; with `wait`, blocks until
  // at least one byte is there. Throws NoKeyboard when none can come.
  virtual void Fill(std::deque<char>& pending, bool wait) = 0;

 private:
  std::string TakeKey();
  std::deque<char> pending_;
};

// Keys from a script, for tests and for runs without a terminal. A pushed key
// arrives when the program next waits for one, a typed-ahead key is already
// pending for a read without waiting. Waiting with nothing left raises
// NoKeyboard with `empty_message`.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::string empty_message = "no more scripted keys")
      : empty_message_(std::move(empty_message)) {}
  void Push(std::string_view key);
  void Push(std::initializer_list<std::string_view> keys);
  void TypeAhead(std::string_view key);
  bool empty() const { return arrivals_.empty() && typed_ahead_.empty(); }

 protected:
  void Fill(std::deque<char>& pending, bool wait) override;

 private:
  std::deque<std::string> arrivals_;
  std::deque<std::string> typed_ahead_;
  std::string empty_message_;
};

}  // namespace qwk::screen

// Turns the bytes that a terminal sends for keys into PC key texts: one
// character for a plain key, character 0 and the PC scan code for an extended
// key. Bytes go in with the time they arrived, keys come out through a
// callback; nothing else is read or written, so it runs without a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qwk::screen {

// An Esc that no sequence follows within kEscTimeoutMs is the Esc key: the
// caller asks NextDeadline() when to call Timeout(). Control characters come
// as themselves (Ctrl-J is 10, never Enter, which is 13 alone); character 0
// comes as the PC's Ctrl-@, extended key 3; Alt with a letter, a digit, a
// sign, Enter, Tab or Backspace as the PC's extended keys. Sequences that
// mean no PC key are swallowed whole; a typed character outside code page
// 437, and Alt with a character beyond ASCII, come as scan::kNoPcKey.
class KeyDecoder {
 public:
  static constexpr std::int64_t kEscTimeoutMs = 40;
  using KeyCallback = std::function<void(std::string_view key)>;

  explicit KeyDecoder(KeyCallback on_key) : on_key_(std::move(on_key)) {}

  // Decodes bytes that arrived at `now_ms`. A sequence whose deadline has
  // passed by then is ended first, as Timeout() would.
  void Feed(std::string_view bytes, std::int64_t now_ms);
  // Ends an unfinished sequence once kEscTimeoutMs have passed since its last
  // byte: a lone Esc becomes the Esc key, Esc O becomes Alt-O, anything else
  // is dropped. Before the deadline it does nothing.
  void Timeout(std::int64_t now_ms);
  // The time at which Timeout() ends the unfinished sequence; nothing when no
  // sequence is waiting.
  std::optional<std::int64_t> NextDeadline() const;

 private:
  enum class State {
    kGround,
    kEscape,     // after Esc
    kCsi,        // after Esc [
    kLinuxFkey,  // after Esc [ [ (F1–F5 of the Linux console)
    kSs3,        // after Esc O
    kUtf8,       // inside a multi-byte character
  };

  void Step(unsigned char byte);
  void Ground(unsigned char byte);
  void Escape(unsigned char byte);
  void Csi(unsigned char byte);
  void LinuxFkey(unsigned char byte);
  void Ss3(unsigned char byte);
  void Utf8(unsigned char byte);
  void StartUtf8(unsigned char byte, bool drop);
  void AddParameter(unsigned char byte);
  void FinishCsi(char final_byte);
  void FinishSs3(char final_byte);

  void Emit(std::string_view key) { on_key_(key); }
  void EmitChar(char c) { Emit(std::string_view(&c, 1)); }
  void EmitExtended(int scan_code);
  void Reset();

  KeyCallback on_key_;
  State state_ = State::kGround;
  std::int64_t last_byte_ms_ = 0;
  std::string parameters_;     // parameter and intermediate bytes of a sequence
  bool overlong_ = false;      // the sequence outgrew any key and is dropped
  char32_t code_point_ = 0;    // UTF-8 character so far
  int utf8_remaining_ = 0;     // continuation bytes still to come
  char32_t utf8_minimum_ = 0;  // smallest value its length may encode
  bool drop_character_ = false;
};

}  // namespace qwk::screen

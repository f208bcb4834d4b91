#include "screen/key_decoder.h"

#include <charconv>

#include "screen/cp437.h"
#include "screen/keyboard.h"

namespace qwk::screen {

namespace {

constexpr char kEsc = 0x1B;
constexpr int kAltO = 24;
constexpr int kShiftTab = 15;
constexpr int kPageUp = 73, kPageDown = 81, kF11 = 133, kF12 = 134;
// Longer parameter texts belong to no key.
constexpr std::size_t kMaxParameters = 16;

struct ByteKey {
  char byte;
  int scan_code;
};
struct NumberKey {
  int number;
  int scan_code;
};

// Scan codes of the letters a–z, as Alt sends them.
constexpr int kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Alt with a digit or a sign: the PC's extended key of the key that carries
// it on a US keyboard, shifted signs as their unshifted key (Alt-! is Alt-1).
constexpr ByteKey kAltSigns[] = {{'1', 120},
                                 {'!', 120},
                                 {'2', 121},
                                 {'@', 121},
                                 {'3', 122},
                                 {'#', 122},
                                 {'4', 123},
                                 {'$', 123},
                                 {'5', 124},
                                 {'%', 124},
                                 {'6', 125},
                                 {'^', 125},
                                 {'7', 126},
                                 {'&', 126},
                                 {'8', 127},
                                 {'*', 127},
                                 {'9', 128},
                                 {'(', 128},
                                 {'0', 129},
                                 {')', 129},
                                 {'-', 130},
                                 {'_', 130},
                                 {'=', 131},
                                 {'+', 131},
                                 {'[', 26},
                                 {'{', 26},
                                 {']', 27},
                                 {'}', 27},
                                 {';', 39},
                                 {':', 39},
                                 {'\'', 40},
                                 {'"', 40},
                                 {'`', 41},
                                 {'~', 41},
                                 {'\\', 43},
                                 {'|', 43},
                                 {',', 51},
                                 {'<', 51},
                                 {'.', 52},
                                 {'>', 52},
                                 {'/', 53},
                                 {'?', 53},
                                 {'\r', scan::kAltEnter},
                                 {'\t', 165},
                                 {'\x7f', 14},
                                 {'\b', 14}};

// Final bytes of Esc [ … and Esc O … that name a key by themselves (xterm,
// tmux, screen; the lower-case arrows are rxvt's modified ones).
constexpr ByteKey kFinalKeys[] = {{'A', scan::kUp},     {'B', scan::kDown},   {'C', scan::kRight},
                                  {'D', scan::kLeft},   {'H', scan::kHome},   {'F', scan::kEnd},
                                  {'P', scan::kF1},     {'Q', scan::kF1 + 1}, {'R', scan::kF1 + 2},
                                  {'S', scan::kF1 + 3}, {'Z', kShiftTab},     {'a', scan::kUp},
                                  {'b', scan::kDown},   {'c', scan::kRight},  {'d', scan::kLeft}};

// Esc [ number ~ (and rxvt's ^ $ @ for the modified keys).
constexpr NumberKey kTildeKeys[] = {
    {1, scan::kHome},    {2, scan::kInsert},  {3, scan::kDelete},  {4, scan::kEnd},
    {5, kPageUp},        {6, kPageDown},      {7, scan::kHome},    {8, scan::kEnd},
    {11, scan::kF1},     {12, scan::kF1 + 1}, {13, scan::kF1 + 2}, {14, scan::kF1 + 3},
    {15, scan::kF1 + 4}, {17, scan::kF1 + 5}, {18, scan::kF1 + 6}, {19, scan::kF1 + 7},
    {20, scan::kF1 + 8}, {21, scan::kF10},    {23, kF11},          {24, kF12}};

// Esc O with the keypad in application mode: the characters of its keys.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyMX";
constexpr std::string_view kKeypadChars = "*+,-./0123456789\r=";

int AltSign(unsigned char byte) {
  for (const auto& entry : kAltSigns) {
    if (static_cast<unsigned char>(entry.byte) == byte) return entry.scan_code;
  }
  return 0;
}

bool IsDigit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}
bool IsAsciiLetter(unsigned char byte) {
  return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
}
bool IsFinalByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}
bool IsParameterOrIntermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x3F;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
  for (char c : bytes) {
    Timeout(now_ms);
    last_byte_ms_ = now_ms;
    Step(static_cast<unsigned char>(c));
  }
}

std::optional<std::int64_t> KeyDecoder::NextDeadline() const {
  if (state_ == State::kGround) return std::nullopt;
  return last_byte_ms_ + kEscTimeoutMs;
}

void KeyDecoder::Timeout(std::int64_t now_ms) {
  const auto deadline = NextDeadline();
  if (!deadline || now_ms < *deadline) return;
  const State state = state_;
  const bool bare = parameters_.empty();
  Reset();
  if (state == State::kEscape) EmitChar(kEsc);
  if (state == State::kSs3 && bare) EmitExtended(kAltO);
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  parameters_.clear();
  overlong_ = false;
}

void KeyDecoder::EmitExtended(int scan_code) {
  const std::string key = ExtendedKey(static_cast<char>(scan_code));
  Emit(key);
}

void KeyDecoder::Step(unsigned char byte) {
  switch (state_) {
    case State::kGround:
      return Ground(byte);
    case State::kEscape:
      return Escape(byte);
    case State::kCsi:
      return Csi(byte);
    case State::kLinuxFkey:
      return LinuxFkey(byte);
    case State::kSs3:
      return Ss3(byte);
    case State::kUtf8:
      return Utf8(byte);
  }
}

void KeyDecoder::Ground(unsigned char byte) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == 0x7F || byte == 0x08) {
    EmitChar('\b');
  } else if (byte == 0x00) {
    // Ctrl-@ (Ctrl-Space); a lone 0 would read as the start of an extended
    // key, so it comes as the PC gives it.
    EmitExtended(scan::kCtrlAt);
  } else if (byte < 0x80) {
    EmitChar(static_cast<char>(byte));
  } else {
    StartUtf8(byte, false);
  }
}

void KeyDecoder::Escape(unsigned char byte) {
  state_ = State::kGround;
  if (byte == '[') {
    state_ = State::kCsi;
  } else if (byte == 'O') {
    state_ = State::kSs3;
  } else if (byte == kEsc) {
    // Esc pressed twice: the first is a key, the second waits for its own.
    EmitChar(kEsc);
    state_ = State::kEscape;
  } else if (IsAsciiLetter(byte)) {
    EmitExtended(kAltLetters[(byte | 0x20) - 'a']);
  } else if (const int scan_code = AltSign(byte)) {
    EmitExtended(scan_code);
  } else if (byte >= 0x80) {
    StartUtf8(byte, true);  // Alt with a character beyond ASCII means nothing
  }
  // Alt with any other key means nothing and is swallowed.
}

void KeyDecoder::Csi(unsigned char byte) {
  if (byte == '[' && parameters_.empty()) {
    state_ = State::kLinuxFkey;
  } else if (IsParameterOrIntermediate(byte) && byte != '$') {
    AddParameter(byte);
  } else if (IsFinalByte(byte) || byte == '$') {
    if (!overlong_) FinishCsi(static_cast<char>(byte));
    Reset();
  } else {
    // A control or a byte beyond ASCII breaks the sequence off; it counts
    // for itself.
    Reset();
    Ground(byte);
  }
}

void KeyDecoder::AddParameter(unsigned char byte) {
  if (parameters_.size() < kMaxParameters) {
    parameters_.push_back(static_cast<char>(byte));
  } else {
    overlong_ = true;
  }
}

void KeyDecoder::FinishCsi(char final_byte) {
  // Parameters: a key number, then modifiers, which are dropped (Ctrl-Up is
  // Up). Private markers (< = > ?) and intermediates mean reports, no keys.
  for (char c : parameters_) {
    if (!IsDigit(c) && c != ';' && c != ':') return;
  }
  const std::string_view number_text =
      std::string_view(parameters_).substr(0, parameters_.find_first_of(";:"));
  int number = 1;
  std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
    if (number_text.empty()) return;
    for (const auto& entry : kTildeKeys) {
      if (entry.number == number) return EmitExtended(entry.scan_code);
    }
    return;
  }
  for (const auto& entry : kFinalKeys) {
    if (entry.byte == final_byte) return EmitExtended(entry.scan_code);
  }
}

void KeyDecoder::LinuxFkey(unsigned char byte) {
  Reset();
  if (byte >= 'A' && byte <= 'E') {
    EmitExtended(scan::kF1 + (byte - 'A'));
  } else if (!IsFinalByte(byte)) {
    Ground(byte);
  }
}

void KeyDecoder::Ss3(unsigned char byte) {
  if (IsDigit(byte) || byte == ';') {
    AddParameter(byte);  // modifiers, as in Esc O 5 A; dropped
  } else if (IsFinalByte(byte)) {
    if (!overlong_) FinishSs3(static_cast<char>(byte));
    Reset();
  } else {
    // Esc O that nothing completes is Alt-O; the byte counts for itself.
    const bool bare = parameters_.empty();
    Reset();
    if (bare) EmitExtended(kAltO);
    Ground(byte);
  }
}

void KeyDecoder::FinishSs3(char final_byte) {
  for (const auto& entry : kFinalKeys) {
    if (entry.byte == final_byte) return EmitExtended(entry.scan_code);
  }
  const auto keypad = kKeypadFinals.find(final_byte);
  if (keypad != std::string_view::npos) EmitChar(kKeypadChars[keypad]);
}

void KeyDecoder::StartUtf8(unsigned char byte, bool drop) {
  state_ = State::kGround;
  drop_character_ = drop;
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1F;
    utf8_remaining_ = 1;
    utf8_minimum_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0F;
    utf8_remaining_ = 2;
    utf8_minimum_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    utf8_remaining_ = 3;
    utf8_minimum_ = 0x10000;
  } else {
    return;  // not the start of a character
  }
  state_ = State::kUtf8;
}

void KeyDecoder::Utf8(unsigned char byte) {
  if ((byte & 0xC0) != 0x80) {
    Reset();
    Ground(byte);
    return;
  }
  code_point_ = code_point_ << 6 | (byte & 0x3F);
  if (--utf8_remaining_ > 0) return;
  Reset();
  const bool valid = code_point_ >= utf8_minimum_ && code_point_ <= 0x10FFFF &&
                     !(code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
  if (!valid) return;
  const auto byte_437 = Cp437FromUnicode(code_point_);
  if (byte_437 && !drop_character_) {
    EmitChar(static_cast<char>(*byte_437));
  } else {
    EmitExtended(scan::kNoPcKey);  // a key still, so that the menu can buzz
  }
}

}  // namespace qwk::screen

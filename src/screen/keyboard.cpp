/*
 * Serves keys from one queue of pending bytes, refilled through Fill only when it is empty.
 * TakeKey cuts whole keys from it, ReadChar single bytes. The scripted keyboard refills it from
 * typed-ahead keys first, then from arrivals.
 */
#include "screen/keyboard.h"

namespace qwk::screen {

bool IsCharacterKey(std::string_view key) {
  if (key.size() != 1) return false;
  // Where char is signed, bytes from 128 up would be negative without the cast and fail the test
  // against 32.
  const auto c = static_cast<unsigned char>(key[0]);
  return c >= 32 && c != 127;
}

bool IsMeaninglessKey(std::string_view key) {
  return key == "\n" || key == ExtendedKey(scan::kCtrlAt) || key == ExtendedKey(scan::kAltEnter);
}

std::string Keyboard::TakeKey() {
  std::string key(1, pending_.front());
  pending_.pop_front();
  // If ReadChar has already taken the 0 of Up, the 72 left behind comes out here as a plain "H".
  if (key[0] == '\0' && !pending_.empty()) {
    key.push_back(pending_.front());
    pending_.pop_front();
  }
  return key;
}

std::string Keyboard::ReadKeyNoWait() {
  if (pending_.empty()) Fill(pending_, false);
  if (pending_.empty()) return {};
  return TakeKey();
}

std::string Keyboard::WaitKey() {
  while (pending_.empty()) Fill(pending_, true);
  return TakeKey();
}

char Keyboard::ReadChar() {
  while (pending_.empty()) Fill(pending_, true);
  char c = pending_.front();
  pending_.pop_front();
  return c;
}

void ScriptedKeyboard::Push(std::string_view key) {
  arrivals_.emplace_back(key);
}

void ScriptedKeyboard::Push(std::initializer_list<std::string_view> keys) {
  for (auto key : keys) Push(key);
}

void ScriptedKeyboard::TypeAhead(std::string_view key) {
  typed_ahead_.emplace_back(key);
}

void ScriptedKeyboard::Fill(std::deque<char>& pending, bool wait) {
  std::deque<std::string>* source = &typed_ahead_;
  if (source->empty()) {
    if (!wait) return;
    if (arrivals_.empty()) throw NoKeyboard(empty_message_);
    source = &arrivals_;
  }
  // One key at a time, as typed.
  for (char c : source->front()) pending.push_back(c);
  // An empty text is used up too but adds no bytes, so a waiting read calls Fill again.
  source->pop_front();
}

}  // namespace qwk::screen

/*
 * Stands in for the screen and keyboard when there is no terminal: message lines are trimmed, made
 * printable and written out, and a wait for a key throws instead of blocking.
 */
#include "screen/headless.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "dos/text.h"

namespace qwk::screen {

bool HaveTerminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      printable += '^';
      // Flipping bit 6 gives the caret letter: a line feed, 10, becomes 74, "J", so the text stays
      // on one line.
      printable += static_cast<char>(byte ^ 0x40);
    } else if (byte >= 128 && byte < 160) {
      printable += "\\x";
      printable += kHex[byte >> 4];
      printable += kHex[byte & 15];
    } else {
      printable += c;
    }
  }
  return printable;
}

void HeadlessKeyboard::Fill(std::deque<char>&, bool wait) {
  // A mere poll returns with nothing added.
  if (wait) throw NoKeyboard(kNoKeyMessage);
}

void StdoutMessageSink::ShowMessageLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::string_view text = Trim(line);
    // A hot-letter digit is not part of what the window shows.
    if (!text.empty() && text.back() >= '1' && text.back() <= '9') {
      text = TrimRight(text.substr(0, text.size() - 1));
    }
    // Also drops a line that held only a hot-letter digit.
    if (text.empty()) continue;
    const std::string shown = Printable(text);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
  }
  // Output to a pipe or file is buffered, so this brings each window's lines out at once.
  std::fflush(stdout);
}

}  // namespace qwk::screen

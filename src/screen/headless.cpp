#include "screen/headless.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "dos/text.h"

namespace qwk::screen {

bool HaveTerminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void HeadlessKeyboard::Fill(std::deque<char>&, bool wait) {
  if (wait) throw NoKeyboard(kNoKeyMessage);
}

void StdoutMessageSink::ShowMessageLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::string_view text = Trim(line);
    // A hot-letter digit is not part of what the window shows.
    if (!text.empty() && text.back() >= '1' && text.back() <= '9') {
      text = TrimRight(text.substr(0, text.size() - 1));
    }
    if (text.empty()) continue;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

}  // namespace qwk::screen

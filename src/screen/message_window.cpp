// The text splitter and the centred message window built on it.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/text.h"
#include "screen/toolkit.h"

namespace qwk::screen {

namespace {

// Half of `difference`, with halves going to the even neighbour (1 → 0,
// 3 → 2, 5 → 2, 7 → 4).
int HalfToEven(int difference) {
  int half = difference / 2;
  if (difference % 2 != 0 && half % 2 != 0) ++half;
  return half;
}

bool IsMarkerDigit(char c) {
  return c >= '1' && c <= '9';
}

}  // namespace

void SplitText(Ui& ui) {
  const std::string& text = ui.message_text;
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == ',') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  int width = 1;
  for (const auto& line : lines) {
    width = std::max(width, static_cast<int>(line.size()) + 1);
  }
  for (auto& line : lines) {
    const std::string pad(HalfToEven(width - static_cast<int>(line.size())), ' ');
    line = pad + line + pad;
  }
  ui.last_line = static_cast<int>(lines.size()) - 1;
  ui.line_width = width;
  ui.message_lines = std::move(lines);
}

void MessageWindow(Ui& ui, int text_color, int background, int shadow_selector, int frame_color,
                   int hot_color, int backdrop_color) {
  SplitText(ui);
  ui.message_text.clear();
  if (ui.message_sink != nullptr) ui.message_sink->ShowMessageLines(ui.message_lines);

  const int width = ui.line_width;
  const int last = ui.last_line;
  const int left = (71 - width) / 2 - 1;
  const int top = (19 - last) / 2 + 1;
  VirtualScreen& screen = ui.screen;
  Panel(screen, top, last + 2, left, width + 9, background, shadow_selector, frame_color,
        backdrop_color);

  for (int i = 0; i <= last; ++i) {
    const std::string& line = ui.message_lines[static_cast<std::size_t>(i)];
    const std::string_view shown = TrimRight(line);
    screen.Locate(top + 1 + i, left + 5);
    screen.SetColor(text_color, background);
    if (shown.empty() || !IsMarkerDigit(shown.back())) {
      screen.Print(line);
      continue;
    }
    // The marker counts its hot letter from the end of the line without its
    // blanks and without the digit; such a line is not centred.
    std::string_view rest = Trim(line);
    const int from_end = rest.back() - '0';
    rest.remove_suffix(1);
    const int length = static_cast<int>(rest.size());
    if (from_end > length) {
      // A marker beyond the line's start has no letter to point at.
      screen.Print(rest);
      continue;
    }
    const auto hot = static_cast<std::size_t>(length - from_end);
    screen.Print(rest.substr(0, hot));
    screen.SetColor(hot_color, background);
    screen.Print(ToUpper(rest.substr(hot, 1)));
    screen.SetColor(text_color, background);
    screen.Print(rest.substr(hot + 1));
  }
}

}  // namespace qwk::screen

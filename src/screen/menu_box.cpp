// The menu box: the items of the message text in title case, sorted, with an
// exit item last, each drawn with its hot letter.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/text.h"
#include "screen/toolkit.h"

namespace qwk::screen {

namespace {

std::string TitleCase(std::string_view item) {
  std::string out;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const std::string_view letter = item.substr(i, 1);
    out += (i == 0 || item[i - 1] == ' ') ? ToUpper(letter) : ToLower(letter);
  }
  return out;
}

// Passes over neighbouring pairs until one swaps nothing; equal items keep
// their order.
void SortItems(std::vector<std::string>& items) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (CompareNoCase(TrimLeft(items[i]), TrimLeft(items[i + 1])) > 0) {
        std::swap(items[i], items[i + 1]);
        swapped = true;
      }
    }
  }
}

// One pass that carries the first item starting with `prefix` to the end.
void MoveToEnd(std::vector<std::string>& items, std::string_view prefix) {
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (CompareNoCase(std::string_view(items[i]).substr(0, prefix.size()), prefix) == 0) {
      std::swap(items[i], items[i + 1]);
    }
  }
}

class ItemPrinter {
 public:
  ItemPrinter(VirtualScreen& screen, int text_color, int background, int hot_color)
      : screen_(screen), text_color_(text_color), background_(background), hot_color_(hot_color) {}

  // Plain text, then the hot letter upper-cased, then plain text again.
  void Print(std::string_view before, std::string_view hot, std::string_view after) {
    screen_.SetColor(text_color_, background_);
    screen_.Print(before);
    screen_.SetColor(hot_color_, background_);
    screen_.Print(ToUpper(hot));
    screen_.SetColor(text_color_, background_);
    screen_.Print(after);
  }

 private:
  VirtualScreen& screen_;
  int text_color_;
  int background_;
  int hot_color_;
};

std::string_view Slice(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

}  // namespace

void MenuBox(Ui& ui, int top, int left, int text_color, int background, int shadow_selector,
             int frame_color, int& hot_color, int backdrop_color) {
  SplitText(ui);
  ui.message_text.clear();
  std::vector<std::string>& items = ui.message_lines;
  for (auto& item : items) item = std::string(Trim(item));

  const int last = ui.last_line;
  Panel(ui.screen, top, last + 2, left, ui.line_width + 5, background, shadow_selector, frame_color,
        backdrop_color);

  for (auto& item : items) item = TitleCase(item);
  SortItems(items);
  MoveToEnd(items, "QUIT");
  MoveToEnd(items, "EXIT");

  if (hot_color < 1) hot_color = text_color;
  ItemPrinter printer(ui.screen, text_color, background, hot_color);

  // Set by the items drawn so far, so that an item whose first letter is
  // already taken gets its second letter as hot letter.
  std::string remembered;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    ui.screen.Locate(top + 1 + static_cast<int>(i), left + 3);
    if (!item.empty() && item.back() >= '1' && item.back() <= '9') {
      const auto position = static_cast<std::size_t>(item.back() - '0');
      const std::string_view text = item.substr(0, item.size() - 1);
      const std::string_view before = Slice(text, 0, position - 1);
      printer.Print(before, Slice(text, position - 1, 1), Slice(text, position, text.npos));
      remembered = std::string(before);
    } else if (i == 0) {
      printer.Print({}, Slice(item, 0, 1), Slice(item, 1, item.npos));
      remembered = std::string(Slice(item, 0, 1));
    } else if (Slice(item, 0, 1) == remembered) {
      printer.Print(Slice(item, 0, 1), Slice(item, 1, 1), Slice(item, 2, item.npos));
    } else {
      printer.Print({}, Slice(item, 0, 1), Slice(item, 1, item.npos));
    }
  }
}

}  // namespace qwk::screen

// The window at a terminal that shows the check's lines a page at a time:
// Up, Down, PgUp, PgDn (or the space bar), Home and End move, Esc or Enter
// closes it.
#include <algorithm>

#include "filmaint/check_walks.h"
#include "screen/keyboard.h"
#include "screen/toolkit.h"

namespace qwk::filmaint::check {

namespace {

constexpr int kTop = 2, kBottom = 23, kLeft = 1, kWidth = 80;
constexpr int kShown = kBottom - kTop - 1;      // rows inside the frame
constexpr std::size_t kTextWidth = kWidth - 6;  // a blank either side inside the frame
constexpr std::string_view kIndent = "  ";      // of a line's second and later rows

// Long lines wrap at a blank where there is one, so that nothing a finding
// names is cut off.
std::vector<std::string> Rows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    std::string rest = line;
    std::string indent;
    for (;;) {
      const std::size_t room = kTextWidth - indent.size();
      if (rest.size() <= room) {
        rows.push_back(indent + rest);
        break;
      }
      std::size_t cut = rest.rfind(' ', room);
      if (cut == std::string::npos || cut == 0) cut = room;
      rows.push_back(indent + rest.substr(0, cut));
      rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
      indent = kIndent;
    }
  }
  return rows;
}

// The first row shown after `key`, from `first`; the last page starts at
// `last_first`.
int FirstAfter(const std::string& key, int first, int last_first) {
  constexpr char kPageUp = 73, kPageDown = 81;
  if (key == screen::ExtendedKey(screen::scan::kUp)) return std::max(0, first - 1);
  if (key == screen::ExtendedKey(screen::scan::kDown)) return std::min(last_first, first + 1);
  if (key == screen::ExtendedKey(kPageUp)) return std::max(0, first - kShown);
  if (key == screen::ExtendedKey(kPageDown) || key == " ") {
    return std::min(last_first, first + kShown);
  }
  if (key == screen::ExtendedKey(screen::scan::kHome)) return 0;
  if (key == screen::ExtendedKey(screen::scan::kEnd)) return last_first;
  return first;
}

void DrawPage(screen::VirtualScreen& screen, const std::vector<std::string>& rows, int first) {
  screen::Panel(screen, kTop, kBottom - kTop, kLeft, kWidth, 1, 0, 15, 0);
  screen.SetColor(15, 1);
  for (int row = 0; row < kShown && first + row < static_cast<int>(rows.size()); ++row) {
    screen.Locate(kTop + 1 + row, kLeft + 3);
    screen.Print(rows[static_cast<std::size_t>(first + row)]);
  }
  const std::string place = " Lines " + std::to_string(first + 1) + "-" +
                            std::to_string(std::min<int>(first + kShown, rows.size())) + " of " +
                            std::to_string(rows.size()) + "  Up Down PgUp PgDn Home End  Esc ";
  screen.SetColor(14, 1);
  screen.Locate(kBottom, kLeft + (kWidth - static_cast<int>(place.size())) / 2);
  screen.Print(place);
}

}  // namespace

void PageThroughLines(screen::Ui& ui, const std::vector<std::string>& lines) {
  const std::vector<std::string> rows = Rows(lines);
  const int last_first = std::max(0, static_cast<int>(rows.size()) - kShown);
  int first = 0;
  screen::VirtualScreen& screen = ui.screen;
  // Over the progress notice, on the screen the menu is drawn on.
  screen.SetViewport(1, 25);
  screen.SetColor(15, 1);
  screen.Clear();
  screen.SetCursorVisible(false);
  for (;;) {
    DrawPage(screen, rows, first);
    const std::string key = ui.keyboard.WaitKey();
    if (key == "\x1b" || key == "\r") break;
    first = FirstAfter(key, first, last_first);
  }
}

}  // namespace qwk::filmaint::check

/*
 * Draws windows, shadows and frames straight onto the virtual screen, and adds an error sound and
 * a calendar lookup. Drawing goes through one clipping helper, so boxes may hang over the screen
 * edge. Panel stacks the layers from back to front, since later ones overwrite earlier ones. Each
 * window or frame call leaves its own colours and viewport set on the screen.
 */
#include "screen/toolkit.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qwk::screen {

namespace {

constexpr char kDoubleHorizontal = static_cast<char>(205);
constexpr char kDoubleVertical = static_cast<char>(186);
constexpr char kTopLeft = static_cast<char>(201);
constexpr char kTopRight = static_cast<char>(187);
constexpr char kBottomLeft = static_cast<char>(200);
constexpr char kBottomRight = static_cast<char>(188);

// Prints `text` at (row, column) in the current colours, leaving out the
// cells that lie off the screen or outside the viewport instead of letting
// them wrap or land on a clamped row.
void PutAt(VirtualScreen& screen, int row, int column, std::string_view text) {
  if (row < screen.viewport_top() || row > screen.viewport_bottom()) return;
  // Text starting left of the screen loses its hidden part: at column -1, "ABCDE" drops two
  // characters and "CDE" starts at column 1.
  if (column < 1) {
    const auto skipped = static_cast<std::size_t>(1 - column);
    if (skipped >= text.size()) return;
    text.remove_prefix(skipped);
    column = 1;
  }
  if (column > VirtualScreen::kColumns) return;
  const auto room = static_cast<std::size_t>(VirtualScreen::kColumns - column + 1);
  if (text.size() > room) text = text.substr(0, room);
  screen.Locate(row, column);
  screen.Print(text);
}

std::string Blanks(int count) {
  // A negative count gives an empty string; converted to the unsigned length it would become
  // enormous.
  return std::string(count > 0 ? count : 0, ' ');
}

}  // namespace

void ShadedWindow(VirtualScreen& screen, int top, int height, int left, int width, int background) {
  // A shadow that would reach row 25 or end beyond column 77 is drawn as a plain black box
  // instead.
  const bool shadow = background == 0 && top + height < 25 && left + width < 79;
  std::string bottom_line;
  std::vector<std::string> right_edge;
  // The characters must be saved before the blanks below erase them. Only the bottom row and the
  // last two columns are kept, the part that a window drawn two columns left and one row up leaves
  // uncovered.
  if (shadow) {
    for (int column = left; column < left + width; ++column) {
      bottom_line.push_back(static_cast<char>(screen.CharAt(top + height, column)));
    }
    for (int row = top; row < top + height; ++row) {
      right_edge.push_back({static_cast<char>(screen.CharAt(row, left + width - 2)),
                            static_cast<char>(screen.CharAt(row, left + width - 1))});
    }
  }
  screen.SetViewport(top, 25);
  screen.SetColor(0, background);
  const std::string blanks = Blanks(width);
  for (int row = top; row <= top + height; ++row) PutAt(screen, row, left, blanks);
  if (shadow) {
    screen.SetColor(8, 0);
    PutAt(screen, top + height, left, bottom_line);
    for (int row = top; row < top + height; ++row) {
      PutAt(screen, row, left + width - 2, right_edge[row - top]);
    }
  }
}

void DoubleFrame(VirtualScreen& screen, int top, int height, int left, int width, int foreground,
                 int background) {
  screen.SetColor(foreground, background);
  screen.SetViewport(top, 25);
  const std::string horizontal(1, kDoubleHorizontal);
  for (int column = left + 1; column <= left + width - 2; ++column) {
    PutAt(screen, top, column, horizontal);
    PutAt(screen, top + height, column, horizontal);
  }
  // Corners come after the horizontal lines, whose end cells they replace.
  PutAt(screen, top, left + 1, std::string(1, kTopLeft));
  PutAt(screen, top + height, left + 1, std::string(1, kBottomLeft));
  PutAt(screen, top, left + width - 2, std::string(1, kTopRight));
  PutAt(screen, top + height, left + width - 2, std::string(1, kBottomRight));
  const std::string vertical(1, kDoubleVertical);
  for (int row = top + 1; row <= top + height - 1; ++row) {
    PutAt(screen, row, left + 1, vertical);
    PutAt(screen, row, left + width - 2, vertical);
  }
}

void Panel(VirtualScreen& screen, int top, int height, int left, int width, int background,
           int shadow_selector, int frame_color, int backdrop_color) {
  // With top 5, height 4, left 10 and width 20, the backdrop fills rows 4–11 and columns 8–32, the
  // shadow rows 6–10 and columns 12–31, the window rows 5–9 and columns 10–29. The shadow stays
  // visible on row 10 and in columns 30–31.
  if (backdrop_color > 0) {
    ShadedWindow(screen, top - 1, height + 3, left - 2, width + 5, backdrop_color);
  }
  // The selector's only meaning: below 16 there is a shadow.
  if (shadow_selector < 16) ShadedWindow(screen, top + 1, height, left + 2, width, 0);
  ShadedWindow(screen, top, height, left, width, background);
  if (frame_color > 1) DoubleFrame(screen, top, height, left, width, frame_color, background);
}

void ErrorBuzz(Ui& ui) {
  ui.speaker.StartSound();
  for (int step = 1; step <= 100; ++step) {
    // The floating-point divisor matters: integer division would make every length zero. Lengths
    // grow from 0.0005 to 0.05.
    ui.speaker.Tone(step + 37, step / 2000.0);
    ui.speaker.Tone(step + 37, step / 2000.0);
    // Swallows the keys of a user who holds a wrong key down.
    ui.keyboard.ReadKeyNoWait();
  }
}

std::int16_t DaysBeforeMonth(std::int16_t month) {
  const std::array<std::int16_t, 13> days = {0,   0,   31,  59,  90,  120, 151,
                                             181, 212, 243, 273, 304, 334};
  // An invalid month gives 0, the same result as January.
  if (month < 0 || month > 12) return 0;
  return days[static_cast<std::size_t>(month)];
}

}  // namespace qwk::screen

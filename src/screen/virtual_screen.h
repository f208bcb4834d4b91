// The virtual 80×25 colour text screen that everything draws on: cells of a
// code page 437 byte and a colour attribute, a cursor with visibility and
// shape, a text viewport of whole rows, and a second page to save and restore
// the screen. It knows nothing of terminals; a presenter shows it, tests read
// its cells. Positions are 1-based; drawing outside the screen is clamped to
// its edge, and a cursor position outside the viewport is moved into it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qwk::screen {

struct Attribute {
  std::uint8_t foreground = 7;  // 0–15
  std::uint8_t background = 0;  // 0–15
  bool blink = false;
  bool operator==(const Attribute&) const = default;
};

struct Cell {
  std::uint8_t character = ' ';
  Attribute attribute;
  bool operator==(const Cell&) const = default;
};

// Told after every change, so that a presenter can decide when to show it.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void ScreenChanged() = 0;
};

class VirtualScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  using Page = std::array<std::array<Cell, kColumns>, kRows>;

  VirtualScreen();

  // Foreground 0–31 (16 added makes it blink) and background 0–15.
  void SetColor(int foreground, int background);
  void SetForeground(int foreground);
  Attribute color() const { return color_; }

  // Rows top … bottom become the text viewport; a cursor outside it moves
  // onto its nearest row.
  void SetViewport(int top, int bottom);
  int viewport_top() const { return viewport_top_; }
  int viewport_bottom() const { return viewport_bottom_; }

  void Locate(int row, int column);
  // After a character printed into column 80 the cursor stays there until the
  // next character wraps to the following row.
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }

  // Prints bytes at the cursor in the current colours, without a line feed:
  // it wraps after column 80 and scrolls inside the viewport; a character in
  // the bottom-right cell of the viewport does not scroll.
  void Print(std::string_view text);
  // Clears the viewport in the current colours; cursor to its top left.
  void Clear();

  std::uint8_t CharAt(int row, int column) const;
  const Cell& At(int row, int column) const;

  void SetCursorVisible(bool visible);
  // Scan lines of the cursor, 0–7 (6 to 7 is a thick underline).
  void SetCursorShape(int start, int stop);
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_start() const { return cursor_start_; }
  int cursor_stop() const { return cursor_stop_; }

  void SaveToSecondPage();
  void RestoreFromSecondPage();

  const Page& page() const { return cells_; }
  // The characters as 25 lines of 80 bytes each, for golden comparisons.
  std::string ToString() const;
  // One row's characters, columns first … last.
  std::string RowText(int row, int first = 1, int last = kColumns) const;

  void SetObserver(ScreenObserver* observer) { observer_ = observer; }

 private:
  void Changed() {
    if (observer_ != nullptr) observer_->ScreenChanged();
  }
  void ScrollViewport();

  Page cells_{};
  Page second_page_{};
  Attribute color_{};
  int viewport_top_ = 1;
  int viewport_bottom_ = kRows;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool pending_wrap_ = false;
  bool cursor_visible_ = true;
  int cursor_start_ = 6;
  int cursor_stop_ = 7;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace qwk::screen

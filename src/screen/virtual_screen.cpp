/*
 * Holds a grid of 25 by 80 cells and turns each drawing call into clamped writes to it, followed
 * by one call to the observer. Print, Clear and scrolling work from shared state that the setters
 * leave behind, so the colour and the viewport must be set before drawing. Changing the colour or
 * saving the second page leaves the picture as it is and notifies nobody.
 */
#include "screen/virtual_screen.h"

#include <algorithm>

namespace qwk::screen {

namespace {
int Clamp(int value, int low, int high) {
  return std::min(std::max(value, low), high);
}
}  // namespace

VirtualScreen::VirtualScreen() {
  for (auto& row : cells_) row.fill(Cell{});
  second_page_ = cells_;
}

void VirtualScreen::SetColor(int foreground, int background) {
  SetForeground(foreground);
  color_.background = static_cast<std::uint8_t>(background & 15);
}

void VirtualScreen::SetForeground(int foreground) {
  color_.foreground = static_cast<std::uint8_t>(foreground & 15);
  // Bit 16 is kept apart because the mask above drops it: 31 becomes colour 15 with blink.
  color_.blink = (foreground & 16) != 0;
}

void VirtualScreen::SetViewport(int top, int bottom) {
  top = Clamp(top, 1, kRows);
  // Clamping against the already clamped top keeps at least one row in the viewport: 20 and 10
  // give rows 20 to 20.
  bottom = Clamp(bottom, top, kRows);
  viewport_top_ = top;
  viewport_bottom_ = bottom;
  cursor_row_ = Clamp(cursor_row_, top, bottom);
  Changed();
}

void VirtualScreen::Locate(int row, int column) {
  cursor_row_ = Clamp(row, viewport_top_, viewport_bottom_);
  cursor_column_ = Clamp(column, 1, kColumns);
  // Drops a wrap still owed from column 80, so the next character lands on the located cell.
  pending_wrap_ = false;
  Changed();
}

void VirtualScreen::ScrollViewport() {
  // Rows count from 1 but the array from 0, so cells_[row] is the row below. Going upwards in
  // number copies each row before it is overwritten; a viewport of one row is only blanked.
  for (int row = viewport_top_; row < viewport_bottom_; ++row) cells_[row - 1] = cells_[row];
  cells_[viewport_bottom_ - 1].fill(Cell{' ', color_});
}

void VirtualScreen::Print(std::string_view text) {
  for (char byte : text) {
    // The wrap is settled just before the next character: 80 bytes from column 1 fill the bottom
    // row without scrolling, and the 81st scrolls first.
    if (pending_wrap_) {
      pending_wrap_ = false;
      cursor_column_ = 1;
      if (cursor_row_ == viewport_bottom_) {
        ScrollViewport();
      } else {
        ++cursor_row_;
      }
    }
    cells_[cursor_row_ - 1][cursor_column_ - 1] = Cell{static_cast<std::uint8_t>(byte), color_};
    if (cursor_column_ == kColumns) {
      pending_wrap_ = true;
    } else {
      ++cursor_column_;
    }
  }
  if (!text.empty()) Changed();
}

void VirtualScreen::Clear() {
  for (int row = viewport_top_; row <= viewport_bottom_; ++row) {
    cells_[row - 1].fill(Cell{' ', color_});
  }
  cursor_row_ = viewport_top_;
  cursor_column_ = 1;
  pending_wrap_ = false;
  Changed();
}

std::uint8_t VirtualScreen::CharAt(int row, int column) const {
  return At(row, column).character;
}

const Cell& VirtualScreen::At(int row, int column) const {
  return cells_[Clamp(row, 1, kRows) - 1][Clamp(column, 1, kColumns) - 1];
}

void VirtualScreen::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  Changed();
}

void VirtualScreen::SetCursorShape(int start, int stop) {
  cursor_start_ = Clamp(start, 0, 7);
  cursor_stop_ = Clamp(stop, 0, 7);
  Changed();
}

void VirtualScreen::SaveToSecondPage() {
  // Copies the cells alone; cursor, colour and viewport are not saved.
  second_page_ = cells_;
}

void VirtualScreen::RestoreFromSecondPage() {
  cells_ = second_page_;
  Changed();
}

std::string VirtualScreen::RowText(int row, int first, int last) const {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text.push_back(static_cast<char>(CharAt(row, column)));
  }
  return text;
}

std::string VirtualScreen::ToString() const {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    text += RowText(row);
    text.push_back('\n');
  }
  return text;
}

}  // namespace qwk::screen

// Golden-screen dumps for the toolkit tests: a rectangle of the virtual
// screen as lines of text (frame characters drawn as '=', '|' and '+'), or as
// lines of foreground or background colour digits (hexadecimal; a blinking
// foreground is shown as '*').
#pragma once

#include <initializer_list>
#include <string>

#include "screen/virtual_screen.h"

namespace qwk::screen::test {

enum class Layer { kText, kForeground, kBackground };

inline char CellSymbol(const Cell& cell, Layer layer) {
  constexpr char kHex[] = "0123456789ABCDEF";
  switch (layer) {
    case Layer::kForeground:
      return cell.attribute.blink ? '*' : kHex[cell.attribute.foreground & 15];
    case Layer::kBackground:
      return kHex[cell.attribute.background & 15];
    case Layer::kText:
      break;
  }
  switch (cell.character) {
    case 205:
      return '=';
    case 186:
      return '|';
    case 201:
    case 187:
    case 200:
    case 188:
      return '+';
    default:
      return static_cast<char>(cell.character);
  }
}

// Rows top … bottom, columns left … right, each row ending in a line feed.
inline std::string Dump(const VirtualScreen& screen, Layer layer, int top, int bottom, int left,
                        int right) {
  std::string out;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      out.push_back(CellSymbol(screen.At(row, column), layer));
    }
    out.push_back('\n');
  }
  return out;
}

// Joins golden lines so that a literal can be written one screen row a line.
inline std::string Lines(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* row : rows) {
    out += row;
    out.push_back('\n');
  }
  return out;
}

}  // namespace qwk::screen::test

// Code page 437, the character set of the PC text screen, and Unicode: the
// glyph that each of the 256 bytes shows on the screen, and the way back for
// typed characters. The table is built once through iconv; the control bytes
// 0x01–0x1F and 0x7F show their screen glyphs (☺ … ▼, ⌂) and 0x00 a blank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qwk::screen {

// The glyph of every code page 437 byte, indexed by the byte.
const std::array<char32_t, 256>& Cp437Glyphs();

// The code page 437 byte 0x80–0xFF whose glyph is `code_point`, if there is
// one; ASCII and the control glyphs are not mapped back.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point);

}  // namespace qwk::screen

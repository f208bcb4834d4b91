/*
 * Checks the table from code page 437 bytes to Unicode glyphs, first at chosen bytes, then for
 * gaps and repeats. The reverse lookup is then run on the table's own upper-half glyphs, so a
 * round trip must return the starting byte.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace qwk::screen {
namespace {

TEST(Cp437Test, GlyphsOfLandmarkBytes) {
  const auto& glyphs = Cp437Glyphs();
  const std::pair<int, char32_t> landmarks[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0F, U'\u263C'}, {0x1F, U'\u25BC'}, {0x20, U' '},
      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x84, U'\u00E4'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}};
  for (const auto& [byte, glyph] : landmarks) {
    EXPECT_EQ(static_cast<std::uint32_t>(glyphs[byte]), static_cast<std::uint32_t>(glyph))
        << "byte " << byte;
  }
}

TEST(Cp437Test, EveryByteHasItsOwnGlyph) {
  const auto& glyphs = Cp437Glyphs();
  std::set<char32_t> seen;
  // Starts at 1 because bytes 0x00 and 0x20 both map to a space, which would count as a repeat.
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_TRUE(glyphs[byte] != U'?' || byte == '?') << "byte " << byte << " has no glyph";
    EXPECT_TRUE(seen.insert(glyphs[byte]).second) << "byte " << byte << " repeats a glyph";
  }
}

TEST(Cp437Test, UpperHalfMapsBackFromUnicode) {
  const auto& glyphs = Cp437Glyphs();
  for (int byte = 0x80; byte < 256; ++byte) {
    EXPECT_EQ(Cp437FromUnicode(glyphs[byte]), byte) << "byte " << byte;
  }
  // The reverse lookup leaves out ASCII, although byte 0x41 has this glyph in the forward table.
  EXPECT_EQ(Cp437FromUnicode(U'A'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'\u263A'), std::nullopt);  // a control glyph
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), std::nullopt);  // not in the code page
}

}  // namespace
}  // namespace qwk::screen

/*
 * Builds a table of one Unicode code point per byte on first use, converting each byte on its own
 * and then overwriting the control bytes with their screen glyphs. The way back is a linear search
 * through the upper half of that same table, so the two directions cannot disagree. Without a
 * converter the upper half is all "?" and no typed character maps back.
 */
#include "screen/cp437.h"

#include <iconv.h>

namespace qwk::screen {

namespace {

// What the PC shows for the control bytes; iconv knows them only as controls.
constexpr char32_t kControlGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
constexpr char32_t kHouse = U'\u2302';  // 0x7F
constexpr char32_t kUnknown = U'?';

// One byte through iconv to UTF-32LE; kUnknown when it has no mapping.
char32_t ConvertByte(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* in_pointer = in;
  char* out_pointer = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  // Puts the converter back in its initial state, so that a byte that failed earlier cannot affect
  // this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<size_t>(-1) ||
      out_left != 0) {
    return kUnknown;
  }
  // Assembled byte by byte, so the host's byte order does not matter: 88 25 00 00 gives U+2588.
  return static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
         static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
}

std::array<char32_t, 256> BuildGlyphs() {
  std::array<char32_t, 256> glyphs{};
  iconv_t converter = iconv_open("UTF-32LE", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) converter = iconv_open("UTF-32LE", "CP437");
  for (int byte = 0; byte < 256; ++byte) {
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      glyphs[byte] = ConvertByte(converter, static_cast<unsigned char>(byte));
    } else {
      // Without the converter only ASCII can be shown faithfully.
      glyphs[byte] = byte < 0x80 ? static_cast<char32_t>(byte) : kUnknown;
    }
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  // Has to follow the loop above, which fills these slots too.
  for (int byte = 0; byte < 32; ++byte) glyphs[byte] = kControlGlyphs[byte];
  glyphs[0x7F] = kHouse;
  return glyphs;
}

}  // namespace

const std::array<char32_t, 256>& Cp437Glyphs() {
  static const std::array<char32_t, 256> glyphs = BuildGlyphs();
  return glyphs;
}

std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point) {
  // Also keeps a typed "?" from matching an upper byte that holds kUnknown.
  if (code_point < 0x80) return std::nullopt;
  const auto& glyphs = Cp437Glyphs();
  for (int byte = 0x80; byte < 256; ++byte) {
    if (glyphs[byte] == code_point) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

}  // namespace qwk::screen

// Small text helpers shared by every layer: case conversion of ASCII letters,
// the case-insensitive comparison used by the menu box and the configuration
// file, and the digest that fingerprints and plans carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qwk {

std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
// -1, 0 or 1 as `a` is less than, equal to or greater than `b`, comparing
// bytes with ASCII letters folded to upper case.
int CompareNoCase(std::string_view a, std::string_view b);
// The text without leading blanks, without trailing blanks, or both.
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

// FNV-1a, 64 bits, fed in pieces: a digest against damage and mix-ups, not
// against forgers.
class Fnv1a {
 public:
  void Add(std::string_view bytes) {
    for (char c : bytes) {
      value_ ^= static_cast<unsigned char>(c);
      value_ *= 0x100000001b3ULL;
    }
  }
  // Sixteen lower-case hexadecimal digits.
  std::string Hex() const;

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace qwk

// Small text helpers shared by every layer: case conversion of ASCII letters
// and the case-insensitive comparison used by the menu box and the
// configuration file.
#pragma once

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

}  // namespace qwk

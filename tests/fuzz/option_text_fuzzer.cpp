// Fuzzes the option text: any command line gives an option text in upper
// case ending in one blank, and a configuration file name that stands in it
// right after "/F:" and runs up to the first blank or "/" after its first
// character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/session.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view arguments(reinterpret_cast<const char*>(data), size);
  const std::string option_text = qwk::shell::OptionText(arguments);
  Check(!option_text.empty() && option_text.back() == ' ');
  for (char c : option_text) Check(!(c >= 'a' && c <= 'z'));
  const std::string name = qwk::shell::ConfigurationFileName(option_text);
  const auto slash_f = option_text.find("/F:");
  if (slash_f == std::string::npos) {
    Check(name == "Mailfile.CFG");
    return 0;
  }
  const std::size_t start = slash_f + 3;
  Check(option_text.compare(start, name.size(), name) == 0);
  Check(start + name.size() < option_text.size());  // the appended blank is never part of it
  if (name.size() > 1) Check(name.find_first_of(" /", 1) == std::string::npos);
  const char after = option_text[start + name.size()];
  Check(after == ' ' || after == '/' || name.empty());
  return 0;
}

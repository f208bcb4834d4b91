#include "config/path_helpers.h"

#include "dos/dos_error.h"

namespace qwk::config {

namespace {
bool IsSlash(char c) {
  return c == '\\' || c == '/';
}
}  // namespace

std::string ExpandStoredDir(std::string_view stored) {
  if (stored.empty()) return {};
  // The stored root "C" is "C:\\"; any other stored path gets its closing
  // backslash, whatever backslashes it holds itself, so that it compacts back
  // to the same bytes.
  if (stored.size() == 1) return std::string(1, stored[0]) + ":\\";
  return std::string(1, stored[0]) + ":\\" + std::string(stored.substr(1)) + "\\";
}

std::string CompactDir(std::string_view directory) {
  std::string stored(directory);
  if (stored.find(":\\") != std::string::npos && stored.size() >= 3) {
    stored = stored.substr(0, 1) + stored.substr(3);
  }
  if (!stored.empty() && IsSlash(stored.back())) stored.pop_back();
  return stored;
}

std::string NormalizeDir(std::string_view typed, std::string_view current_directory) {
  std::string directory;
  if (typed.find(":\\") != std::string_view::npos) {
    directory = typed;
  } else if (!typed.empty() && IsSlash(typed.front())) {
    directory = std::string(current_directory.substr(0, 2)) + "\\" + std::string(typed.substr(1));
  } else {
    directory = current_directory;
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    directory += typed;
  }
  if (!directory.empty() && IsSlash(directory.back())) {
    directory.back() = '\\';
  } else {
    directory += '\\';
  }
  return directory;
}

void MakeDirQuietly(dos::Dos& dos, std::string_view path) {
  try {
    dos.MakeDirectory(path);
  } catch (const dos::DosError&) {
    // It may exist already, or its parent may be missing: neither is reported.
  }
}

int TestOptionBit(std::int16_t bit, std::int32_t flags) {
  if (bit < 0 || bit > 31) return 0;
  return (static_cast<std::uint32_t>(flags) & (1u << bit)) != 0 ? 1 : 0;
}

}  // namespace qwk::config

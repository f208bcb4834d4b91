/*
 * Gives tests a private folder on disk, builds DOS services on top of it, and reduces outcomes to
 * values that are easy to compare. A DosError becomes its message or kind, and a folder tree
 * becomes one sorted string.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "dos/dos_error.h"

namespace qwk::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qwkmaint-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern must be a writable string; it then holds the
  // created folder's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary path.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which would end the program from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::filesystem::path& relative, const std::string& contents) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string TempDir::Read(const std::filesystem::path& relative) const {
  return ReadFile(path_ / relative);
}

std::string TempDir::ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<dos::Dos> MakeDos(const std::filesystem::path& root, const std::string& cwd) {
  dos::DriveMap drives;
  drives.Set('C', root);
  const auto host_cwd = cwd.empty() ? root : root / cwd;
  std::filesystem::create_directories(host_cwd);
  return std::make_unique<dos::Dos>(drives, host_cwd);
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const dos::DosError& error) {
    return error.message();
  }
  return "(no error)";
}

void TempDir::Empty(const std::filesystem::path& relative) const {
  // Removing a missing folder is no error, so this works the first time too.
  std::filesystem::remove_all(path_ / relative);
  std::filesystem::create_directories(path_ / relative);
}

std::optional<dos::ErrorKind> KindOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const dos::DosError& error) {
    return error.kind();
  }
  return std::nullopt;
}

std::string TreeOf(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Paths relative to the root let listings of two different roots be compared.
    std::string line = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      line += "/";
    } else {
      line += " " + std::to_string(entry.file_size());
    }
    lines.push_back(std::move(line));
  }
  // Directory iteration order is unspecified, so sorting makes equal trees give equal strings,
  // such as "QWK/" before "QWK/A.TXT 12".
  std::sort(lines.begin(), lines.end());
  std::string tree;
  for (const std::string& line : lines) tree += line + "\n";
  return tree;
}

}  // namespace qwk::test

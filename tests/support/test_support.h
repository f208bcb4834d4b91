// Helpers shared by the tests: a temporary folder that is removed afterwards,
// DOS services whose drive C: is that folder, and the message of an error.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dos/dos.h"

namespace qwk::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to the file at `relative`, creating its folders.
  void Write(const std::filesystem::path& relative, const std::string& contents) const;
  std::string Read(const std::filesystem::path& relative) const;
  // The whole contents of any file.
  static std::string ReadFile(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// DOS services with drive C: at `root` and the current directory at
// `root`/`cwd` (created when missing), C:\QWK for cwd "QWK".
std::unique_ptr<dos::Dos> MakeDos(const std::filesystem::path& root, const std::string& cwd = "");

// The message of the DosError that `action` raises, or "(no error)".
std::string ErrorOf(const std::function<void()>& action);

}  // namespace qwk::test

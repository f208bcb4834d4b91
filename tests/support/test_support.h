// Helpers shared by the tests: a temporary folder that is removed afterwards,
// DOS services whose drive C: is that folder, the kind and the message of an
// error, and a listing of a folder's tree.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "dos/dos.h"
#include "dos/dos_error.h"

namespace qwk::dos {
// An error kind as failure messages show it: its own message.
inline void PrintTo(ErrorKind kind, std::ostream* out) {
  *out << '"' << MessageOf(kind) << '"';
}
}  // namespace qwk::dos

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
  // Makes the folder at `relative` anew and empty.
  void Empty(const std::filesystem::path& relative) const;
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
// The kind of the DosError that `action` raises, or nothing.
std::optional<dos::ErrorKind> KindOf(const std::function<void()>& action);

// Every folder (ending in "/") and file (with its size) below `root`, one a
// line in name order: two listings differ when anything was created,
// removed or resized.
std::string TreeOf(const std::filesystem::path& root);

}  // namespace qwk::test

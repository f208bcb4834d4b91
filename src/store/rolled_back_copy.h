// A private copy of a store file and of the rollback journal that a program
// stopped before its commit left beside it, made in a folder of its own under
// the host's temporary folder and rolled back there: the file as the next
// program to open it will find it, while the file and its journal stay
// exactly as they are. The folder is the program's own scratch, not a file of
// the user's, so its changes pass no IoGate. The folder and everything in it
// go when the copy does. Failures are DosErrors naming the file's DOS path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace qwk::store {

class RolledBackCopy {
 public:
  // Copies the file at `dos_path` and its journal and rolls the copy back.
  // "Disk full" with both figures when the temporary folder has no room for
  // them; nothing is left behind then.
  RolledBackCopy(const dos::Dos& dos, std::string_view dos_path);
  ~RolledBackCopy();
  RolledBackCopy(const RolledBackCopy&) = delete;
  RolledBackCopy& operator=(const RolledBackCopy&) = delete;

  // The copy, rolled back; a store reads it in the file's place.
  const std::filesystem::path& host_path() const { return copy_; }
  // False when SQLite could not play the journal back (the file is too
  // damaged for it); the copy then holds the file as the program left it,
  // without the journal.
  bool rolled_back() const { return rolled_back_; }
  // What stopped the rollback, when it did not happen.
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path copy_;
  bool rolled_back_ = false;
  std::string failure_;
};

}  // namespace qwk::store

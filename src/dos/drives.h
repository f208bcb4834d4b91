// DOS drive letters mapped onto host folders. Drive L is the host folder named
// by the environment variable QWKMAINT_DRIVE_L; without a variable for C, drive
// C: is the host root. Letters are case-insensitive.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qwk::dos {

class DriveMap {
 public:
  // Reads QWKMAINT_DRIVE_A … QWKMAINT_DRIVE_Z through `get_env` (getenv in the
  // program, a table in tests).
  static DriveMap FromEnvironment(const std::function<const char*(const char*)>& get_env);

  void Set(char letter, std::filesystem::path host_root);
  // The host folder of a drive letter, or nothing when the drive is not mapped.
  std::optional<std::filesystem::path> Root(char letter) const;
  // The drive whose root is the longest prefix of `host_path` (an absolute,
  // normalised path), with the rest of the path as its components.
  struct Location {
    char letter;
    std::filesystem::path relative;
  };
  std::optional<Location> Locate(const std::filesystem::path& host_path) const;

 private:
  std::array<std::optional<std::filesystem::path>, 26> roots_;
};

}  // namespace qwk::dos

/*
 * Keeps one optional host root per letter in a table of 26 slots. FromEnvironment fills it through
 * Set; Root then goes from letter to folder, and Locate from host path back to letter.
 */
#include "dos/drives.h"

#include <cctype>
#include <string>

namespace qwk::dos {

namespace {
int Slot(char letter) {
  const int upper = std::toupper(static_cast<unsigned char>(letter));
  return (upper >= 'A' && upper <= 'Z') ? upper - 'A' : -1;
}
}  // namespace

DriveMap DriveMap::FromEnvironment(const std::function<const char*(const char*)>& get_env) {
  DriveMap map;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("QWKMAINT_DRIVE_") + letter;
    const char* value = get_env(name.c_str());
    if (value != nullptr && *value != '\0') map.Set(letter, value);
  }
  // Comes after the loop, so that a root given for C wins over the default.
  if (!map.Root('C')) map.Set('C', "/");
  return map;
}

void DriveMap::Set(char letter, std::filesystem::path host_root) {
  const int slot = Slot(letter);
  if (slot < 0) return;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(host_root, error);
  auto canonical = std::filesystem::weakly_canonical(absolute, error);
  // Locate compares roots by their components, so links and dots are resolved here; a path that
  // cannot be resolved is kept absolute and normalised.
  roots_[static_cast<std::size_t>(slot)] = error ? absolute.lexically_normal() : canonical;
}

std::optional<std::filesystem::path> DriveMap::Root(char letter) const {
  const int slot = Slot(letter);
  if (slot < 0) return std::nullopt;
  return roots_[static_cast<std::size_t>(slot)];
}

std::optional<DriveMap::Location> DriveMap::Locate(const std::filesystem::path& host_path) const {
  std::optional<Location> best;
  std::size_t best_depth = 0;
  for (int slot = 0; slot < 26; ++slot) {
    const auto& root = roots_[static_cast<std::size_t>(slot)];
    if (!root) continue;
    const auto relative = host_path.lexically_relative(*root);
    // A leading ".." means that the path lies outside this root: /data/x against /data/y gives
    // ../x.
    if (relative.empty() || *relative.begin() == "..") continue;
    const auto depth = static_cast<std::size_t>(std::distance(root->begin(), root->end()));
    // With C at / and D at /data, the depths for /data/x are 1 and 2, so D wins; on a tie the
    // earlier letter stays.
    if (!best || depth > best_depth) {
      best = Location{static_cast<char>('A' + slot),
                      relative == "." ? std::filesystem::path{} : relative};
      best_depth = depth;
    }
  }
  return best;
}

}  // namespace qwk::dos

// The names of the files SQLite keeps beside a store file. Only the store
// knows how they are spelled; the modules above ask for them here, to find,
// settle or remove what a stopped program left.
#pragma once

#include <string>
#include <string_view>

namespace qwk::store {

// The rollback journal of the store file at `path`, a DOS or a host path:
// "MAILFILE.HDR-journal" beside "MAILFILE.HDR".
inline std::string JournalPath(std::string_view path) {
  return std::string(path) + "-journal";
}

}  // namespace qwk::store

// The one gate that every change to the disk passes: the DOS services call it
// before they create, write, flush, rename, link, truncate or delete a file or
// make a folder, and so do the store's SQLite files through their own VFS. A
// gate that answers an errno value fails the operation with it, which lets
// tests fail the N-th write, flush or rename with "Disk full", an I/O error
// or a stop. The program runs without a gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qwk::dos {

enum class IoOp { kCreate, kWrite, kTruncate, kSync, kRename, kLink, kDelete, kMakeDirectory };

std::string_view IoOpName(IoOp op);

class IoGate {
 public:
  virtual ~IoGate() = default;
  // 0 lets the operation on `host` go ahead; any other value is the errno
  // that fails it.
  virtual int Before(IoOp op, const std::filesystem::path& host) = 0;
  // The free bytes reported for the file system that holds `host`.
  virtual std::int64_t FreeBytes(const std::filesystem::path& /*host*/, std::int64_t actual) {
    return actual;
  }
};

}  // namespace qwk::dos

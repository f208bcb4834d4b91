// The DOS services of the system on a Linux host. The program speaks DOS paths
// (C:\MAIL\MAILFILE.HDR) everywhere; this module alone maps them onto host
// files: drive letters through a DriveMap, "\" and "/" as separators, "." and
// ".." by name, and every component looked up without regard to case. Every
// failure is a DosError carrying the DOS message and the DOS path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dos/drives.h"

namespace qwk::dos {

// A byte file opened for reading and writing at positions (offset 0 is the
// first byte). Closed when destroyed.
class ByteFile {
 public:
  virtual ~ByteFile() = default;
  virtual std::int64_t Length() = 0;
  // Reads up to out.size() bytes at `offset`; returns how many were read,
  // fewer only at the end of the file.
  virtual std::size_t ReadAt(std::int64_t offset, std::span<std::byte> out) = 0;
  virtual void WriteAt(std::int64_t offset, std::span<const std::byte> data) = 0;
  // Makes everything written so far durable on disk.
  virtual void Sync() = 0;
  virtual const std::string& dos_path() const = 0;
};

class Dos {
 public:
  // `host_cwd` is the host working directory; it must lie on a mapped drive.
  Dos(DriveMap drives, std::filesystem::path host_cwd);
  virtual ~Dos() = default;

  // Builds the services from QWKMAINT_DRIVE_* and the process's working
  // directory; a working directory that no drive covers is a DosError.
  static std::unique_ptr<Dos> FromHost();

  // The current directory as DOS reports it: "C:\QWK", or "C:\" at a root.
  std::string CurrentDirectory() const { return current_directory_; }

  // The host path that a DOS path names. Existing components are found without
  // regard to case; missing ones keep the name as given.
  std::filesystem::path HostPath(std::string_view dos_path) const;

  // Directory search used as an existence test: true when a file matches the
  // pattern, whose last component may hold the wildcards * and ?.
  virtual bool FindFirst(std::string_view pattern) const;
  virtual bool FileExists(std::string_view path) const;
  virtual void Delete(std::string_view path);
  // Refused with "File already exists" when the target exists, as DOS does.
  virtual void Rename(std::string_view from, std::string_view to);
  // Creates one directory; its parent must exist.
  virtual void MakeDirectory(std::string_view path);
  // Opens a byte file for reading and writing, creating it empty when missing.
  virtual std::unique_ptr<ByteFile> OpenByteFile(std::string_view path);

 private:
  DriveMap drives_;
  std::string current_directory_;
};

}  // namespace qwk::dos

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
#include "dos/io_gate.h"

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
  // From now on, writes that each begin where the one before ended are
  // gathered, up to `bytes`, and reach the disk (through the IoGate) as one
  // write: when the gathered bytes are full, before a read of them, at Flush
  // and at Sync. A write that fails then raises the DosError that the direct
  // write gives, at that call; the gathered bytes are dropped. A file that
  // gathers is flushed or synced before it is closed, so that a failure is
  // heard. A file that cannot gather writes each piece directly.
  virtual void GatherWrites(std::size_t bytes) { static_cast<void>(bytes); }
  // As GatherWrites, and the gathered bytes are written by a thread of the
  // file's own while the caller goes on, a few of them at the most waiting.
  // Each write still passes the gate on the caller's thread, in the order
  // of the calls, when it is handed over; one that the disk then refuses is
  // raised by the next write, Flush or Sync, which wait for what is handed
  // over before they return. A read waits for the writes first.
  virtual void WriteInBackground(std::size_t bytes) { GatherWrites(bytes); }
  // Writes what is gathered.
  virtual void Flush() {}
  // The caller reads the `length` bytes at `offset` next: a file that can
  // reads them now in one read (a few, past kReadAheadBytes) and serves the
  // reads that fall within them from memory until a read falls outside or
  // the file is written.
  static constexpr std::size_t kReadAheadBytes = 256 * 1024;
  virtual void ReadAhead(std::int64_t offset, std::int64_t length) {
    static_cast<void>(offset);
    static_cast<void>(length);
  }
  virtual const std::string& dos_path() const = 0;
};

// An exclusive lock on a lock file, held until destroyed; the lock file is
// removed then.
class FileLock {
 public:
  virtual ~FileLock() = default;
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
  // Opens an existing byte file for reading only ("File not found" when there
  // is none); writing to it fails.
  virtual std::unique_ptr<ByteFile> OpenByteFileForReading(std::string_view path);
  // Creates a byte file, empty, replacing any file of that name.
  virtual std::unique_ptr<ByteFile> CreateByteFile(std::string_view path);

  // Renames `from` to `to`, replacing a file named `to` in one step.
  virtual void ReplaceFile(std::string_view from, std::string_view to);
  // Makes `to` a copy of the whole of `from`, byte for byte, replacing any
  // file of that name, and flushes it. The copy is made inside the operating
  // system where it can, in pieces of kCopyPieceBytes, each a write that
  // passes the gate; a failure leaves `to` part-written, as any write does.
  static constexpr std::int64_t kCopyPieceBytes = 8 * 1024 * 1024;
  virtual void CopyFile(std::string_view from, std::string_view to);
  // Gives the file `from` the second name `to`; false when the file system
  // holds no second names (FAT), and nothing is changed then.
  virtual bool LinkFile(std::string_view from, std::string_view to);
  // Makes the names in the folder that holds `path` durable on disk.
  virtual void SyncFolder(std::string_view path);
  // The size of an existing file, in bytes.
  std::int64_t FileSize(std::string_view path) const;
  // The bytes free for new data on the file system that holds `path` (a file
  // or a folder), and a number that tells file systems apart.
  std::int64_t FreeBytes(std::string_view path) const;
  std::uint64_t FileSystemOf(std::string_view path) const;
  // What the file at `path` holds, judged by its bytes and never by its
  // name, inode or time ("none" when there is no file): its length and a
  // digest of pieces spread over it (its first and last 64 KiB and 14 pieces
  // between), so a copy, a `touch` or a move keeps it, and an append or an
  // overwrite of any of those pieces changes it.
  std::string Fingerprint(std::string_view path) const;
  // True when the existing file or folder may be written to.
  bool IsWritable(std::string_view path) const;
  // DOS's read-only attribute: the file has no write permission for anyone,
  // whoever the program runs as (a program running as root may write it).
  bool IsReadOnly(std::string_view path) const;
  // Takes the exclusive lock of the lock file at `path` (created when
  // missing); "File is in use" with `shown_path` when another program holds it.
  virtual std::unique_ptr<FileLock> LockFile(std::string_view path, std::string_view shown_path);
  // True when another program holds the lock of the lock file at `path`;
  // false when there is no such file. Creates, writes and locks nothing.
  bool LockHeld(std::string_view path) const;

  // The gate every change to the disk passes (none: every change goes ahead).
  void SetGate(IoGate* gate) { gate_ = gate; }
  IoGate* gate() const { return gate_; }
  // 0, or the errno that the gate fails the operation with.
  int Gate(IoOp op, const std::filesystem::path& host) const {
    return gate_ == nullptr ? 0 : gate_->Before(op, host);
  }

 private:
  DriveMap drives_;
  std::string current_directory_;
  IoGate* gate_ = nullptr;
};

}  // namespace qwk::dos

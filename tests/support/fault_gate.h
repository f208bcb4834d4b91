// A gate for the DOS services that records every change to the disk and can
// fail one of them, stop the program there (that change and every one after
// it fail, as a kill leaves the disk), or cut the power there: a stop after
// which every file of the watched folders goes back to its bytes at its last
// flush and every watched folder to its entries at its last flush, as a disk
// that drops what was never flushed leaves them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dos/io_gate.h"

namespace qwk::test {

class FaultGate : public dos::IoGate {
 public:
  enum class Mode { kRecord, kFailOnce, kStop, kPowerCut };

  // Records only.
  FaultGate() = default;
  // At the change numbered `at` (from 0): fails it once with `error_number`,
  // stops there, or cuts the power there.
  FaultGate(Mode mode, std::size_t at, int error_number = 5 /* EIO */)
      : mode_(mode), at_(at), error_number_(error_number) {}

  int Before(dos::IoOp op, const std::filesystem::path& host) override;
  std::int64_t FreeBytes(const std::filesystem::path& host, std::int64_t actual) override;

  struct Change {
    dos::IoOp op;
    std::string host;
  };
  const std::vector<Change>& changes() const { return changes_; }
  bool fired() const { return fired_; }
  // The disk looks this full: every file system reports `bytes` free.
  void SetFreeBytes(std::int64_t bytes) { free_bytes_ = bytes; }

  // For kPowerCut: the folders whose files the cut puts back, as they stand
  // now (before the program runs).
  void Watch(const std::vector<std::filesystem::path>& folders);
  // After the program has ended: puts the watched folders in the state the
  // disk held at the cut.
  void CutPower();

 private:
  // A file's identity in the model: its inode, until its last name goes.
  int FileOf(const std::filesystem::path& host);
  void Note(dos::IoOp op, const std::filesystem::path& host);

  std::mutex mutex_;
  Mode mode_ = Mode::kRecord;
  std::size_t at_ = 0;
  int error_number_ = 5;
  bool fired_ = false;
  std::int64_t free_bytes_ = -1;
  std::vector<Change> changes_;

  std::map<std::pair<dev_t, ino_t>, int> file_of_inode_;
  int next_file_ = 0;
  std::map<int, std::string> flushed_bytes_;  // a file never flushed is empty
  std::map<std::string, std::map<std::string, int>> flushed_entries_;  // by folder
};

}  // namespace qwk::test

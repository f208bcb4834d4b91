// A gate for the DOS services that records every change to the disk and can
// fail one of them, or stop the program there: a stop fails that change and
// every one after it, as a kill leaves the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/io_gate.h"

namespace qwk::test {

class FaultGate : public dos::IoGate {
 public:
  enum class Mode { kRecord, kFailOnce, kStop };

  // Records only.
  FaultGate() = default;
  // At the change numbered `at` (from 0): fails it once with `error_number`,
  // or stops there.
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

 private:
  Mode mode_ = Mode::kRecord;
  std::size_t at_ = 0;
  int error_number_ = 5;
  bool fired_ = false;
  std::int64_t free_bytes_ = -1;
  std::vector<Change> changes_;
};

}  // namespace qwk::test

#include "support/fault_gate.h"

#include <cerrno>

namespace qwk::test {

int FaultGate::Before(dos::IoOp op, const std::filesystem::path& host) {
  const std::size_t index = changes_.size();
  changes_.push_back({op, host.string()});
  switch (mode_) {
    case Mode::kRecord:
      return 0;
    case Mode::kFailOnce:
      if (index != at_) return 0;
      fired_ = true;
      return error_number_;
    case Mode::kStop:
      if (index < at_) return 0;
      fired_ = true;
      return EIO;
  }
  return 0;
}

std::int64_t FaultGate::FreeBytes(const std::filesystem::path&, std::int64_t actual) {
  return free_bytes_ >= 0 ? free_bytes_ : actual;
}

}  // namespace qwk::test

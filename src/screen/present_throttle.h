// When the terminal shows the changed virtual screen: a change is shown at
// the latest kDelayMs after the first change that is not shown yet, so that a
// burst of drawing is shown whole and a job that changes the screen a million
// times pays for a few dozen pictures a second.
#pragma once

#include <cstdint>
#include <optional>

namespace qwk::screen {

// Waiting for a key and the program end show the screen at once and call
// Presented(). Times are milliseconds of a steady clock, passed in.
class PresentThrottle {
 public:
  static constexpr std::int64_t kDelayMs = 30;

  // Notes a change; true when it is the first one not shown yet.
  bool Changed(std::int64_t now_ms) {
    if (pending_) return false;
    pending_ = true;
    first_unshown_ms_ = now_ms;
    return true;
  }
  // The screen has been shown as it is now.
  void Presented() { pending_ = false; }

  bool pending() const { return pending_; }
  // When the changes must be shown; nothing when all are shown.
  std::optional<std::int64_t> Deadline() const {
    if (!pending_) return std::nullopt;
    return first_unshown_ms_ + kDelayMs;
  }
  bool Due(std::int64_t now_ms) const {
    const auto deadline = Deadline();
    return deadline && now_ms >= *deadline;
  }

 private:
  // A flag beside a plain time rather than an optional time: GCC 12 at -O2
  // takes the optional's value for uninitialised.
  bool pending_ = false;
  std::int64_t first_unshown_ms_ = 0;
};

}  // namespace qwk::screen

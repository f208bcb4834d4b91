// The system date and a steady clock of milliseconds, behind an interface so
// that tests can set the day and drive the time.
#pragma once

#include <cstdint>

namespace qwk::dos {

struct Date {
  int year = 1990;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date Today() const = 0;
  // Milliseconds of a clock that never goes back, from an arbitrary start;
  // for measuring how long something takes, never for the date.
  virtual std::int64_t SteadyMs() const = 0;
};

// The host's local date.
class SystemClock : public Clock {
 public:
  Date Today() const override;
  std::int64_t SteadyMs() const override;
};

// A clock that always answers the date it was given; its time stands still
// until a test moves it on.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Date date) : date_(date) {}
  Date Today() const override { return date_; }
  void Set(Date date) { date_ = date; }
  std::int64_t SteadyMs() const override { return steady_ms_; }
  void Advance(std::int64_t ms) { steady_ms_ += ms; }

 private:
  Date date_;
  std::int64_t steady_ms_ = 0;
};

}  // namespace qwk::dos

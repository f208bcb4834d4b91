// The system date, behind an interface so that tests can set the day.
#pragma once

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
};

// The host's local date.
class SystemClock : public Clock {
 public:
  Date Today() const override;
};

// A clock that always answers the date it was given.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Date date) : date_(date) {}
  Date Today() const override { return date_; }
  void Set(Date date) { date_ = date; }

 private:
  Date date_;
};

}  // namespace qwk::dos

/*
 * Reads the host's local date and a millisecond count that clock changes cannot disturb.
 */
#include "dos/clock.h"

#include <chrono>
#include <ctime>

namespace qwk::dos {

Date SystemClock::Today() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 95 and 0 give 1995 and 1.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int64_t SystemClock::SteadyMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qwk::dos

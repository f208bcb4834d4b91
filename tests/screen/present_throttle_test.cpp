#include "screen/present_throttle.h"

#include <gtest/gtest.h>

namespace qwk::screen {
namespace {

constexpr auto kDelay = PresentThrottle::kDelayMs;

TEST(PresentThrottleTest, ChangesAreShownTheDelayAfterTheFirstUnshownOne) {
  PresentThrottle throttle;
  EXPECT_FALSE(throttle.Deadline());
  EXPECT_FALSE(throttle.Due(1'000'000));

  EXPECT_TRUE(throttle.Changed(100));  // the first change wakes the presenter
  EXPECT_FALSE(throttle.Changed(110));
  EXPECT_FALSE(throttle.Changed(100 + kDelay + 50));  // later changes keep the deadline
  EXPECT_EQ(throttle.Deadline(), 100 + kDelay);
  EXPECT_FALSE(throttle.Due(100 + kDelay - 1));
  EXPECT_TRUE(throttle.Due(100 + kDelay));

  throttle.Presented();
  EXPECT_FALSE(throttle.pending());
  EXPECT_FALSE(throttle.Due(100 + kDelay));
  EXPECT_TRUE(throttle.Changed(500));
  EXPECT_EQ(throttle.Deadline(), 500 + kDelay);
}

// A stream of changes, one every millisecond for a second, is shown about
// once per delay, never more often.
TEST(PresentThrottleTest, SteadyStreamIsShownAtMostOncePerDelay) {
  PresentThrottle throttle;
  int presents = 0;
  std::int64_t last_present = -kDelay;
  for (std::int64_t now = 0; now < 1000; ++now) {
    throttle.Changed(now);
    if (throttle.Due(now)) {
      EXPECT_GE(now - last_present, kDelay);
      last_present = now;
      throttle.Presented();
      ++presents;
    }
  }
  EXPECT_GE(presents, 1000 / (kDelay + 1) - 1);
  EXPECT_LE(presents, 1000 / kDelay);
}

}  // namespace
}  // namespace qwk::screen

#include "server/input/simulated_headset.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace korvane::input {
namespace {

TEST(SimulatedHeadset, BobsAroundFixedHeightsDrivenByTheTickCounter) {
  float low = 10, high = -10;
  // 1800 ticks of 5 ms: a little over one period of the headset (2 pi / 0.7 s).
  for (uint64_t tick = 1; tick <= 1800; ++tick) {
    const SimulatedHeadset s = simulate_headset(tick);
    low = std::min(low, s.headset.y);
    high = std::max(high, s.headset.y);
    EXPECT_EQ(s.left_controller.y, 0.02f);
    EXPECT_NEAR(s.right_controller.y, 1.0f, 0.02f + 1e-6f);
  }
  EXPECT_NEAR(low, 1.63125f, 1e-4f);
  EXPECT_NEAR(high, 1.64125f, 1e-4f);
}

}  // namespace
}  // namespace korvane::input

/*
 * Checks `next_tick` against a table of cases measured from a zero origin with a 5 ms step. Each
 * case must give the expected instant, and every result must lie strictly after `now`.
 */
#include "server/app/tick_schedule.h"

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(TickSchedule, NextTickStaysOnTheGridAndSkipsMissedSteps) {
  const Instant origin{};
  const Duration step = milliseconds(5);
  struct Case {
    const char* what;
    Duration planned;  // since the grid's origin
    Duration now;
    Duration expected;
  };
  // Traced: "many steps missed" has planned 5 ms + 5 = 10 ms, which is not after 1000.1 ms, so the
  // grid branch gives (200 + 1) × 5 = 1005 ms. "finished exactly on the next step" gets 15 ms
  // because 10 ms is not strictly after 10 ms.
  const Case cases[] = {
      {"on time", milliseconds(0), microseconds(100), milliseconds(5)},
      {"late but before the next step", milliseconds(5), microseconds(9900), milliseconds(10)},
      {"finished exactly on the next step", milliseconds(5), milliseconds(10), milliseconds(15)},
      {"one step missed", milliseconds(5), microseconds(12500), milliseconds(15)},
      {"many steps missed", milliseconds(5), microseconds(1'000'100), milliseconds(1005)},
      {"clock behind the plan", milliseconds(20), milliseconds(3), milliseconds(25)},
  };
  for (const auto& c : cases) {
    const Instant next = next_tick(origin, origin + c.planned, origin + c.now, step);
    EXPECT_EQ(next - origin, c.expected) << c.what;
    EXPECT_GT(next, origin + c.now) << c.what;
  }
}

}  // namespace
}  // namespace korvane::app

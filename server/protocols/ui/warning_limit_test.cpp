#include "server/protocols/ui/warning_limit.h"

#include <gtest/gtest.h>

namespace korvane::protocols::ui {
namespace {

TEST(WarningLimit, TenPerSecondThenOneTotal) {
  WarningLimit limit;
  const Instant t0{};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.note(t0 + millis(i)).write) << i;
  for (int i = 0; i < 5; ++i) {
    auto d = limit.note(t0 + millis(500 + i));
    EXPECT_FALSE(d.write);
    EXPECT_EQ(d.unwritten, 0u);
  }
  // The second counts from its first warning: 999 ms later it still holds.
  EXPECT_FALSE(limit.note(t0 + millis(999)).write);
  auto next = limit.note(t0 + millis(1000));
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.unwritten, 6u);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(limit.note(t0 + millis(1001)).write);
  EXPECT_FALSE(limit.note(t0 + millis(1002)).write);
  EXPECT_EQ(limit.take_unwritten(), 1u);  // the end of the connection reports the rest
  EXPECT_EQ(limit.take_unwritten(), 0u);
  EXPECT_EQ(limit.note(t0 + millis(5000)).unwritten, 0u);
}

}  // namespace
}  // namespace korvane::protocols::ui

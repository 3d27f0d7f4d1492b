#include "driver/stream_clock.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

PosesHeader stamped(uint32_t timestamp) { return {.version = 4, .has_timestamp = true, .timestamp = timestamp}; }

TEST(StreamClock, FirstStampMapsTheServerClockOntoArrival) {
  StreamClock clock;
  EXPECT_EQ(clock.on_datagram(stamped(5'000'000), 10.0), 10.0);
  EXPECT_TRUE(clock.mapped);
  EXPECT_EQ(clock.server_time, 10.0);
  EXPECT_EQ(clock.lag, 0.0);
  EXPECT_EQ(clock.stream_time(10.5), 10.5);
}

TEST(StreamClock, LagIsTheSmallestDelaySinceMappingAndGrowsWithFrameTime) {
  StreamClock clock;
  clock.on_datagram(stamped(0), 1.0);
  // 5 ms later on the server, 7 ms later here: the lag stays at its bound of 0.
  EXPECT_NEAR(clock.on_datagram(stamped(5'000), 1.007), 1.005, 1e-12);
  EXPECT_EQ(clock.lag, 0.0);
  // Arriving earlier than the mapping foresaw lowers the lag below zero.
  clock.on_datagram(stamped(10'000), 1.008);
  EXPECT_NEAR(clock.lag, 1.008 - 1.010, 1e-12);
  const double lag = clock.lag;
  clock.advance(0.1);
  EXPECT_NEAR(clock.lag, lag + 0.0001, 1e-12);
  EXPECT_NEAR(clock.stream_time(2.0), 2.0 - lag - 0.0001, 1e-12);
  // A late datagram cannot raise it.
  clock.on_datagram(stamped(15'000), 1.5);
  EXPECT_NEAR(clock.lag, lag + 0.0001, 1e-12);
}

TEST(StreamClock, StampStepsWrapAndGoBackAtMostOneSecond) {
  struct Case {
    uint32_t first, second;
    double server_time_after;  // first datagram at local time 100, second at 100.5
    bool remapped;
  };
  const Case cases[] = {
      {4'294'967'000u, 200, 100.000496, false},      // wraps: 496 us forward
      {5'000'000, 4'000'000, 99.0, false},           // exactly one second back
      {5'000'000, 3'999'999, 100.5, true},           // more than one second back: mapped again
      {0, 4'294'000'000u, 100.0 - 0.967296, false},  // read as a signed step: 0.967 s back
      {0, 3'000'000'000u, 100.5, true},              // 1.29 s back: mapped again
      {0, 2'000'000'000u, 2'100.0, false},           // a large forward step is taken as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second);
    StreamClock clock;
    clock.on_datagram(stamped(c.first), 100.0);
    EXPECT_NEAR(clock.on_datagram(stamped(c.second), 100.5), c.server_time_after, 1e-12);
    EXPECT_EQ(clock.last_timestamp, c.second);
    if (c.remapped) {
      EXPECT_EQ(clock.lag, 0.0);
    }
  }
}

TEST(StreamClock, DatagramsWithoutStampUnmapAndTakeArrivalTime) {
  StreamClock clock;
  clock.on_datagram(stamped(0), 1.0);
  clock.on_datagram(stamped(1'000), 0.5);
  ASSERT_LT(clock.lag, 0.0);
  EXPECT_EQ(clock.on_datagram(PosesHeader{.version = 3}, 2.0), 2.0);
  EXPECT_FALSE(clock.mapped);
  EXPECT_EQ(clock.lag, 0.0);
  // The next stamp maps afresh.
  EXPECT_EQ(clock.on_datagram(stamped(1'000'000'000), 3.0), 3.0);
}

TEST(StreamOptions, FromHeader) {
  StreamOptions o = StreamOptions::from_header({.version = 4, .smoothing = 25, .fluid = true, .adaptive = true});
  EXPECT_TRUE(o.fluid);
  EXPECT_NEAR(o.smoothing, 0.025, 1e-12);
  EXPECT_TRUE(o.adaptive);
  EXPECT_TRUE(StreamOptions{}.fluid);
}

}  // namespace
}  // namespace korvane

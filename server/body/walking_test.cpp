#include "server/body/walking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;

// Position and facing of the headset at a time (ms); an absent pose is a gap.
using Track = std::function<std::optional<DevicePose>(int64_t ms)>;

// Runs the detector every 5 ms over [from, to] and returns the first time it reports walking (-1 for
// never) and the last result.
std::pair<int64_t, WalkResult> run(WalkDetector& d, const Track& track, int64_t from, int64_t to) {
  int64_t first = -1;
  WalkResult last;
  for (int64_t ms = from; ms <= to; ms += 5) {
    last = detect_walking(d, track(ms), at_ms(ms));
    if (last.walking && first < 0) first = ms;
  }
  return {first, last};
}

// Walking at `speed` m/s along heading `travel` (degrees), facing `facing` (degrees).
Track straight(float speed, float travel, float facing) {
  return [=](int64_t ms) {
    float s = speed * static_cast<float>(ms) / 1000.0f;
    float a = travel * kDegToRad;
    return DevicePose{{-std::sin(a) * s, 1.6f, -std::cos(a) * s}, ry(facing)};
  };
}

TEST(Walking, ReportedAfterTheWindowAndASteadyDirection) {
  WalkDetector d;
  auto [first, last] = run(d, straight(1.0f, 30.0f, 30.0f), 0, 2500);
  EXPECT_EQ(first, 2100);
  EXPECT_TRUE(last.walking);
  EXPECT_NEAR(last.heading, 30.0f * kDegToRad, 1e-4f);
  EXPECT_LE(d.samples.size(), 41u);
}

TEST(Walking, NotForBackwardsSidewaysStillOrRunning) {
  struct Case {
    const char* what;
    float speed, travel, facing;
  };
  const Case cases[] = {
      {"backwards", 1.0f, 180.0f, 0.0f}, {"sideways", 1.0f, 30.0f, 0.0f}, {"standing", 0.3f, 0.0f, 0.0f},
      {"running", 2.6f, 0.0f, 0.0f},     {"jitter", 0.014f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    WalkDetector d;
    EXPECT_EQ(run(d, straight(c.speed, c.travel, c.facing), 0, 4000).first, -1) << c.what;
    EXPECT_FALSE(d.steady_since.has_value()) << c.what;
  }
}

TEST(Walking, TurnsRestartTheWaitButGentleCurvesDoNot) {
  // Walk north for 3 s, then turn 20°: walking stops until 1.5 s after the turn is seen.
  Track turn = [](int64_t ms) -> std::optional<DevicePose> {
    if (ms <= 3000) return straight(1.0f, 0.0f, 0.0f)(ms);
    DevicePose p = *straight(1.0f, 20.0f, 20.0f)(ms - 3000);
    p.position.z -= 3.0f;
    return p;
  };
  WalkDetector d;
  EXPECT_EQ(run(d, turn, 0, 3000).first, 2100);
  int64_t stopped = -1, resumed = -1;
  for (int64_t ms = 3005; ms <= 6000; ms += 5) {
    bool walking = detect_walking(d, turn(ms), at_ms(ms)).walking;
    if (!walking && stopped < 0) stopped = ms;
    if (walking && stopped >= 0 && resumed < 0) resumed = ms;
  }
  ASSERT_GT(stopped, 3000);
  EXPECT_EQ(resumed, stopped + 1500);

  // A curve of 8° per second stays within 12° of the first direction for a while.
  Track curve = [](int64_t ms) {
    float t = static_cast<float>(ms) / 1000.0f;
    float heading = 8.0f * t;
    // Integrate the direction in small steps so that the track is smooth.
    Vec3 p{0, 1.6f, 0};
    for (float s = 0.0f; s < t; s += 0.005f) {
      float a = 8.0f * s * kDegToRad;
      p.x -= std::sin(a) * 0.005f;
      p.z -= std::cos(a) * 0.005f;
    }
    return DevicePose{p, ry(heading)};
  };
  WalkDetector c;
  EXPECT_EQ(run(c, curve, 0, 2200).first, 2100);
}

TEST(Walking, AHeadsetGapEmptiesTheDetector) {
  Track gap = [](int64_t ms) -> std::optional<DevicePose> {
    if (ms == 2500) return std::nullopt;
    return straight(1.0f, 0.0f, 0.0f)(ms);
  };
  WalkDetector d;
  EXPECT_EQ(run(d, gap, 0, 2495).first, 2100);
  EXPECT_FALSE(detect_walking(d, std::nullopt, at_ms(2500)).walking);
  EXPECT_TRUE(d.samples.empty());
  EXPECT_EQ(run(d, gap, 2505, 5000).first, 2505 + 600 + 1500);
}

}  // namespace
}  // namespace korvane::body

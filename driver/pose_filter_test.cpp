/*
 * Checks PoseFilter by feeding synthetic samples and comparing predictions and outputs with values
 * worked out by hand. Most cases use a point moving at a constant velocity and turning at a
 * constant rate. For such motion the least-squares lines are exact, so predictions match it to
 * 1e-9. Other cases cover history length, late and far samples, offset decay, smoothing,
 * head-anchored points, adaptive smoothing and clearing. Rotations are compared up to sign, as q
 * and -q are one rotation.
 */
#include "driver/pose_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvane {
namespace {

// k_fluid predicts along the fitted lines without smoothing; k_plain uses the newest sample as it
// is.
constexpr StreamOptions k_fluid{.fluid = true, .smoothing = 0, .adaptive = false};
constexpr StreamOptions k_plain{.fluid = false, .smoothing = 0, .adaptive = false};

// A rotation about the y axis, in w, x, y, z order.
Quatd yaw(double radians) { return {std::cos(radians / 2), 0, std::sin(radians / 2), 0}; }

void expect_near(Vec3d a, Vec3d b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Same rotation: q or -q.
void expect_same_rotation(Quatd a, Quatd b, double tolerance = 1e-9) {
  EXPECT_NEAR(std::fabs(a.dot(b)), 1.0, tolerance);
}

// Samples of a point moving at `velocity` and turning at `rate` about y, every `step` seconds.
void feed_motion(PoseFilter& f, int n, double step, Vec3d velocity, double rate, const StreamOptions& options) {
  // Sample time and stream time are equal, and the samples are never anchored.
  for (int i = 0; i < n; ++i) {
    const double t = i * step;
    f.add_sample(velocity * t, yaw(rate * t), false, std::nullopt, t, t, options);
  }
}

TEST(PoseFilter, FirstSampleIsTheOutputPlusTheHeadWhenAnchored) {
  PoseFilter f;
  // Quaternion (2, 0, 0, 0) normalises to identity. The output 0.1 s later stays at the single
  // sample, as one sample gives no line.
  f.add_sample({1, 2, 3}, {2, 0, 0, 0}, false, std::nullopt, 0.5, 0.5, k_fluid);
  f.output(std::nullopt, {}, 0.6, 0.01, k_fluid);
  ASSERT_TRUE(f.output_valid());
  EXPECT_EQ(f.output_position(), (Vec3d{1, 2, 3}));
  EXPECT_EQ(f.output_rotation(), Quatd::identity()) << "the rotation is normalised on entry";
  EXPECT_EQ(f.position_offset(), Vec3d{});

  // Anchored: held relative to the datagram's head point, then carried by the live head point.
  PoseFilter a;
  // Relative to the head point (0, 1.6, 0), the point is held at (1, -0.6, 0); without a live head
  // point, the datagram's head is added back.
  a.add_sample({1, 1, 0}, Quatd::identity(), true, Vec3d{0, 1.6, 0}, 0, 0, k_fluid);
  a.output(std::nullopt, {}, 0, 0.01, k_fluid);
  expect_near(a.output_position(), {1, 1, 0});
  // A live head point at x = 0.5 moves the output by the same 0.5 m.
  a.output(Vec3d{0.5, 1.6, 0}, {0.5, 0, 0}, 0, 0.01, k_fluid);
  expect_near(a.output_position(), {1.5, 1, 0});
  // Anchored without a head point counts as not anchored.
  PoseFilter b;
  b.add_sample({1, 1, 0}, Quatd::identity(), true, std::nullopt, 0, 0, k_fluid);
  EXPECT_FALSE(b.anchored());
}

TEST(PoseFilter, PredictsLinearMotionAtMostFiftyMillisecondsAhead) {
  PoseFilter f;
  const Vec3d velocity{1, 0, -0.5};
  const double rate = 2.0;  // rad/s about y
  // Six samples 5 ms apart, the newest at 0.025 s; the motion is linear, so the fit is exact.
  feed_motion(f, 6, 0.005, velocity, rate, k_fluid);
  const double newest = 0.025;
  expect_near(f.predict_position(newest + 0.02, k_fluid), velocity * (newest + 0.02));
  // Five seconds ahead is clamped to 50 ms past the newest sample, 0.075 s.
  expect_near(f.predict_position(newest + 5.0, k_fluid), velocity * (newest + 0.05));
  expect_same_rotation(f.predict_rotation(newest + 0.02, k_fluid), yaw(rate * (newest + 0.02)));
  expect_same_rotation(f.predict_rotation(newest + 5.0, k_fluid), yaw(rate * (newest + 0.05)));
  // Without fluid motion: the newest sample.
  expect_near(f.predict_position(newest + 0.02, k_plain), velocity * newest);
  expect_same_rotation(f.predict_rotation(newest + 0.02, k_plain), yaw(rate * newest));
}

TEST(PoseFilter, SamplesAtOneInstantGiveTheNewest) {
  PoseFilter f;
  f.add_sample({0, 0, 0}, Quatd::identity(), false, std::nullopt, 1.0, 1.0, k_fluid);
  // Samples 0.1 ms apart give sxx = 5e-9, below the 1e-8 spread limit, so the newest is returned
  // however far ahead.
  f.add_sample({0.01, 0, 0}, yaw(0.1), false, std::nullopt, 1.0001, 1.0001, k_fluid);
  ASSERT_EQ(f.count(), 2);
  EXPECT_EQ(f.predict_position(2.0, k_fluid), (Vec3d{0.01, 0, 0}));
  expect_same_rotation(f.predict_rotation(2.0, k_fluid), yaw(0.1));
}

TEST(PoseFilter, NegatedRotationsFitLikeTheirOriginals) {
  PoseFilter plain, flipped;
  for (int i = 0; i < 5; ++i) {
    const double t = i * 0.005;
    const Quatd q = yaw(1.5 * t);
    plain.add_sample({}, q, false, std::nullopt, t, t, k_fluid);
    // Every other sample is negated. The w >= 0 hemisphere of rotation_vector maps both signs to
    // the same vector, so the fits agree to 1e-12.
    flipped.add_sample({}, i % 2 ? q.negated() : q, false, std::nullopt, t, t, k_fluid);
  }
  expect_same_rotation(plain.predict_rotation(0.03, k_fluid), flipped.predict_rotation(0.03, k_fluid), 1e-12);
}

TEST(PoseFilter, HistoryKeepsFortyMillisecondsAndAtMostSixteen) {
  PoseFilter every6ms;
  // 30 samples every 6 ms end at 0.174 s; those from 0.138 s (index 23) on are within 40 ms, seven
  // of them.
  feed_motion(every6ms, 30, 0.006, {1, 0, 0}, 0, k_fluid);
  EXPECT_EQ(every6ms.count(), 7);  // those within 40 ms of the newest
  EXPECT_NEAR(every6ms.sample(0).time, 23 * 0.006, 1e-12);

  PoseFilter every1ms;
  // 17 samples every 1 ms span 16 ms, so the window drops none, and the sixteen-sample ring drops
  // the one at t = 0.
  feed_motion(every1ms, 17, 0.001, {1, 0, 0}, 0, k_fluid);
  EXPECT_EQ(every1ms.count(), 16);
  EXPECT_NEAR(every1ms.sample(0).time, 0.001, 1e-12) << "the seventeenth overwrote the oldest";

  // Sparse samples: the window never leaves fewer than two.
  PoseFilter sparse;
  // Samples 0.1 s apart all fall outside the window of the next one, yet pruning stops at two.
  feed_motion(sparse, 5, 0.1, {0.1, 0, 0}, 0, k_fluid);
  EXPECT_EQ(sparse.count(), 2);
}

TEST(PoseFilter, LateOrFarSamplesReplaceOrRestart) {
  struct Case {
    const char* name;
    Vec3d position;
    double time;
    int count_after;
    bool offsets_zero;
  };
  // History: samples at t = 0, 0.005, 0.010 at the origin; the new sample follows.
  const Case cases[] = {
      {"same time replaces the newest", {0.01, 0, 0}, 0.010, 3, false},
      {"up to one second older replaces", {0.01, 0, 0}, 0.010 - 0.999, 3, false},
      {"more than one second older restarts", {0.01, 0, 0}, 0.010 - 1.0001, 1, true},
      {"0.6 m away restarts", {0.6, 0, 0}, 0.015, 1, true},
      {"0.4 m away is absorbed", {0.4, 0, 0}, 0.015, 4, false},
  };
  // Each case feeds three samples at the origin ending at t = 0.010, then one with `now` = 0.015.
  // A time of 0.010 - 0.999 is within a second and replaces the newest. 0.010 - 1.0001 is 0.0001 s
  // beyond and restarts with zeroed offsets. A sample 0.6 m away exceeds the 0.5 m reset distance;
  // 0.4 m is appended and the jump goes into the offset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoseFilter f;
    feed_motion(f, 3, 0.005, {}, 0, k_fluid);
    f.add_sample(c.position, Quatd::identity(), false, std::nullopt, c.time, 0.015, k_fluid);
    EXPECT_EQ(f.count(), c.count_after);
    // The position offset is exactly zero only after a restart.
    EXPECT_EQ(f.position_offset() == Vec3d{}, c.offsets_zero);
  }
}

TEST(PoseFilter, OffsetsKeepTheOutputContinuousAndDecay) {
  PoseFilter f;
  feed_motion(f, 3, 0.005, {}, 0, k_fluid);
  // Three samples at rest, so this output is at the origin.
  f.output(std::nullopt, {}, 0.010, 0.005, k_fluid);
  const Vec3d before = f.output_position();
  f.add_sample({0.4, 0, 0}, yaw(0.2), false, std::nullopt, 0.015, 0.015, k_fluid);
  // At the moment of the sample the output stands where it stood.
  f.output(std::nullopt, {}, 0.015, 0.0, k_fluid);
  expect_near(f.output_position(), before);
  expect_same_rotation(f.output_rotation(), Quatd::identity());
  // Then the offset decays with 20 ms: after 20 ms it is e^-1 of what it was.
  const Vec3d offset = f.position_offset();
  // One time constant of 20 ms scales the offset by e^-1.
  f.output(std::nullopt, {}, 0.015, 0.02, k_fluid);
  expect_near(f.position_offset(), offset * std::exp(-1.0));
  // Without fluid motion offsets vanish at once and the newest sample shows.
  f.output(std::nullopt, {}, 0.015, 0.01, k_plain);
  EXPECT_EQ(f.position_offset(), Vec3d{});
  EXPECT_EQ(f.rotation_offset(), Quatd::identity());
  expect_near(f.output_position(), {0.4, 0, 0});
  expect_same_rotation(f.output_rotation(), yaw(0.2));
}

TEST(PoseFilter, SmoothingFollowsWithItsTimeConstantUnlessTheJumpIsLong) {
  // Without fluid prediction the raw pose is the newest sample, so only the 50 ms smoothing acts.
  const StreamOptions smooth{.fluid = false, .smoothing = 0.05, .adaptive = false};
  PoseFilter f;
  f.add_sample({0, 0, 0}, Quatd::identity(), false, std::nullopt, 0, 0, smooth);
  f.output(std::nullopt, {}, 0, 0.01, smooth);
  f.add_sample({0.1, 0, 0}, Quatd::identity(), false, std::nullopt, 0.01, 0.01, smooth);
  // dt = 0: the output stays.
  f.output(std::nullopt, {}, 0.01, 0, smooth);
  EXPECT_EQ(f.output_position(), Vec3d{});
  // dt equals the time constant, so the output covers 1 - e^-1 of the 0.1 m.
  f.output(std::nullopt, {}, 0.01, 0.05, smooth);
  expect_near(f.output_position(), {0.1 * (1 - std::exp(-1.0)), 0, 0});
  // A jump of more than 0.5 m from the output is taken at once.
  f.add_sample({0.7, 0, 0}, Quatd::identity(), false, std::nullopt, 0.02, 0.02, smooth);
  f.output(std::nullopt, {}, 0.02, 0.01, smooth);
  EXPECT_EQ(f.output_position(), (Vec3d{0.7, 0, 0}));
  // A smoothing of zero is none.
  f.add_sample({0.8, 0, 0}, Quatd::identity(), false, std::nullopt, 0.03, 0.03, k_plain);
  f.output(std::nullopt, {}, 0.03, 0.01, k_plain);
  EXPECT_EQ(f.output_position(), (Vec3d{0.8, 0, 0}));
}

TEST(PoseFilter, SmoothedAnchoredPointsMoveWithTheHead) {
  const StreamOptions smooth{.fluid = false, .smoothing = 0.05, .adaptive = false};
  PoseFilter f;
  f.add_sample({0, 1, 0}, Quatd::identity(), true, Vec3d{0, 1.6, 0}, 0, 0, smooth);
  f.output(Vec3d{0, 1.6, 0}, {}, 0, 0.01, smooth);
  // The head moves 0.1 m; with dt = 0 the smoothed output is carried by exactly that much.
  f.output(Vec3d{0.1, 1.6, 0}, {0.1, 0, 0}, 0, 0, smooth);
  expect_near(f.output_position(), {0.1, 1, 0});
  // A point that is not anchored is not carried.
  PoseFilter g;
  // Anchored is false, so neither the head point nor the movement enters.
  g.add_sample({0, 1, 0}, Quatd::identity(), false, Vec3d{0, 1.6, 0}, 0, 0, smooth);
  g.output(Vec3d{0, 1.6, 0}, {}, 0, 0.01, smooth);
  g.output(Vec3d{0.1, 1.6, 0}, {0.1, 0, 0}, 0, 0, smooth);
  expect_near(g.output_position(), {0, 1, 0});
}

TEST(PoseFilter, AdaptiveSmoothingLagsLessWhenMoving) {
  const StreamOptions fixed{.fluid = false, .smoothing = 0.1, .adaptive = false};
  const StreamOptions adaptive{.fluid = false, .smoothing = 0.1, .adaptive = true};
  PoseFilter a, b;
  // 41 frames 5 ms apart over 0.2 s, at 0.5 m/s and 1 rad/s about y; each frame gets a sample,
  // then an output.
  for (int i = 0; i <= 40; ++i) {
    const double t = i * 0.005;
    const Vec3d p{0.5 * t, 0, 0};  // 0.5 m/s
    a.add_sample(p, yaw(t), false, std::nullopt, t, t, fixed);
    b.add_sample(p, yaw(t), false, std::nullopt, t, t, adaptive);
    a.output(std::nullopt, {}, t, 0.005, fixed);
    b.output(std::nullopt, {}, t, 0.005, adaptive);
  }
  // Speeds averaged with 30 ms over about 200 ms end close to 0.5 m/s and 1 rad/s; the bounds
  // leave room.
  EXPECT_GT(b.linear_speed(), 0.4);
  EXPECT_GT(b.angular_speed(), 0.8);
  const double truth = 0.5 * 0.2;
  // At 0.5 m/s the adaptive time constant is about 14 ms against the fixed 100 ms, so b lags the
  // true 0.1 m less.
  EXPECT_LT(truth - b.output_position().x, truth - a.output_position().x);
}

TEST(PoseFilter, ClearForgetsHistoryAndOutput) {
  PoseFilter f;
  feed_motion(f, 3, 0.005, {1, 0, 0}, 0, k_fluid);
  f.output(std::nullopt, {}, 0.01, 0.01, k_fluid);
  f.clear();
  EXPECT_EQ(f.count(), 0);
  EXPECT_FALSE(f.output_valid());
  EXPECT_EQ(f.linear_speed(), 0.0);
  // With no samples held, output returns at once.
  f.output(std::nullopt, {}, 0.02, 0.01, k_fluid);
  EXPECT_FALSE(f.output_valid()) << "no output without samples";
  // The first sample after clear is taken as it is, 5 m away, without a restart.
  f.add_sample({5, 0, 0}, Quatd::identity(), false, std::nullopt, 1, 1, k_fluid);
  f.output(std::nullopt, {}, 1, 0.01, k_fluid);
  EXPECT_EQ(f.output_position(), (Vec3d{5, 0, 0}));
}

}  // namespace
}  // namespace korvane

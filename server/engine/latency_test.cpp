#include "server/engine/latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const Instant kT0{};

Instant at(double s) { return kT0 + seconds(s); }

// Yaw of a head that turns back and forth with a varying speed (peaks near 80 degrees per second).
Quat head_at(double t) {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  double yaw = 0.6 * std::sin(two_pi * 0.37 * t) + 0.4 * std::sin(two_pi * 0.91 * t + 1.0);
  return Quat::from_yaw(static_cast<float>(yaw));
}

struct Motion {
  int changes = 0;
  std::optional<double> published_at;  // seconds after the motion started
};

// Headset and tracker sampled every 5 ms from `from` for `span` seconds, the tracker showing the
// headset's motion `lag` seconds later; the estimator runs on every tick.
Motion follow(LatencyEstimator& e, double from, double span, double lag) {
  Motion run;
  for (int k = 0; k * 0.005 <= span; ++k) {
    double t = k * 0.005;
    e.stamp_steamvr(head_at(t), at(from + t));
    e.stamp(head_at(t - lag), at(from + t));
    if (e.estimate(at(from + t))) {
      ++run.changes;
      if (!run.published_at) run.published_at = t;
    }
  }
  return run;
}

// A tracker that shows the headset's motion 40 ms later is measured at 40 ms, published after
// three runs. The same holds when the estimator's origin lies 30 hours back, where seconds in
// 32-bit floats alone would no longer resolve the 10 ms grid.
TEST(LatencyEstimator, SyntheticFortyMillisecondLag) {
  // 30 hours and 25 seconds: the origin also moves on during the run.
  for (double offset : {0.0, 30.0 * 3600.0 + 25.0}) {
    SCOPED_TRACE(offset);
    LatencyEstimator e;
    e.stamp(head_at(0), at(0));  // sets the origin
    Motion run = follow(e, offset, 20.0, 0.04);
    ASSERT_TRUE(e.current.has_value());
    EXPECT_EQ(*e.current, 0.04f);
    EXPECT_EQ(latency_millis(*e.latency()), 40);
    EXPECT_EQ(run.changes, 1);
    ASSERT_TRUE(run.published_at.has_value());
    EXPECT_LE(*run.published_at, 12.5);
    ASSERT_GE(e.history.size(), 3u);
    for (float m : e.history) EXPECT_NEAR(m, 0.04f, 0.001f);
  }
}

TEST(LatencyEstimator, RestingDevicesMeasureNothing) {
  LatencyEstimator e;
  Motion run;
  for (int k = 0; k * 0.005 <= 20.0; ++k) {
    Instant now = at(k * 0.005);
    e.stamp_steamvr(Quat::from_yaw(0.3f), now);
    e.stamp(Quat::identity(), now);
    run.changes += e.estimate(now);
  }
  EXPECT_EQ(run.changes, 0);
  EXPECT_TRUE(e.history.empty());
  EXPECT_FALSE(e.current.has_value());
}

TEST(LatencyEstimator, RunsNeedEightSecondsAndTwoSecondsApart) {
  LatencyEstimator e;
  EXPECT_FALSE(e.estimate(at(5)));  // sets the origin
  EXPECT_EQ(e.origin, at(5));
  EXPECT_FALSE(e.estimate(at(6.9)));
  EXPECT_EQ(e.last_run, 0.0f);
  EXPECT_FALSE(e.estimate(at(7.5)));
  EXPECT_EQ(e.last_run, 2.5f);
  EXPECT_FALSE(e.estimate(at(9)));
  EXPECT_EQ(e.last_run, 2.5f);
}

TEST(LatencyEstimator, PushSampleKeepsUsableSteps) {
  SpeedRing ring;
  Quat one_degree = Quat::from_yaw(deg_to_rad(1.0f));
  LatencyEstimator::push_sample(ring, 1.0f, Quat::identity());
  EXPECT_TRUE(ring.entries.empty());
  LatencyEstimator::push_sample(ring, 1.00005f, one_degree);  // 0.05 ms: no speed
  EXPECT_TRUE(ring.entries.empty());
  EXPECT_EQ(ring.last_rotation, one_degree);
  LatencyEstimator::push_sample(ring, 1.2f, Quat::identity());  // 0.2 s: no speed
  EXPECT_TRUE(ring.entries.empty());
  EXPECT_EQ(ring.last_time, 1.2f);
  LatencyEstimator::push_sample(ring, 1.21f, one_degree);
  ASSERT_EQ(ring.entries.size(), 1u);
  EXPECT_EQ(ring.entries[0].start, 1.2f);
  EXPECT_EQ(ring.entries[0].end, 1.21f);
  EXPECT_NEAR(ring.entries[0].speed, 100.0f, 0.01f);
  LatencyEstimator::push_sample(ring, 1.3f, Quat::identity());
  LatencyEstimator::push_sample(ring, 13.25f, one_degree);  // first entry ended 12.04 s before
  LatencyEstimator::push_sample(ring, 13.26f, Quat::identity());
  ASSERT_EQ(ring.entries.size(), 2u);
  EXPECT_EQ(ring.entries[0].end, 1.3f);
}

TEST(LatencyEstimator, ResampleFillsGapsWithNotANumber) {
  SpeedRing ring;
  ring.entries.push_back({0.0f, 0.015f, 10.0f});
  ring.entries.push_back({0.015f, 0.025f, 20.0f});
  ring.entries.push_back({0.045f, 0.07f, 50.0f});
  std::vector<float> v = LatencyEstimator::resample(ring, 0.0f, 7);
  // Raw grid values: 10 10 20 - - 50 50, then the centred average.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], 10.0f);
  EXPECT_FLOAT_EQ(v[1], 40.0f / 3.0f);
  for (int i = 2; i <= 5; ++i) EXPECT_TRUE(std::isnan(v[i])) << i;
  EXPECT_EQ(v[6], 50.0f);
  EXPECT_TRUE(std::isnan(LatencyEstimator::resample(SpeedRing{}, 0.0f, 3)[1]));
  EXPECT_TRUE(LatencyEstimator::resample(ring, 0.0f, 0).empty());
}

// Speeds that vary like a moving head's: deviation well above 8 degrees per second.
float speed_at(int i) {
  return 60.0f + 30.0f * std::sin(0.07f * static_cast<float>(i)) +
         20.0f * std::sin(0.013f * static_cast<float>(i) + 1.0f);
}

TEST(MeasureLag, PeakInsideTheRangeOnly) {
  struct Case {
    int shift;  // grid steps the tracker follows by
    std::optional<float> expected;
  };
  for (Case c : {Case{4, 0.04f}, Case{0, 0.0f}, Case{-3, -0.03f}, Case{24, 0.24f}, Case{25, std::nullopt},
                 Case{-5, std::nullopt}, Case{40, std::nullopt}}) {
    SCOPED_TRACE(c.shift);
    std::vector<float> steamvr(1200), tracker(1200, kNaN);
    for (int i = 0; i < 1200; ++i) {
      steamvr[i] = speed_at(i);
      if (i - c.shift >= 0 && i - c.shift < 1200) tracker[i] = speed_at(i - c.shift);
    }
    std::optional<float> lag = measure_lag(steamvr, tracker);
    ASSERT_EQ(lag.has_value(), c.expected.has_value());
    if (lag) {
      EXPECT_NEAR(*lag, *c.expected, 5e-4f);
    }
  }
}

TEST(MeasureLag, WeakOrScarceCorrelationMeasuresNothing) {
  std::vector<float> steamvr(1200), unrelated(1200), scarce(1200, kNaN);
  for (int i = 0; i < 1200; ++i) {
    steamvr[i] = speed_at(i);
    unrelated[i] = 60.0f + 30.0f * std::sin(0.31f * static_cast<float>(i));
    if (i < 199) scarce[i] = speed_at(i);
  }
  EXPECT_EQ(measure_lag(steamvr, unrelated), std::nullopt);
  EXPECT_EQ(measure_lag(steamvr, scarce), std::nullopt);  // under 200 pairs at every lag
}

TEST(LatencyEstimator, PublishesOnlyStableMeasurements) {
  struct Step {
    float measurement;
    bool changed;
    std::optional<float> current;
  };
  std::vector<std::vector<Step>> tables{
      // 40, 100, 41 ms spread 60 ms; 42 ms makes the inner half agree and publishes the median.
      {{0.040f, false, {}}, {0.100f, false, {}}, {0.041f, false, {}}, {0.042f, true, 0.042f}},
      // Agreeing measurements publish; a close one changes nothing, nor does a far one while the
      // inner values (n = 5, trim 1) still agree; a second far one withdraws the estimate.
      {{0.039f, false, {}},
       {0.0404f, false, {}},
       {0.041f, true, 0.04f},
       {0.0402f, false, 0.04f},
       {0.2f, false, 0.04f},
       {0.2f, true, {}},
       {0.2f, false, {}}},
  };
  for (const auto& table : tables) {
    LatencyEstimator e;
    int index = 0;
    for (const Step& step : table) {
      SCOPED_TRACE(index++);
      EXPECT_EQ(e.record_measurement(step.measurement), step.changed);
      EXPECT_EQ(e.current, step.current);
    }
  }
  LatencyEstimator e;
  for (int i = 0; i < 12; ++i) e.record_measurement(0.001f * static_cast<float>(i));
  EXPECT_EQ(e.history.size(), 9u);
  EXPECT_EQ(e.history.front(), 0.003f);
}

TEST(LatencyEstimator, LatencyPrefersCurrentAndPublishesWholeMilliseconds) {
  LatencyEstimator e;
  EXPECT_EQ(e.latency(), std::nullopt);
  e.learned = 0.03f;
  EXPECT_EQ(e.latency(), 0.03f);
  e.current = 0.045f;
  EXPECT_EQ(e.latency(), 0.045f);
  EXPECT_EQ(latency_millis(0.0425f), 43);
  EXPECT_EQ(latency_millis(-0.01f), 0);
  EXPECT_EQ(latency_millis(100.0f), 65535);
  EXPECT_EQ(latency_millis(kNaN), 0);
}

TEST(AngularVelocity, LowPassOfTheWorldFrameStep) {
  // A tracker tilted 90 degrees about x turning about the world vertical at 100 degrees per
  // second: the velocity points along world y, whatever the tracker's own axes.
  Quat tilt = Quat::from_axis_angle({1, 0, 0}, deg_to_rad(90.0f));
  AngularVelocityTracker v;
  v.update(tilt, at(0));
  EXPECT_EQ(v.omega, Vec3{});
  const float rate = deg_to_rad(100.0f);
  float expected = 0.0f;
  for (int i = 1; i <= 10; ++i) {
    v.update(Quat::from_yaw(deg_to_rad(1.0f * static_cast<float>(i))) * tilt, at(0.01 * i));
    expected += (rate - expected) / 3.0f;  // G = 0.01 / 0.03
  }
  EXPECT_NEAR(v.omega.y, expected, 1e-3f);
  EXPECT_NEAR(v.omega.x, 0.0f, 1e-4f);
  EXPECT_NEAR(v.omega.z, 0.0f, 1e-4f);

  Vec3 before = v.omega;
  v.update(Quat::identity(), at(0.10005));  // 0.05 ms: kept, but becomes the last sample
  EXPECT_EQ(v.omega, before);
  EXPECT_EQ(v.last_rotation, Quat::identity());
  v.update(tilt, at(0.3));  // a gap
  EXPECT_EQ(v.omega, Vec3{});
}

TEST(CompensateRotation, TurnsForwardWithinLimits) {
  Quat q = Quat::from_axis_angle({1, 0, 0}, 0.5f);
  struct Case {
    Vec3 omega;
    float t;
    float yaw_turned;  // radians, about world y
  };
  for (Case c : {Case{{0, 2, 0}, 0.05f, 0.1f}, Case{{0, 2, 0}, 0.3f, 0.2f}, Case{{0, 2, 0}, -1.0f, 0.0f},
                 Case{{0, 0.0005f, 0}, 0.1f, 0.0f}, Case{{0, 30, 0}, 0.1f, 0.0f}, Case{{0, kNaN, 0}, 0.1f, 0.0f},
                 Case{{0, 2, 0}, kNaN, 0.0f}}) {
    SCOPED_TRACE(c.omega.y);
    SCOPED_TRACE(c.t);
    Quat out = compensate_rotation(q, c.omega, c.t);
    if (c.yaw_turned == 0.0f) {
      EXPECT_EQ(out, q);
      continue;
    }
    Quat expected = Quat::from_yaw(c.yaw_turned) * q;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.array()[i], expected.array()[i], 1e-6f);
  }
}

}  // namespace
}  // namespace korvane::engine

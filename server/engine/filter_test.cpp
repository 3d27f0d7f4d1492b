#include "server/engine/filter.h"

#include <gtest/gtest.h>

#include <numbers>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
const Instant kT0{};

Instant at(double s) { return kT0 + seconds(s); }

model::FilteringSettings mode(model::FilterMode m, float amount = 0.2f) { return {m, amount}; }

// Degrees between two rotations.
float degrees_between(Quat a, Quat b) { return rad_to_deg(angle_atan2_between(a, b)); }

Quat yaw_deg(float d) { return Quat::from_yaw(deg_to_rad(d)); }

// Component-wise closeness: the filter never normalises, so results may be a few ulps off unit
// length, which angles near zero (through acos) would magnify.
::testing::AssertionResult near(Quat a, Quat b, float tolerance = 1e-5f) {
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(a.array()[i] - b.array()[i]) <= tolerance)) {
      return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                           << ", " << b.y << ", " << b.z << ", " << b.w << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// A filter whose output stands at 0 degrees when a sample 90 degrees away arrives at 10 ms, with a
// tick at that same moment.
FilterState turning_to_90(const model::FilteringSettings& settings) {
  FilterState f;
  push_filter_sample(f, yaw_deg(0), at(0));
  predict_rotation(f, settings, at(0));
  predict_rotation(f, settings, at(0.01));
  push_filter_sample(f, yaw_deg(90), at(0.01));
  return f;
}

TEST(Filter, EmptyFilterIgnoresTicksAndFirstTickTakesNewest) {
  FilterState f;
  predict_rotation(f, mode(model::FilterMode::smoothing), at(0));
  EXPECT_EQ(f, FilterState{});
  EXPECT_EQ(f.output(), std::nullopt);

  push_filter_sample(f, yaw_deg(30), at(0));
  EXPECT_EQ(f.smoothed, yaw_deg(30));
  EXPECT_EQ(f.base, (FilterBase{yaw_deg(30), 0.0f}));
  predict_rotation(f, mode(model::FilterMode::smoothing), at(0.005));
  EXPECT_EQ(f.last_predict_at, at(0.005));
  EXPECT_EQ(f.smoothed, yaw_deg(30));
  EXPECT_EQ(f.base, std::nullopt);
}

TEST(Filter, ModeNoneOutputsNewestAfterEveryTick) {
  FilterState f;
  double t = 0;
  for (int i = 0; i < 20; ++i, t += 0.01) {
    push_filter_sample(f, yaw_deg(7.0f * static_cast<float>(i)), at(t));
    predict_rotation(f, mode(model::FilterMode::none), at(t + 0.004));
    EXPECT_EQ(f.smoothed, f.newest);
  }
  EXPECT_EQ(f.window.size(), kFilterWindow);
}

TEST(Filter, GapRestartsAtTheNewSample) {
  FilterState f;
  push_filter_sample(f, yaw_deg(0), at(0));
  push_filter_sample(f, yaw_deg(5), at(0.1));
  EXPECT_EQ(f.window.size(), 1u);
  push_filter_sample(f, yaw_deg(40), at(0.3));  // 0.2 s later
  EXPECT_TRUE(f.window.empty());
  EXPECT_EQ(f.smoothed, yaw_deg(40));
  EXPECT_EQ(f.base, (FilterBase{yaw_deg(40), 0.0f}));
}

TEST(Filter, WindowKeepsTheLastSixStepsAndComposesThemInOrder) {
  FilterState f;
  // Alternate axes so that the order of the product matters.
  Quat q = Quat::identity();
  std::vector<Quat> samples;
  for (int i = 0; i < 9; ++i) {
    Vec3 axis = i % 2 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    q = (q * Quat::from_axis_angle(axis, 0.2f)).normalized();
    samples.push_back(q);
    push_filter_sample(f, q, at(0.01 * i));
  }
  ASSERT_EQ(f.window.size(), 6u);
  EXPECT_FLOAT_EQ(f.window.back().dt, 0.01f);
  Quat expected = samples[2].conj() * samples[8];
  EXPECT_TRUE(near(compose_deltas(f.window), expected));
  EXPECT_EQ(compose_deltas({}), Quat::identity());
}

// A sample 90 degrees away from the output is reached 1/k seconds later, in a straight move.
TEST(Filter, SmoothingReachesTheSampleAfterOneOverK) {
  struct Case {
    float amount;
    int ticks_before;  // 5 ms ticks after which the output is still short of the sample
    float angle_before;
    int ticks_reached;
  };
  for (Case c : {Case{1.0f, 18, 0.9f, 19}, Case{0.0f, 3, 18.45f, 4}, Case{0.2f, 4, 9.72f, 5}}) {
    SCOPED_TRACE(c.amount);
    auto settings = mode(model::FilterMode::smoothing, c.amount);
    FilterState f = turning_to_90(settings);
    for (int i = 1; i <= c.ticks_reached; ++i) {
      predict_rotation(f, settings, at(0.01 + 0.005 * i));
      float k = (1.0f - c.amount) * 42 + 11;
      float done = std::min(k * 0.005f * static_cast<float>(i), 1.0f);
      EXPECT_NEAR(degrees_between(*f.smoothed, yaw_deg(0)), 90.0f * done, 1e-3f) << i;
      if (i == c.ticks_before) {
        EXPECT_NEAR(degrees_between(*f.smoothed, yaw_deg(90)), c.angle_before, 5e-3f);
      }
    }
    EXPECT_TRUE(near(*f.smoothed, yaw_deg(90)));
  }
}

TEST(Filter, SmoothingRestartsFromTheOutputWhenASampleArrives) {
  auto settings = mode(model::FilterMode::smoothing, 1.0f);
  FilterState f = turning_to_90(settings);
  for (int i = 1; i <= 10; ++i) predict_rotation(f, settings, at(0.01 + 0.005 * i));
  Quat midway = *f.smoothed;  // 55% of the way
  push_filter_sample(f, yaw_deg(-30), at(0.062));
  EXPECT_EQ(f.base, (FilterBase{midway, 0.0f}));
  predict_rotation(f, settings, at(0.065));
  // From the midway output towards -30 degrees, 11 per second for 5 ms.
  float span = degrees_between(midway, yaw_deg(-30));
  EXPECT_NEAR(degrees_between(*f.smoothed, midway), span * 0.055f, 1e-3f);
  EXPECT_FLOAT_EQ(f.base->age, 0.005f);
}

TEST(Filter, LongPauseBetweenTicksRestartsAtTheNewestSample) {
  auto settings = mode(model::FilterMode::smoothing, 1.0f);
  FilterState f = turning_to_90(settings);
  predict_rotation(f, settings, at(0.015));
  EXPECT_GT(degrees_between(*f.smoothed, yaw_deg(90)), 70.0f);
  predict_rotation(f, settings, at(0.6));  // 0.585 s without a tick
  EXPECT_EQ(f.smoothed, yaw_deg(90));
  EXPECT_EQ(f.base, std::nullopt);
}

// Samples every 10 ms turning 1 degree each (100 degrees per second) about the vertical: the
// prediction turns the newest sample on by the horizon min(age, 30 ms) + 6 ms per step, faded out
// between 30 and 100 ms of age.
TEST(Filter, PredictionTurnsOnByTheHorizon) {
  struct Case {
    double age;
    float ahead_degrees;
  };
  for (Case c : {Case{0.0, 3.6f}, Case{0.02, 5.6f}, Case{0.065, 3.3f}, Case{0.12, 0.0f}}) {
    SCOPED_TRACE(c.age);
    FilterState f;
    for (int i = 0; i <= 6; ++i) push_filter_sample(f, yaw_deg(static_cast<float>(i)), at(0.01 * i));
    auto settings = mode(model::FilterMode::prediction, 1.0f);  // blend rate 25/s: 40 ms reach it
    double tick = 0.06 + c.age;
    predict_rotation(f, settings, at(tick - 0.04));
    predict_rotation(f, settings, at(tick));
    EXPECT_NEAR(rad_to_deg(f.smoothed->yaw()), 6.0f + c.ahead_degrees, 2e-3f);
  }
}

TEST(Filter, PredictionWithOneSampleSettlesOnIt) {
  FilterState f;
  Quat q = Quat::from_axis_angle({0.6f, 0.0f, 0.8f}, 1.0f);
  push_filter_sample(f, q, at(0));
  auto settings = mode(model::FilterMode::prediction);
  for (int i = 0; i < 40; ++i) predict_rotation(f, settings, at(0.005 * i));
  EXPECT_TRUE(near(*f.smoothed, q));
}

// Once the newest sample is 100 ms old nothing is predicted, and each tick closes the fraction
// dt·(15·amount + 10) of the remaining angle.
TEST(Filter, PredictionFollowsAtFifteenAmountPlusTen) {
  for (float amount : {0.2f, 1.0f}) {
    SCOPED_TRACE(amount);
    auto settings = mode(model::FilterMode::prediction, amount);
    FilterState f = turning_to_90(settings);
    for (int i = 1; i <= 20; ++i) predict_rotation(f, settings, at(0.01 + 0.005 * i));
    float before = degrees_between(*f.smoothed, yaw_deg(90));
    ASSERT_GT(before, 1.0f);
    predict_rotation(f, settings, at(0.115));
    float rate = 15.0f * amount + 10.0f;
    EXPECT_NEAR(degrees_between(*f.smoothed, yaw_deg(90)), before * (1.0f - 0.005f * rate), 1e-3f);
  }
}

TEST(Filter, RestartTakesTheNewestSample) {
  FilterState empty;
  restart_filter(empty);
  EXPECT_EQ(empty.smoothed, std::nullopt);

  auto settings = mode(model::FilterMode::smoothing, 1.0f);
  FilterState f = turning_to_90(settings);
  predict_rotation(f, settings, at(0.02));
  restart_filter(f);
  EXPECT_EQ(f.smoothed, yaw_deg(90));
  EXPECT_EQ(f.base, std::nullopt);
  EXPECT_TRUE(f.window.empty());
  EXPECT_EQ(f.newest_at, at(0.01));
  EXPECT_EQ(f.last_predict_at, at(0.02));
}

TEST(FilterSlerp, ShorterArcAndEndCases) {
  Quat a = Quat::identity();
  Quat far = yaw_deg(90);
  Quat negated{-far.x, -far.y, -far.z, -far.w};  // the same rotation on the other hemisphere
  Quat half = slerp_sqrt_divided(a, negated, 0.5f);
  EXPECT_GT(half.w, 0.0f);
  EXPECT_TRUE(near(half, yaw_deg(45)));
  EXPECT_NEAR(half.y, std::sin(kPi / 8), 1e-6f);

  EXPECT_EQ(slerp_sqrt_divided(a, a, 0.3f), a);  // dot of 1: a itself
  Quat b = yaw_deg(20);
  EXPECT_TRUE(near(slerp_sqrt_divided(b, a, 0.0f), b));
  EXPECT_TRUE(near(slerp_sqrt_divided(b, a, 1.0f), a));
}

}  // namespace
}  // namespace korvane::engine

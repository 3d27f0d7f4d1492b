/*
 * Exercises fit_body_segments on synthetic squats produced by the squat fixture. The tests check
 * that the fit recovers torso, thigh and shin lengths with a small RMS residual, and which
 * BodyFitFailure each kind of bad input yields. They also cover fitting with a single leg,
 * dropping misfitting observations one at a time, clamping the reference height, and the
 * single-observation residual and observation helpers.
 */
#include "server/body/body_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/body/squat_fixture.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = model::TrackerRole;
using model::BodyProportions;

// The default Truth is checked against a 0.60 m torso, a 0.45 m thigh and a 0.40 m shin, each
// within 5 mm.
TEST(BodyFit, RecoversTheSegmentLengthsOfASquat) {
  BodyProportions body;
  std::vector<BodyFitSample> samples = squat({}, body);
  BodyFitOutcome fit = fit_body_segments(body, samples);
  ASSERT_TRUE(fit.has_value()) << static_cast<int>(fit.error());
  // 80 is two leg observations per sample; the one-leg test below gets 40 from the same default
  // squat.
  EXPECT_EQ(fit->samples, 80u);
  EXPECT_LT(fit->rms, 0.005f);
  const BodyProportions& b = fit->body;
  // Only the sum of the three spine pieces is pinned, since the fit rescales them together
  // (checked by the ratio below).
  EXPECT_NEAR(b.upper_spine + b.lower_spine + b.pelvis, 0.60f, 0.005f);
  EXPECT_NEAR(b.upper_leg, 0.45f, 0.005f);
  EXPECT_NEAR(b.lower_leg, 0.40f, 0.005f);
  // The spine pieces keep their shares; every other length stays.
  EXPECT_NEAR(b.upper_spine / b.pelvis, body.upper_spine / body.pelvis, 1e-4f);
  // Copying the fit and writing back the five fitted fields from the input makes the equality
  // prove that no other proportion was changed.
  BodyProportions rest = b;
  rest.upper_spine = body.upper_spine;
  rest.lower_spine = body.lower_spine;
  rest.pelvis = body.pelvis;
  rest.upper_leg = body.upper_leg;
  rest.lower_leg = body.lower_leg;
  EXPECT_EQ(rest, body);

  // Observations from the sample: the left leg first.
  InlineList<LegObservation, 2> obs = collect_body_fit_sample(samples[10], body);
  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(obs[0].side, 0);
  // Side 0 is the left leg; its foot lies at a smaller x than the right one.
  EXPECT_LT(obs[0].p.x, obs[1].p.x);
}

TEST(BodyFit, FailureKinds) {
  BodyProportions body;
  struct Case {
    const char* what;
    std::vector<BodyFitSample> samples;
    BodyFitFailure kind;
  };
  // Without knee rotations no leg observation can be formed, so the failure is no_observation
  // rather than too little motion.
  std::vector<BodyFitSample> no_legs = squat({}, body);
  for (BodyFitSample& s : no_legs) {
    for (R r : {R::left_knee, R::right_knee}) s.rotations.erase(r);
  }
  std::vector<BodyFitSample> no_torso = squat({}, body);
  for (BodyFitSample& s : no_torso) {
    for (R r : {R::chest, R::waist, R::hip}) s.rotations.erase(r);
  }
  // A single NaN headset height is enough to make the whole fit unreliable.
  std::vector<BodyFitSample> with_nan = squat({}, body);
  with_nan[3].headset_position.y = NAN;

  // 0.53 m lies above the 0.5206 m thigh limit that the comment below gives for the default 1.7 m
  // height, so it fails as implausible.
  const Case cases[] = {
      {"no thigh trackers", no_legs, BodyFitFailure::no_observation},
      {"no torso tracker", no_torso, BodyFitFailure::no_observation},
      {"nothing recorded", {}, BodyFitFailure::no_observation},
      {"three observations", squat({}, body, {.samples = 3, .right = false}), BodyFitFailure::too_little_motion},
      {"standing still", squat({}, body, {.depth = 0.02f}), BodyFitFailure::too_little_motion},
      {"not finite", with_nan, BodyFitFailure::unreliable},
      {"thigh of 0.53 m", squat({.thigh = 0.53f}, body), BodyFitFailure::implausible},
  };
  for (const Case& c : cases) {
    BodyFitOutcome fit = fit_body_segments(body, c.samples);
    ASSERT_FALSE(fit.has_value()) << c.what;
    EXPECT_EQ(fit.error(), c.kind) << c.what;
  }

  // A thigh of 0.5 m is still plausible for 1.7 m (0.3124 ... 0.5206 m).
  EXPECT_TRUE(fit_body_segments(body, squat({.thigh = 0.5f}, body)).has_value());
}

TEST(BodyFit, OneLegSuffices) {
  BodyProportions body;
  BodyFitOutcome fit = fit_body_segments(body, squat({}, body, {.right = false}));
  ASSERT_TRUE(fit.has_value()) << static_cast<int>(fit.error());
  EXPECT_EQ(fit->samples, 40u);
  EXPECT_NEAR(fit->body.upper_leg, 0.45f, 0.005f);
}

// 30 samples give 60 observations; each raised headset spoils both legs of its sample, so dropping
// 6 leaves 54.
TEST(BodyFit, DropsLiftedFeetOneAtATime) {
  BodyProportions body;
  std::vector<BodyFitSample> samples = squat({}, body, {.samples = 30});
  // Three moments with the headset 10 cm off: each leg observation of them misses its foot.
  for (int i : {5, 12, 20}) samples[i].headset_position.y += 0.10f;
  BodyFitOutcome fit = fit_body_segments(body, samples);
  ASSERT_TRUE(fit.has_value()) << static_cast<int>(fit.error());
  EXPECT_EQ(fit->samples, 54u);
  EXPECT_NEAR(fit->body.upper_leg, 0.45f, 0.005f);

  // With four observations there is nothing left to drop.
  std::vector<BodyFitSample> few = squat({}, body, {.samples = 4, .right = false});
  // The one spoiled observation among four is not dropped, so the fit reports unreliable.
  few[1].headset_position.y += 0.10f;
  BodyFitOutcome small = fit_body_segments(body, few);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error(), BodyFitFailure::unreliable);
}

TEST(BodyFit, HeightReferenceIsClampedAndUnusableLengthsFail) {
  // For 2.5 m the segments may be 0.459 ... 0.766 m; for 3 m they would need 0.551 m at least.
  BodyProportions tall;
  // The 0.5 m thigh and shin pass the 2.5 m range but are below the 0.551 m needed for 3 m, so
  // success shows the height is clamped.
  tall.height = 3.0f;
  Truth legs{.torso = 0.70f, .thigh = 0.5f, .shin = 0.5f};
  EXPECT_TRUE(fit_body_segments(tall, squat(legs, tall)).has_value());

  BodyProportions broken;
  broken.upper_leg = 0.0f;
  // The samples come from a normal body, but a zero-length upper leg in the reference already
  // makes the fit implausible.
  BodyFitOutcome fit = fit_body_segments(broken, squat({}, BodyProportions{}));
  ASSERT_FALSE(fit.has_value());
  EXPECT_EQ(fit.error(), BodyFitFailure::implausible);
}

TEST(BodyFit, ResidualIsTheDistanceToTheFoot) {
  LegObservation o{1, {0.1f, 1.0f, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
  BodyFitVariables x{0.3f, 0.3f, 0.3f, 0, 0, 0.1f, 0.05f};
  // The vertical term 0.032 equals 1.0 − 3 × 0.3 − 0.068, and the horizontal term is 0.05.
  EXPECT_NEAR(body_fit_residual(o, x, 0.068f), std::sqrt(0.032f * 0.032f + 0.05f * 0.05f), 1e-6f);
  // With only a knee rotation and no torso rotation, no observation is formed.
  EXPECT_FALSE(leg_observation({}, {}, {}, BodyProportions{}, 0, {{R::left_knee, {}}}).has_value());
}

}  // namespace
}  // namespace korvane::body

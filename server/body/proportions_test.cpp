/*
 * Checks that marks taken from the default body return every default length within 2e-6. Then
 * checks that each row of a table of bad marks, including NaN inputs, returns nothing.
 */
#include "server/body/proportions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane::body {
namespace {

TEST(Proportions, DefaultBodyStandingUprightGivesTheDefaults) {
  // A headset at 1.5895 m is 93.5% of a 1.7 m body.
  std::optional<model::BodyProportions> b = proportions_from_height(1.5895f, 0.4845f, 0.901f, 1.4365f);
  ASSERT_TRUE(b.has_value());
  const model::BodyProportions d;
  const float got[] = {b->height,         b->head,      b->upper_spine, b->lower_spine, b->pelvis,
                       b->hip_width,      b->upper_leg, b->lower_leg,   b->foot,        b->ankle,
                       b->shoulder_width, b->upper_arm, b->lower_arm};
  const float want[] = {d.height,    d.head, d.upper_spine, d.lower_spine,    d.pelvis,    d.hip_width, d.upper_leg,
                        d.lower_leg, d.foot, d.ankle,       d.shoulder_width, d.upper_arm, d.lower_arm};
  for (size_t i = 0; i < std::size(got); ++i) EXPECT_NEAR(got[i], want[i], 2e-6f) << i;
}

TEST(Proportions, ImplausibleMarksAreRejected) {
  struct Case {
    const char* what;
    float a, k, p, s;
  };
  const Case cases[] = {
      {"headset so low the height clamps to 1 m", 0.5f, 0.4845f, 0.901f, 1.4365f},
      {"knee above hip", 1.5895f, 0.95f, 0.901f, 1.4365f},
      {"head too short", 1.5895f, 0.4845f, 0.901f, 1.51f},
      {"torso too long", 1.5895f, 0.4845f, 0.6f, 1.4365f},
      {"not a number", NAN, 0.4845f, 0.901f, 1.4365f},
      {"knee not a number", 1.5895f, NAN, 0.901f, 1.4365f},
  };
  // Each case changes one mark from the default body, so its rejection comes from that mark.
  for (const Case& c : cases) EXPECT_FALSE(proportions_from_height(c.a, c.k, c.p, c.s).has_value()) << c.what;
}

}  // namespace
}  // namespace korvane::body

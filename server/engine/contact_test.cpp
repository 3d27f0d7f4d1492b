#include "server/engine/contact.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

const Instant kT0{};
Instant at_ms(int ms) { return kT0 + millis(ms); }
Quat yaw_deg(float d) { return Quat::from_yaw(deg_to_rad(d)); }
const Vec3 kGravity{0.0f, 9.8f, 0.0f};

TEST(Contact, StillOnTheFirstSlowSampleAfterMoving) {
  ContactState c;
  int ms = 0;
  float yaw = 0;
  // Turning 10 degrees per 10 ms (1000 degrees per second): moving.
  for (int i = 0; i < 10; ++i, ms += 10, yaw += 10) update_contact(c, yaw_deg(yaw), kGravity, at_ms(ms));
  EXPECT_EQ(c.contact, false);
  // Then 0.2 degrees per 10 ms (20 degrees per second) with a steady acceleration: still as soon
  // as the average falls below 35.
  int flipped_at = -1;
  for (int i = 0; i < 40; ++i, ms += 10, yaw += 0.2f) {
    update_contact(c, yaw_deg(yaw), kGravity, at_ms(ms));
    if (c.speed < 35.0f && flipped_at < 0) flipped_at = i;
    EXPECT_EQ(c.contact, flipped_at >= 0) << i << " speed " << c.speed;
  }
  EXPECT_GT(flipped_at, 0);
  EXPECT_NEAR(c.speed, 20.0f, 0.5f);
}

TEST(Contact, FirstSampleWithSteadyAccelerationIsStill) {
  ContactState c;
  update_contact(c, yaw_deg(0), kGravity, at_ms(0));
  EXPECT_EQ(c.contact, true);
  EXPECT_EQ(c.known_contact(at_ms(149)), true);
  EXPECT_EQ(c.known_contact(at_ms(150)), std::nullopt);
}

// The hysteresis with the speed held (a second sample at the same instant changes no speed) and
// a prepared window of magnitudes.
TEST(Contact, HysteresisBands) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float speed;
    std::vector<float> magnitudes;
    std::optional<bool> before, after;
  };
  const std::vector<Case> cases{
      {0.0f, {}, std::nullopt, true},       // no acceleration reported
      {0.0f, {9.8f, 10.8f}, false, true},   // spread 1
      {0.0f, {9.8f, 12.8f}, true, true},    // spread 3 keeps the decision
      {0.0f, {9.8f, 12.8f}, false, false},  //
      {0.0f, {9.8f, 12.8f}, std::nullopt, std::nullopt},
      {0.0f, {9.8f, 14.0f}, true, false},       // spread 4.2
      {0.0f, {9.8f, nan, 10.3f}, false, true},  // not-a-number entries are ignored
      {0.0f, {nan}, false, true},               // as if there were none
      {34.9f, {9.8f, 11.0f}, false, true},      //
      {35.0f, {9.8f, 11.0f}, false, false},     // at 35 no longer still
      {50.0f, {}, true, true},                  // between the bands
      {80.0f, {}, true, true},                  // exactly 80 is not moving
      {80.5f, {}, true, false},                 //
      {50.0f, {9.8f, 14.0f}, true, false},      // spread over 4 at any speed
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    ContactState s;
    s.last_at = at_ms(1000);
    s.speed = c.speed;
    s.contact = c.before;
    for (float m : c.magnitudes) s.accel_window.push_back({at_ms(990), m});
    update_contact(s, Quat::identity(), std::nullopt, at_ms(1000));
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.contact, c.after);
  }
}

TEST(Contact, GapMakesTheStateUnknownUntilTheNextSample) {
  ContactState c;
  update_contact(c, yaw_deg(0), kGravity, at_ms(0));
  update_contact(c, yaw_deg(5), kGravity, at_ms(10));  // 500 degrees per second
  ASSERT_EQ(c.contact, false);
  update_contact(c, yaw_deg(5.2f), kGravity, at_ms(160));  // 0.15 s later
  EXPECT_EQ(c.speed, 0.0f);
  EXPECT_EQ(c.contact, std::nullopt);
  EXPECT_EQ(c.accel_window.size(), 1u);  // the older magnitudes left the window
  update_contact(c, yaw_deg(5.4f), kGravity, at_ms(170));
  float k = 1.0f - std::exp(-0.01f / 0.03f);
  EXPECT_NEAR(c.speed, 20.0f * k, 0.05f);
  EXPECT_EQ(c.contact, true);
}

TEST(Contact, WindowKeepsTheLastTenthOfASecond) {
  ContactState c;
  update_contact(c, yaw_deg(0), Vec3{0, 20, 0}, at_ms(0));
  update_contact(c, yaw_deg(0), kGravity, at_ms(50));
  EXPECT_EQ(c.contact, false);  // spread 10.2
  update_contact(c, yaw_deg(0), kGravity, at_ms(100));
  EXPECT_EQ(c.contact, false);  // 0.1 s old: still inside
  update_contact(c, yaw_deg(0), kGravity, at_ms(101));
  EXPECT_EQ(c.accel_window.size(), 3u);
  EXPECT_EQ(c.contact, true);
}

}  // namespace
}  // namespace korvane::engine

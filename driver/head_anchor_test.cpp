/*
 * Tests the head anchor. It covers the datagram head point as position plus rotated offset, which
 * records are refused or ignored while the offset keeps its last value, and the live head
 * following the headset with movement and velocity. It also checks that a headset pose holding a
 * value that is not finite counts as not tracking.
 */
#include "driver/head_anchor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/raw_pose.h"
#include "driver/testing/test_host.h"

namespace korvane {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A head record: the headset at `position` turned a quarter about y, offset in the headset's frame.
ReceivedPoint head_record(std::array<float, 3> position, std::array<float, 3> offset, bool tracking_ok = true) {
  ReceivedPoint p;
  p.row = 0;
  p.tracking_ok = tracking_ok;
  p.position = position;
  // (0, s, 0, s) in x y z w order with s = √0.5 is a quarter turn about y.
  const float s = std::sqrt(0.5f);
  p.rotation = {0, s, 0, s};
  p.extra = offset;
  return p;
}

// Only the row and the tracking flag matter, because `on_datagram` skips every row but 0 before
// looking at the pose.
ReceivedPoint body_record(uint8_t row) {
  ReceivedPoint p;
  p.row = row;
  p.tracking_ok = true;
  return p;
}

// A tolerance of 1e-6 absorbs the float inputs being carried through f64 arithmetic.
void expect_near(Vec3d a, Vec3d b) {
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  EXPECT_NEAR(a.z, b.z, 1e-6);
}

TEST(HeadAnchor, DatagramHeadPointIsHeadsetPlusRotatedOffset) {
  HeadAnchor anchor;
  // A quarter turn about y takes the headset's -z (forward) offset to -x.
  std::vector<ReceivedPoint> points = {body_record(2), head_record({1, 1.7f, 0}, {0, -0.1f, -0.2f})};
  // The body record is placed first to show that non-head rows are skipped. The offset (0, -0.1,
  // -0.2) turns to (-0.2, -0.1, 0), and added to (1, 1.7, 0) it gives (0.8, 1.6, 0).
  DatagramHead head = anchor.on_datagram(points, 4);
  ASSERT_TRUE(head.point);
  expect_near(*head.point, {1 - 0.2, 1.6, 0});
  EXPECT_TRUE(anchor.offset_known());
  expect_near(anchor.offset(), {0, -0.1, -0.2});
  EXPECT_FALSE(head.refused);
}

TEST(HeadAnchor, DatagramsWithoutUsableHeadKeepTheOffset) {
  HeadAnchor anchor;
  std::vector<ReceivedPoint> first = {head_record({0, 1.7f, 0}, {0, 0, -0.2f})};
  // Sets the offset (0, 0, -0.2), which every case below must leave untouched.
  ASSERT_TRUE(anchor.on_datagram(first, 3).point);

  struct Case {
    const char* name;
    std::vector<ReceivedPoint> points;
    uint8_t version;
    bool refused;
  };
  // Only values that are not finite set `refused`; a record with tracking not ok is skipped before
  // any value is checked, so it leaves `refused` false.
  const Case cases[] = {
      {"version 2 carries no head point", {head_record({0, 1, 0}, {0, 0, 1})}, 2, false},
      {"tracking not ok", {head_record({0, 1, 0}, {0, 0, 1}, false)}, 4, false},
      {"NaN offset", {head_record({0, 1, 0}, {nan, 0, 1})}, 4, true},
      {"NaN position", {head_record({0, nan, 0}, {0, 0, 1})}, 4, true},
      {"infinite rotation",
       {[] {
         ReceivedPoint p = head_record({0, 1, 0}, {0, 0, 1});
         p.rotation[3] = std::numeric_limits<float>::infinity();
         return p;
       }()},
       4,
       true},
      {"no head record", {body_record(1)}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatagramHead head = anchor.on_datagram(c.points, c.version);
    EXPECT_FALSE(head.point);
    EXPECT_EQ(head.refused, c.refused);
    expect_near(anchor.offset(), {0, 0, -0.2});
  }

  // A usable head record after a refused one in the same datagram is taken.
  std::vector<ReceivedPoint> both = {head_record({0, nan, 0}, {0, 0, 1}), head_record({0, 1, 0}, {0, 0, 0.5f})};
  // The first record sets `refused` but the loop goes on; the second is taken and replaces the
  // offset with (0, 0, 0.5).
  DatagramHead head = anchor.on_datagram(both, 4);
  EXPECT_TRUE(head.point);
  EXPECT_TRUE(head.refused);
  expect_near(anchor.offset(), {0, 0, 0.5});
}

TEST(HeadAnchor, LiveHeadFollowsTheHeadsetWithTheOffset) {
  HeadAnchor anchor;
  // This matrix is the same quarter turn about y as the head record, so both paths must agree on
  // how the offset rotates.
  vr::TrackedDevicePose_t headset = testing::tracking_pose({0, 1.7f, 0}, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}});
  // No offset yet: no live head point.
  EXPECT_FALSE(anchor.live(headset).point);

  std::vector<ReceivedPoint> points = {head_record({0, 1.7f, 0}, {0, -0.1f, -0.2f})};
  anchor.on_datagram(points, 4);
  // This is the first live frame with an offset, and no previous point exists, so movement is
  // zero.
  LiveHead live = anchor.live(headset);
  ASSERT_TRUE(live.point);
  // The matrix is a quarter turn about y: the offset (0, -0.1, -0.2) goes to (-0.2, -0.1, 0).
  expect_near(*live.point, {-0.2, 1.6, 0});
  expect_near(live.movement, {});

  // m[0][3] is the x translation; the rotation is unchanged, so the head point moves by exactly
  // (0.5, 0, 0).
  headset.mDeviceToAbsoluteTracking.m[0][3] = 0.5f;
  headset.vVelocity = {{1, 0, 0}};
  headset.vAngularVelocity = {{0, 2, 0}};
  live = anchor.live(headset);
  expect_near(live.movement, {0.5, 0, 0});
  // Velocity: linear + angular x r, with r = (-0.2, -0.1, 0): (0, 2, 0) x r = (0, 0, 0.4).
  expect_near(live.velocity, {1, 0, 0.4});

  // A frame without tracking forgets the previous point: the next frame has no movement.
  vr::TrackedDevicePose_t lost = headset;
  // A headset that is not connected gives no point and zero velocity.
  lost.bDeviceIsConnected = false;
  LiveHead none = anchor.live(lost);
  EXPECT_FALSE(none.point);
  expect_near(none.velocity, {});
  // The headset jumps to x = 2, but because the previous point was forgotten, movement is still
  // zero.
  headset.mDeviceToAbsoluteTracking.m[0][3] = 2.0f;
  live = anchor.live(headset);
  ASSERT_TRUE(live.point);
  expect_near(live.movement, {});
}

TEST(HeadAnchor, AHeadsetPoseWithANumberThatIsNotFiniteCountsAsNotTracking) {
  const struct {
    const char* what;
    void (*spoil)(vr::TrackedDevicePose_t&);
  } cases[] = {
      {"position", [](vr::TrackedDevicePose_t& p) { p.mDeviceToAbsoluteTracking.m[1][3] = nan; }},
      {"rotation", [](vr::TrackedDevicePose_t& p) { p.mDeviceToAbsoluteTracking.m[0][0] = nan; }},
      {"velocity", [](vr::TrackedDevicePose_t& p) { p.vVelocity.v[2] = inf; }},
      {"angular velocity", [](vr::TrackedDevicePose_t& p) { p.vAngularVelocity.v[0] = nan; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeadAnchor anchor;
    std::vector<ReceivedPoint> points = {head_record({0, 1.7f, 0}, {0, -0.1f, -0.2f})};
    anchor.on_datagram(points, 4);
    vr::TrackedDevicePose_t headset = testing::tracking_pose({0, 1.7f, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    // Checking that the unspoiled pose tracks means a failure below can only come from the one
    // spoiled value.
    ASSERT_TRUE(anchor.live(headset).point);
    c.spoil(headset);
    // Velocity and angular velocity are spoiled too, not only the matrix, so `is_tracking` must
    // check all of them.
    EXPECT_FALSE(is_tracking(headset));
    const LiveHead live = anchor.live(headset);
    EXPECT_FALSE(live.point);
    expect_near(live.velocity, {});
  }
}

}  // namespace
}  // namespace korvane

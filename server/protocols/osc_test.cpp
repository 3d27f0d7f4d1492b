/*
 * Tests the OSC output against hand-built expectations. It covers the address order and mirroring
 * of build_osc_messages, the dropping of points that are not finite and worked Euler angles. It
 * also compares encode_osc_bundle's bytes with a bundle written field by field in the OSC 1.0
 * layout.
 */
#include "server/protocols/osc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

namespace korvane::protocols {
namespace {

using body::BodyPoint;
using body::JointPose;

constexpr float kHalfSqrt2 = 0.70710677f;

JointPose pose(BodyPoint point, Vec3 position, Quat rotation = {}) {
  return {.rotation = rotation, .position = position, .point = point};
}

TEST(OscMessages, TrackerNamesMirroredPositionsAndTheHead) {
  // Twelve points, of which neck, upper chest and right lower leg have numbers of 9 or more, so
  // only nine pairs, 18 messages, come out.
  const std::vector<JointPose> poses = {
      pose(BodyPoint::head, {0, 1.7f, 0}), pose(BodyPoint::chest, {0.1f, 1.2f, 0.3f}),
      pose(BodyPoint::waist, {0, 1, 0}),   pose(BodyPoint::left_knee, {}),
      pose(BodyPoint::right_knee, {}),     pose(BodyPoint::left_foot, {}),
      pose(BodyPoint::right_foot, {}),     pose(BodyPoint::left_elbow, {}),
      pose(BodyPoint::right_elbow, {}),    pose(BodyPoint::neck, {}),
      pose(BodyPoint::upper_chest, {}),    pose(BodyPoint::right_lower_leg, {}),
  };
  const std::vector<OscMessage> messages = build_osc_messages(poses, true);
  const std::string_view names[] = {"head", "6", "1", "4", "5", "2", "3", "7", "8"};
  ASSERT_EQ(messages.size(), 18u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(messages[2 * i].address, fmt::format("/tracking/trackers/{}/position", names[i]));
    EXPECT_EQ(messages[2 * i + 1].address, fmt::format("/tracking/trackers/{}/rotation", names[i]));
  }
  // Message 2 is the chest position: z 0.3 goes out as -0.3.
  EXPECT_EQ(messages[2].arguments, (std::array<float, 3>{0.1f, 1.2f, -0.3f}));
  // Message 1 is the head rotation; the default rotation gives zero angles.
  EXPECT_EQ(messages[1].arguments, (std::array<float, 3>{0, 0, 0}));

  const std::vector<OscMessage> without_head = build_osc_messages(poses, false);
  ASSERT_EQ(without_head.size(), 16u);
  EXPECT_EQ(without_head[0].address, "/tracking/trackers/6/position");
  // With only the head and send_head false, nothing is left.
  EXPECT_TRUE(build_osc_messages(std::span(poses).first(1), false).empty());
}

TEST(OscMessages, PointsWithANumberThatIsNotFiniteAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Chest, waist and both knees each carry an infinity or NaN, so only head and left foot remain:
  // two pairs, the left foot (tracker 2) at index 2.
  const std::vector<JointPose> poses = {
      pose(BodyPoint::head, {0, 1.7f, 0}),
      pose(BodyPoint::chest, {0, -inf, 0}),
      pose(BodyPoint::waist, {nan, 1, 0}),
      pose(BodyPoint::left_knee, {}, Quat{nan, 0, 0, 1}),
      pose(BodyPoint::right_knee, {}, Quat{0, inf, 0, 1}),
      pose(BodyPoint::left_foot, {0, 0.1f, 0}),
  };
  const std::vector<OscMessage> messages = build_osc_messages(poses, true);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].address, "/tracking/trackers/head/position");
  EXPECT_EQ(messages[2].address, "/tracking/trackers/2/position");
}

TEST(OscMessages, EulerDegrees) {
  const float yaw = std::numbers::pi_v<float> / 2;
  const struct {
    const char* name;
    Quat q;
    std::array<float, 3> degrees;
  } cases[] = {
      {"identity", {0, 0, 0, 1}, {0, 0, 0}},
      {"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
      {"quarter about x: the pole", {kHalfSqrt2, 0, 0, kHalfSqrt2}, {-90, 0, 0}},
      {"quarter about y, mirrored", Quat::from_yaw(yaw), {0, -90, 0}},
      {"not normalised", {0, 0, 0, 3}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<float, 3> e = osc_euler_degrees(c.q);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(e[i], c.degrees[i], 1e-3f) << i;
  }
  // A quarter turn about z: mirrored along z it stays a turn about z, of the same sign.
  const std::array<float, 3> roll = osc_euler_degrees({0, 0, kHalfSqrt2, kHalfSqrt2});
  EXPECT_NEAR(roll[0], 0, 1e-3f);
  EXPECT_NEAR(roll[1], 0, 1e-3f);
  EXPECT_NEAR(roll[2], 90, 1e-3f);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  // Most significant byte first, as OSC numbers are big-endian.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_padded(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  // The do-while always writes at least one null byte, then pads to a multiple of 4: "#bundle"
  // takes 8 bytes, and ",fff" also takes 8.
  do out.push_back(0);
  while (out.size() % 4 != 0);
}

// An OSC 1.0 bundle written field by field.
std::vector<uint8_t> expected_bundle(std::span<const OscMessage> messages) {
  std::vector<uint8_t> out;
  put_padded(out, "#bundle");
  put_be32(out, 0);  // time tag "immediately": seconds 0, fraction 1
  put_be32(out, 1);
  for (const OscMessage& m : messages) {
    std::vector<uint8_t> element;
    put_padded(element, m.address);
    put_padded(element, ",fff");
    for (float v : m.arguments) put_be32(element, std::bit_cast<uint32_t>(v));
    // Each element is prefixed by its size: for "/tracking/trackers/6/position" that is 32 address
    // bytes, 8 for the type tag and 12 for three floats, 52 in all.
    put_be32(out, static_cast<uint32_t>(element.size()));
    out.insert(out.end(), element.begin(), element.end());
  }
  return out;
}

TEST(OscBundle, EncodedAsOsc10) {
  const OscMessage messages[] = {{"/tracking/trackers/6/position", {0.1f, 1.2f, -0.3f}},
                                 {"/tracking/trackers/head/rotation", {-90, 0, 0}}};
  auto bytes = encode_osc_bundle(messages);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, expected_bundle(messages));
  // Empty input gives no bytes at all, not a bundle header with no elements.
  auto empty = encode_osc_bundle({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace korvane::protocols

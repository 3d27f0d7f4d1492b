/*
 * Checks the SteamVR link's wire code in both directions. build_poses_datagram must turn output
 * points and an optional head into a header and fixed-size pose records, equal byte for byte to
 * stored fixtures. parse_driver_feedback must read the driver's datagrams and refuse or trim
 * malformed ones. The joint and output helpers assemble inputs field by field, and feedback builds
 * driver datagrams by hand for cases the fixtures lack. Record bytes are checked by offset: the
 * first record starts at byte 16, with its point at offset 0, flags at 1, battery at 2 and the
 * position's x at 4.
 */
#include "server/protocols/steamvr_link.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace korvane::protocols {
namespace {

using body::BodyPoint;
using body::JointPose;
using model::TrackerRole;

// Resolved against the directory the build passes in as KORVANE_FIXTURES_DIR; every fixture read
// here sits in its link subfolder.
const std::filesystem::path kFixtures = std::filesystem::path(KORVANE_FIXTURES_DIR) / "link";

// Reads a whole fixture as raw bytes. A missing file fails the expectation, which names the file,
// and yields an empty vector, so the comparison that uses it fails too instead of crashing.
std::vector<uint8_t> read_fixture(std::string_view name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rotation defaults to Quat{} and source to kNoRole, so most cases give only a point and a
// position.
JointPose joint(BodyPoint point, Vec3 position, Quat rotation = {}, uint8_t source = model::kNoRole) {
  return {.rotation = rotation, .position = position, .source = source, .point = point};
}

// The percent is passed through as given, even above 100, so the writer's capping can be tested.
OutputPoint output(JointPose pose, bool battery_known, uint8_t percent, bool anchored, bool charging) {
  return {.pose = pose,
          .battery_known = battery_known,
          .battery_percent = percent,
          .anchored = anchored,
          .charging = charging};
}

// The scenes of make_poses_fixtures.py, built with the server's own writer.
TEST(PosesDatagram, MatchesTheFixturesByteForByte) {
  // Header only: no points and no head give no records, and the result still has to match the
  // empty fixture.
  EXPECT_EQ(build_poses_datagram({}, std::nullopt, {5000, 0, true, true}), read_fixture("poses-v4-empty.bin"));

  // The head is a separate argument, not an output point; AtMost255RecordsWithTheHeadFirst shows
  // that its record is written first.
  const model::HeadOutput head{
      .rotation = {0, 0.5f, 0, 0.875f}, .position = {0.25f, 1.625f, -0.5f}, .offset = {0, -0.0625f, 0.125f}};
  const auto waist = static_cast<uint8_t>(TrackerRole::waist);
  // Together these cover a waist sourced from a tracker role, an unknown battery, a percent of 130
  // above 100, and an elbow with zero percent.
  const std::vector<OutputPoint> points = {
      output(joint(BodyPoint::waist, {0.25f, 1.0f, -0.375f}, {0, 1, 0, 0}, waist), true, 80, true, true),
      output(joint(BodyPoint::left_foot, {0.125f, 0.0625f, -0.25f}, {0.5f, 0, 0, 0.875f}), false, 60, false, false),
      output(joint(BodyPoint::right_foot, {-0.125f, 0.0625f, -0.25f}, {0.5f, 0, 0, 0.875f}), true, 130, true, false),
      output(joint(BodyPoint::left_elbow, {-0.375f, 1.25f, -0.25f}), false, 0, true, false),
  };
  EXPECT_EQ(build_poses_datagram(points, head, {123456789, 12, true, false}), read_fixture("poses-v4-body.bin"));
}

TEST(PosesDatagram, RecordFlagsAndBattery) {
  struct Case {
    bool battery_known;
    uint8_t percent;
    bool anchored, charging;
    uint8_t flags, battery;
  };
  // Each row gives the inputs, then the expected flags and battery bytes. Bit 0 is set in every
  // row, anchored adds 4 and charging adds 2; an unknown battery gives 255, and a known one is
  // capped at 100. Example: known, 101 percent, not anchored, charging gives flags 1 + 2 = 3 and
  // battery 100.
  const Case cases[] = {
      {false, 90, false, false, 1, 255}, {false, 0, true, false, 5, 255},   {true, 100, true, true, 7, 100},
      {true, 101, false, true, 3, 100},  {true, 255, false, false, 1, 100}, {true, 0, true, false, 5, 0},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the loop alone would report only the line.
    SCOPED_TRACE(testing::Message() << int{c.percent} << " known " << c.battery_known);
    const OutputPoint p = output(joint(BodyPoint::chest, {}), c.battery_known, c.percent, c.anchored, c.charging);
    // A one-element span over p, with no head and a default-built header argument.
    const std::vector<uint8_t> bytes = build_poses_datagram({&p, 1}, std::nullopt, {});
    ASSERT_EQ(bytes.size(), kPosesHeaderSize + kPoseRecordSize);
    EXPECT_EQ(bytes[16], 1);  // chest
    EXPECT_EQ(bytes[17], c.flags);
    EXPECT_EQ(bytes[18], c.battery);
  }
}

TEST(PosesDatagram, PointsWithANumberThatIsNotFiniteAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only the waist is finite: -inf in the chest's position and NaN in the foot's rotation drop
  // those two records.
  const std::vector<OutputPoint> points = {
      output(joint(BodyPoint::chest, {0, -inf, 0}), false, 0, true, false),
      output(joint(BodyPoint::waist, {0, 1, 0}), false, 0, true, false),
      output(joint(BodyPoint::left_foot, {}, Quat{nan, 0, 0, 1}), false, 0, true, false),
  };
  // A NaN in the head's offset drops the head record as well, leaving a record count of 1 in byte
  // 6.
  model::HeadOutput head;
  head.offset = {0, nan, 0};
  std::vector<uint8_t> bytes = build_poses_datagram(points, head, {});
  ASSERT_EQ(bytes.size(), kPosesHeaderSize + kPoseRecordSize);
  EXPECT_EQ(bytes[6], 1);  // the record count
  EXPECT_EQ(bytes[16], static_cast<uint8_t>(BodyPoint::waist));

  // With a finite offset the head comes back, ahead of the waist, making two records.
  head.offset = {};
  bytes = build_poses_datagram(points, head, {});
  ASSERT_EQ(bytes.size(), kPosesHeaderSize + 2 * kPoseRecordSize);
  EXPECT_EQ(bytes[16], static_cast<uint8_t>(BodyPoint::head));
}

TEST(PosesDatagram, AtMost255RecordsWithTheHeadFirst) {
  // 300 copies numbered by x from 0 to 299, to see which of them survive the cap.
  std::vector<OutputPoint> points(300, output(joint(BodyPoint::chest, {}), false, 0, true, false));
  for (size_t i = 0; i < points.size(); ++i) points[i].pose.position.x = static_cast<float>(i);
  model::HeadOutput head;
  head.position = {9, 9, 9};
  std::vector<uint8_t> bytes;
  // The small capacity shows that the overload writing into a caller's buffer grows it as needed.
  bytes.reserve(4);
  build_poses_datagram(points, head, {}, bytes);
  // The head takes one of the 255 slots, so only points 0 to 253 follow it.
  ASSERT_EQ(bytes.size(), kPosesHeaderSize + kPoseRecordSize * 255);
  EXPECT_EQ(bytes[6], 255);
  EXPECT_EQ(bytes[16], 0);
  EXPECT_EQ(bytes[17], 1);  // the head record is never charging or anchored
  EXPECT_EQ(bytes[18], 255);
  // The last record is slot 254; its x, read at offset 4, belongs to point 253.
  const uint8_t* last = bytes.data() + kPosesHeaderSize + kPoseRecordSize * 254;
  float last_x;
  std::memcpy(&last_x, last + 4, 4);
  EXPECT_EQ(last_x, 253.0f);

  // The buffer is reused: a second datagram replaces the first.
  build_poses_datagram({}, std::nullopt, {0, 3, false, false}, bytes);
  EXPECT_EQ(bytes.size(), kPosesHeaderSize);
  // Byte 7 carries the second member of the header argument, 3 here.
  EXPECT_EQ(bytes[7], 3);
}

TEST(PosesDatagram, TimestampWrapsAfter2To32Microseconds) {
  const Instant start{};
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  // Whole microseconds since start, kept to 32 bits. 1999 ns gives 1, 2^32 + 7 us gives 7, and a
  // time before start gives 0.
  EXPECT_EQ(poses_timestamp(start, start), 0u);
  EXPECT_EQ(poses_timestamp(start, start + nanoseconds(1999)), 1u);
  EXPECT_EQ(poses_timestamp(start, start + microseconds(4294967295LL)), 4294967295u);
  EXPECT_EQ(poses_timestamp(start, start + microseconds(4294967296LL + 7)), 7u);
  EXPECT_EQ(poses_timestamp(start + seconds(1), start), 0u);
}

TEST(OnBody, MountsMoveAndTurnThePoint) {
  // On the waist mount, a point at the origin with no turn moves 0.02 up and 0.105 along z, and is
  // turned half a turn about y.
  auto [position, rotation] = offset_point_on_body(joint(BodyPoint::waist, {}));
  EXPECT_EQ(position, (Vec3{0, 0.02f, 0.105f}));
  EXPECT_EQ(rotation, (Quat{0, 1, 0, -4.371139e-8f}));
  // The expected w is exactly the float cos(pi/2), not 0, so the half turn is compared bit for
  // bit.
  EXPECT_EQ(-4.371139e-8f, std::cos(std::numbers::pi_v<float> / 2));

  // Turned a quarter about y, the chest's forward offset (-z) points along -x.
  const Quat quarter = Quat::from_yaw(std::numbers::pi_v<float> / 2);
  // The mount offset is applied in the point's frame. The chest's 0.115 forward and 0.02 up,
  // turned a quarter, takes 0.115 off x and leaves z at 1; the chest's rotation stays the same.
  std::tie(position, rotation) = offset_point_on_body(joint(BodyPoint::chest, {1, 1, 1}, quarter));
  EXPECT_NEAR(position.x, 1 - 0.115f, 1e-6f);
  EXPECT_NEAR(position.y, 1.02f, 1e-6f);
  EXPECT_NEAR(position.z, 1, 1e-6f);
  EXPECT_EQ(rotation, quarter);

  // The feet are tilted a quarter turn about x, in the foot's own frame (q then the mount).
  const Quat turned = Quat::from_yaw(0.3f);
  std::tie(position, rotation) = offset_point_on_body(joint(BodyPoint::left_foot, {}, turned));
  // The mount's rotation is multiplied on the right of the joint's rotation.
  EXPECT_EQ(rotation, turned * ON_BODY_MOUNTS[5].rotation);
}

// A DriverFeedback datagram built field by field, for the cases the driver never writes.
struct Block {
  // Bit 0 marks the pose valid: a block with flags 2 is read as not valid, and one with 0xFF as
  // valid.
  uint8_t flags = 1;
  // In the parser, 2 reads as right, while 0 and 3 give unknown.
  uint8_t hand = 0;
  std::array<float, 3> position{};
  std::array<float, 4> rotation{0, 0, 0, 1};
};
// Writes an 8-byte header of the magic KRVN, the version, the type 2, the controller count and a
// zero byte. Then come the headset block and each controller block, 32 bytes apiece: flags, hand,
// two zero bytes, three position floats and four rotation floats. The header and headset alone
// make 40 bytes.
std::vector<uint8_t> feedback(uint8_t version, uint8_t count, const Block& headset, const std::vector<Block>& blocks) {
  std::vector<uint8_t> out = {'K', 'R', 'V', 'N', version, 2, count, 0};
  auto put = [&out](const Block& b) {
    out.insert(out.end(), {b.flags, b.hand, 0, 0});
    for (float v : b.position) {
      auto u = std::bit_cast<uint32_t>(v);
      // Bytes go out least significant first, whatever the host's byte order.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    for (float v : b.rotation) {
      auto u = std::bit_cast<uint32_t>(v);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
  };
  put(headset);
  for (const Block& b : blocks) put(b);
  return out;
}

TEST(DriverFeedback, ReadsTheDriversFixtures) {
  auto headset_only = parse_driver_feedback(read_fixture("feedback-headset-only.bin"));
  ASSERT_TRUE(headset_only);
  EXPECT_EQ(headset_only->version, 4);
  EXPECT_TRUE(headset_only->headset.valid);
  EXPECT_EQ(headset_only->headset.position, (Vec3{0.125f, 1.625f, -0.25f}));
  EXPECT_EQ(headset_only->headset.rotation, Quat::identity());
  EXPECT_TRUE(headset_only->controllers.empty());

  auto no_headset = parse_driver_feedback(read_fixture("feedback-no-headset.bin"));
  ASSERT_TRUE(no_headset);
  EXPECT_FALSE(no_headset->headset.valid);
  ASSERT_EQ(no_headset->controllers.size(), 1u);
  EXPECT_EQ(no_headset->controllers[0].hand, model::Hand::left);
  EXPECT_EQ(no_headset->controllers[0].position, (Vec3{-0.25f, 1, -0.5f}));

  auto three = parse_driver_feedback(read_fixture("feedback-three-controllers.bin"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->headset.rotation, (Quat{0, 1, 0, 0}));
  EXPECT_EQ(three->headset.position, (Vec3{0, 1.75f, 0}));
  ASSERT_EQ(three->controllers.size(), 3u);
  EXPECT_EQ(three->controllers[0].hand, model::Hand::left);
  EXPECT_EQ(three->controllers[1].hand, model::Hand::right);
  EXPECT_EQ(three->controllers[1].rotation, (Quat{0, 0, 1, 0}));
  EXPECT_EQ(three->controllers[2].hand, model::Hand::unknown);
  EXPECT_EQ(three->controllers[2].position, (Vec3{0, 0.5f, 0.5f}));
  EXPECT_EQ(three->controllers[2].rotation, (Quat{1, 0, 0, 0}));

  // Sixteen controllers is the most the parser reads, as the count test below shows.
  auto sixteen = parse_driver_feedback(read_fixture("feedback-sixteen-controllers.bin"));
  ASSERT_TRUE(sixteen);
  ASSERT_EQ(sixteen->controllers.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(sixteen->controllers[i].hand, model::Hand::right);
    EXPECT_EQ(sixteen->controllers[i].position.x, 0.25f * static_cast<float>(i + 1));
  }
}

TEST(DriverFeedback, RefusedDatagrams) {
  // The smallest well-formed datagram: the 40 bytes of header and headset, with no controllers.
  const std::vector<uint8_t> good = feedback(4, 0, {}, {});
  ASSERT_TRUE(parse_driver_feedback(good));
  // Versions 1 to 4 are accepted; 0 and 5 are refused below.
  for (uint8_t version : {1, 2, 3}) EXPECT_TRUE(parse_driver_feedback(feedback(version, 0, {}, {})));

  // A copy of good with one byte replaced: byte 3 is the magic's last letter, 4 the version, 5 the
  // type.
  auto changed = [&good](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  // 39 bytes, one short of the header and headset block.
  const std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"39 bytes", short_by_one},   {"type 1", changed(5, 1)},          {"version 0", changed(4, 0)},
      {"version 5", changed(4, 5)}, {"another magic", changed(3, 'X')}, {"empty", {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_driver_feedback(c.bytes)) << c.name;
}

TEST(DriverFeedback, ControllerCountNeverReachesPastTheDatagram) {
  // Count 16 in 100 bytes: one whole block.
  std::vector<uint8_t> bytes = feedback(4, 16, {}, std::vector<Block>(2));
  // After the 40 bytes of header and headset, 60 remain. That is room for one whole 32-byte block,
  // so a count of 16 yields 1.
  bytes.resize(100);
  auto parsed = parse_driver_feedback(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->controllers.size(), 1u);

  // Count 20 with 20 blocks: only 16 are read.
  parsed = parse_driver_feedback(feedback(4, 20, {}, std::vector<Block>(20)));
  ASSERT_TRUE(parsed);
  // A count of 20 is capped at 16, even with 20 blocks present.
  EXPECT_EQ(parsed->controllers.size(), 16u);

  // Count 2 with 5 blocks: two.
  parsed = parse_driver_feedback(feedback(4, 2, {}, std::vector<Block>(5)));
  ASSERT_TRUE(parsed);
  // Blocks beyond the count are ignored.
  EXPECT_EQ(parsed->controllers.size(), 2u);
}

TEST(DriverFeedback, PoseBlocks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Only three of these eight blocks are kept. Blocks are dropped for a non-finite number, a clear
  // bit 0, or a quaternion whose norm overflows. Kept quaternions are normalised, and a zero one
  // becomes identity. Example: {0, 3, 0, 4} has norm 5 and becomes {0, 0.6, 0, 0.8}, while 2e19
  // squared is beyond the float range.
  const std::vector<Block> blocks = {
      {1, 2, {1, 2, 3}, {0, 0, 0, 0}},    // zero quaternion: identity
      {1, 1, {nan, 0, 0}, {0, 0, 0, 1}},  // skipped
      {0, 1, {}, {0, 0, 0, 1}},           // not valid: skipped
      {0xFF, 3, {}, {0, 0, 0, 2}},        // hand unknown, normalised
      {1, 1, {}, {inf, 0, 0, 1}},         // skipped
      {1, 2, {}, {0, nan, 0, 1}},         // skipped
      {1, 0, {}, {0, 3, 0, 4}},           // hand unknown
      {1, 1, {}, {2e19f, 0, 0, 1}},       // finite, but the norm overflows: skipped
  };
  // An invalid headset is still reported, with a zero position and an identity rotation.
  const Block headset{2, 0, {1, 1, 1}, {0, 0, 0, 1}};  // bit 0 clear
  auto parsed = parse_driver_feedback(feedback(3, static_cast<uint8_t>(blocks.size()), headset, blocks));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, 3);
  EXPECT_FALSE(parsed->headset.valid);
  EXPECT_EQ(parsed->headset.position, Vec3{});
  EXPECT_EQ(parsed->headset.rotation, Quat::identity());
  ASSERT_EQ(parsed->controllers.size(), 3u);
  EXPECT_EQ(parsed->controllers[0].hand, model::Hand::right);
  EXPECT_EQ(parsed->controllers[0].position, (Vec3{1, 2, 3}));
  EXPECT_EQ(parsed->controllers[0].rotation, Quat::identity());
  EXPECT_EQ(parsed->controllers[1].hand, model::Hand::unknown);
  EXPECT_EQ(parsed->controllers[1].rotation, Quat::identity());
  EXPECT_EQ(parsed->controllers[2].hand, model::Hand::unknown);
  EXPECT_EQ(parsed->controllers[2].rotation, (Quat{0, 0.6f, 0, 0.8f}));

  const Block nan_headset{1, 0, {}, {nan, 0, 0, 1}};
  parsed = parse_driver_feedback(feedback(4, 0, nan_headset, {}));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->headset.valid);

  // Each component is finite, but their squares overflow the norm, so the headset is not valid.
  const Block huge_headset{1, 0, {}, {0, 0, 3e38f, 3e38f}};
  parsed = parse_driver_feedback(feedback(4, 0, huge_headset, {}));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->headset.valid);
}

}  // namespace
}  // namespace korvane::protocols

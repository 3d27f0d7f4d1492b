#include "server/app/output_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "server/engine/engine_steps.h"
#include "server/input/packet.h"

namespace korvane::app {
namespace {

using body::BodyPoint;
using body::JointPose;
using model::TrackerRole;
using protocols::OutputPoint;

std::vector<uint8_t> read_fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(KORVANE_FIXTURES_DIR) / "link" / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

JointPose joint(BodyPoint point, Vec3 position, Quat rotation = {}, uint8_t source = model::kNoRole) {
  return {.rotation = rotation, .position = position, .source = source, .point = point};
}

std::unique_ptr<engine::Engine> engine_with_trackers() {
  // Settings written by hand with a second waist tracker: only the lowest id counts.
  engine::StoredRecords records;
  records.settings.trackers[3].role = TrackerRole::waist;
  records.settings.trackers[7].role = TrackerRole::waist;
  records.settings.trackers[5].role = TrackerRole::left_foot;
  auto e = engine::make_engine(std::move(records), std::nullopt);
  const Instant now = Instant{} + std::chrono::hours(1);
  e->handle_receiver_event(input::Telemetry{.id = 3, .battery = 42, .charging = true}, now);
  e->handle_receiver_event(input::Telemetry{.id = 7, .battery = 99}, now);
  return e;  // tracker 5 has reported no battery
}

TEST(OutputPoints, BatteryFromTheSourceRoleAndTheHeadLeftOut) {
  auto engine = engine_with_trackers();
  const std::vector<JointPose> joints = {
      joint(BodyPoint::head, {0, 1.7f, 0}),
      joint(BodyPoint::waist, {0, 1, 0}, Quat::from_yaw(0.5f), static_cast<uint8_t>(TrackerRole::waist)),
      joint(BodyPoint::left_foot, {0.1f, 0, 0}, {}, static_cast<uint8_t>(TrackerRole::left_foot)),
      joint(BodyPoint::left_elbow, {-0.3f, 1.2f, 0}),
  };
  const std::vector<OutputPoint> points = collect_output_points(joints, *engine, false);
  ASSERT_EQ(points.size(), 3u);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].pose, joints[i + 1]);  // exactly, off the body
  EXPECT_TRUE(points[0].battery_known);
  EXPECT_EQ(points[0].battery_percent, 42);
  EXPECT_TRUE(points[0].charging);
  EXPECT_FALSE(points[1].battery_known);
  EXPECT_FALSE(points[1].charging);
  EXPECT_FALSE(points[2].battery_known);
  EXPECT_EQ(points[2].battery_percent, 0);
  EXPECT_FALSE(points[2].charging);
  // Points away from the feet always move with the head.
  EXPECT_TRUE(points[0].anchored);
  EXPECT_TRUE(points[2].anchored);

  const std::vector<OutputPoint> worn = collect_output_points(joints, *engine, true);
  ASSERT_EQ(worn.size(), 3u);
  for (size_t i = 0; i < worn.size(); ++i) {
    const auto [position, rotation] = protocols::offset_point_on_body(joints[i + 1]);
    EXPECT_EQ(worn[i].pose.position, position);
    EXPECT_EQ(worn[i].pose.rotation, rotation);
    EXPECT_EQ(worn[i].pose.point, joints[i + 1].point);
    EXPECT_EQ(worn[i].pose.source, joints[i + 1].source);
  }
}

// A foot is anchored only while foot planting neither holds it nor still moves it by more than 1 mm.
TEST(OutputPoints, FeetThatTheEngineMovesAreNotAnchored) {
  engine::StoredRecords records;
  records.settings.feet.plant = true;
  auto engine = engine::make_engine(std::move(records), std::nullopt);
  const std::vector<JointPose> joints = {joint(BodyPoint::waist, {}), joint(BodyPoint::left_foot, {}),
                                         joint(BodyPoint::right_foot, {})};
  auto anchored = [&] {
    std::vector<bool> out;
    for (const OutputPoint& p : collect_output_points(joints, *engine, true)) out.push_back(p.anchored);
    return out;
  };
  EXPECT_EQ(anchored(), (std::vector<bool>{true, true, true}));
  // Two solves 10 ms apart without a headset: the ankles rest at floor level and both feet plant.
  const Instant t0 = Instant{} + std::chrono::hours(1);
  engine->output_frame(t0);
  engine->output_frame(t0 + std::chrono::milliseconds(10));
  EXPECT_EQ(anchored(), (std::vector<bool>{true, false, false}));
  // Letting go (new feet settings) anchors them again.
  engine->apply_command(model::cmd::SetFeet{{true, false, false}}, t0);
  EXPECT_EQ(anchored(), (std::vector<bool>{true, true, true}));
  // The step the engine answers with, over its foot planter: a planted foot, or one with a pending
  // correction, is not anchored.
  body::FootPlanter planter;
  auto kept = [&] {
    std::vector<bool> out;
    for (const JointPose& j : joints) out.push_back(engine::foot_offset_negligible(planter, j.point));
    return out;
  };
  planter.feet[0].planted = true;
  planter.feet[1].offset = {0, 0.002f, 0};
  EXPECT_EQ(kept(), (std::vector<bool>{true, false, false}));
  planter.feet[0].planted = false;
  planter.feet[1].offset = {0, 0.0005f, 0};
  EXPECT_EQ(kept(), (std::vector<bool>{true, true, true}));
}

// Feedback in, head record out: the last headset pose is sent while feedback keeps arriving within
// 2 s, even when that pose is older than the headset's own freshness.
TEST(OutputPoints, HeadRecordFollowsTheFeedback) {
  auto engine = std::make_unique<engine::Engine>();
  const Instant t0{};
  engine->apply_driver_feedback(*protocols::parse_driver_feedback(read_fixture("feedback-headset-only.bin")), t0);
  const Instant later = t0 + seconds(1.5);
  engine->apply_driver_feedback(*protocols::parse_driver_feedback(read_fixture("feedback-no-headset.bin")), later);

  const std::optional<engine::HeadOutput> head = engine->head_output(later);
  ASSERT_TRUE(head);
  const std::vector<uint8_t> bytes = protocols::build_poses_datagram({}, head, {});
  ASSERT_EQ(bytes.size(), protocols::kPosesHeaderSize + protocols::kPoseRecordSize);
  float position[3];
  std::memcpy(position, bytes.data() + protocols::kPosesHeaderSize + 4, sizeof position);
  EXPECT_EQ(position[0], 0.125f);
  EXPECT_EQ(position[1], 1.625f);
  EXPECT_EQ(position[2], -0.25f);

  EXPECT_FALSE(engine->head_output(later + seconds(2)));
  EXPECT_EQ(protocols::build_poses_datagram({}, engine->head_output(later + seconds(2)), {}).size(),
            protocols::kPosesHeaderSize);
}

}  // namespace
}  // namespace korvane::app

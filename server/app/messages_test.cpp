/*
 * Checks the message builders: the members and values of "state", "frame" and "notice", the link
 * freshness limits and latency rounding, and path repair. A second group compares each direct
 * writer, byte for byte, with its tree-building counterpart from messages_tree.h. The fixtures are
 * chosen to cover many trackers, non-finite floats, texts needing escapes or UTF-8 repair, empty
 * lists, and absent optionals next to present ones. MessagesTest gives every case a default
 * engine, config and extras, plus a clock reading one hour past zero.
 */
#include "server/app/messages.h"
#include "server/app/messages_tree.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "server/engine/engine.h"

namespace korvane::app {
namespace {

using nlohmann::json;

// Collects a parsed object's member names as nlohmann::json iterates them, so a whole member set
// can be compared with one expected list.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

class MessagesTest : public ::testing::Test {
 protected:
  std::unique_ptr<engine::Engine> engine = std::make_unique<engine::Engine>();
  ServerConfig config;
  StateExtras extras;
  // One hour past the clock's zero, so subtracting ages of a few seconds still gives a valid
  // earlier instant.
  Instant now = Instant{} + std::chrono::hours(1);
};

TEST_F(MessagesTest, StateHoldsEveryMemberInKeyOrder) {
  config.simulate_trackers = true;
  extras.recording = "/tmp/rec.jsonl";
  const std::string text = build_state_message(*engine, config, std::nullopt, extras, now);
  // The check for a space works here only because no value in this state contains one, such as the
  // recording path.
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact";
  const json state = json::parse(text);
  EXPECT_EQ(keys(state),
            (std::vector<std::string>{"config_dir", "driver_install", "firmware", "links", "osc_error", "profiles",
                                      "recording", "settings", "simulated", "source", "type", "version"}));
  EXPECT_TRUE(state["config_dir"].is_null());
  EXPECT_TRUE(state["driver_install"].is_null());
  EXPECT_TRUE(state["firmware"].is_null());
  EXPECT_EQ(state["profiles"], json::array());
  EXPECT_EQ(state["recording"], "/tmp/rec.jsonl");
  EXPECT_EQ(state["simulated"], true);
  EXPECT_EQ(state["type"], "state");
  EXPECT_EQ(state["version"], "0.18.2");
  // Default timestamps lie far before now, so both links read stale, and no estimate gives a null
  // latency.
  EXPECT_EQ(state["links"], json::parse(R"({"hmd":false,"latency_ms":null,"steamvr_connected":false})"));
  // Floats show as the equal double: the default height 1.7f.
  EXPECT_NE(text.find("\"height\":1.7000000476837158"), std::string::npos);
}

TEST_F(MessagesTest, StateCarriesTheLoopsValuesAndTheProfilesInOrder) {
  // Saved as "walk" then "Sit", the profiles come back as "Sit", "walk": uppercase sorts before
  // lowercase by byte.
  engine->apply_command(model::cmd::SaveProfile{"walk"}, now);
  engine->apply_command(model::cmd::SaveProfile{"Sit"}, now);
  extras.osc_error = "Invalid OSC address: bad";
  extras.driver_install = {{"status", "steam_vr_missing"}};
  extras.firmware = {{"devices", json::array()}};
  const json state =
      json::parse(build_state_message(*engine, config, std::filesystem::path("/home/u/.config/korvane"), extras, now));
  EXPECT_EQ(state["profiles"], json::parse(R"(["Sit","walk"])"));
  EXPECT_EQ(state["config_dir"], "/home/u/.config/korvane");
  EXPECT_EQ(state["osc_error"], "Invalid OSC address: bad");
  EXPECT_EQ(state["driver_install"], extras.driver_install);
  EXPECT_EQ(state["firmware"], extras.firmware);
}

TEST_F(MessagesTest, LinkFreshnessAndLatency) {
  using std::chrono::milliseconds;
  // The cases at exactly 2000 ms and 500 ms fall outside, which pins both windows as strictly
  // younger than their limits.
  const struct {
    milliseconds feedback_age, headset_age;
    bool connected, hmd;
  } ages[] = {
      {milliseconds(1900), milliseconds(490), true, true},
      {milliseconds(2000), milliseconds(500), false, false},
      {milliseconds(-100), milliseconds(-100), true, true},  // later than the state's time: no time elapsed
  };
  for (const auto& c : ages) {
    const auto status =
        link_status({.feedback_at = now - c.feedback_age, .headset_at = now - c.headset_age, .latency = {}}, now);
    EXPECT_EQ(status.steamvr_connected, c.connected) << c.feedback_age.count();
    EXPECT_EQ(status.hmd, c.hmd) << c.headset_age.count();
  }

  // Each row sets the estimator's current and learned values; the 0.02 and 0.03 row shows the
  // current one taking precedence.
  const struct {
    std::optional<float> current, learned;
    std::optional<uint16_t> ms;
  } latencies[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {0.0415f, std::nullopt, 42},  // 41.5 ms, half away from zero
      {-0.01f, std::nullopt, 0},
      {std::nullopt, 0.03f, 30},  // the learned value while nothing is measured
      {0.02f, 0.03f, 20},
      {100.0f, std::nullopt, 65535},
  };
  for (const auto& c : latencies) {
    engine::LatencyEstimator head;
    head.current = c.current;
    head.learned = c.learned;
    // Only latency matters here; the zero timestamps are irrelevant to latency_ms.
    EXPECT_EQ(link_status({.feedback_at = {}, .headset_at = {}, .latency = head.latency()}, now).latency_ms, c.ms);
  }
}

// A default SkeletonOutput already holds 19 joints and 16 bones at zero and identity, so only the
// two poses are set. The NaN coordinate shows as null and 0.1f as its exact double.
TEST(FrameMessage, SkeletonConvertersAndKeyOrder) {
  body::SkeletonOutput skeleton;
  skeleton.poses.resize(2);
  skeleton.poses[0].position = Vec3{0.1f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
  skeleton.poses[1].position = Vec3{0.0f, 0.5f, 0.0f};
  skeleton.poses[1].point = body::BodyPoint::left_foot;
  model::TrackerView tracker;
  tracker.id = 3;
  const json frame = json::parse(build_frame_message({tracker}, skeleton, model::DevicesView{}));

  EXPECT_EQ(keys(frame), (std::vector<std::string>{"devices", "skeleton", "trackers", "type"}));
  EXPECT_EQ(frame["type"], "frame");
  EXPECT_EQ(keys(frame["skeleton"]), (std::vector<std::string>{"bones", "joints", "outputs"}));
  EXPECT_EQ(frame["skeleton"]["joints"].size(), 19u);
  EXPECT_EQ(frame["skeleton"]["bones"].size(), 16u);
  EXPECT_EQ(frame["skeleton"]["joints"]["left_ankle"], json::parse("[0.0,0.0,0.0]"));
  EXPECT_EQ(frame["skeleton"]["outputs"],
            json::parse(R"([{"point":"head","position":[0.10000000149011612,1.0,null],"rotation":[0.0,0.0,0.0,1.0]},
                            {"point":"left_foot","position":[0.0,0.5,0.0],"rotation":[0.0,0.0,0.0,1.0]}])"));
  ASSERT_EQ(frame["trackers"].size(), 1u);
  EXPECT_EQ(frame["trackers"][0]["id"], 3);
  // A default output view names the head point, with a zero position and an identity rotation.
  EXPECT_EQ(output_view_to_json({}).dump(),
            R"({"point":"head","position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0]})");
}

TEST(NoticeMessage, KeysInOrder) {
  // Quotes are escaped, while the accented letter stays as raw UTF-8.
  EXPECT_EQ(build_notice_message(model::NoticeLevel::warning, "Batería baja: \"Tracker 1\""),
            R"({"level":"warning","message":"Batería baja: \"Tracker 1\"","type":"notice"})");
}

TEST(PathDisplayText, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split so that "b" is not read as part of the \xff hex escape; the invalid byte
  // becomes EF BF BD.
  EXPECT_EQ(path_display_text("/tmp/a\xff"
                              "b"),
            "/tmp/a\xef\xbf\xbd"
            "b");
  // Valid multibyte text passes through unchanged.
  EXPECT_EQ(path_display_text("/tmp/año"), "/tmp/año");
}

}  // namespace
}  // namespace korvane::app

// The direct writers against the former value builders, byte for byte, on fixtures that reach
// every branch: many trackers, non-finite numbers, texts that need escapes or repair, empty lists
// and absent optionals beside present ones.
namespace korvane::app {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Varies each field by the index modulo small numbers, so the combinations of present, absent,
// finite and non-finite values change from tracker to tracker. The odd floats include negative
// zero, very small and very large magnitudes, and values whose shortest double form is long.
std::vector<model::TrackerView> fixture_trackers(size_t count) {
  static const float odd[] = {0.1f, -0.0f, 1e-7f, 3.4e38f, 1.5e13f, 1e-5f, 123456.78f, 1.4e-45f};
  std::vector<model::TrackerView> views(count);
  for (size_t i = 0; i < count; ++i) {
    auto& v = views[i];
    v.id = static_cast<uint8_t>(i);
    // Every third name is plain; the others carry a quote, a backslash, a slash, a newline, a tab,
    // control bytes and a non-ASCII letter, all of which need escaping.
    v.name = i % 3 == 0 ? "Tracker " + std::to_string(i + 1) : std::string("T\"\\/\n\t\x01\x7f ñ") + std::to_string(i);
    v.role = static_cast<model::TrackerRole>(i % model::kRoleCount);
    v.active = i % 2 == 0;
    v.rotation = {odd[i % 8], 0.2f, i % 5 == 0 ? kNaN : 0.3f, 0.9273618f};
    v.rate = i % 7 == 0 ? kInf : 99.8f + static_cast<float>(i);
    if (i % 4 != 0) {  // every fourth tracker leaves each optional absent
      v.battery = static_cast<uint8_t>(i);
      v.charging = i % 2 == 1;
      v.voltage = i % 3 == 0 ? kNaN : 3.95f;
      v.temperature = -odd[(i + 3) % 8];
      v.rssi = static_cast<int16_t>(-static_cast<int>(i) * 128);
      // Some firmware texts hold invalid UTF-8, to exercise repair inside a tracker.
      v.firmware = i % 5 == 1 ? std::string("0.9\xff\xfe.4") : std::string("0.9.4");
      v.faults = {model::TrackerFault::imu, model::TrackerFault::out_of_slot};
      v.sensor_calibration = model::SensorCalibrationView{model::CalibrationKind::six_side,
                                                          i % 2 ? std::optional<uint32_t>(4294967295u) : std::nullopt};
      v.mac = "AA:BB:CC:DD:EE:0F";
      v.mounting_read = model::MountingRead{kNaN, -12.5f};
      v.reference = model::ReferenceDevice::controller;
      v.latency_ms = 65535;
      // Uses the smallest int16 for the radio's signal field, which checks negative bounds in the
      // writer.
      v.radio = model::RadioView{8, static_cast<uint8_t>(i % 8), -32768, 0.1f, 3, false};
    }
    v.calibrated = i % 2 == 1;
    v.mounting_calibrated = i % 3 == 1;
    v.mounting = static_cast<model::MountingOrientation>(i % 4);
    v.mounting_angle = odd[(i + 1) % 8];
    v.drift_correction = -1.25f;
    v.needs_reset = i % 6 == 0;
    v.learned_mounting = {2.5f, i % 2 ? kNaN : -1.0f};
  }
  return views;
}

// An empty skeleton is left default-constructed. Otherwise joints get values that alternate in
// sign and grow by 1.7 each step, and bones continue from the last joint value shrinking by 0.61,
// each with a NaN component.
body::SkeletonOutput fixture_skeleton(bool empty) {
  body::SkeletonOutput s;
  if (empty) return s;
  float f = 0.013f;
  for (size_t i = 0; i < body::kJointCount; ++i, f *= -1.7f) s.joints[static_cast<body::Joint>(i)] = {f, 1.0f, -f};
  for (size_t i = 0; i < body::kBoneCount; ++i, f *= 0.61f) s.bones[static_cast<body::Bone>(i)] = {f, 0.0f, kNaN, 1.0f};
  s.poses.resize(3);
  // The head pose carries infinity and negative zero; the foot poses keep default positions.
  s.poses[0].position = {0.1f, kInf, -0.0f};
  s.poses[1].point = body::BodyPoint::left_foot;
  s.poses[2].point = body::BodyPoint::right_foot;
  s.poses[2].rotation = {0.5f, -0.5f, 0.5f, -0.5f};
  return s;
}

// Six device views: a default one, one with a headset, controllers and a hip mark, and one for
// each remaining measure kind whose marks include NaN.
std::vector<model::DevicesView> fixture_devices() {
  std::vector<model::DevicesView> out(6);
  out[1].hmd = Vec3{0.0f, 1.63625f, kNaN};
  out[1].controllers = {{model::Hand::left, {-0.4f, 0.02f, -0.3f}}, {model::Hand::unknown, {kInf, 0.0f, 0.0f}}};
  out[1].measuring = model::MeasureKind::hip_mark;
  out[1].marks.hip = 0.93f;
  for (auto [i, kind] : {std::pair{2, model::MeasureKind::floor},
                         {3, model::MeasureKind::height},
                         {4, model::MeasureKind::arms},
                         {5, model::MeasureKind::shoulder_mark}}) {
    out[i].measuring = kind;
    out[i].marks = {kNaN, 0.5f, 1.4f};
  }
  return out;
}

TEST(DirectWriters, FrameMatchesTheValueDump) {
  // Tracker counts run from none to 256, which also covers every id an 8-bit field can take.
  for (size_t count : {size_t{0}, size_t{1}, size_t{20}, size_t{256}}) {
    const auto trackers = fixture_trackers(count);
    for (bool empty_skeleton : {false, true}) {
      const auto skeleton = fixture_skeleton(empty_skeleton);
      for (const auto& devices : fixture_devices()) {
        // Writes the tracker count on failure so the failing fixture can be found.
        ASSERT_EQ(build_frame_message(trackers, skeleton, devices), frame_message_tree(trackers, skeleton, devices))
            << count << " trackers";
      }
    }
  }
  // A reused buffer only grows: the second text follows the first unchanged.
  std::string buffer;
  write_frame_message(fixture_trackers(2), {}, {}, buffer);
  const std::string first = buffer;
  write_frame_message(fixture_trackers(2), {}, {}, buffer);
  // Writing twice into one buffer yields the two texts back to back, which proves
  // write_frame_message appends and never clears.
  EXPECT_EQ(buffer, first + first);
}

TEST_F(MessagesTest, StateAndNoticeMatchTheValueDump) {
  auto check = [&](const std::optional<std::filesystem::path>& folder) {
    ASSERT_EQ(build_state_message(*engine, config, folder, extras, now),
              state_message_tree(*engine, config, folder, extras, now));
  };
  // Checks the untouched default engine first, then again after each round of changes.
  check(std::nullopt);
  // Stores written by hand: a height that is not a number, and a measured latency.
  engine::StoredRecords records;
  // A height that is not a number must come out as null in both writers.
  records.settings.body.height = kNaN;
  records.learned.latency = 0.0415f;
  // Replaces the fixture's engine with one built from these stored records.
  engine = engine::make_engine(std::move(records), std::nullopt);
  config.simulate_trackers = true;
  engine->apply_command(model::cmd::SaveProfile{"walk \"fast\""}, now);
  // Profile names with a quote and with an invalid byte test escaping and repair in the profiles
  // array.
  engine->apply_command(model::cmd::SaveProfile{"Sit\xff"}, now);
  engine->handle_receiver_event(input::SourceMessage{"gone\\"}, now);
  check(std::nullopt);
  engine->handle_receiver_event(input::Receivers{"Rx \x02"}, now);
  engine->handle_receiver_event(input::PairingStatus{.pairing = true, .stored = 255, .seconds_left = 1}, now);
  // Driver feedback at now makes the SteamVR link read connected in this check.
  engine->apply_driver_feedback({.version = 4, .headset = {}, .controllers = {}}, now);
  extras.osc_error = "Invalid OSC address: \"bad\"\n";
  extras.recording = "/tmp/r\xc3(.jsonl";
  extras.driver_install = {{"status", "failed"}, {"message", "no\tway"}};
  extras.firmware = {{"devices", nlohmann::json::array({{{"name", "dock"}, {"progress", 0.25}}})}, {"busy", true}};
  // The settings folder path contains bytes that are not valid UTF-8, so config_dir takes the
  // repair path.
  check(std::filesystem::path("/home/u/.config/korv\xe2\x82ne"));

  // Covers an empty text, texts that need escapes, one that needs repair, and a valid multibyte
  // one.
  for (const char* message : {"", "Batería baja: \"Tracker 1\"", "a\\b\x1f\xff", "\xf0\x9f\x98\x80 ok"}) {
    EXPECT_EQ(build_notice_message(model::NoticeLevel::warning, message), notice_message_tree("warning", message))
        << message;
  }
}

}  // namespace
}  // namespace korvane::app

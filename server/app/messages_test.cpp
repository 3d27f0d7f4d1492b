#include "server/app/messages.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "server/engine/engine.h"

namespace korvane::app {
namespace {

using nlohmann::json;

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
  Instant now = Instant{} + std::chrono::hours(1);
};

TEST_F(MessagesTest, StateHoldsEveryMemberInKeyOrder) {
  config.simulate_trackers = true;
  extras.recording = "/tmp/rec.jsonl";
  const std::string text = build_state_message(*engine, config, std::nullopt, extras, now);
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
  EXPECT_EQ(state["links"], json::parse(R"({"hmd":false,"latency_ms":null,"steamvr_connected":false})"));
  // Floats show as the equal double: the default height 1.7f.
  EXPECT_NE(text.find("\"height\":1.7000000476837158"), std::string::npos);
}

TEST_F(MessagesTest, StateCarriesTheLoopsValuesAndTheProfilesInOrder) {
  engine->profiles["walk"] = {};
  engine->profiles["Sit"] = {};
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
  const struct {
    milliseconds feedback_age, headset_age;
    bool connected, hmd;
  } ages[] = {
      {milliseconds(1900), milliseconds(490), true, true},
      {milliseconds(2000), milliseconds(500), false, false},
      {milliseconds(-100), milliseconds(-100), true, true},  // later than the state's time: no time elapsed
  };
  for (const auto& c : ages) {
    engine->feedback_at = now - c.feedback_age;
    engine->headset_at = now - c.headset_age;
    const auto status = link_status(*engine, now);
    EXPECT_EQ(status.steamvr_connected, c.connected) << c.feedback_age.count();
    EXPECT_EQ(status.hmd, c.hmd) << c.headset_age.count();
  }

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
    engine->latency[0].current = c.current;
    engine->latency[0].learned = c.learned;
    EXPECT_EQ(link_status(*engine, now).latency_ms, c.ms);
  }
}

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
  EXPECT_EQ(output_view_to_json({}).dump(),
            R"({"point":"head","position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0]})");
}

TEST(NoticeMessage, KeysInOrder) {
  EXPECT_EQ(build_notice_message(model::NoticeLevel::warning, "Batería baja: \"Tracker 1\""),
            R"({"level":"warning","message":"Batería baja: \"Tracker 1\"","type":"notice"})");
}

TEST(PathDisplayText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_display_text("/tmp/a\xff"
                              "b"),
            "/tmp/a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_display_text("/tmp/año"), "/tmp/año");
}

}  // namespace
}  // namespace korvane::app

// The tracking path end to end: motion-tracker with its simulated trackers (and no simulated
// headset) sends the solved body to the built driver library in a test host, and the host's headset
// goes back to the server through the driver's feedback.
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "driver/testing/isolated.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"
#include "tests/e2e/running_host.h"
#include "tests/e2e/server_process.h"

namespace korvane::e2e {
namespace {

using korvane::testing::TempDir;

std::optional<Json> wait_for_type(UiClient& client, std::string_view type,
                                  const std::function<bool(const Json&)>& match,
                                  std::chrono::milliseconds timeout = 5s) {
  return client.wait_for([&](const Json& m) { return m.value("type", "") == type && match(m); }, timeout);
}

bool link_shown(const Json& state, bool present) {
  const Json& links = state["links"];
  return links["steamvr_connected"] == present && links["hmd"] == present;
}

// The trackers of the simulated body, as the driver's device table names them.
const std::map<std::string, std::string> kBodyTrackers = {
    {"KORVNE-CHEST", "TrackerRole_Chest"},        {"KORVNE-WAIST", "TrackerRole_Waist"},
    {"KORVNE-LEFT-KNEE", "TrackerRole_LeftKnee"}, {"KORVNE-RIGHT-KNEE", "TrackerRole_RightKnee"},
    {"KORVNE-LEFT-FOOT", "TrackerRole_LeftFoot"}, {"KORVNE-RIGHT-FOOT", "TrackerRole_RightFoot"},
};

bool all_body_trackers_valid(const testing::TestHost& host, const PublishedPoses& poses) {
  const auto ids = activated_devices(host);
  for (const auto& [serial, role] : kBodyTrackers) {
    auto id = ids.find(serial);
    if (id == ids.end()) return false;
    auto published = poses.find(id->second);
    if (published == poses.end() || !published->second.pose.poseIsValid) return false;
  }
  return true;
}

bool all_body_trackers_invalid(const testing::TestHost& host, const PublishedPoses& poses) {
  for (const auto& [serial, id] : activated_devices(host)) {
    auto published = poses.find(id);
    if (published == poses.end() || !published->second.invalid_at) return false;
  }
  return true;
}

// Prints the server's output when the test failed, however it ended.
struct OutputOnFailure {
  const Process& server;
  ~OutputOnFailure() {
    if (::testing::Test::HasFailure()) std::cerr << "--- server output ---\n" << server.output();
  }
};

TEST(TrackingPath, SimulatedBodyReachesTheHostAndTheHostsHeadsetReachesTheServer) {
  testing::run_isolated([] {
    TempDir dir;
    const uint16_t driver_port = testing::free_udp_port();
    dir.write("settings/settings.json", Json{{"revision", 2}, {"steamvr", {{"driver_port", driver_port}}}}.dump(2));
    Process server({KORVANE_MOTION_TRACKER, "--simulate-trackers", "--settings-dir", (dir / "settings").string(),
                    "--port", "0", "--log-level", "debug"},
                   dir / "server.log");
    OutputOnFailure print_output{server};
    const auto bound = ui_port_from_log(server);
    ASSERT_TRUE(bound);
    const uint16_t ui_port = *bound;
    UiClient client;
    ASSERT_TRUE(eventually([&] { return client.connect(ui_port, 500ms); }, 10s));

    // Before the host runs, the server sends into the void: no link, no headset.
    auto state = wait_for_type(client, "state", [](const Json&) { return true; });
    ASSERT_TRUE(state) << "no state";
    EXPECT_EQ((*state)["settings"]["steamvr"]["driver_port"], driver_port);
    EXPECT_TRUE(link_shown(*state, false)) << (*state)["links"];

    // The host's headset, 1.7 m up, goes to the server in the driver's feedback.
    RunningHost host;
    host.host().raw_poses[0] = testing::tracking_pose({0, 1.7f, 0});
    ASSERT_TRUE(host.start(driver_port));
    EXPECT_TRUE(wait_for_type(client, "state", [](const Json& s) { return link_shown(s, true); }))
        << "the state never showed the SteamVR link and the headset";

    // A full reset once the six simulated trackers are active calibrates the body.
    ASSERT_TRUE(wait_for_type(client, "frame", [](const Json& f) {
      int active = 0;
      for (const auto& t : f["trackers"]) active += t["active"] == true;
      return active == 6;
    })) << "no frame with six active trackers";
    client.send(R"({"type":"reset","kind":"full"})");
    auto notice = wait_for_type(client, "notice", [](const Json&) { return true; });
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["message"], "Reset completo aplicado a 6 trackers");

    // The host sees the six trackers of the body, activated, with valid poses.
    ASSERT_TRUE(eventually([&] { return host.with(all_body_trackers_valid); }, 5s))
        << "the body's trackers never all had a valid pose";
    host.with([](const testing::TestHost& h, const PublishedPoses& poses) {
      std::set<std::string> serials;
      for (const testing::AddedDevice& d : h.added) {
        EXPECT_TRUE(d.accepted) << d.serial;
        EXPECT_EQ(d.device_class, vr::TrackedDeviceClass_GenericTracker) << d.serial;
        EXPECT_TRUE(serials.insert(d.serial).second) << d.serial << " was announced twice";
      }
      std::set<std::string> expected;
      for (const auto& [serial, role] : kBodyTrackers) expected.insert(serial);
      EXPECT_EQ(serials, expected) << "the head row makes no tracker, and nothing else is announced";

      std::map<std::string, std::string> written;
      for (const testing::SettingWrite& w : h.settings_written) {
        EXPECT_EQ(w.section, "trackers");
        EXPECT_TRUE(w.key.starts_with("/devices/korvane/")) << w.key;
        written[w.key.substr(std::string_view("/devices/korvane/").size())] = w.value;
      }
      EXPECT_EQ(written, kBodyTrackers);

      const auto ids = activated_devices(h);
      std::map<std::string, double> height;
      for (const auto& [serial, id] : ids) {
        EXPECT_TRUE(h.has_log("[Korvane] Activated " + serial + " as device " + std::to_string(id)));
        const vr::DriverPose_t& pose = poses.at(id).pose;
        EXPECT_TRUE(pose.poseIsValid) << serial;
        EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK) << serial;
        height[serial] = pose.vecPosition[1];
      }
      // A body standing under the headset: chest over waist over knees over feet.
      EXPECT_LT(height["KORVNE-CHEST"], 1.7);
      EXPECT_GT(height["KORVNE-CHEST"], height["KORVNE-WAIST"]);
      for (const char* side : {"LEFT", "RIGHT"}) {
        const std::string knee = std::string("KORVNE-") + side + "-KNEE",
                          foot = std::string("KORVNE-") + side + "-FOOT";
        EXPECT_GT(height["KORVNE-WAIST"], height[knee]) << side;
        EXPECT_GT(height[knee], height[foot]) << side;
      }
    });

    // A second after the server stops, every tracker turns invalid.
    const auto stop = SteadyClock::now();
    EXPECT_EQ(server.terminate(), 0);
    ASSERT_TRUE(eventually([&] { return host.with(all_body_trackers_invalid); }, 5s))
        << "the trackers stayed valid without the server";
    host.with([&](const testing::TestHost& h, const PublishedPoses& poses) {
      EXPECT_EQ(h.added.size(), kBodyTrackers.size());
      for (const auto& [serial, id] : activated_devices(h)) {
        const Published& p = poses.at(id);
        EXPECT_EQ(p.pose.result, vr::TrackingResult_Running_OutOfRange) << serial;
        // The server sent until the stop (every 5 ms, unless the machine held it up for a moment),
        // so no tracker may give up much before a second has passed.
        EXPECT_GE(*p.invalid_at - stop, 900ms) << serial;
      }
    });
  });
}

}  // namespace
}  // namespace korvane::e2e

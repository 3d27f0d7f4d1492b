// A fixture for the motion-tracker program with every simulation on: a settings folder of its own,
// free ports, UDP listeners for the SteamVR driver and OSC, and a WebSocket client of the page port.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "tests/e2e/server_process.h"

namespace korvane::e2e {

class MotionTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write(
        "settings/settings.json",
        Json{{"revision", 2}, {"steamvr", {{"driver_port", driver.port()}}}, {"osc", {{"port", osc.port()}}}}.dump(2));
    // The system picks the port; the server's log says which.
    server.emplace(command(0), dir / "server.log");
    const auto bound = ui_port_from_log(*server);
    ASSERT_TRUE(bound) << server->output();
    port = *bound;
    ASSERT_TRUE(eventually([&] { return client.connect(port, 500ms); }, 10s)) << server->output();
  }

  void TearDown() override {
    if (HasFailure() && server) std::cerr << "--- server output ---\n" << server->output();
  }

  std::vector<std::string> command(uint16_t ui_port) const {
    return {KORVANE_MOTION_TRACKER,  "--simulate",  "--settings-dir", (dir / "settings").string(), "--port",
            std::to_string(ui_port), "--log-level", "debug"};
  }

  std::optional<Json> wait_for_type(std::string_view type, const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds timeout = 5s) {
    return client.wait_for([&](const Json& m) { return m.value("type", "") == type && match(m); }, timeout);
  }

  // True once `count` more "frame" messages have come.
  bool frames_pass(int count) {
    for (int i = 0; i < count; ++i) {
      if (!wait_for_type("frame", [](const Json&) { return true; })) return false;
    }
    return true;
  }

  korvane::testing::TempDir dir;
  UdpListener driver;
  UdpListener osc;
  uint16_t port = 0;
  std::optional<Process> server;
  UiClient client;
};

}  // namespace korvane::e2e

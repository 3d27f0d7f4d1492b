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
    port = free_tcp_port();
    dir.write(
        "settings/settings.json",
        Json{{"revision", 2}, {"steamvr", {{"driver_port", driver.port()}}}, {"osc", {{"port", osc.port()}}}}.dump(2));
    server.emplace(command(), dir / "server.log");
    ASSERT_TRUE(eventually([&] { return client.connect(port, 500ms); }, 10s)) << server->output();
  }

  void TearDown() override {
    if (HasFailure() && server) std::cerr << "--- server output ---\n" << server->output();
  }

  std::vector<std::string> command() const {
    return {KORVANE_MOTION_TRACKER, "--simulate",  "--settings-dir", (dir / "settings").string(), "--port",
            std::to_string(port),   "--log-level", "debug"};
  }

  std::optional<Json> wait_for_type(std::string_view type, const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds timeout = 5s) {
    return client.wait_for([&](const Json& m) { return m.value("type", "") == type && match(m); }, timeout);
  }

  korvane::testing::TempDir dir;
  UdpListener driver;
  UdpListener osc;
  uint16_t port = 0;
  std::optional<Process> server;
  UiClient client;
};

}  // namespace korvane::e2e

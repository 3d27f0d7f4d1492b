// The motion-tracker program on the real machine's hardware (no simulation): its firmware view and
// its udev rules. The machine has no USB serial port, so the view shows no device.
#include <string>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "server/firmware/base_url.h"
#include "tests/e2e/server_process.h"

namespace korvane::e2e {
namespace {

using korvane::testing::TempDir;

// The settings folder holds only a revision and the update check turned off; the test waits for
// the first "state" whose "firmware" is present and not null, since a state without it says
// nothing about the backend.
TEST(MotionTrackerHardware, FirmwareViewOfTheRealBackend) {
  TempDir dir;
  dir.write("settings/settings.json", Json{{"revision", 2}, {"updates", {{"check", false}}}}.dump(2));
  const uint16_t port = free_tcp_port();
  Process server(
      {KORVANE_MOTION_TRACKER, "--settings-dir", (dir / "settings").string(), "--port", std::to_string(port)},
      dir / "server.log");
  UiClient client;
  // Connecting is retried for up to 10 s because the server may not be listening yet; on failure
  // the server's log is printed.
  ASSERT_TRUE(eventually([&] { return client.connect(port, 500ms); }, 10s)) << server.output();
  auto state = client.wait_for(
      [](const Json& m) {
        return m.value("type", "") == "state" && m.contains("firmware") && !m["firmware"].is_null();
      },
      10s);
  ASSERT_TRUE(state) << server.output();
  const Json& firmware = (*state)["firmware"];
  EXPECT_EQ(firmware["enabled"], false);
  EXPECT_EQ(firmware["guide"], std::string(firmware::firmware_base_url));
  // With no USB serial port on the machine, the dock is off with zero ports and "rescued" null,
  // and the device list is empty.
  EXPECT_EQ(firmware["dock"], (Json{{"enabled", false}, {"ports", 0}, {"rescued", nullptr}}));
  EXPECT_EQ(firmware["devices"], Json::array());
  EXPECT_EQ(server.terminate(), 0);
}

TEST(MotionTrackerHardware, UdevPrintsTheRulesForEveryDevice) {
  TempDir dir;
  Process udev({KORVANE_MOTION_TRACKER, "--udev"}, dir / "udev.log");
  ASSERT_EQ(udev.wait_exit(10s), 0);
  const std::string rules = udev.output();
  std::vector<std::string> lines;
  // Each line runs from a "SUBSYSTEM==" to the next newline; the ++at steps past the match so the
  // same one is not found again.
  for (size_t at = 0; (at = rules.find("SUBSYSTEM==", at)) != std::string::npos; ++at)
    lines.push_back(rules.substr(at, rules.find('\n', at) - at));
  const std::vector<std::string> expected = {
      R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7690", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7690", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7692", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1915", ATTRS{idProduct}=="521f", MODE="0660", TAG+="uaccess")",
  };
  // Vectors compare in order, so the rules must also be printed in this order.
  EXPECT_EQ(lines, expected);
  // The output must also name the rules file it is meant for.
  EXPECT_NE(rules.find("/etc/udev/rules.d/70-korvane.rules"), std::string::npos);
}

}  // namespace
}  // namespace korvane::e2e

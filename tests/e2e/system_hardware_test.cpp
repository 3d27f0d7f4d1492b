// The motion-tracker program on the real machine's hardware (no simulation): its udev rules.
#include <string>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "tests/e2e/server_process.h"

namespace korvane::e2e {
namespace {

using korvane::testing::TempDir;

TEST(MotionTrackerHardware, UdevPrintsTheRulesForEveryDevice) {
  TempDir dir;
  Process udev({KORVANE_MOTION_TRACKER, "--udev"}, dir / "udev.log");
  ASSERT_EQ(udev.wait_exit(10s), 0);
  const std::string rules = udev.output();
  std::vector<std::string> lines;
  for (size_t at = 0; (at = rules.find("SUBSYSTEM==", at)) != std::string::npos; ++at)
    lines.push_back(rules.substr(at, rules.find('\n', at) - at));
  const std::vector<std::string> expected = {
      R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7690", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7690", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7692", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", MODE="0660", TAG+="uaccess")",
      R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1915", ATTRS{idProduct}=="521f", MODE="0660", TAG+="uaccess")",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_NE(rules.find("/etc/udev/rules.d/70-korvane.rules"), std::string::npos);
}

}  // namespace
}  // namespace korvane::e2e

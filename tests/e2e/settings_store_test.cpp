// The settings a page sees acknowledged are on disk, however fast it sends them: floods of
// settings commands against the motion-tracker program, kills at the acknowledgement, the memory
// a long flood leaves, and the end after a flood.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/motion_tracker.h"

namespace korvane::e2e {
namespace {

std::string set_tap(int window_ms) { return Json{{"type", "set_tap"}, {"tap", {{"window_ms", window_ms}}}}.dump(); }

// Sends one "set_tap" per window, without reading in between.
void flood(UiClient& page, int first, int count) {
  for (int i = 0; i < count; ++i) page.send(set_tap(first + i));
}

class SettingsOnDisk : public MotionTracker {
 protected:
  // The tap window settings.json holds now; -1 when it holds none.
  int stored_window() const {
    const Json stored = Json::parse(dir.read("settings/settings.json"), nullptr, false);
    if (!stored.is_object() || !stored.contains("tap")) return -1;
    return stored["tap"].value("window_ms", -1);
  }

  // The first "state" that shows `window`.
  std::optional<Json> acknowledged(UiClient& page, int window) {
    return page.wait_for(
        [&](const Json& m) { return m.value("type", "") == "state" && m["settings"]["tap"]["window_ms"] == window; },
        60s);
  }

  // Resident memory of the server in KiB; 0 when it cannot be read.
  long resident_kib() const {
    std::ifstream in("/proc/" + std::to_string(server->pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
  }
};

TEST_F(SettingsOnDisk, TheStateThatAcknowledgesAFloodsLastCommandFindsItOnDisk) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  flood(client, 500, 2000);
  const int last = 500 + 1999;
  ASSERT_TRUE(acknowledged(client, last));
  EXPECT_EQ(stored_window(), last) << "settings.json lags behind the acknowledged state";
}

// Killed the moment the last of a burst is acknowledged, the program starts again with it.
TEST_F(SettingsOnDisk, AKillAtTheAcknowledgementNeverLosesIt) {
  std::optional<int> acked;
  std::optional<UiClient> later;
  for (int round = 0; round < 5; ++round) {
    UiClient* page = &client;
    if (round > 0) {
      server.emplace(command(0), dir / ("server" + std::to_string(round) + ".log"));
      const auto bound = ui_port_from_log(*server);
      ASSERT_TRUE(bound) << server->output();
      page = &later.emplace();
      ASSERT_TRUE(eventually([&] { return page->connect(*bound, 500ms); }, 10s)) << server->output();
    }
    const auto first = page->wait_for([](const Json& m) { return m.value("type", "") == "state"; }, 10s);
    ASSERT_TRUE(first);
    if (acked) {
      EXPECT_EQ((*first)["settings"]["tap"]["window_ms"], *acked) << "round " << round;
    }
    const int start = 600 + round * 100;
    flood(*page, start, 25);
    ASSERT_TRUE(acknowledged(*page, start + 24)) << "round " << round;
    ::kill(server->pid(), SIGKILL);
    acked = start + 24;
    server->wait_exit(5s);
  }
  EXPECT_EQ(stored_window(), *acked);
}

// A long flood from one page: what waits for the disk is one text per store, not one per command.
TEST_F(SettingsOnDisk, ALongFloodKeepsResidentMemoryBounded) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  long highest = 0;
  for (int batch = 0; batch < 50; ++batch) {
    // Windows 500 to 9499, over and over; 1000 commands a batch.
    flood(client, 500 + (batch % 9) * 1000, 1000);
    highest = std::max(highest, resident_kib());
  }
  // A window none of the flood had, so that its acknowledgement is the last one's.
  const int last = 10000;
  client.send(set_tap(last));
  ASSERT_TRUE(acknowledged(client, last));
  highest = std::max(highest, resident_kib());
  EXPECT_EQ(stored_window(), last);
  RecordProperty("resident_kib", std::to_string(highest));
  EXPECT_GT(highest, 0);
  EXPECT_LT(highest, 64 * 1024) << "KiB resident during the flood";
}

// SIGTERM once the program has taken a flood's last command: the saves still waiting are written
// once each, not once per command, and the program ends cleanly with that command in settings.json.
// How long the end takes is the benchmark's business; here only the harness's limit bounds it.
TEST_F(SettingsOnDisk, SigtermAfterAFloodEndsWithTheLastCommandOnDisk) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  flood(client, 500, 2000);
  // The debug log names every command as the loop takes it.
  ASSERT_TRUE(eventually([&] { return server->output().find(R"("window_ms":2499)") != std::string::npos; }, 60s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server->terminate(std::chrono::minutes(20)), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("exit_ms", std::to_string(took.count()));
  EXPECT_EQ(stored_window(), 2499);
}

}  // namespace
}  // namespace korvane::e2e

// The motion-tracker program with every simulation on, seen from outside: its page messages, the
// settings file, the SteamVR and OSC datagrams, the Origin check, a busy port and a recording.
#include <fcntl.h>
#include <netdb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "tests/e2e/motion_tracker.h"

namespace korvane::e2e {
namespace {

// A file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(MotionTracker, StateShowsTheSimulatedReceiverAndTheSeededRoles) {
  // Only a state whose source is connected counts; earlier states are skipped.
  auto state = wait_for_type("state", [](const Json& s) { return s["source"]["connected"] == true; });
  ASSERT_TRUE(state) << "no state with a connected source";
  EXPECT_EQ((*state)["simulated"], true);
  EXPECT_EQ((*state)["source"]["name"], "Simulated receiver");
  EXPECT_EQ((*state)["version"], "0.18.2");
  EXPECT_EQ((*state)["config_dir"], (dir / "settings").string());
  // The roles the server seeds for tracker ids 0 to 5, in that order.
  const char* roles[] = {"waist", "chest", "left_knee", "right_knee", "left_ankle", "right_ankle"};
  for (int id = 0; id < 6; ++id) {
    EXPECT_EQ((*state)["settings"]["trackers"][std::to_string(id)]["role"], roles[id]) << id;
  }
  // The driver port the fixture wrote into settings.json, showing the program read that file.
  EXPECT_EQ((*state)["settings"]["steamvr"]["driver_port"], driver.port());
}

TEST_F(MotionTracker, FramesAboutThirtyThreeTimesASecondWithSixActiveTrackers) {
  // Counting starts only once all six trackers are active.
  auto first = wait_for_type("frame", [](const Json& f) {
    int active = 0;
    for (const auto& t : f["trackers"]) active += t["active"] == true;
    return active == 6;
  });
  ASSERT_TRUE(first) << "no frame with six active trackers";
  EXPECT_EQ((*first)["trackers"].size(), 6u);
  EXPECT_TRUE((*first)["skeleton"].contains("joints"));

  // A frame every 6th tick of 5 ms: 100 frames take 3 s. A loaded machine can only make them
  // slower, so the lower bound is tight and the upper one loose.
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  // Messages of other types are read but not counted, and a read that gives nothing within 1 s
  // just goes round again; the 30 s cap ends the loop when the server stalls.
  while (frames < 100 && std::chrono::steady_clock::now() - start < 30s) {
    if (auto m = client.next(1s); m && (*m)["type"] == "frame") ++frames;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(frames, 100);
  // At 33 frames a second, 100 frames take about 3 s; finishing under 2 s would mean more than 50
  // a second.
  EXPECT_GE(elapsed, 2000ms) << "more than about 33 frames a second";
  EXPECT_LE(elapsed, 30s);
}

TEST_F(MotionTracker, ACommandThatChangesASettingReachesSettingsJson) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  client.send(R"({"type":"set_name","tracker_id":2,"name":"Rodilla izquierda"})");
  auto state = wait_for_type(
      "state", [](const Json& s) { return s["settings"]["trackers"]["2"]["name"] == "Rodilla izquierda"; });
  EXPECT_TRUE(state) << "the new name never showed in state";
  // The file is polled on its own, since the new name can show in state before it is written.
  EXPECT_TRUE(eventually(
      [&] { return read_text(dir / "settings" / "settings.json").find("Rodilla izquierda") != std::string::npos; },
      5s));
  // An invalid command changes nothing and keeps the connection.
  client.send(R"({"type":"set_name","tracker_id":"x"})");
  client.send(R"({"type":"set_joint_limits","enabled":false})");
  EXPECT_TRUE(wait_for_type("state", [](const Json& s) { return s["settings"]["joint_limits"] == false; }));
}

TEST_F(MotionTracker, PosesDatagramsAtTheDriverPort) {
  auto datagram = driver.receive(5s);
  ASSERT_TRUE(datagram) << "no datagram at the driver port";
  // The header is 16 bytes: the magic "KRVN", a version in byte 4, the kind in byte 5 and in byte
  // 6 the count of 44-byte entries, so six entries make 16 + 264 = 280 bytes.
  ASSERT_GE(datagram->size(), 16u);
  EXPECT_EQ(std::string(datagram->begin(), datagram->begin() + 4), "KRVN");
  EXPECT_EQ((*datagram)[4], 4) << "version";
  EXPECT_EQ((*datagram)[5], 1) << "POSES";
  EXPECT_EQ(datagram->size(), 16u + 44u * (*datagram)[6]);
}

TEST_F(MotionTracker, OscBundlesAtTheOscPort) {
  auto datagram = osc.receive(5s);
  ASSERT_TRUE(datagram) << "no datagram at the OSC port";
  ASSERT_GE(datagram->size(), 16u);
  // The length is given so the NUL that ends "#bundle" is part of the compared string.
  EXPECT_EQ(std::string(datagram->begin(), datagram->begin() + 8), std::string("#bundle\0", 8));
  const std::string text(datagram->begin(), datagram->end());
  EXPECT_NE(text.find("/tracking/trackers/"), std::string::npos);
}

// Through the runtime: an address that names nothing ends in "state" and the log, and a good
// target afterwards opens again and clears the error.
TEST_F(MotionTracker, AnOscAddressThatNamesNothingIsShownUntilAGoodOneOpens) {
  const auto set_osc = [&](std::string_view address) {
    client.send(Json{{"type", "set_osc"},
                     {"osc", {{"enabled", true}, {"address", address}, {"port", osc.port()}, {"send_head", true}}}}
                    .dump());
  };
  const std::string opened = "OSC output to 127.0.0.1:" + std::to_string(osc.port());
  // The first "OSC output" line must come before any change, so that a second one later proves the
  // output opened again.
  ASSERT_TRUE(eventually([&] { return server->output().find(opened) != std::string::npos; }, 10s)) << server->output();

  set_osc("");
  // An empty address fails name resolution, and the state shows that resolver message.
  const std::string error = std::string("Invalid OSC address: ") + ::gai_strerror(EAI_NONAME);
  ASSERT_TRUE(wait_for_type(
      "state", [&](const Json& s) { return s["osc_error"] == error; }, 10s));
  EXPECT_TRUE(eventually([&] { return server->output().find("OSC disabled: " + error) != std::string::npos; }, 10s));

  set_osc("127.0.0.1");
  ASSERT_TRUE(wait_for_type(
      "state", [](const Json& s) { return s["osc_error"].is_null(); }, 10s));
  // True only when the "opened" line occurs at least twice in the log.
  const auto opened_twice = [&] {
    const std::string out = server->output();
    const size_t first = out.find(opened);
    return first != std::string::npos && out.find(opened, first + 1) != std::string::npos;
  };
  EXPECT_TRUE(eventually(opened_twice, 10s)) << server->output();
}

TEST_F(MotionTracker, AForeignOriginIsRefused) {
  // A hand-written WebSocket upgrade with an Origin from another site; since tcp_exchange reads
  // until the server closes, the exact match also shows the server closes right after the body.
  const std::string answer =
      tcp_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://example.com\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\n\r\nOrigin not allowed");
}

TEST_F(MotionTracker, ASecondServerOnTheSamePortFails) {
  // command(port) asks for the port the first server already holds.
  Process second(command(port), dir / "second.log");
  EXPECT_EQ(second.wait_exit(10s), 1);
  EXPECT_NE(second.output().find("Port " + std::to_string(port) + " is busy. Is another Korvane server running?"),
            std::string::npos)
      << second.output();
  // The first one goes on.
  EXPECT_TRUE(wait_for_type("state", [](const Json&) { return true; }) ||
              wait_for_type("frame", [](const Json&) { return true; }));
}

TEST_F(MotionTracker, ARecordingFromThePageStartsWithTheStartEvent) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  // Starting a recording turns `recording` in the state into the file's path.
  client.send(R"({"type":"record","on":true})");
  auto state = wait_for_type("state", [](const Json& s) { return s["recording"].is_string(); });
  ASSERT_TRUE(state);
  const std::string path = (*state)["recording"].get<std::string>();
  EXPECT_TRUE(path.starts_with((dir / "settings" / "recordings" / "session-").string())) << path;
  // Ten frames: 300 ms of ticks, in which the simulator has sent rotations.
  ASSERT_TRUE(frames_pass(10));
  client.send(R"({"type":"record","on":false})");
  // Other success notices (the simulated receiver connecting, on a slow machine) may come first.
  auto notice = wait_for_type("notice", [](const Json& n) {
    // Only the success notice about the saved session counts.
    return n["level"] == "success" && n["message"].get<std::string>().starts_with("Sesión grabada");
  });
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["message"], "Sesión grabada en " + path);

  std::ifstream in(path);
  std::string first, line;
  ASSERT_TRUE(std::getline(in, first));
  // The first line is the start event: time 0, format 1 and the settings as they were, with
  // tracker 0 as waist.
  const Json start = Json::parse(first);
  EXPECT_EQ(start["t_us"], 0);
  EXPECT_EQ(start["e"]["start"]["format"], 1);
  EXPECT_EQ(start["e"]["start"]["settings"]["trackers"]["0"]["role"], "waist");
  int rotations = 0;
  while (std::getline(in, line)) rotations += Json::parse(line)["e"].contains("rotation");
  EXPECT_GT(rotations, 0) << "the simulated trackers were recorded";
}

TEST_F(MotionTracker, SigtermEndsTheProgramAfterFinishingARecording) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  client.send(R"({"type":"record","on":true})");
  auto state = wait_for_type("state", [](const Json& s) { return s["recording"].is_string(); });
  ASSERT_TRUE(state);
  ASSERT_TRUE(frames_pass(6));
  // Exit code 0 on SIGTERM while recording, and the file read afterwards must end in a newline, so
  // its last line reached the disk whole.
  EXPECT_EQ(server->terminate(), 0);
  const std::string text = read_text((*state)["recording"].get<std::string>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "every buffered line reached the file";
}

// No program the server starts (a browser, an installer, a helper of the system) may inherit its
// port, its sockets or a recording: every descriptor beyond the standard three closes on exec.
TEST_F(MotionTracker, EveryDescriptorOfARunningServerClosesOnExec) {
  ASSERT_TRUE(wait_for_type("state", [](const Json&) { return true; }));
  // A recording is started so that its file is among the open descriptors.
  client.send(R"({"type":"record","on":true})");
  ASSERT_TRUE(wait_for_type("state", [](const Json& s) { return s["recording"].is_string(); }));
  ASSERT_TRUE(frames_pass(3));

  const std::filesystem::path proc = "/proc/" + std::to_string(server->pid());
  std::vector<std::string> inherited;
  int looked_at = 0;
  // Each entry of /proc/<pid>/fd is one open descriptor; 0 to 2 are skipped because they are meant
  // to be inherited.
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
    const std::string fd = entry.path().filename().string();
    if (std::stoi(fd) <= 2) continue;
    std::ifstream info(proc / "fdinfo" / fd);
    std::string line;
    while (std::getline(info, line)) {
      if (!line.starts_with("flags:")) continue;
      ++looked_at;
      // Octal open flags; O_CLOEXEC shows there for descriptors that have it.
      if ((std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0) {
        std::error_code ec;
        // The error code keeps a descriptor that closed during the scan from throwing; its target
        // then shows as empty.
        inherited.push_back(fd + " -> " + std::filesystem::read_symlink(entry.path(), ec).string());
      }
    }
  }
  // A lower bound keeps the check from passing on a scan that found no descriptors.
  EXPECT_GE(looked_at, 4) << "the port, a page's connection, the link socket and the recording at least";
  EXPECT_TRUE(inherited.empty()) << ::testing::PrintToString(inherited);
}

}  // namespace
}  // namespace korvane::e2e

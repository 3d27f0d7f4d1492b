// A whole recorded run of the server, compared byte for byte with the transcript committed in
// tests/fixtures/transcript/.
//
// The run is the one `motion-tracker --simulate` makes (six simulated trackers, the simulated
// headset, OSC and SteamVR output on, a page connected), driven through the main loop's arms with
// injected time instead of the wall clock: the simulated receiver's passes every 10 ms, the 5 ms
// ticks, a feedback datagram now and then, and a script of page commands. Everything that leaves
// the loop is written down: every "state" and "notice" text whole; the "frame" texts, POSES
// datagrams and OSC bundles as one digest per second of run (with one sample each shown whole every
// 5 s); every store file whenever its content changes; the recording given at start-up.
//
// Refactors must keep this transcript as it is. A change of behaviour that is meant rewrites it:
// run the test with KORVANE_UPDATE_TRANSCRIPT=1 and review the diff of the fixtures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "common/version.h"
#include "server/app/main_loop.h"
#include "server/app/recorder.h"
#include "server/engine/engine.h"
#include "server/input/input_queue.h"
#include "server/input/simulator.h"
#include "server/protocols/osc.h"
#include "server/protocols/steamvr_link.h"
#include "server/protocols/ui/command_codec.h"
#include "server/protocols/ui/hub.h"

namespace korvane::app {
namespace {

using korvane::testing::TempDir;
using protocols::ui::BroadcastQueue;
using protocols::ui::SharedText;
using protocols::ui::UiHub;

const std::filesystem::path kFixtures = std::filesystem::path(KORVANE_FIXTURES_DIR) / "transcript";
constexpr uint64_t kTicks = 8000;          // 40 s of run
constexpr uint64_t kDigestTicks = 200;     // one digest line per second
constexpr uint64_t kSampleTicks = 1000;    // one whole sample every 5 s
constexpr uint64_t kRecordingChunk = 2000; // lines of the recording per digest

// FNV-1a, 64 bits: a digest that shows any changed byte, with no library behind it.
struct Digest {
  uint64_t value = 0xcbf29ce484222325ull;
  uint64_t count = 0;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      value ^= c;
      value *= 0x100000001b3ull;
    }
    ++count;
  }
  std::string text() const { return fmt::format("{} items, fnv1a64 {:016x}", count, value); }
};

std::string as_text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hex(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
    out += (i % 44 == 43 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One output stream: a digest per second of run and a whole sample every 5 s.
struct Stream {
  std::string text;
  Digest second;
  bool binary = false;
  void add(uint64_t tick, std::string_view bytes) {
    second.add(bytes);
    if (tick % kSampleTicks == 0) {
      text += fmt::format("sample at tick {}:\n", tick);
      text += binary ? hex(bytes) : std::string(bytes) + "\n";
    }
  }
  void close_second(uint64_t tick) {
    text += fmt::format("ticks up to {}: {}\n", tick, second.text());
    second = {};
  }
};

class NoIntake final : public protocols::ui::CommandIntake {
 public:
  Status submit(std::string_view, std::function<void()>) override { return {}; }
};

struct RecordingOscPort final : OscPort {
  explicit RecordingOscPort(Stream& out, const uint64_t& tick) : out(out), tick(tick) {}
  std::string target_text() const override { return "127.0.0.1:9000"; }
  Status send_bundle(std::span<const body::JointPose> poses, bool send_head) override {
    const auto messages = protocols::build_osc_messages(poses, send_head);
    auto bytes = protocols::encode_osc_bundle(messages);
    if (!bytes) return std::unexpected(bytes.error());
    out.add(tick, as_text(*bytes));
    return {};
  }
  Stream& out;
  const uint64_t& tick;
};

struct RecordingNetwork final : LoopNetwork {
  explicit RecordingNetwork(const uint64_t& tick) : tick(tick) { poses.binary = osc.binary = true; }
  void send_link(std::span<const uint8_t> datagram, uint16_t port) override {
    poses.add(tick, fmt::format("port {}:", port) + as_text(datagram));
  }
  void open_osc(const std::string& address, uint16_t port) override { osc_requests.emplace_back(address, port); }
  const uint64_t& tick;
  Stream poses;
  Stream osc;
  std::vector<std::pair<std::string, uint16_t>> osc_requests;
};

// A feedback datagram as the driver sends it: the headset where the simulated one is, no controllers.
std::vector<uint8_t> feedback_datagram() {
  std::vector<uint8_t> bytes(protocols::kFeedbackHeaderSize, 0);
  std::copy(std::begin(protocols::kLinkMagic), std::end(protocols::kLinkMagic), bytes.begin());
  bytes[4] = 4;
  bytes[5] = protocols::kFeedbackType;
  bytes[8] = 1;  // valid
  const float values[7] = {0.0f, 1.63625f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (size_t i = 0; i < 7; ++i) std::memcpy(bytes.data() + 12 + 4 * i, &values[i], 4);
  return bytes;
}

// The page's commands and the tick after which each is sent.
struct ScriptLine {
  uint64_t tick;
  std::string_view json;
};
constexpr ScriptLine kScript[] = {
    {200, R"({"type":"set_name","tracker_id":0,"name":"Cintura"})"},
    {400, R"({"type":"reset","kind":"full"})"},
    {600, R"({"type":"measure_floor"})"},
    {800, R"({"type":"measure_height"})"},
    {1000, R"({"type":"reset","kind":"mounting"})"},
    {1200, R"({"type":"set_filtering","filtering":{"mode":"smoothing","amount":0.5}})"},
    {1400, R"({"type":"reset","kind":"yaw"})"},
    {1600, R"({"type":"set_osc","osc":{"send_head":false}})"},
    {1800, R"({"type":"set_steamvr","steamvr":{"on_body":true}})"},
    {2000, R"({"type":"set_body_fit","enabled":true})"},
    {2200, R"({"type":"reset","kind":"foot_mounting"})"},
    {2400, R"({"type":"save_profile","name":"Sala"})"},
    {2600, R"({"type":"set_joint_limits","enabled":true})"},
    {2800, R"({"type":"set_height","height":1.8})"},
    {3000, R"({"type":"set_role","tracker_id":5,"role":"right_foot"})"},
    {3200, R"({"type":"set_feet","feet":{}})"},
    {3400, R"({"type":"set_mounting_angle","tracker_id":1,"degrees":15})"},
    {3600, R"({"type":"load_profile","name":"Sala"})"},
    {3800, R"({"type":"set_filtering","filtering":{"mode":"prediction","amount":0.3}})"},
    {4000, R"({"type":"set_latency","latency":{}})"},
    {4400, R"({"type":"measure_arms"})"},
    {4800, R"({"type":"measure_mark","mark":"knee"})"},
    {5200, R"({"type":"undo_body_fit"})"},
    {5600, R"({"type":"set_tap","tap":{}})"},
    {6000, R"({"type":"set_drift","drift":{}})"},
    {6400, R"({"type":"delete_profile","name":"Sala"})"},
    {6800, R"({"type":"forget_tracker","tracker_id":3})"},
    {7200, R"({"type":"clear_calibration"})"},
    {7600, R"({"type":"set_body","body":{}})"},
};

// The texts of one run: one per fixture file.
using Transcript = std::map<std::string, std::string>;

Transcript run_recorded_session() {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "settings";
  const std::filesystem::path recording = dir.path() / "session.jsonl";
  const Instant t0 = Instant{} + std::chrono::hours(3);
  uint64_t tick = 0;

  // The machine's own paths and the wall clock are the only things that differ between runs.
  const std::string folder_text = path_display_text(dir.path());
  const std::regex saved_at(R"("saved_at": ?[0-9]+)");
  auto settle = [&](std::string text) {
    for (size_t at; (at = text.find(folder_text)) != std::string::npos;) text.replace(at, folder_text.size(), "<dir>");
    return std::regex_replace(text, saved_at, R"("saved_at":0)");
  };

  auto engine = engine::load_stores(folder);
  engine->seed_roles(input::kSimulatedMotionRoles);
  auto recorder = open_recording(recording, *engine, t0);
  EXPECT_TRUE(recorder.has_value());

  auto hub = std::make_shared<UiHub>(std::nullopt, std::make_unique<NoIntake>());
  auto page = hub->subscribe([] {});
  RecordingNetwork network(tick);
  ServerConfig config;
  config.simulate_trackers = true;
  config.simulate_headset = true;
  LoopParts parts;
  parts.config = config;
  parts.settings_folder = folder;
  parts.engine = std::move(engine);
  if (recorder) parts.recorder.emplace(std::move(*recorder));
  parts.hub = hub;
  parts.extras.recording = path_display_text(recording);
  parts.start = t0;
  std::optional<MainLoop> loop;
  loop.emplace(std::move(parts), network);

  Transcript out;
  std::string& texts = out["texts.txt"];
  std::string& files = out["files.txt"];
  Stream frames;
  auto drain_page = [&] {
    for (;;) {
      auto item = page->try_receive();
      const auto* text = std::get_if<SharedText>(&item);
      if (!text) {
        EXPECT_FALSE(std::holds_alternative<BroadcastQueue::Lagged>(item));
        return;
      }
      if ((*text)->ends_with(R"("type":"frame"})")) {
        frames.add(tick, **text);
      } else {
        texts += fmt::format("tick {}: {}\n", tick, settle(**text));
      }
    }
  };
  std::map<std::string, std::string> seen_files;
  auto note_files = [&] {
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      const std::string name = path.filename().string();
      std::string content = settle(read_file(path));
      if (seen_files[name] == content) continue;
      files += fmt::format("tick {}: {}\n{}\n", tick, name, content);
      seen_files[name] = std::move(content);
    }
  };

  auto [sender, receiver] = input::make_input_queue();
  const auto offsets = input::simulated_tracker_offsets();
  std::vector<input::InputEvent> batch;
  const std::vector<uint8_t> feedback = feedback_datagram();
  const ScriptLine* next_line = std::begin(kScript);
  uint64_t pass = 0;
  // As the simulated receiver's thread starts.
  sender.send(input::Receivers{"Simulated receiver"});

  for (tick = 1; tick <= kTicks; ++tick) {
    const Instant now = t0 + kTickInterval * tick;
    // The simulated receiver passes every 10 ms, just before every second tick.
    if (tick % 2 == 0) {
      const Instant at = now - std::chrono::microseconds(700);
      input::simulator_pass(sender, offsets, pass, std::chrono::duration<float>(at - t0).count(), false);
      ++pass;
      batch.clear();
      receiver.drain(batch);
      for (const auto& event : batch) loop->on_input_event(event, at);
    }
    // The driver answers for a while in the middle of the run.
    if (tick >= 4000 && tick < 4400 && tick % 10 == 0) loop->on_datagram(feedback, now - std::chrono::microseconds(300));
    // The first OSC open succeeds one tick after it was asked for.
    if (!network.osc_requests.empty()) {
      const auto [address, port] = network.osc_requests.back();
      network.osc_requests.clear();
      loop->on_osc_opened(address, port, std::make_unique<RecordingOscPort>(network.osc, tick),
                          now - std::chrono::microseconds(500));
    }
    loop->on_tick(now);
    drain_page();
    if (next_line != std::end(kScript) && next_line->tick == tick) {
      auto command = protocols::ui::decode_command(next_line->json);
      EXPECT_TRUE(command.has_value()) << next_line->json;
      if (command) {
        texts += fmt::format("tick {}: command {}\n", tick, next_line->json);
        loop->on_command(std::move(*command), now + std::chrono::microseconds(1000));
      }
      ++next_line;
    }
    if (tick % kDigestTicks == 0) {
      network.poses.close_second(tick);
      network.osc.close_second(tick);
      frames.close_second(tick);
      note_files();
    }
  }
  loop->stop(t0 + kTickInterval * (kTicks + 1));
  note_files();

  out["poses.txt"] = network.poses.text;
  out["osc.txt"] = network.osc.text;
  out["frames.txt"] = frames.text;

  // The recording: its first lines whole, then a digest per chunk of lines.
  std::string& lines = out["recording.txt"];
  std::istringstream in(settle(read_file(recording)));
  Digest chunk;
  uint64_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (n <= 20) lines += line + "\n";
    chunk.add(line);
    if (n % kRecordingChunk == 0) {
      lines += fmt::format("lines up to {}: {}\n", n, chunk.text());
      chunk = {};
    }
  }
  lines += fmt::format("lines up to {}: {}\n", n, chunk.text());
  return out;
}

TEST(Transcript, ARecordedSimulatedRunGivesTheCommittedOutputs) {
  const Transcript run = run_recorded_session();
  const bool update = std::getenv("KORVANE_UPDATE_TRANSCRIPT") != nullptr;
  if (update) std::filesystem::create_directories(kFixtures);
  for (const auto& [name, text] : run) {
    const auto path = kFixtures / name;
    if (update) {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    const std::string expected = read_file(path);
    if (expected == text) continue;
    // Where the first difference is, with its line: the whole texts are too long for a message.
    const auto [a, b] = std::mismatch(expected.begin(), expected.end(), text.begin(), text.end());
    const size_t at = static_cast<size_t>(a - expected.begin());
    const size_t line = static_cast<size_t>(std::count(expected.begin(), a, '\n')) + 1;
    const size_t from = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
    ADD_FAILURE() << name << " differs from line " << line << ":\n expected: "
                  << expected.substr(from, std::min<size_t>(300, expected.find('\n', at) - from)) << "\n      got: "
                  << text.substr(from, std::min<size_t>(300, text.find('\n', at) - from));
  }
}

}  // namespace
}  // namespace korvane::app

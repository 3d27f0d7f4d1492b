// The server's main loop: the owner of the engine, the recorder and the outputs, and the arms that
// serve its sources one at a time.
//
// The runtime (server.cpp) calls the arms on one strand, so nothing here is locked: an input event,
// a UI command, a firmware view, a datagram from the SteamVR driver, the 5 ms tick, and the outcome
// of an OSC open it asked for. Each arm takes the monotonic instant it started at. The loop reaches
// the network only through `LoopNetwork`, whose calls never wait, so tests run the arms with fakes.
//
// The tick, in order: the simulated headset, the engine update, the output frame with the body
// solve, one POSES datagram while SteamVR output is on, one OSC bundle while an OSC output is open,
// the automatic stop of a UI recording after 300 s, the engine's notices, "state" when the engine's
// state changed (with the update switches handed to the firmware manager), and on every 6th tick
// while a page is connected a "frame".
//
// What the page is told of a store must be on disk: while a save asked for is still under way, a
// "state" and the notices are held, in their order, until the saves asked for before them have
// ended (written, or failed and logged); the writer's outcomes come back through
// `on_saves_settled`. One "state" is held at a time: a change after it publishes a newer one once
// it has gone out, so a stream of changes still shows the page each save as it ends. "frame",
// POSES and OSC never wait for a save.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/time.h"
#include "server/app/firmware_link.h"
#include "server/app/messages.h"
#include "server/app/recorder.h"
#include "server/app/server_config.h"
#include "server/body/skeleton.h"
#include "server/engine/engine.h"
#include "server/input/packet.h"
#include "server/model/command.h"

namespace korvane::protocols::ui {
class UiHub;
}

namespace korvane::app {

inline constexpr Duration kTickInterval = std::chrono::milliseconds(5);
// A UI recording stops by itself after this long; one given at start-up never does.
inline constexpr Duration kRecordingLimit = std::chrono::seconds(300);
// While the OSC target cannot be opened, a new attempt for the same settings starts at most this often.
inline constexpr Duration kOscRetryInterval = std::chrono::seconds(1);
inline constexpr uint64_t kFrameEvery = 6;

// An open OSC output towards one target.
class OscPort {
 public:
  virtual ~OscPort() = default;
  // The resolved target, "127.0.0.1:9000".
  virtual std::string target_text() const = 0;
  // One bundle of the solved poses; never waits (a bundle that cannot go at once is lost).
  virtual Status send_bundle(std::span<const body::JointPose> poses, bool send_head) = 0;
};

// The loop's way out to the network.
class LoopNetwork {
 public:
  virtual ~LoopNetwork() = default;
  // Sends one POSES datagram from the link socket to 127.0.0.1:`port` without waiting; a failed
  // send is ignored.
  virtual void send_link(std::span<const uint8_t> datagram, uint16_t port) = 0;
  // Opens an OSC output towards (`address`, `port`) away from the loop (resolving a name may take
  // seconds) and later hands the outcome to `MainLoop::on_osc_opened` on the loop.
  virtual void open_osc(const std::string& address, uint16_t port) = 0;
};

// Everything start-up hands to the loop.
struct LoopParts {
  ServerConfig config;
  std::optional<std::filesystem::path> settings_folder;
  std::unique_ptr<engine::Engine> engine;
  std::optional<Recorder> recorder;  // opened at start-up: no time limit
  std::shared_ptr<protocols::ui::UiHub> hub;
  FirmwareManagerHandle firmware;
  StateExtras extras;
  Instant start;  // time base of the POSES timestamps
};

// True when `counter` is a whole multiple of `n` (n > 0).
constexpr bool is_every(uint64_t counter, uint64_t n) { return counter % n == 0; }

class MainLoop {
 public:
  MainLoop(LoopParts parts, LoopNetwork& network);

  // The arms.
  void on_input_event(const input::InputEvent& event, Instant now);
  void on_command(model::Command command, Instant now);
  void on_firmware_view(nlohmann::json view, Instant now);
  void on_datagram(std::span<const uint8_t> bytes, Instant now);
  void on_tick(Instant now);
  // Saves of the engine's stores have ended: sends what waited for them.
  void on_saves_settled(Instant now);
  // The outcome of `LoopNetwork::open_osc` for (`address`, `port`).
  void on_osc_opened(const std::string& address, uint16_t port, Result<std::unique_ptr<OscPort>> port_or_error,
                     Instant now);

  // The program is ending: finishes a running recording so that its file is complete.
  void stop(Instant now);

  engine::Engine& engine() { return *parts_.engine; }
  const StateExtras& extras() const { return parts_.extras; }
  uint64_t tick_count() const { return tick_; }
  bool recording() const { return parts_.recorder.has_value(); }
  bool osc_open() const { return osc_.has_value(); }

 private:
  struct OscOutput {
    model::OscSettings settings;
    std::unique_ptr<OscPort> port;
  };
  struct OscAttempt {
    model::OscSettings settings;
    Instant at;
    bool pending = true;
  };

  // A "state" or "notice" text waiting for the saves asked for before it was made.
  struct Held {
    uint64_t saves;
    std::string text;
    bool state;
  };

  void publish(Instant now);
  // Whether nothing waits, neither a message nor a save.
  bool nothing_held() const;
  // Sends a "notice", or holds it behind what waits.
  void notify(model::NoticeLevel level, std::string_view message);
  void release_held(Instant now);
  void record_control(bool on, Instant now);
  // Ends the running recording. The notice is `done_message` + the path at `level` when every line
  // reached the file, else a warning that says why the recording failed.
  void end_recording(model::NoticeLevel level, std::string_view done_message);
  void send_poses(const body::SkeletonOutput& output, Instant now);
  void osc_step(const body::SkeletonOutput& output, Instant now);

  LoopParts parts_;
  LoopNetwork& network_;
  uint64_t tick_ = 0;
  OptInstant auto_stop_at_;
  std::optional<OscOutput> osc_;
  std::optional<OscAttempt> osc_attempt_;
  // The POSES datagram, built anew each tick in the same storage.
  std::vector<uint8_t> poses_buffer_;
  // "frame" and "notice" texts are written here, then copied once into the text the hub shares.
  std::string text_buffer_;
  // Oldest first; at most one of them is a "state".
  std::deque<Held> held_;
  bool state_held_ = false;
  // "state" changed after the held one was built.
  bool state_due_ = false;
};

}  // namespace korvane::app

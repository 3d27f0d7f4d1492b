// The tracking engine: the live tracker table, the persisted records it works on, the SteamVR
// poses, the estimators and the body solver's states that survive from tick to tick.
//
// The engine has no thread and no lock: the server's main loop owns it and calls it in order
// (input events, UI commands, driver feedback, then once per tick `update` and `output_frame`).
// Every operation takes the current monotonic instant `now`; nothing reads a clock. After each step
// the loop takes what the user must know (`take_notices`) and whether "state" must be published
// again (`take_state_changed`); it reads the rest through the const views.
//
// The operations are spread over files by concern: engine.cpp (the table and lookups),
// engine_intake.cpp (input events), engine_tick.cpp (the per-tick update), engine_commands.cpp,
// engine_resets.cpp, engine_poses.cpp (SteamVR poses and measurements), engine_output.cpp (output
// frame and views) and engine_stores.cpp (loading and saving the four stores).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/quat.h"
#include "common/time.h"
#include "server/body/anchor.h"
#include "server/body/continuity.h"
#include "server/body/feet.h"
#include "server/body/hinge.h"
#include "server/body/skeleton.h"
#include "server/body/walking.h"
#include "server/engine/calibration_math.h"
#include "server/engine/contact.h"
#include "server/engine/filter.h"
#include "server/engine/latency.h"
#include "server/engine/tap.h"
#include "server/input/packet.h"
#include "server/model/calibration.h"
#include "server/model/command.h"
#include "server/model/driver_poses.h"
#include "server/model/learned.h"
#include "server/model/notice.h"
#include "server/model/profiles.h"
#include "server/model/role_map.h"
#include "server/model/settings.h"
#include "server/model/store_writer.h"
#include "server/model/tracker_fault.h"
#include "server/model/views.h"

namespace korvane::engine {

using model::TrackerRole;

struct Notice {
  std::string message;
  model::NoticeLevel level = model::NoticeLevel::info;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Radio slot statistics copied from the last Link event.
struct RadioStats {
  uint16_t packets = 0;
  uint16_t late_total = 0;  // the tracker's wrapping out-of-slot counter
  int16_t slot_error_us = 0;
  uint8_t slots = 0;
  uint8_t slot = 0;
  bool heard = false;
};

// The last sensor calibration a tracker reported.
struct SensorCalibrationState {
  OptInstant time;  // absent when the tracker reported an unknown age
  model::CalibrationKind kind = model::CalibrationKind::unknown;
  uint8_t count = 0;
};

// The live record of one tracker, from its first event until it is forgotten.
struct TrackerState {
  explicit TrackerState(uint8_t tracker_id) : id(tracker_id) {}

  uint8_t id;
  ContactState contact;
  FilterState filter;
  TapState tap;
  // Normalised rotations of the last 0.4 s, at most one per 50 ms, oldest first.
  std::deque<std::pair<Instant, Quat>> recent_rotations;
  std::optional<std::string> firmware;
  std::optional<std::vector<model::TrackerFault>> faults;
  std::optional<float> voltage;
  std::optional<float> temperature;
  std::optional<int16_t> rssi;
  std::optional<uint8_t> battery;  // percent 0-100
  std::optional<bool> charging;
  std::optional<Vec3> acceleration;
  OptInstant last_activity;     // last rotation or telemetry event
  OptInstant last_rotation_at;  // last accepted rotation sample
  OptInstant last_link_at;      // last Link or Registration event
  AngularVelocityTracker angular_velocity;
  std::optional<SensorCalibrationState> sensor_calibration;
  Quat rotation;  // newest normalised rotation
  std::optional<uint16_t> late_baseline;
  float late_per_s = 0.0f;
  uint32_t rate_count = 0;
  float rate = 0.0f;
  std::optional<RadioStats> radio;
  std::optional<std::array<uint8_t, 6>> address;
  bool needs_full_reset = false;
  bool sensor_reports_seen = false;
  uint8_t late_windows = 0;
};

// The driver's poses and the head point, shared with the link's codec.
using model::ControllerPose;
using model::DriverFeedback;
using model::HeadOutput;
using model::HeadsetPose;

// The last pose of one hand's controller.
struct ControllerSlot {
  Quat rotation;
  Vec3 position;
  OptInstant at;
};

// A body measurement in progress.
struct Measurement {
  model::MeasureKind kind = model::MeasureKind::floor;
  Instant started_at;
  std::vector<float> primary;
  std::vector<float> secondary;
};

// One entry of the body-fit ring: the trackers active at a tick with their newest rotations, and
// the headset pose then. The resets turn these into the fit's own samples.
struct BodyFitSample {
  std::vector<std::pair<uint8_t, Quat>> trackers;  // ascending id
  Instant time;
  Vec3 headset_position;
  Quat headset_rotation;
};

// The battery state of the tracker that holds a role, for the output points.
struct RoleBattery {
  bool battery_known = false;
  uint8_t battery = 0;
  bool charging = false;
};

// What "state" shows of the SteamVR link: when feedback and the headset pose last arrived, and the
// head tracker's latency estimate.
struct SteamVrLinkView {
  OptInstant feedback_at;
  OptInstant headset_at;
  std::optional<float> latency;  // seconds
};

// The engine's state, in the parts that change together. Only the engine and its own steps reach
// them; the main loop sees the engine through its operations and views.
namespace parts {

// The persisted records and where their saves go.
struct Records {
  model::Settings settings_;
  model::CalibrationStore calibration;
  model::ProfileMap profiles;
  // Where every save goes; absent: saves do nothing.
  std::optional<std::filesystem::path> store;
  // What writes the stores' texts: at once by default; the server gives its writer thread.
  std::shared_ptr<model::StoreWriter> writer = std::make_shared<model::InlineStoreWriter>();
  // The learned state as last saved (or loaded and validated at start-up).
  model::LearnedState last_learned;
  OptInstant last_learned_save;
};

// The live tracker table and the receivers' status.
struct LiveTable {
  std::map<uint8_t, TrackerState> live_trackers;
  model::SourceStatus source;
  std::vector<std::pair<uint8_t, model::CalibrationKind>> sensor_reports;
  OptInstant sensor_reports_since;
  OptInstant last_link_event;
  OptInstant stats_window_start;
};

// The SteamVR side: the driver's poses and the latency estimators.
struct SteamVrSide {
  OptInstant feedback_at;
  Quat headset_rotation;
  Vec3 headset_position;
  OptInstant headset_at;
  std::array<ControllerSlot, 2> controller_slots;  // left, right
  std::vector<ControllerPose> controllers;
  OptInstant controllers_at;
  std::optional<uint8_t> driver_version;
  // 0: head tracker against headset; 1: left hand against left controller; 2: right.
  std::array<LatencyEstimator, 3> latency;
};

// Body measurements: the one in progress and the marks taken.
struct Measuring {
  std::optional<Measurement> measurement;
  model::BodyMarks marks;
  std::vector<float> head_heights;
};

// The one-shot warnings already given.
struct Warnings {
  std::set<uint8_t> battery_warned;
  std::set<std::pair<uint8_t, model::TrackerFault>> fault_warned;
  std::set<uint8_t> radio_warned;
  model::RoleSet drift_warned;
};

// The body solver's states kept between ticks.
struct SolverStates {
  std::deque<BodyFitSample> body_fit_samples;
  StaleRoleHold stale_hold;
  body::WalkDetector walk;
  body::AnchorState anchor;
  body::FootPlanter planter;
  body::HingeLearner hinge;
  body::ContinuityState continuity;
};

// What the main loop takes after each step: the notices for the user, and whether "state" changed.
struct Outbox {
  std::vector<Notice> notices;
  bool dirty = true;
};

struct State : Records, LiveTable, SteamVrSide, Measuring, Warnings, SolverStates, Outbox {};

}  // namespace parts

// The engine's own steps, kept out of this header.
namespace detail {
class Dispatch;
class Intake;
class Reset;
struct TickSteps;
}  // namespace detail

// The records an engine starts from, as the stores hold them (written by this program, an older one
// or by hand).
struct StoredRecords {
  model::Settings settings;
  model::CalibrationStore calibration;
  model::ProfileMap profiles;
  model::LearnedState learned;
};

class Engine : private parts::State {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- What the main loop feeds in ---
  void handle_receiver_event(const input::InputEvent& event, Instant now);
  void apply_command(const model::Command& command, Instant now);
  void apply_driver_feedback(const DriverFeedback& feedback, Instant now);
  // The headset's and the controllers' poses alone, as the simulated headset gives them.
  void update_headset_pose(const HeadsetPose& pose, Instant now);
  void update_controller_poses(std::vector<ControllerPose> list, Instant now);
  // The per-tick update (engine_tick.cpp), then the tick's solve (engine_output.cpp).
  void update(Instant now);
  body::SkeletonOutput output_frame(Instant now);

  // --- What the main loop takes out ---
  // The notices raised since the last call, oldest first.
  std::vector<Notice> take_notices() { return std::exchange(notices, {}); }
  // Whether "state" changed since the last call (true at first).
  bool take_state_changed() { return std::exchange(dirty, false); }

  // --- Views ---
  const model::Settings& settings() const { return settings_; }
  const model::CalibrationStore& calibration_store() const { return calibration; }
  const model::ProfileMap& profile_store() const { return profiles; }
  const model::SourceStatus& source_status() const { return source; }
  SteamVrLinkView steamvr_link() const;
  model::DevicesView devices_view(Instant now) const;
  std::vector<model::TrackerView> tracker_views(Instant now) const;
  std::optional<HeadOutput> head_output(Instant now) const;
  RoleBattery tracker_for_role(TrackerRole role) const;
  bool foot_offset_negligible(body::BodyPoint point) const;

  // --- Set-up ---
  // Gives every store save to `store_writer` (the server's writer thread).
  void set_store_writer(std::shared_ptr<model::StoreWriter> store_writer) { writer = std::move(store_writer); }
  // How far the saves have come: what "state" shows goes out once it is on disk.
  const model::StoreWriter& store_writer() const { return *writer; }
  // Gives the first trackers these roles where they have none, and a live record each.
  void seed_roles(std::span<const TrackerRole> roles);

 private:
  friend class detail::Dispatch;
  friend class detail::Intake;
  friend class detail::Reset;
  friend struct detail::TickSteps;
  friend std::unique_ptr<Engine> make_engine(StoredRecords records, std::optional<std::filesystem::path> folder);

  // --- The table and its lookups (engine.cpp) ---
  TrackerState& tracker_state_mut(uint8_t id);
  void push_notice(model::NoticeLevel level, std::string message);
  // The free steps of engine_steps.h over this engine's parts.
  std::string tracker_name(uint8_t id) const;
  TrackerRole role_of(uint8_t id) const;
  std::vector<uint8_t> trackers_with_role(TrackerRole role) const;

  // --- Commands (engine_commands.cpp) ---
  void refresh_tracker_settings(uint8_t id);

  // --- Resets (engine_resets.cpp) ---
  void apply_reset(model::ResetKind kind, Instant now);

  // --- SteamVR poses and measurements (engine_poses.cpp) ---
  void start_measurement(model::MeasureKind kind, Instant now);
  // Completes the measurement in progress when 0.7 s have passed (a step of the tick).
  void complete_measurement(Instant now);
  // Whether the headset pose counts for the solver and the head output this tick.
  bool headset_present(Instant now) const;
  bool headset_fresh(Instant now) const;
  bool link_alive(Instant now) const;

  // --- Output frame and views (engine_output.cpp) ---
  void reset_solver_states();

  // --- Stores (engine_stores.cpp) ---
  // Each save builds the store's text now and hands it to `writer`. A save that finds the settings
  // folder gone (removed while running) writes every store, so none is lost at the next start. The
  // profiles' save hands its outcome (a failure already logged) to `done` on the loop.
  void save_settings() const;
  void save_calibration() const;
  void save_profiles(model::StoreDone done = {}) const;
  // Builds the learned state and writes it when it changed (always when forced).
  void save_learned(bool force);
  void write_store(std::string_view file_name, Result<std::string> text, model::StoreDone done = {}) const;
  void save_every_store(model::StoreDone done = {}) const;
};

// "0A:1B:2C:3D:4E:5F".
std::string format_address(const std::array<uint8_t, 6>& bytes);

// Builds the engine from the four stores of `folder` (absent: defaults, and saves do nothing).
// The engine is large (the solver states hold fixed rings), so it lives on the heap.
std::unique_ptr<Engine> load_stores(std::optional<std::filesystem::path> folder);
// Builds the engine from the stores' records as loaded; saves go to `folder` (absent: nowhere).
std::unique_ptr<Engine> make_engine(StoredRecords records, std::optional<std::filesystem::path> folder);

}  // namespace korvane::engine

// The simulated receiver: six trackers on one receiver, for running without hardware.
//
// The thread "simulator" sends an orientation per tracker on every pass of its loop (about 100 per
// second), moving in a repeating walking-like pattern: 8 s of steps, 4 s at rest. Every 50th pass
// it sends the receiver's pairing status, every 200th the registrations of trackers 0 and 1 and the
// telemetry of all six. While the simulated firmware hardware says its receiver is pairing, the
// trackers fall silent. Tracker ids are global (receiver slot 0); no registry is involved.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/error.h"
#include "common/quat.h"
#include "common/time.h"
#include "server/input/input_queue.h"
#include "server/model/roles.h"

namespace korvane::input {

// True while the simulated firmware hardware's receiver is in pairing mode: the hardware writes it,
// the simulator reads it. Shared by the two that the server starts together.
using PairingFlag = std::shared_ptr<std::atomic<bool>>;
inline PairingFlag make_pairing_flag() { return std::make_shared<std::atomic<bool>>(false); }

inline constexpr size_t kSimulatedTrackers = 6;

// The motion each simulated tracker performs, whatever role the user gives it later.
inline constexpr std::array<model::TrackerRole, kSimulatedTrackers> kSimulatedMotionRoles{
    model::TrackerRole::waist,      model::TrackerRole::chest,      model::TrackerRole::left_knee,
    model::TrackerRole::right_knee, model::TrackerRole::left_ankle, model::TrackerRole::right_ankle};

// The motion rotation of `role` at `t` seconds since the start; the identity for other roles.
Quat simulate_motion(model::TrackerRole role, float t);

// The fixed turns of one tracker: how it sits on the body and which way the body faces.
struct SimulatedOffsets {
  Quat mounting;  // 0.1 i + 0.2 rad about (1, 0.3 i, 0.2) normalised
  Quat heading;   // 0.7 i - 1 rad about +Y
};
std::array<SimulatedOffsets, kSimulatedTrackers> simulated_tracker_offsets();

// One pass of the loop (before its sleep): pass number `n`, `t` seconds since the start, `paused`
// while pairing. False when a rotation could not be sent (the engine is gone).
bool simulator_pass(const InputSender& sender, const std::array<SimulatedOffsets, kSimulatedTrackers>& offsets,
                    uint64_t n, float t, bool paused);

// The thread body, until the run flag is lowered or a stop is requested; `pass_sleep` is the plain
// sleep after every pass. The trackers are silent while `pairing` is raised (never without one).
void simulator_thread(InputSender sender, RunFlag run_flag, PairingFlag pairing,
                      Duration pass_sleep = std::chrono::milliseconds(10), std::stop_token stop = {});

// Starts "simulator"; the error begins with "failed to spawn simulator thread". Destroying the
// thread stops it (within one pass) and joins it.
Result<std::jthread> spawn_simulator(InputSender sender, RunFlag run_flag, PairingFlag pairing,
                                     Duration pass_sleep = std::chrono::milliseconds(10));

}  // namespace korvane::input

/*
 * Produces the simulated receiver's events. simulate_motion turns a time in seconds into a
 * walking-like rotation per role, simulated_tracker_offsets fixes a heading and mounting per
 * tracker, and simulator_pass combines them into one round of events sent through the InputSender.
 * simulator_thread runs one pass and then sleeps for pass_sleep, taking t from the time since its
 * start. It ends when the run flag drops, a stop is requested, or a rotation cannot be sent.
 * spawn_simulator wraps that body in a named thread.
 */
#include "server/input/simulator.h"

#include <cmath>

#include "common/rotation.h"
#include "server/platform/thread.h"

namespace korvane::input {

namespace {

// A unit quaternion with the sine and cosine of half the angle.
Quat about_x(float radians) { return {std::sin(radians * 0.5f), 0, 0, std::cos(radians * 0.5f)}; }

// Addresses in the byte order of a registration's address field.
constexpr std::array<std::array<uint8_t, 6>, 2> kAddresses{
    {{0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0xD4}, {0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}}};

// Values fall per tracker: tracker 5 reports 3.75 V, rssi -65 and battery 50.
Telemetry simulated_telemetry(uint8_t i, float t) {
  const float fi = static_cast<float>(i);
  Telemetry out{.id = i};
  out.firmware = "0.5.0-sim";
  out.faults = FaultList{};
  out.voltage = 4.0f - 0.05f * fi;
  out.temperature = 31.0f;
  out.rssi = static_cast<int16_t>(-45 - 4 * i);
  out.battery = static_cast<uint8_t>(95 - 9 * i);
  out.charging = false;
  // Each tracker reports its gyro calibration a little later than the one before.
  const float m = t - 15.0f - 0.3f * fi;
  if (m < 0.0f)
    out.sensor_calibration = SensorCalibration{CalibrationKind::unknown, 0, 0};
  else
    out.sensor_calibration =
        SensorCalibration{CalibrationKind::gyro_auto, 1, static_cast<uint8_t>(std::min(m / 60.0f, 255.0f))};
  return out;
}

}  // namespace

Quat simulate_motion(model::TrackerRole role, float t) {
  using model::TrackerRole;
  // The envelope s rises from 0 to 1 at a = 4 s and back to 0 at 8 s, then stays 0 until the cycle
  // repeats at 12 s, so every role is still for 4 s.
  const float a = std::fmod(t, 12.0f);
  const float s = a < 8.0f ? std::sin(kPi * a / 8.0f) : 0.0f;  // the 8 s of steps in every 12 s
  const float p = 2.0f * kPi * t / 1.1f;                       // one step every 1.1 s
  const float c = std::sin(p), k = std::cos(p);
  switch (role) {
    case TrackerRole::waist:
      return Quat::from_yaw(0.08f * s * c);
    case TrackerRole::chest:
      return Quat::from_yaw(-0.1f * s * c) * about_x(-4.0f * s * kDegToRad);
    case TrackerRole::left_knee:
      return about_x(25.0f * s * c * kDegToRad);
    case TrackerRole::right_knee:
      return about_x(-25.0f * s * c * kDegToRad);
    case TrackerRole::left_ankle:
      return about_x((-15.0f * s * (1.0f + k) + 25.0f * s * c) * kDegToRad);
    case TrackerRole::right_ankle:
      return about_x((-15.0f * s * (1.0f - k) - 25.0f * s * c) * kDegToRad);
    default:
      return Quat::identity();
  }
}

// For i = 0 the mounting is 0.2 rad about (1, 0, 0.2) normalised and the heading is -1 rad of yaw.
std::array<SimulatedOffsets, kSimulatedTrackers> simulated_tracker_offsets() {
  std::array<SimulatedOffsets, kSimulatedTrackers> out;
  for (size_t i = 0; i < out.size(); ++i) {
    const float fi = static_cast<float>(i);
    Vec3 axis{1.0f, 0.3f * fi, 0.2f};
    axis = axis * (1.0f / axis.length());
    out[i].mounting = Quat::from_axis_angle(axis, 0.1f * fi + 0.2f);
    out[i].heading = Quat::from_yaw(0.7f * fi - 1.0f);
  }
  return out;
}

bool simulator_pass(const InputSender& sender, const std::array<SimulatedOffsets, kSimulatedTrackers>& offsets,
                    uint64_t n, float t, bool paused) {
  // Only a failed rotation ends the thread; other events are dropped quietly.
  if (n % 50 == 0) sender.send(PairingStatus{paused, uint8_t{kSimulatedTrackers}, 0});
  // 200 is a multiple of 50, so a slow round always starts with the pairing status.
  const bool slow_round = n % 200 == 0;
  if (slow_round)
    for (uint8_t i = 0; i < kAddresses.size(); ++i) sender.send(Registration{i, kAddresses[i]});
  // Statuses and registrations still go out while paused; returning true keeps the thread running.
  if (paused) return true;
  for (uint8_t i = 0; i < kSimulatedTrackers; ++i) {
    const auto& o = offsets[i];
    // The motion sits between heading and mounting; at rest it is the identity, leaving heading *
    // mounting.
    Quat rotation = o.heading * simulate_motion(kSimulatedMotionRoles[i], t) * o.mounting;
    // Only a failed rotation send ends the pass with false; failed status, registration and
    // telemetry sends are ignored.
    if (!sender.send(Rotation{i, rotation, Vec3{}})) return false;
    if (slow_round) sender.send(simulated_telemetry(i, t));
  }
  return true;
}

void simulator_thread(InputSender sender, RunFlag run_flag, PairingFlag pairing, Duration pass_sleep,
                      std::stop_token stop) {
  sender.send(Receivers{"Simulated receiver"});
  const auto offsets = simulated_tracker_offsets();
  const Instant start = Clock::now();
  for (uint64_t n = 0; run_flag->load() && !stop.stop_requested(); ++n) {
    const auto elapsed = Clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // Converting whole seconds and the sub-second nanoseconds separately keeps a large nanosecond
    // count out of a single float conversion.
    const float t =
        static_cast<float>(whole.count()) +
        static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole).count()) / 1e9f;
    // A null pairing flag means the trackers are never paused.
    const bool paused = pairing && pairing->load();
    if (!simulator_pass(sender, offsets, n, t, paused)) return;
    std::this_thread::sleep_for(pass_sleep);
  }
}

Result<std::jthread> spawn_simulator(InputSender sender, RunFlag run_flag, PairingFlag pairing, Duration pass_sleep) {
  auto thread = platform::start_named_thread(
      "simulator", [sender = std::move(sender), run_flag = std::move(run_flag), pairing = std::move(pairing),
                    pass_sleep](std::stop_token stop) mutable {
        simulator_thread(std::move(sender), std::move(run_flag), std::move(pairing), pass_sleep, std::move(stop));
      });
  if (!thread) return fail(std::move(thread.error()).context("failed to spawn simulator thread"));
  return thread;
}

}  // namespace korvane::input

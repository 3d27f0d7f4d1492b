/*
 * Tests the simulator at two levels. SimulatorPassTest calls simulator_pass directly with chosen
 * pass numbers and times, then drains the queue to check which events a pass emits, in what order
 * and with what values. The SimulatorThread tests start the real thread with a 1 ms sleep and read
 * its events with timeouts. SimulateMotion checks the motion at t = 4 s, where the step envelope
 * peaks.
 */
#include "server/input/simulator.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/rotation.h"

namespace korvane::input {
namespace {

using namespace std::chrono_literals;

class SimulatorPassTest : public ::testing::Test {
 protected:
  // Every event the pass sent is drained, so each call sees only its own pass.
  std::vector<InputEvent> pass(uint64_t n, float t, bool paused = false) {
    EXPECT_TRUE(simulator_pass(queue.first, offsets, n, t, paused));
    std::vector<InputEvent> out;
    queue.second.drain(out);
    return out;
  }
  static std::vector<size_t> kinds(const std::vector<InputEvent>& events) {
    std::vector<size_t> out;
    for (const auto& e : events) out.push_back(e.index());
    return out;
  }

  std::pair<InputSender, InputReceiver> queue = make_input_queue();
  std::array<SimulatedOffsets, kSimulatedTrackers> offsets = simulated_tracker_offsets();
};

// These are positions in InputEvent's variant, as returned by index().
constexpr size_t kRot = 0, kTel = 1, kReg = 3, kPair = 4;

TEST_F(SimulatorPassTest, FirstPassSendsEverythingInOrder) {
  // Pass 0 is both a 50th and a 200th pass. After the status and the two registrations, each
  // tracker's rotation is followed directly by its telemetry.
  auto events = pass(0, 0.0f);
  EXPECT_EQ(kinds(events), (std::vector<size_t>{kPair, kReg, kReg, kRot, kTel, kRot, kTel, kRot, kTel, kRot, kTel, kRot,
                                                kTel, kRot, kTel}));
  EXPECT_EQ(events[0], InputEvent(PairingStatus{false, 6, 0}));
  EXPECT_EQ(events[1], InputEvent(Registration{0, {0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0xD4}}));
  EXPECT_EQ(events[2], InputEvent(Registration{1, {0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}}));
  EXPECT_EQ(std::get<Rotation>(events[3]).accel, Vec3{});
  // At t = 0 tracker 5 has m = -16.5, so its calibration is still unknown.
  EXPECT_EQ(std::get<Telemetry>(events[14]),
            (Telemetry{.id = 5,
                       .firmware = "0.5.0-sim",
                       .faults = FaultList{},
                       .voltage = 4.0f - 0.05f * 5,
                       .temperature = 31.0f,
                       .rssi = -65,
                       .battery = 50,
                       .charging = false,
                       .sensor_calibration = SensorCalibration{CalibrationKind::unknown, 0, 0}}));

  EXPECT_EQ(kinds(pass(1, 0.01f)), std::vector<size_t>(6, kRot));
  // Pass 50 adds the status but none of the 200th-pass events.
  EXPECT_EQ(kinds(pass(50, 0.5f)), (std::vector<size_t>{kPair, kRot, kRot, kRot, kRot, kRot, kRot}));
}

TEST_F(SimulatorPassTest, CalibrationAgeGrowsPerTrackerAndStopsAt255) {
  auto calibration = [&](float t, size_t tracker) {
    auto events = pass(200, t);
    // Skips the three leading events, then steps over rotation and telemetry pairs to the
    // tracker's telemetry.
    return std::get<Telemetry>(events[3 + 2 * tracker + 1]).sensor_calibration;
  };
  // Tracker 5 starts at 16.5 s: 16.6 gives m = 0.1, which truncates to 0.
  EXPECT_EQ(calibration(16.4f, 5), (SensorCalibration{CalibrationKind::unknown, 0, 0}));
  EXPECT_EQ(calibration(16.6f, 5), (SensorCalibration{CalibrationKind::gyro_auto, 1, 0}));
  // m = 210, and 210 / 60 = 3.5 truncates to 3.
  EXPECT_EQ(calibration(15.0f + 60.0f * 3.5f, 0), (SensorCalibration{CalibrationKind::gyro_auto, 1, 3}));
  // m is about 99984, so 99984 / 60 is far past the 255 cap.
  EXPECT_EQ(calibration(100000.0f, 2), (SensorCalibration{CalibrationKind::gyro_auto, 1, 255}));
}

TEST_F(SimulatorPassTest, RestStretchOfEveryCycle) {
  // 21 s is 9 s into its 12 s cycle, so every time here falls in the rest stretch.
  for (float t : {8.0f, 9.5f, 11.99f, 21.0f}) {
    auto events = pass(1, t);
    for (size_t i = 0; i < kSimulatedTrackers; ++i)
      EXPECT_EQ(std::get<Rotation>(events[i]).rotation, offsets[i].heading * offsets[i].mounting) << t << " " << i;
  }
}

TEST_F(SimulatorPassTest, PairingSilencesTheTrackers) {
  // Pass 150 is a 50th pass but not a 200th, so while paused the status is the only event.
  EXPECT_EQ(pass(150, 1.5f, true), (std::vector<InputEvent>{PairingStatus{true, 6, 0}}));
  EXPECT_EQ(kinds(pass(200, 2.0f, true)), (std::vector<size_t>{kPair, kReg, kReg}));
  EXPECT_TRUE(pass(151, 1.51f, true).empty());
  // The pass after pairing ends sends all six rotations again.
  EXPECT_EQ(kinds(pass(152, 1.52f, false)), std::vector<size_t>(6, kRot));
}

TEST_F(SimulatorPassTest, ClosedQueueEndsAtTheFirstRotation) {
  queue.second.close();
  // With the receiver closed the first rotation send fails; the paused pass sends no rotation, and
  // its failed status and registrations are ignored.
  EXPECT_FALSE(simulator_pass(queue.first, offsets, 0, 0.0f, false));
  EXPECT_TRUE(simulator_pass(queue.first, offsets, 0, 0.0f, true));  // no rotation while paused
}

TEST(SimulateMotion, FullStrideAtFourSeconds) {
  // At t = 4 s the envelope is 1: the chest is pitched by 4 degrees (its yaw keeps elevations).
  Vec3 forward = simulate_motion(model::TrackerRole::chest, 4.0f).rotate({0, 0, 1});
  // For a unit forward vector, y is the sine of the pitch.
  EXPECT_NEAR(std::asin(forward.y), 4.0f * 0.017453292f, 1e-5f);
  // The knees swing opposite each other; roles without a motion stay still.
  const float c = std::sin(2.0f * std::numbers::pi_v<float> * 4.0f / 1.1f);
  EXPECT_NEAR(angle_atan2(simulate_motion(model::TrackerRole::left_knee, 4.0f)), std::fabs(25.0f * c) * 0.017453292f,
              1e-5f);
  Quat left = simulate_motion(model::TrackerRole::left_knee, 4.0f),
       right = simulate_motion(model::TrackerRole::right_knee, 4.0f);
  EXPECT_EQ(left.x, -right.x);
  EXPECT_EQ(simulate_motion(model::TrackerRole::head, 4.0f), Quat::identity());
  // t = 10 s is in the rest stretch, so the envelope is 0.
  EXPECT_EQ(simulate_motion(model::TrackerRole::waist, 10.0f), Quat::identity());
}

TEST(SimulatorThread, RunsUntilTheRunFlagClears) {
  auto [tx, rx] = make_input_queue();
  auto run_flag = make_run_flag();
  auto thread = spawn_simulator(tx, run_flag, make_pairing_flag(), 1ms);
  ASSERT_TRUE(thread.has_value());
  // Receivers is sent once before the loop, then pass 0 begins with its status.
  EXPECT_EQ(rx.pop_for(5s), InputEvent(Receivers{"Simulated receiver"}));
  EXPECT_EQ(rx.pop_for(5s), InputEvent(PairingStatus{false, 6, 0}));
  // Lowering the flag ends the loop before its next pass, so the join returns.
  run_flag->store(false);
  thread->join();
}

// The pairing flag it was given silences the trackers; lowering it brings them back.
TEST(SimulatorThread, FollowsThePairingFlagItWasGiven) {
  auto [tx, rx] = make_input_queue();
  auto run_flag = make_run_flag();
  auto pairing = make_pairing_flag();
  pairing->store(true);
  auto thread = spawn_simulator(tx, run_flag, pairing, 1ms);
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(rx.pop_for(5s), InputEvent(Receivers{"Simulated receiver"}));
  EXPECT_EQ(rx.pop_for(5s), InputEvent(PairingStatus{true, 6, 0}));
  // The first pass's registrations, then nothing but the next pairing status while paused.
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(std::holds_alternative<Registration>(*rx.pop_for(5s)));
  // This is pass 50's status; with a 1 ms sleep it arrives well within the 5 s timeout.
  EXPECT_EQ(rx.pop_for(5s), InputEvent(PairingStatus{true, 6, 0}));
  pairing->store(false);
  bool rotation = false;
  // Statuses may still arrive first; the loop waits for the first rotation.
  while (!rotation) {
    auto event = rx.pop_for(5s);
    ASSERT_TRUE(event) << "the trackers came back";
    rotation = std::holds_alternative<Rotation>(*event);
  }
  run_flag->store(false);
  thread->join();
}

}  // namespace
}  // namespace korvane::input

// The devices of the simulated firmware hardware and the one state they live in.
//
// Thirteen devices stand in for the user's hardware: one tracker with USB, two USB receivers, eight
// small trackers in dock cradles and two dock receivers. The backend (`SimulatedHardware`) and every
// bootloader link it hands out share one `SimulatedShared`; each reads and changes the device records
// only while holding its mutex, so an image accepted by a bootloader changes the same record that the
// consoles and the port lists show. The functions below that take a `SimulatedState&` expect the
// caller to hold that mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/firmware/firmware_command.h"
#include "server/firmware/hardware.h"
#include "server/input/simulator.h"

namespace korvane::firmware {

inline constexpr size_t kSimulatedStoredCapacity = 24;

struct SimulatedDevice {
  std::string name;                              // the port name under which it answers; its identity
  std::string version;                           // what its console reports
  std::string boot_name;                         // the drive or port of its bootloader ("-BOOT" added, or its own name)
  std::string address;                           // twelve upper-case hexadecimal digits
  std::vector<std::string> stored{};             // receivers: the stored tracker addresses, at most 24
  std::optional<std::string> paired_receiver{};  // trackers: the receiver's address once paired
  uint8_t tracker_id = 0;                        // trackers: position in the receiver's `stored`
  bool is_receiver = false;
  bool in_bootloader = false;
  bool broken = false;   // its application is damaged: a reset leaves it in its bootloader
  bool pairing = false;  // receivers: pairing mode; trackers: looking for a receiver
  bool in_cradle = false;
  bool silent = false;         // a cradle tracker that never answers
  bool reset_pending = false;  // an SMP link reset it; the next packet or console line decides
  FirmwareFile kind = FirmwareFile::tracker_lsm6dsv;
};

struct SimulatedState {
  std::vector<SimulatedDevice> devices;
  std::string tracker_version = "0.7.0";    // published for the tracker kinds
  std::string receiver_version = "0.11.0";  // published for the receiver kinds
  uint32_t pair_delay = 5;
  uint32_t pair_polls = 0;  // candidates met by the pairing step; never reset
  // Where the first receiver's pairing mode goes (the simulated trackers' flag); none: nowhere.
  input::PairingFlag pairing;
};

// The pace of every simulated wait. The program runs at scale 1 (real time); tests make the waits
// short with a small scale. `now` runs 1/scale times as fast as the steady clock, so that deadlines
// measured with it pass after as many simulated waits as at scale 1.
class SimulatedPace {
 public:
  // A scale of 0 or less (or not a number) counts as 1.
  explicit SimulatedPace(double scale = 1.0);
  // Time since construction, in simulated time.
  Duration now() const;
  // Blocks the calling thread for `d` of simulated time; throws `StopRequested` as soon as the stop
  // is requested.
  void sleep(Duration d) const;
  // Throws `StopRequested` once the stop was requested.
  void check_stop() const { throw_if_stopped(stop_); }
  double scale() const { return scale_; }
  // The stop token of the thread that runs the backend; set before the first wait.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

 private:
  double scale_;
  std::chrono::steady_clock::time_point started_;
  std::stop_token stop_;
};

// What the backend and its links share: the state, the one mutex that guards it, and the pace.
struct SimulatedShared {
  explicit SimulatedShared(double time_scale) : pace(time_scale) {}
  std::mutex mutex;
  SimulatedState state;  // guarded by `mutex`
  SimulatedPace pace;    // changed only by `set_stop`, before any link exists
};

// The state at construction: the thirteen devices in list order.
SimulatedState initial_simulated_state();

// The radio address of a device name: a 64-bit hash from 0xC0FFEE (h = h * 131 + byte), its low
// 48 bits as twelve upper-case hexadecimal digits.
std::string simulated_address(std::string_view name);

// True for the firmware kinds of receivers.
bool is_receiver_kind(FirmwareFile kind);

// The reply of a device's console to "info".
std::string simulated_console_text(const SimulatedDevice& device);

// The bytes the simulated release server publishes for `kind` (for the Intel HEX kind: the text).
std::vector<uint8_t> simulated_image(const SimulatedState& state, FirmwareFile kind);

// Gives the image to the first device waiting in its bootloader under `boot_name`, when the bytes
// are one of the published images (the Intel HEX kind compared as the application it describes).
// True when a device took it: it then has the image's kind and version and has left its bootloader.
bool install_simulated_image(SimulatedState& state, std::string_view boot_name, std::span<const uint8_t> image);

// Stores the tracker in the receiver (once) and marks it paired there.
void pair_simulated_tracker(SimulatedDevice& tracker, SimulatedDevice& receiver);

// One console transaction on `port` (the whole command text); writes the state's pairing flag when
// the transaction reached a device.
IoResult<std::string> simulated_console(SimulatedState& state, std::string_view port, std::string_view command);

}  // namespace korvane::firmware

/*
 * Holds the state logic behind the simulated hardware: the thirteen starting devices, their
 * console text and commands, the release images derived from the published versions, image
 * installation and pairing. The functions change SimulatedState directly and take no lock
 * themselves; callers hold the shared mutex around each call. simulated_console is the entry for
 * one console transaction. It picks the target, may advance pairing, runs each line through
 * run_console_line and then publishes the pairing flag. Because images follow from the versions,
 * install_simulated_image recognises an upload by rebuilding every kind and comparing bytes.
 */
#include "server/firmware/simulated/simulated_state.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "server/firmware/console.h"
#include "server/firmware/image_checks.h"
#include "server/input/simulator.h"

namespace korvane::firmware {

namespace {

struct KindTexts {
  std::string_view board;  // the console's "Target:"
  std::string_view imu;    // the IMU lines, empty for kinds without one
};

// Indexed by the FirmwareFile value, so the six entries must stay in the enum's order. board feeds
// both "Board:" (the text up to the first '/') and "Target:".
constexpr std::array<KindTexts, 6> kKindTexts{{
    {"korvane_uf2/nrf52840/noclk", "\r\nIMU: LSM6DSV\r\n"},
    {"korvane_uf2/nrf52840/clk", "\r\nIMU: ICM-45686\r\n"},
    {"promicro_uf2/nrf52840", ""},
    {"holyiot_21017/nrf52840", ""},
    {"korvane_nano/nrf54l15/cpuapp", ""},
    {"korvane_dock_rx/nrf54l15/cpuapp", ""},
}};

// Expects kind's value to be below six.
const KindTexts& texts(FirmwareFile kind) { return kKindTexts[static_cast<size_t>(kind)]; }

SimulatedDevice make_device(std::string name, FirmwareFile kind, std::string version, bool cradle) {
  SimulatedDevice d;
  // Cradles and dock receivers keep their own name as boot name; every other device gets a "-BOOT"
  // suffix. The address is hashed here, before name is moved below.
  d.boot_name = cradle || kind == FirmwareFile::receiver_dock ? name : name + "-BOOT";
  d.address = simulated_address(name);
  d.name = std::move(name);
  d.version = std::move(version);
  d.kind = kind;
  d.is_receiver = is_receiver_kind(kind);
  d.in_cradle = cradle;
  return d;
}

// All receiver kinds share one published version, and all tracker kinds share the other.
const std::string& published_version(const SimulatedState& state, FirmwareFile kind) {
  return is_receiver_kind(kind) ? state.receiver_version : state.tracker_version;
}

void append_hex_byte(std::string& out, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[b >> 4];
  out += kDigits[b & 0xF];
}

// 576 data records of 16 bytes from 0x1000, byte j of record l being seed + l + j, then the end record.
std::string simulated_hex_text(uint8_t seed) {
  // 576 records of 45 characters each (':', 20 bytes as 40 digits, the checksum, CR LF), plus the
  // 13-character end record, make 25933.
  std::string text;
  text.reserve(25933);
  for (uint32_t l = 0; l < 576; ++l) {
    const uint32_t address = 0x1000 + 16 * l;
    // Byte count 0x10, the address as two big-endian bytes, and record type 0 (data).
    std::array<uint8_t, 20> record{0x10, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x00};
    // Wraps modulo 256, so data bytes restart at 0 past 0xFF.
    for (uint32_t j = 0; j < 16; ++j) record[4 + j] = static_cast<uint8_t>(seed + l + j);
    // The checksum is the two's complement of the byte sum. Record bytes plus checksum then add to
    // zero modulo 256.
    uint8_t sum = 0;
    for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
    text += ':';
    for (uint8_t b : record) append_hex_byte(text, b);
    append_hex_byte(text, static_cast<uint8_t>(-sum));
    text += "\r\n";
  }
  text += ":00000001FF\r\n";
  return text;
}

// The first receiver in pairing mode that is not in its bootloader.
SimulatedDevice* pairing_receiver(SimulatedState& state) {
  for (auto& d : state.devices) {
    if (d.is_receiver && d.pairing && !d.in_bootloader) return &d;
  }
  return nullptr;
}

// A candidate is a non-receiver, not in its bootloader, that is pairing or has no receiver. Each
// candidate visited adds one poll. While the count stays at or below pair_delay, the step returns,
// so early calls use one poll each on the first candidate. Once past it, every remaining candidate
// is paired if the receiver already stores its address or still has room.
void run_pairing_step(SimulatedState& state) {
  SimulatedDevice* receiver = pairing_receiver(state);
  if (!receiver) return;
  for (auto& d : state.devices) {
    if (d.is_receiver || d.in_bootloader || !(d.pairing || !d.paired_receiver)) continue;
    if (++state.pair_polls <= state.pair_delay) return;
    const bool known = std::ranges::find(receiver->stored, d.address) != receiver->stored.end();
    if (known || receiver->stored.size() < kSimulatedStoredCapacity) pair_simulated_tracker(d, *receiver);
  }
}

// Only the first receiver in device order counts. A null flag skips the store, so construction
// with no flag works.
void publish_pairing_flag(const SimulatedState& state) {
  const auto first = std::ranges::find_if(state.devices, [](const SimulatedDevice& d) { return d.is_receiver; });
  const bool pairing = first != state.devices.end() && first->pairing && !first->in_bootloader;
  if (state.pairing) state.pairing->store(pairing, std::memory_order_relaxed);
}

// Folds only ASCII letters; other bytes stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// One console line; gives the text it adds to the reply.
std::string run_console_line(SimulatedDevice& target, std::string_view line) {
  // Splits at the first space only. "info extra" has the argument "extra" and is not bare, while
  // "info " has an empty argument and still counts as bare.
  const size_t space = line.find(' ');
  const std::string_view command = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  const bool bare = argument.empty();
  const bool receiver = target.is_receiver;
  if (command.empty()) return {};  // a line that starts with a space
  if (command == "dfu" && bare) {
    target.in_bootloader = true;
    return {};
  }
  if (command == "info" && bare) return simulated_console_text(target);
  if (command == "list" && receiver) {
    std::string reply = "Stored devices:\r\n";
    for (const auto& address : target.stored) reply += address + "\r\n";
    return reply;
  }
  // Receivers accept "pair" with any argument; trackers only bare.
  if (command == "pair" && (receiver || bare)) {
    target.pairing = true;
    return {};
  }
  if (command == "exit" && receiver) {
    target.pairing = false;
    return {};
  }
  if (command == "remove" && receiver) {
    if (bare) {
      // A bare remove pops the last stored address; on an empty list it does nothing.
      if (!target.stored.empty()) target.stored.pop_back();
    } else if (auto it = std::ranges::find(target.stored, upper_ascii(argument)); it != target.stored.end()) {
      target.stored.erase(it);
    }
    return {};
  }
  // Reboot leaves stored addresses and pairing results alone; it only ends pairing mode.
  if (command == "reboot" && bare) {
    target.pairing = false;
    return {};
  }
  return "Unknown command\r\n";
}

}  // namespace

// A non-finite, zero or negative scale falls back to 1.
SimulatedPace::SimulatedPace(double scale)
    : scale_(std::isfinite(scale) && scale > 0 ? scale : 1.0), started_(std::chrono::steady_clock::now()) {}

// Divides real elapsed time by the scale. With 0.001, 3 ms of real time reads as 3 s.
Duration SimulatedPace::now() const {
  const auto real = std::chrono::steady_clock::now() - started_;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(real) / scale_);
}

// Multiplies by the scale, so 300 ms at 0.001 sleeps 0.3 ms. The stop token can end the sleep
// early.
void SimulatedPace::sleep(Duration d) const {
  sleep_unless_stopped(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(d) * scale_),
                       stop_);
}

bool is_receiver_kind(FirmwareFile kind) {
  return kind == FirmwareFile::receiver_promicro || kind == FirmwareFile::receiver_holyiot ||
         kind == FirmwareFile::receiver_dock;
}

std::string simulated_address(std::string_view name) {
  uint64_t h = 0xC0FFEE;
  // Wraps modulo 2^64. Only the low six bytes are printed, most significant first.
  for (unsigned char b : name) h = h * 131 + b;
  std::string out;
  for (int shift = 40; shift >= 0; shift -= 8) append_hex_byte(out, static_cast<uint8_t>(h >> shift));
  return out;
}

// Device indices: 0 tracker, 1 Pro Micro receiver, 2 HolyIoT receiver, 3 to 10 the cradles
// SIM-DOCK-1 to 8, 11 and 12 the dock receivers. The tests and the flags below depend on this
// order.
SimulatedState initial_simulated_state() {
  using enum FirmwareFile;
  SimulatedState state;
  auto& d = state.devices;
  d.push_back(make_device("SIM-TRACKER", tracker_lsm6dsv, "0.5.0", false));
  d.push_back(make_device("SIM-RECEIVER", receiver_promicro, "0.9.0", false));
  d.back().stored = {"D4E5F6A1B2C3", "A1B2C3D4E5F6"};
  d.push_back(make_device("SIM-HOLYIOT", receiver_holyiot, "0.11.0", false));
  d.back().stored = {"0A1B2C3D4E5F", "5F4E3D2C1B0A", "112233445566"};
  constexpr std::array<std::string_view, 8> kCradleVersions{"0.5.0", "0.5.0", "0.6.0", "0.5.0",
                                                            "0.6.0", "0.7.0", "0.5.0", "0.0.0"};
  for (size_t i = 0; i < kCradleVersions.size(); ++i) {
    d.push_back(make_device("SIM-DOCK-" + std::to_string(i + 1), tracker_nano, std::string(kCradleVersions[i]), true));
  }
  // The seventh cradle holds a tracker whose application is damaged; the eighth never answers.
  d[9].in_bootloader = d[9].broken = true;
  d[10].silent = true;
  d.push_back(make_device("SIM-DOCK-RX-1", receiver_dock, "0.9.0", false));
  d.push_back(make_device("SIM-DOCK-RX-2", receiver_dock, "0.11.0", false));
  return state;
}

// Titles and the second line split on receiver versus tracker. "Board:" is board up to its first
// '/', e.g. "promicro_uf2". Receivers add address, storage count and radio state; trackers add
// pairing details.
std::string simulated_console_text(const SimulatedDevice& device) {
  const bool receiver = device.is_receiver;
  const KindTexts& kind = texts(device.kind);
  std::string out;
  if (receiver) {
    out += device.kind == FirmwareFile::receiver_dock ? "Korvane Dock Receiver" : "Korvane Korvane Receiver";
  } else {
    out += device.kind == FirmwareFile::tracker_nano ? "Korvane Tracker Nano" : "Korvane Korvane Tracker Pro Micro";
  }
  out += "\r\n";
  out += receiver ? "Korvane-Tracker-nRF-Receiver" : "Korvane-Tracker-nRF";
  out += " " + device.version + "+0\r\n\r\nBoard: ";
  out += kind.board.substr(0, kind.board.find('/'));
  out += "\r\nSOC: nrf52840\r\nTarget: ";
  out += kind.board;
  out += "\r\n";
  out += kind.imu;
  if (receiver) {
    out += "\r\nDevice address: " + device.address + "\r\n\r\nStored devices: " + std::to_string(device.stored.size()) +
           " of " + std::to_string(kSimulatedStoredCapacity) + "\r\n";
    out += "Commands: pair-time remove-address\r\n";
    out += device.pairing ? "Radio: on, pairing\r\n" : "Radio: on, listening to paired trackers\r\n";
  } else {
    const bool paired = device.paired_receiver.has_value();
    out += "\r\nTracker ID: " + (paired ? std::to_string(device.tracker_id) : std::string("None"));
    out += "\r\nDevice address: " + device.address;
    out += "\r\nReceiver address: " + device.paired_receiver.value_or("None") + "\r\n";
    out += "Pair state: ";
    // Shows "pairing" when unpaired or pairing, unless in the bootloader; otherwise "paired".
    out += (!paired || device.pairing) && !device.in_bootloader ? "pairing" : "paired";
    out += "\r\n";
  }
  return out;
}

std::vector<uint8_t> simulated_image(const SimulatedState& state, FirmwareFile kind) {
  // The seed folds the kind value with each version byte as seed * 31 + b. A new published version
  // changes every image of that group.
  auto seed = static_cast<uint8_t>(kind);
  for (unsigned char b : published_version(state, kind)) seed = static_cast<uint8_t>(seed * 31 + b);
  switch (kind) {
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
    case FirmwareFile::receiver_promicro: {
      auto image = build_uf2_image(96);
      // Writes the seed at byte 40 of every 512-byte block, leaving the rest of each block as
      // build_uf2_image made it.
      for (size_t block = 0; block + 512 <= image.size(); block += 512) image[block + 40] = seed;
      return image;
    }
    case FirmwareFile::receiver_holyiot: {
      const std::string text = simulated_hex_text(seed);
      return {text.begin(), text.end()};
    }
    case FirmwareFile::tracker_nano:
    case FirmwareFile::receiver_dock:
      return build_mcuboot_image(20000, seed);
  }
  // Reached only for a value outside the six kinds.
  return {};
}

// Rebuilds each kind in enum order and takes the first whose bytes equal the upload. For HolyIoT
// it compares the parsed binary, not the hex text. It then needs a device waiting in its
// bootloader under that boot name. It returns false when the image is unknown or no device waits,
// and leaves the state untouched in both cases.
bool install_simulated_image(SimulatedState& state, std::string_view boot_name, std::span<const uint8_t> image) {
  std::optional<FirmwareFile> taken;
  for (size_t k = 0; k < kFirmwareFileKeys.size() && !taken; ++k) {
    const auto kind = static_cast<FirmwareFile>(k);
    auto published = simulated_image(state, kind);
    if (kind == FirmwareFile::receiver_holyiot) {
      auto parsed =
          parse_intel_hex(std::string_view(reinterpret_cast<const char*>(published.data()), published.size()));
      if (!parsed) continue;
      published = std::move(*parsed);
    }
    if (std::ranges::equal(published, image)) taken = kind;
  }
  if (!taken) return false;
  auto device = std::ranges::find_if(
      state.devices, [&](const SimulatedDevice& d) { return d.in_bootloader && d.boot_name == boot_name; });
  if (device == state.devices.end()) return false;
  device->kind = *taken;
  device->is_receiver = is_receiver_kind(*taken);
  device->version = published_version(state, *taken);
  // Installing also clears the broken and reset-pending marks, so a damaged cradle comes back
  // fully.
  device->in_bootloader = device->broken = device->reset_pending = false;
  return true;
}

// The tracker ID is the address's index in the receiver's list, appended if absent. With 2 stored,
// a new tracker gets ID 2; the uint8_t cast holds because the list stays small.
void pair_simulated_tracker(SimulatedDevice& tracker, SimulatedDevice& receiver) {
  auto it = std::ranges::find(receiver.stored, tracker.address);
  if (it == receiver.stored.end()) it = receiver.stored.insert(receiver.stored.end(), tracker.address);
  tracker.tracker_id = static_cast<uint8_t>(it - receiver.stored.begin());
  tracker.paired_receiver = receiver.address;
  tracker.pairing = false;
}

IoResult<std::string> simulated_console(SimulatedState& state, std::string_view port, std::string_view command) {
  // Silent, broken or bootloader cradles answer with an empty reply and no error. This return
  // comes before the flag is published.
  const bool mute_cradle = std::ranges::any_of(state.devices, [&](const SimulatedDevice& d) {
    return d.name == port && d.in_cradle && (d.silent || d.in_bootloader || d.broken);
  });
  if (mute_cradle) return std::string{};
  auto target =
      std::ranges::find_if(state.devices, [&](const SimulatedDevice& d) { return d.name == port && !d.in_bootloader; });
  if (target == state.devices.end()) return std::unexpected(IoError{IoErrorKind::not_found, "no such port"});

  // Advances pairing only when a tracker's whole command, trimmed, is exactly "info";
  // "list\ninfo\n" does not count.
  if (!target->is_receiver && trim_white_space(command) == "info") run_pairing_step(state);

  std::string reply;
  size_t start = 0;
  // Each CR or LF closes a line. Trailing text with no line end is dropped.
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '\r' && command[i] != '\n') continue;
    const std::string_view line = command.substr(start, i - start);
    start = i + 1;
    if (!line.empty()) reply += run_console_line(*target, line);
  }
  publish_pairing_flag(state);
  return reply;
}

}  // namespace korvane::firmware

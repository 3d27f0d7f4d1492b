/*
 * Tests the in-memory firmware backend only through its public calls: consoles, port and drive
 * lists, UF2 writes, the release server, the driver install and pairing. Each test builds its own
 * SimulatedHardware with waits scaled by kFast, so no state carries from one test to the next. The
 * helpers below turn a failed call into a gtest failure plus a placeholder value, so one broken
 * call does not abort the whole test. A few tests lock shared()'s mutex and edit the state
 * directly to reach situations the consoles cannot. The expected texts, seeds and sizes are fixed
 * by simulated_state.cpp, so changing its tables means changing these cases.
 */
#include "server/firmware/simulated/simulated_hardware.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/firmware/base_url.h"
#include "server/firmware/console.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/published.h"
#include "server/input/simulator.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;

// Every simulated wait a thousand times shorter: a UF2 write takes 3 ms.
constexpr double kFast = 0.001;

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A failed call yields "<error>", so the caller's own comparison fails as well and reports the
// reply it wanted.
std::string console(SimulatedHardware& hw, std::string_view port, std::string_view command) {
  auto reply = hw.console(port, command, 0s);
  EXPECT_TRUE(reply.has_value()) << port << " " << command;
  return reply.value_or("<error>");
}

// Returns a reference into the caller's vector, so that vector must outlive the result; an unknown
// name throws, which gtest reports as a failure of the test.
const SimulatedDevice& device(const std::vector<SimulatedDevice>& devices, std::string_view name) {
  for (const auto& d : devices) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no device " + std::string(name));
}

std::vector<std::string> port_names(SimulatedHardware& hw) {
  std::vector<std::string> names;
  for (const auto& p : hw.serial_ports()) names.push_back(p.name);
  return names;
}

// Builds the URL as base, one slash and the published file name, the form the simulated server
// serves; the cap of 0 and the empty progress callback are both accepted because the cap is not
// applied.
std::vector<uint8_t> download(SimulatedHardware& hw, FirmwareFile file) {
  auto bytes = hw.fetch(std::string(firmware_base_url) + "/" + std::string(firmware_file_name(file)), 0, {});
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<uint8_t>{});
}

// The hash starts at 0xC0FFEE and folds each byte as h * 131 + b; its low 48 bits are printed as
// twelve uppercase digits. An empty name skips the loop, so the start value itself is printed.
TEST(SimulatedAddress, NamesHashToTwelveDigits) {
  EXPECT_EQ(simulated_address("SIM-TRACKER"), "1F4526DA6B2C");
  EXPECT_EQ(simulated_address("SIM-DOCK-1"), "ABA55DE7288B");
  EXPECT_EQ(simulated_address("SIM-RECEIVER"), "106ADFCB42FF");
  EXPECT_EQ(simulated_address(""), "000000C0FFEE");
}

// Seeds start at the kind's enum value and fold each byte of the published version as seed * 31 +
// b, modulo 256. The UF2 kinds have 96 blocks of 512, giving 49152 bytes. The hex text has 576
// records of 45 characters plus a 13-character end record, giving 25933, and parses to 576 * 16 =
// 9216 bytes.
TEST(SimulatedImage, SeedsAndSizesOfTheSixKinds) {
  const SimulatedState state = initial_simulated_state();
  struct Case {
    FirmwareFile kind;
    uint8_t seed;
    size_t size;
  };
  const Case cases[] = {
      {FirmwareFile::tracker_lsm6dsv, 123, 49152},  {FirmwareFile::tracker_icm45686, 26, 49152},
      {FirmwareFile::receiver_promicro, 98, 49152}, {FirmwareFile::receiver_holyiot, 163, 25933},
      {FirmwareFile::tracker_nano, 247, 20552},     {FirmwareFile::receiver_dock, 37, 20552},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.kind));
    const auto image = simulated_image(state, c.kind);
    ASSERT_EQ(image.size(), c.size);
    switch (c.kind) {
      case FirmwareFile::receiver_holyiot: {
        auto app = parse_intel_hex(text_of(image));
        ASSERT_TRUE(app.has_value());
        EXPECT_EQ(app->size(), 9216u);
        EXPECT_EQ((*app)[0], c.seed);
        break;
      }
      case FirmwareFile::tracker_nano:
      case FirmwareFile::receiver_dock:
        EXPECT_TRUE(check_mcuboot_image(image).has_value());
        EXPECT_EQ(image[512], c.seed);  // the first body byte
        break;
      default:
        EXPECT_TRUE(check_uf2_image(image).has_value());
        // Every block's byte 40 carries the seed, not just the first, because simulated_image
        // writes it into each block.
        for (size_t block = 0; block < image.size(); block += 512) ASSERT_EQ(image[block + 40], c.seed) << block;
    }
  }
  const std::string hex = text_of(simulated_image(state, FirmwareFile::receiver_holyiot));
  // Pins the exact first data record and the closing end record, so any change to the record
  // layout or checksum shows up here.
  EXPECT_TRUE(hex.starts_with(":10100000A3A4A5A6A7A8A9AAABACADAEAFB0B1B238\r\n"));
  EXPECT_TRUE(hex.ends_with(":00000001FF\r\n"));
}

// Checks the receiver's whole reply: "2 of 24" comes from the two addresses stored at start. The
// tracker is unpaired, so it prints no tracker ID and parses to none.
TEST(SimulatedConsole, TheReceiverTextAtConstruction) {
  SimulatedHardware hw(kFast);
  const std::string text = console(hw, "SIM-RECEIVER", "info\n");
  EXPECT_EQ(text,
            "Korvane Korvane Receiver\r\nKorvane-Tracker-nRF-Receiver 0.9.0+0\r\n\r\nBoard: promicro_uf2\r\nSOC: "
            "nrf52840\r\nTarget: promicro_uf2/nrf52840\r\n\r\nDevice address: 106ADFCB42FF\r\n\r\nStored devices: 2 "
            "of 24\r\nCommands: pair-time remove-address\r\nRadio: on, listening to paired trackers\r\n");
  const ConsoleInfo info = parse_console_info(console(hw, "SIM-TRACKER", "info\n"));
  EXPECT_EQ(info.title, "Korvane Tracker Pro Micro");
  EXPECT_EQ(info.version, "0.5.0");
  EXPECT_EQ(info.imu, "LSM6DSV");
  EXPECT_EQ(info.device_address, "1F4526DA6B2C");
  EXPECT_FALSE(info.tracker_id.has_value());
  EXPECT_EQ(parse_console_info(console(hw, "SIM-DOCK-1", "info\n")).title, "Korvane Tracker Nano");
  EXPECT_EQ(parse_console_info(console(hw, "SIM-DOCK-RX-1", "info\n")).title, "Korvane Dock Receiver");
}

// Ports follow the device order of initial_simulated_state. SIM-DOCK-7 starts in its bootloader
// but is a cradle, so it gives neither a UF2 drive nor a DFU port.
TEST(SimulatedHardware, PortsAtConstruction) {
  SimulatedHardware hw(kFast);
  const auto ports = hw.serial_ports();
  ASSERT_EQ(ports.size(), 13u);
  EXPECT_EQ(ports[0], (PortEntry{.name = "SIM-TRACKER"}));
  EXPECT_EQ(ports[1], (PortEntry{.name = "SIM-RECEIVER", .receiver = true}));
  EXPECT_EQ(ports[9], (PortEntry{.name = "SIM-DOCK-7", .dock = true}));  // listed though in its bootloader
  EXPECT_EQ(ports[12], (PortEntry{.name = "SIM-DOCK-RX-2", .receiver = true}));
  EXPECT_TRUE(hw.uf2_drives().empty());
  EXPECT_TRUE(hw.dfu_ports().empty());
}

// CR and LF each end a line, and empty lines are skipped. Text after the last line end is never
// run. A leading space makes an empty command, which adds nothing. Commands are case-sensitive,
// and an argument turns a bare-only command into an unknown one. The muted cradles answer with an
// empty reply, not an error.
TEST(SimulatedConsole, LineRulesAndCommandTable) {
  SimulatedHardware hw(kFast);
  const std::string info = console(hw, "SIM-RECEIVER", "info\n");
  const std::string list = "Stored devices:\r\nD4E5F6A1B2C3\r\nA1B2C3D4E5F6\r\n";
  struct Case {
    std::string_view port, command;
    std::string reply;
  };
  const Case cases[] = {
      {"SIM-RECEIVER", "info\r", info},
      {"SIM-RECEIVER", "\ninfo\n", info},
      {"SIM-RECEIVER", "info\r\n\r\n", info},
      {"SIM-RECEIVER", "info", ""},  // no line end: never sent
      {"SIM-RECEIVER", " info\n", ""},
      {"SIM-RECEIVER", "info extra\n", "Unknown command\r\n"},
      {"SIM-RECEIVER", "INFO\n", "Unknown command\r\n"},
      {"SIM-RECEIVER", "list\ninfo\n", list + info},
      {"SIM-RECEIVER", "list all\n", list},  // the argument is ignored
      {"SIM-RECEIVER", "bogus\nlist\n", "Unknown command\r\n" + list},
      {"SIM-TRACKER", "list\n", "Unknown command\r\n"},
      {"SIM-TRACKER", "exit\n", "Unknown command\r\n"},
      {"SIM-TRACKER", "remove\n", "Unknown command\r\n"},
      {"SIM-TRACKER", "pair now\n", "Unknown command\r\n"},
      {"SIM-TRACKER", "reboot now\n", "Unknown command\r\n"},
      {"SIM-TRACKER", "dfu now\n", "Unknown command\r\n"},
      {"SIM-DOCK-7", "info\n", ""},  // broken, in its bootloader
      {"SIM-DOCK-8", "info\n", ""},  // silent
  };
  for (const auto& c : cases) EXPECT_EQ(console(hw, c.port, c.command), c.reply) << c.port << " " << c.command;
  // A boot name is not a console port, and neither is an unknown or empty name; each gives
  // not_found.
  for (std::string_view port : {"SIM-TRACKER-BOOT", "NOWHERE", ""}) {
    EXPECT_EQ(hw.console(port, "info\n", 0s), std::unexpected(IoError{IoErrorKind::not_found, "no such port"}));
  }
}

// "dfu" sends each kind somewhere else. A tracker leaves the port list and shows up as a UF2 drive
// under its -BOOT name. The HolyIoT receiver becomes a DFU port. A cradle stays listed but falls
// silent. A dock receiver leaves the list but can still be opened as a dock port.
TEST(SimulatedConsole, DfuMovesEachKindToItsBootloader) {
  SimulatedHardware hw(kFast);
  EXPECT_EQ(console(hw, "SIM-TRACKER", "dfu\n"), "");
  EXPECT_EQ(port_names(hw).size(), 12u);
  EXPECT_EQ(port_names(hw)[0], "SIM-RECEIVER");
  EXPECT_EQ(hw.uf2_drives(), (std::vector<Uf2Drive>{{"SIM-TRACKER-BOOT", "nice!nano"}}));
  EXPECT_EQ(hw.console("SIM-TRACKER", "info\n", 0s).error().message, "no such port");

  console(hw, "SIM-HOLYIOT", "dfu\n");
  EXPECT_EQ(hw.dfu_ports(), std::vector<std::string>{"SIM-HOLYIOT-BOOT"});
  EXPECT_EQ(hw.uf2_drives().size(), 1u);

  EXPECT_EQ(console(hw, "SIM-DOCK-1", "dfu\n"), "");
  EXPECT_EQ(port_names(hw)[1], "SIM-DOCK-1");  // a cradle stays listed
  EXPECT_EQ(console(hw, "SIM-DOCK-1", "info\n"), "");

  console(hw, "SIM-DOCK-RX-1", "dfu\n");
  EXPECT_EQ(port_names(hw).back(), "SIM-DOCK-RX-2");
  EXPECT_TRUE(hw.open_dock_port("SIM-DOCK-RX-1").has_value());  // still reached through its link
}

// One flipped byte makes the image match no published kind, so nothing is installed: the write
// reports success with ten progress steps, and the drive stays. The exact image installs the
// tracker and takes it out of the bootloader. That write ends with "the drive is gone", and the
// device comes back at the published tracker version.
TEST(SimulatedHardware, Uf2WriteOfThePublishedImageAndOfOtherBytes) {
  SimulatedHardware hw(kFast);
  const auto image = download(hw, FirmwareFile::tracker_lsm6dsv);
  console(hw, "SIM-TRACKER", "dfu\n");
  const Uf2Drive drive{"SIM-TRACKER-BOOT", "nice!nano"};

  std::vector<float> progress;
  auto other = image;
  other[100] ^= 1;
  EXPECT_TRUE(hw.write_uf2(drive, other, [&](float f) { progress.push_back(f); }).has_value());
  EXPECT_EQ(progress, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}));
  EXPECT_EQ(hw.uf2_drives().size(), 1u);

  const auto before = hw.now();
  EXPECT_EQ(hw.write_uf2(drive, image, {}), std::unexpected(IoError{IoErrorKind::other, "the drive is gone"}));
  // now() is simulated time: real elapsed time divided by the scale. So the ten 300 ms steps add
  // up to at least 3 s here, although only about 3 ms really pass.
  EXPECT_GE(hw.now() - before, 3s);  // simulated time: the write's ten steps
  EXPECT_TRUE(hw.uf2_drives().empty());
  EXPECT_EQ(port_names(hw)[0], "SIM-TRACKER");
  EXPECT_EQ(parse_console_info(console(hw, "SIM-TRACKER", "info\n")).version, "0.7.0");

  // With no device waiting behind it, the same image changes nothing.
  EXPECT_TRUE(hw.write_uf2(drive, image, {}).has_value());
}

// A receiver image written to a tracker's bootloader turns it into a receiver at the receiver
// version. The failed write here means the drive vanished after the install.
TEST(SimulatedHardware, AReceiverImageMakesTheTrackerAReceiver) {
  SimulatedHardware hw(kFast);
  const auto image = download(hw, FirmwareFile::receiver_promicro);
  console(hw, "SIM-TRACKER", "dfu\n");
  EXPECT_FALSE(hw.write_uf2({"SIM-TRACKER-BOOT", "nice!nano"}, image, {}).has_value());
  const auto devices = hw.devices();
  const auto& tracker = device(devices, "SIM-TRACKER");
  EXPECT_EQ(tracker.kind, FirmwareFile::receiver_promicro);
  EXPECT_TRUE(tracker.is_receiver);
  EXPECT_EQ(tracker.version, "0.11.0");
  EXPECT_TRUE(hw.serial_ports()[0].receiver);
}

// The server accepts a doubled slash after the base. A trailing slash, another host, the bare
// base, an unknown file or an empty URL all give 404. The list is compact, with no spaces or
// newlines. Each file arrives in five progress steps of 0.2, and by index, file 3 (HolyIoT hex) is
// 25933 bytes, files 4 and 5 are 20552 and the rest are 49152.
TEST(SimulatedHardware, TheReleaseServer) {
  SimulatedHardware hw(kFast);
  const std::string base(firmware_base_url);
  auto list = hw.fetch(base + "/versions.json", 10, {});  // the cap is not applied
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(hw.fetch(base + "//versions.json", 0, {}), list);
  EXPECT_EQ(text_of(*list).find_first_of(" \n"), std::string::npos);
  for (const std::string& url :
       std::vector<std::string>{base + "/versions.json/", "https://elsewhere.example/firmware/versions.json",
                                base + "/", base + "/nothing.bin", std::string()}) {
    EXPECT_EQ(hw.fetch(url, 0, {}), std::unexpected(TextError{"404 Not Found"})) << url;
  }

  auto manifest = parse_manifest(*list);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->tracker, "0.7.0");
  EXPECT_EQ(manifest->receiver, "0.11.0");
  ASSERT_EQ(manifest->files.size(), 6u);
  EXPECT_TRUE(text_of(*list).find("\"Korvane-receiver-HolyIoT.hex\":{\"sha256\"") != std::string::npos);
  for (size_t k = 0; k < 6; ++k) {
    const auto file = static_cast<FirmwareFile>(k);
    SCOPED_TRACE(firmware_file_name(file));
    std::vector<float> progress;
    auto image =
        hw.fetch(base + "/" + std::string(firmware_file_name(file)), 0, [&](float f) { progress.push_back(f); });
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(progress, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    EXPECT_TRUE(check_image_integrity(manifest->files, file, *image).has_value());
    EXPECT_EQ(manifest->files.at(std::string(firmware_file_name(file))).size, k == 3   ? 25933u
                                                                              : k >= 4 ? 20552u
                                                                                       : 49152u);
  }
}

// The driver wait is 2 s of simulated time, checked through now() as in the UF2 test.
TEST(SimulatedHardware, DriverInstallationSucceeds) {
  SimulatedHardware hw(kFast);
  const auto before = hw.now();
  EXPECT_TRUE(hw.install_driver().has_value());
  EXPECT_GE(hw.now() - before, 2s);
}

// Each tracker "info" runs one pairing step. The first five steps only count polls toward
// pair_delay. On the sixth, the count passes the delay, and the same step pairs every candidate in
// device order. The two addresses already stored take IDs 0 and 1, so the new trackers get 2 to 9.
// SIM-DOCK-8 is silent but not in its bootloader, so it pairs; SIM-DOCK-7 does not.
TEST(SimulatedPairing, TheSixthCandidatePairsEveryUnpairedTracker) {
  SimulatedHardware hw(kFast);
  console(hw, "SIM-RECEIVER", "pair\n");
  for (int i = 0; i < 5; ++i) console(hw, "SIM-TRACKER", "info\n");
  for (const auto& d : hw.devices()) EXPECT_FALSE(d.paired_receiver.has_value()) << d.name;

  const ConsoleInfo info = parse_console_info(console(hw, "SIM-TRACKER", "info\n"));
  const auto devices = hw.devices();
  const auto& receiver = device(devices, "SIM-RECEIVER");
  ASSERT_EQ(receiver.stored.size(), 10u);
  const std::vector<std::string> paired = {"SIM-TRACKER", "SIM-DOCK-1", "SIM-DOCK-2", "SIM-DOCK-3",
                                           "SIM-DOCK-4",  "SIM-DOCK-5", "SIM-DOCK-6", "SIM-DOCK-8"};
  for (size_t i = 0; i < paired.size(); ++i) {
    const auto& tracker = device(devices, paired[i]);
    EXPECT_EQ(receiver.stored[2 + i], tracker.address);
    EXPECT_EQ(tracker.tracker_id, 2 + i);
  }
  EXPECT_FALSE(device(devices, "SIM-DOCK-7").paired_receiver.has_value());  // in its bootloader
  EXPECT_EQ(info.tracker_id, 2);
  EXPECT_EQ(info.receiver_address, "106ADFCB42FF");
  EXPECT_EQ(info.pair_state, ConsolePairState::paired);
}

// Presets pair_polls to pair_delay so the very next poll passes it. The receiver is filled to 24,
// which the console reports as its capacity. A full receiver skips the unknown SIM-TRACKER but
// re-pairs SIM-DOCK-3, whose address it holds at index 23.
TEST(SimulatedPairing, AFullReceiverPairsOnlyTrackersItHolds) {
  SimulatedHardware hw(kFast);
  {
    std::lock_guard lock(hw.shared()->mutex);
    auto& state = hw.shared()->state;
    state.pair_polls = state.pair_delay;
    auto& stored = state.devices[1].stored;
    while (stored.size() < 23) stored.push_back("0000000000" + std::to_string(10 + stored.size()));
    stored.push_back(simulated_address("SIM-DOCK-3"));
  }
  console(hw, "SIM-RECEIVER", "pair\n");
  console(hw, "SIM-TRACKER", "info\n");
  const auto devices = hw.devices();
  EXPECT_EQ(device(devices, "SIM-RECEIVER").stored.size(), 24u);
  EXPECT_FALSE(device(devices, "SIM-TRACKER").paired_receiver.has_value());
  EXPECT_EQ(device(devices, "SIM-DOCK-3").paired_receiver, "106ADFCB42FF");
  EXPECT_EQ(device(devices, "SIM-DOCK-3").tracker_id, 23);
}

// The flag tracks only SIM-RECEIVER, the first receiver in device order, so pairing on SIM-HOLYIOT
// leaves it false. Both "exit" and "reboot" clear pairing.
TEST(SimulatedPairing, TheFlagFollowsTheFirstReceiver) {
  auto flag = input::make_pairing_flag();
  SimulatedHardware hw(kFast, flag);
  console(hw, "SIM-HOLYIOT", "pair\n");
  EXPECT_FALSE(flag->load());
  console(hw, "SIM-RECEIVER", "pair\n");
  EXPECT_TRUE(flag->load());
  console(hw, "SIM-TRACKER", "info\n");
  EXPECT_TRUE(flag->load());
  console(hw, "SIM-RECEIVER", "exit\n");
  EXPECT_FALSE(flag->load());
  console(hw, "SIM-RECEIVER", "pair\n");
  EXPECT_TRUE(flag->load());
  console(hw, "SIM-RECEIVER", "reboot\n");
  EXPECT_FALSE(flag->load());

  // Transactions that reach no device leave it as it was.
  console(hw, "SIM-RECEIVER", "pair\n");
  // Forced false so the checks below can see whether anything stores it again. Muted cradles and
  // unknown ports return before the flag is published.
  flag->store(false);
  console(hw, "SIM-DOCK-7", "info\n");
  console(hw, "SIM-DOCK-8", "info\n");
  EXPECT_FALSE(hw.console("NOWHERE", "info\n", 0s).has_value());
  EXPECT_FALSE(flag->load());
  // The receiver is still marked pairing, but a receiver in its bootloader publishes false.
  console(hw, "SIM-RECEIVER", "dfu\n");  // in its bootloader: not pairing
  EXPECT_FALSE(flag->load());
}

// A bare "remove" drops the last stored address. An address argument is upper-cased before the
// search. An address that is not stored changes nothing. A third bare remove on the now-empty list
// is a no-op.
TEST(SimulatedConsole, RemoveDropsStoredAddresses) {
  struct Case {
    std::string_view command;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"remove a1b2c3d4e5f6\n", {"D4E5F6A1B2C3"}},
      {"remove\n", {"D4E5F6A1B2C3"}},
      {"remove 000000000000\n", {"D4E5F6A1B2C3", "A1B2C3D4E5F6"}},
      {"remove D4E5F6A1B2C3\n", {"A1B2C3D4E5F6"}},
  };
  for (const auto& c : cases) {
    SimulatedHardware hw(kFast);
    EXPECT_EQ(console(hw, "SIM-RECEIVER", c.command), "");
    EXPECT_EQ(device(hw.devices(), "SIM-RECEIVER").stored, c.left) << c.command;
  }
  SimulatedHardware hw(kFast);
  console(hw, "SIM-RECEIVER", "remove\nremove\nremove\n");
  EXPECT_TRUE(device(hw.devices(), "SIM-RECEIVER").stored.empty());
}

// Dock links open only for dock receivers, and cradle links only for cradles, even for one in its
// bootloader like SIM-DOCK-7. A DFU port exists only once "dfu" has moved the HolyIoT receiver to
// its bootloader.
TEST(SimulatedHardware, OpenErrors) {
  SimulatedHardware hw(kFast);
  EXPECT_EQ(hw.open_dock_port("SIM-DOCK-1").error(), (IoError{IoErrorKind::not_found, "not a receiver of the dock"}));
  EXPECT_EQ(hw.open_cradle_port("SIM-DOCK-RX-1").error(), (IoError{IoErrorKind::not_found, "no such port"}));
  EXPECT_TRUE(hw.open_cradle_port("SIM-DOCK-7").has_value());
  EXPECT_TRUE(hw.open_dock_port("SIM-DOCK-RX-2").has_value());
  EXPECT_EQ(hw.open_dfu_port("SIM-HOLYIOT-BOOT").error().message, "no such port");
  console(hw, "SIM-HOLYIOT", "dfu\n");
  EXPECT_TRUE(hw.open_dfu_port("SIM-HOLYIOT-BOOT").has_value());
}

}  // namespace
}  // namespace korvane::firmware

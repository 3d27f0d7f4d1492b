/*
 * Drives `scan_devices` and `build_device_view` against a FakeHardware that records each console
 * call as (port, command, deadline) and answers with replies set per port and command, either
 * always (`reply`) or for one exchange (`reply_once`). The `ScanTest` cases run several scans in a
 * row and check which commands went out, in what order, what each device learnt and what was
 * logged or published. The `DeviceStatusTest` cases build one view per table row and check status,
 * firmware file, latest version, paired state, stored list and whether the device can forget
 * trackers.
 */
#include "server/firmware/scan.h"

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/manager.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware {
namespace {

using korvane::testing::LogCapture;
using std::chrono::milliseconds;
using testing::FakeCall;
using testing::FakeHardware;

// A receiver reply with the product word, a target, an address and a command list that includes
// `remove-address`; the tests expect it to give version 0.7.0 and to show the target as the board
// text in log lines.
constexpr std::string_view kReceiverReply =
    "*** Korvane Receiver ***\nkorvane 0.7.0\nTarget: promicro_uf2/nrf52840\nDevice address: aabbccddeeff\n"
    "Commands: info list pair exit remove-address\n";
// A tracker reply; identifying it during a scan is what makes every identified receiver be listed
// again.
constexpr std::string_view kTrackerReply =
    "Korvane Tracker\nkorvane 0.6.0\nTarget: korvane_uf2/nrf52840/clk\nDevice address: 112233445566\n";
// A reply with no title line, used as a cradle's answer; the cradle test swaps the last address
// byte pair to make a second tracker with the same version.
constexpr std::string_view kNanoReply =
    "korvane 0.5.0\nTarget: korvane_nano/nrf54l15/cpuapp\nDevice address: 0000000000AA\n";

// The port helpers set only a name and a role, with no serial number, so any verdict for these
// devices would be keyed by the port name.
PortEntry receiver_port(std::string name) { return {.name = std::move(name), .receiver = true}; }
PortEntry tracker_port(std::string name) { return {.name = std::move(name)}; }
PortEntry dock_port(std::string name) { return {.name = std::move(name), .dock = true}; }

// Every view the manager publishes lands in `sent`, and every refresh call is counted in
// `refreshes`.
struct ScanTest : ::testing::Test {
  FakeHardware fake;
  std::vector<FirmwareView> sent;
  int refreshes = 0;
  FirmwareManager m{std::make_unique<FakeHardware>(fake), [this](FirmwareView v) { sent.push_back(std::move(v)); }};

  ScanTest() {
    // `scan_devices` asks for a refresh, never forced, only while checks are enabled; counting
    // calls lets a test show that a disabled scan skips it.
    m.steps.refresh = [this](FirmwareManager&, bool force) {
      EXPECT_FALSE(force);
      ++refreshes;
    };
  }

  // Linear search by port name; null when the last scan dropped or never made that device.
  const FirmwareDevice* device(std::string_view name) const {
    for (const auto& d : m.devices) {
      if (d.port.name == name) return &d;
    }
    return nullptr;
  }
  // The console commands sent since the last `clear_calls`, as (port, command) pairs.
  std::vector<std::pair<std::string, std::string>> consoles() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FakeCall& c : fake.calls_of("console")) out.emplace_back(c.target, c.data);
    return out;
  }
};

using Sent = std::vector<std::pair<std::string, std::string>>;

// The scan returns before listing ports when any pairing session exists, so a port set on the fake
// still yields no calls, no published view, no refresh and no devices.
TEST_F(ScanTest, DoesNothingWhilePairing) {
  m.enabled = true;
  fake.set_ports({receiver_port("COM3")});
  m.pairing = PairingSession{};
  scan_devices(m);
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(m.devices.empty());
}

// Three ports, two of them dock ports: `dock_ports` counts dock entries before the dock filter, so
// it reads 2 with the dock on and again with it off, while the second scan drops the two cradle
// devices.
TEST_F(ScanTest, DockPortsCountEvenWhileTheDockIsOff) {
  fake.set_ports({dock_port("COM7"), receiver_port("COM3"), dock_port("COM8")});
  fake.reply("COM3", "info\r", std::string(kReceiverReply));
  m.dock = true;
  scan_devices(m);
  EXPECT_EQ(m.dock_ports, 2u);
  ASSERT_EQ(m.devices.size(), 3u);
  // Both cradles asked together, with the short deadline and their fixed line ends.
  const auto cradle_calls = fake.calls_of("console");
  // The cradle exchange runs before any single-device probe, so the first two recorded console
  // calls are the cradles, with the 400 ms cradle deadline.
  EXPECT_EQ(cradle_calls[0], (FakeCall{"console", "COM7", "\ninfo\n", milliseconds(400)}));
  EXPECT_EQ(cradle_calls[1], (FakeCall{"console", "COM8", "\ninfo\n", milliseconds(400)}));

  m.dock = false;
  fake.clear_calls();
  scan_devices(m);
  EXPECT_EQ(m.dock_ports, 2u);
  ASSERT_EQ(m.devices.size(), 1u) << "devices of dock ports from the earlier scan are gone";
  EXPECT_EQ(m.devices[0].port.name, "COM3");
  // COM3 was identified and listed in the first scan and no tracker identified since, so the
  // second scan sends it nothing.
  EXPECT_TRUE(consoles().empty()) << "an identified, listed receiver costs nothing";
  EXPECT_EQ(sent.back().dock.ports, 2u);
}

// Port entries are compared in every field; adding a serial number makes COM3 a different entry,
// so the old identified device is erased and a new one starts at zero tries.
TEST_F(ScanTest, ADeviceLivesWhileItsPortEntryStaysEqual) {
  fake.set_ports({receiver_port("COM3")});
  fake.reply("COM3", "info\r", std::string(kReceiverReply));
  scan_devices(m);
  ASSERT_TRUE(device("COM3") && device("COM3")->info.version);
  // The same port now reports a serial number: a new device, probed afresh.
  fake.set_ports({PortEntry{.name = "COM3", .serial = "SN1", .receiver = true}});
  fake.reply("COM3", "info\r", std::string("silence\n"));
  scan_devices(m);
  ASSERT_EQ(m.devices.size(), 1u);
  EXPECT_FALSE(m.devices[0].info.version);
  // One probe counted: "silence" does not identify the device, so both commands of one probe were
  // spent.
  EXPECT_EQ(m.devices[0].info_tries, 1);
}

// Each row sets the replies to the two probe commands and expects the commands sent, the version,
// the line ending kept and one log line.
TEST_F(ScanTest, ProbesLearnTheLineEnding) {
  struct Case {
    std::string name;
    std::optional<ConsoleReply> first;   // reply to "info\r"
    std::optional<ConsoleReply> second;  // reply to "\ninfo\n"
    Sent expected;
    std::optional<std::string> version;
    std::string line_ending;
    // The expected log text shows the version and board wrapped as Some(...), as the scan's
    // `optional_text` prints them.
    std::string log;
  };
  // Row one identifies on "info\r", so "\r" is kept and the list command ends with it; row two
  // identifies only on "\ninfo\n", so "list\n" follows; row three fails on the first command and
  // the probe stops at once, leaving no version, no list command and the untouched line ending
  // "\r".
  const std::vector<Case> cases{
      {"answers info\\r",
       std::string(kReceiverReply),
       std::nullopt,
       {{"COM3", "info\r"}, {"COM3", "list\r"}},
       "0.7.0",
       "\r",
       "Receiver on COM3: firmware Some(\"0.7.0\"), board Some(\"promicro_uf2/nrf52840\")"},
      {"answers only \\ninfo\\n",
       std::string("?\n"),
       std::string(kReceiverReply),
       {{"COM3", "info\r"}, {"COM3", "\ninfo\n"}, {"COM3", "list\n"}},
       "0.7.0",
       "\n",
       "Receiver on COM3: firmware Some(\"0.7.0\"), board Some(\"promicro_uf2/nrf52840\")"},
      {"console error",
       std::unexpected(IoError{IoErrorKind::busy, "port busy"}),
       std::string(kReceiverReply),
       {{"COM3", "info\r"}},
       std::nullopt,
       "\r",
       "Console of COM3 not available: port busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // Each row builds its own fake and manager, hiding the fixture's, so recorded calls and logs
    // never carry over between rows.
    FakeHardware fake;
    FirmwareManager m(std::make_unique<FakeHardware>(fake), [](FirmwareView) {});
    fake.set_ports({receiver_port("COM3")});
    if (c.first) fake.reply("COM3", "info\r", *c.first);
    if (c.second) fake.reply("COM3", "\ninfo\n", *c.second);
    scan_devices(m);
    Sent got;
    for (const auto& call : fake.calls_of("console")) {
      got.emplace_back(call.target, call.data);
      // Every single-device exchange, probe or list, uses the 1200 ms console deadline.
      EXPECT_EQ(call.deadline, milliseconds(1200));
    }
    EXPECT_EQ(got, c.expected);
    ASSERT_EQ(m.devices.size(), 1u);
    EXPECT_EQ(m.devices[0].info.version, c.version);
    EXPECT_EQ(m.devices[0].line_ending, c.line_ending);
    EXPECT_EQ(logs.count_containing(c.log), 1u) << c.log;
  }
}

// Each probe sends two commands, neither of which identifies the tracker, so four probes make
// eight calls; scans five and six skip it because `info_tries` reached the limit of four, and with
// no version its status stays unknown.
TEST_F(ScanTest, AnUnidentifiedDeviceIsProbedFourTimesAtMost) {
  fake.set_ports({tracker_port("COM4")});
  fake.reply("COM4", "info\r", std::string("Booting...\nuptime 12\n"));
  for (int i = 0; i < 6; ++i) scan_devices(m);
  EXPECT_EQ(fake.calls_of("console").size(), 8u) << "two attempts per probe, four probes";
  EXPECT_EQ(device("COM4")->info_tries, 4);
  EXPECT_EQ(build_firmware_view(m).devices.at(0).status, DeviceStatus::unknown);
}

// The capture lives across all steps, so the expected log counts are running totals, not per-scan
// numbers.
TEST_F(ScanTest, CradlesFollowTheDockReplies) {
  LogCapture logs(spdlog::level::info);
  m.dock = true;
  fake.set_ports({dock_port("COM7")});
  // Same version, new address: the cradle logs again because a change of either field counts as a
  // new tracker.
  const std::string other_address =
      std::string(kNanoReply).replace(kNanoReply.find("0000000000AA"), 12, "0000000000BB");
  // One reply per scan, in order; the number of log lines the scan adds; the cradle shown after it.
  const std::vector<std::tuple<ConsoleReply, size_t, size_t, bool>> steps{
      {std::string(kNanoReply), 1, 0, true},      // identified: the firmware line
      {std::string(kNanoReply), 1, 0, true},      // the same again: nothing logged
      {std::string(other_address), 2, 0, true},   // another tracker with the same version: logged
      {std::string(""), 2, 0, true},              // one empty reply keeps it
      {std::unexpected(IoError{}), 2, 1, false},  // the second in a row empties it
      {std::string(""), 2, 1, false},             // nothing left to empty
      {std::string(kNanoReply), 3, 1, true},      // back: logged again
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [reply, firmware_lines, empty_lines, shown] = steps[i];
    // `reply_once` gives each scan only its own step's answer.
    fake.reply_once("COM7", "\ninfo\n", reply);
    scan_devices(m);
    EXPECT_EQ(logs.count_containing("Dock cradle COM7: firmware Some(\"0.5.0\"), board Some(\"korvane_nano/"),
              firmware_lines);
    EXPECT_EQ(logs.count_containing("Dock cradle COM7: empty"), empty_lines);
    // The test expects an emptied cradle to drop out of the published device list and an
    // identified one to appear.
    EXPECT_EQ(build_firmware_view(m).devices.size(), shown ? 1u : 0u);
  }
  EXPECT_EQ(device("COM7")->empty_replies, 0);
  // The probe loop skips dock ports, so cradles learn only through the shared exchange and never
  // count tries.
  EXPECT_EQ(device("COM7")->info_tries, 0) << "cradles are never probed one by one";
}

// First scan: COM3 answers "info\r"; COM5 fails "info\r" and answers "\ninfo\n", so it keeps "\n";
// then each is listed once with its own line ending, making five calls; the second scan sends
// nothing.
TEST_F(ScanTest, ReceiversAreListedOnceAndAgainWhenATrackerIdentifies) {
  fake.set_ports({receiver_port("COM3"), receiver_port("COM5")});
  fake.reply("COM3", "info\r", std::string(kReceiverReply));
  fake.reply("COM5", "\ninfo\n", std::string(kReceiverReply));
  fake.reply_once("COM3", "list\r", std::string("Stored devices:\n112233445566\n"));
  scan_devices(m);
  scan_devices(m);
  EXPECT_EQ(fake.calls_of("console").size(), 5u) << "info\\r, info\\r, \\ninfo\\n, then one list each";
  EXPECT_EQ(device("COM3")->stored_addresses, std::vector<std::string>{"112233445566"});
  // COM5 got no reply to "list\n", so its stored list stays unknown rather than empty.
  EXPECT_EQ(device("COM5")->stored_addresses, std::nullopt) << "an empty reply holds no list";

  // A tracker identifies itself: both receivers are asked again, after the probes.
  fake.set_ports({receiver_port("COM3"), receiver_port("COM5"), tracker_port("COM4")});
  fake.reply("COM4", "info\r", std::string(kTrackerReply));
  fake.reply_once("COM3", "list\r", std::string("unknown command\n"));
  fake.reply_once("COM5", "list\n", std::string("Stored devices:\n\n"));
  fake.clear_calls();
  scan_devices(m);
  // Probes come first; COM4 identifies as a tracker, which sends both receivers their list command
  // again in port order.
  EXPECT_EQ(consoles(), (Sent{{"COM4", "info\r"}, {"COM3", "list\r"}, {"COM5", "list\n"}}));
  // A reply without the list heading leaves the earlier list as it was.
  EXPECT_EQ(device("COM3")->stored_addresses, std::vector<std::string>{"112233445566"}) << "no heading: kept";
  EXPECT_EQ(device("COM5")->stored_addresses, std::vector<std::string>{}) << "heading alone: emptied";

  fake.clear_calls();
  scan_devices(m);
  // COM4 is already identified, so it is not probed and no tracker identifies; nothing is sent.
  EXPECT_TRUE(consoles().empty());
}

// With checks enabled the scan refreshes once and reads UF2 drives and DFU ports; disabled, it
// skips the refresh, clears both lists and publishes an empty recovery list.
TEST_F(ScanTest, BootloadersAndTheListOnlyWhileChecksAreOn) {
  fake.set_drives({{"E:\\", "Pro Micro"}});
  fake.set_dfu_ports({"COM9"});
  m.enabled = true;
  scan_devices(m);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(m.drives.size(), 1u);
  EXPECT_EQ(m.dfu_ports, std::vector<std::string>{"COM9"});
  m.enabled = false;
  scan_devices(m);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(m.drives.empty() && m.dfu_ports.empty());
  EXPECT_TRUE(sent.back().recovery.empty());
}

// --- Status ---

struct StatusCase {
  std::string name;
  ConsoleInfo info;
  bool receiver = false;
  bool dock = false;
  // When set, the verdict is stored under the device's serial number "SN"; left empty, the user
  // has not answered.
  std::optional<bool> verdict;
  std::optional<Manifest> published;
  bool enabled = true;
  DeviceStatus status;
  // The trailing fields default to no file, not experimental and no latest version, so short rows
  // may stop after the status.
  std::optional<FirmwareFile> file{};
  bool experimental = false;
  std::optional<std::string> latest{};
};

// The name defaults to "korvane"; rows passing "zephyr" describe firmware whose text lacks the
// product word, which is why only they get a foreign firmware kind.
ConsoleInfo info_of(std::optional<std::string> version, std::optional<std::string> target,
                    std::optional<std::string> name = "korvane", std::optional<std::string> imu = std::nullopt) {
  ConsoleInfo info;
  info.name = std::move(name);
  info.version = std::move(version);
  info.target = std::move(target);
  info.imu = std::move(imu);
  return info;
}

// Rows show the branch order: no version is unknown even when a file and latest are known; a
// confirmed foreign board gets update whatever its version, so 9.9.9 against 0.7.0 still updates;
// a refused one is unsupported.
TEST(DeviceStatusTest, FollowsTheRules) {
  const Manifest full{.tracker = "0.6.0",
                      .receiver = "0.7.0",
                      .files = {{"Korvane-tracker-nano.bin", {}}, {"Korvane-receiver-dock.bin", {}}}};
  const Manifest no_nano{.tracker = "0.6.0", .receiver = "0.7.0", .files = {}};
  const Manifest trackers_only{.tracker = "0.6.0", .receiver = std::nullopt, .files = {}};
  const auto holyiot = info_of("9.9.9", "HolyIoT_21017/nrf52840", "zephyr");
  const auto nano = info_of("0.5.0", "korvane_nano/nrf54l15/cpuapp");
  const auto clk = "korvane_uf2/nrf52840/clk";
  using enum DeviceStatus;
  using F = FirmwareFile;
  const std::vector<StatusCase> cases{
      {"no version, although confirmed", info_of(std::nullopt, "holyiot_21017", "zephyr"), true, false, true, full,
       true, unknown, F::receiver_holyiot, true, "0.7.0"},
      {"other firmware, no answer yet", holyiot, true, false, std::nullopt, full, true, unconfirmed},
      {"other firmware, the user said yes", holyiot, true, false, true, full, true, update, F::receiver_holyiot, true,
       "0.7.0"},
      {"other firmware, the user said no", holyiot, true, false, false, full, true, unsupported},
      {"other firmware, yes, nothing published", holyiot, true, false, true, std::nullopt, true, unknown,
       F::receiver_holyiot, true},
      {"other firmware on a tracker by its IMU", info_of("1.0.0", "xiao", "zephyr", "ICM-45686"), false, false, true,
       full, true, update, F::tracker_icm45686, false, "0.6.0"},
      {"unknown hardware", info_of("1.0.0", "esp32", "zephyr"), true, false, std::nullopt, full, true, unsupported},
      {"no board or target", info_of("1.0.0", std::nullopt, "zephyr"), true, false, std::nullopt, full, true, unknown},
      {"Tracker Nano on USB", nano, false, false, std::nullopt, full, true, unsupported},
      {"Tracker Nano in a cradle", nano, false, true, std::nullopt, full, true, update, F::tracker_nano, true, "0.6.0"},
      {"Tracker Nano, list without its file", nano, false, true, std::nullopt, no_nano, true, unpublished,
       F::tracker_nano, true},
      {"another tracker in a cradle", info_of("0.5.0", clk), false, true, std::nullopt, full, true, unsupported},
      {"checks off", info_of("0.5.0", clk), false, false, std::nullopt, full, false, unknown, F::tracker_icm45686},
      {"ours, older", info_of("0.5.9", clk), false, false, std::nullopt, full, true, update, F::tracker_icm45686, false,
       "0.6.0"},
      {"ours, same", info_of("0.6.0", clk), false, false, std::nullopt, full, true, up_to_date, F::tracker_icm45686,
       false, "0.6.0"},
      {"ours, newer", info_of("0.10.0", clk), false, false, std::nullopt, full, true, up_to_date, F::tracker_icm45686,
       false, "0.6.0"},
      {"ours, receiver class not published", info_of("0.7.0", "promicro_uf2/nrf52840"), true, false, std::nullopt,
       trackers_only, true, unknown, F::receiver_promicro},
      {"ours, unknown board", info_of("0.7.0", "nrf52dk/nrf52832"), true, false, true, full, true, unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareManager m(std::make_unique<FakeHardware>(), [](FirmwareView) {});
    m.enabled = c.enabled;
    m.published = c.published;
    // The device sits in `m.devices` as well, since paired state and ownership look across all
    // devices.
    FirmwareDevice d{.port = {.name = "COM3", .serial = "SN", .receiver = c.receiver, .dock = c.dock}, .info = c.info};
    if (c.verdict) m.verdicts["SN"] = *c.verdict;
    m.devices = {d};
    const DeviceView view = build_device_view(m, d);
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.file, c.file);
    EXPECT_EQ(view.experimental, c.experimental);
    EXPECT_EQ(view.latest, c.latest);
    EXPECT_EQ(view.kind, c.receiver ? DeviceKind::receiver : DeviceKind::tracker);
    EXPECT_EQ(view.dock, c.dock);
  }
}

// The receiver is ours by name and can forget trackers; each tracker names its receiver's address
// and its own pair state.
TEST(DeviceStatusTest, PairedStoredAndCanForget) {
  auto receiver = [](std::optional<std::vector<std::string>> stored, bool ours = true) {
    FirmwareDevice d{.port = receiver_port("COM3"), .info = info_of("0.7.0", "promicro_uf2", ours ? "korvane" : "x")};
    d.info.device_address = "AAAAAAAAAAAA";
    d.info.commands = {"list", "remove-address"};
    d.stored_addresses = std::move(stored);
    return d;
  };
  auto tracker = [](std::optional<std::string> its_receiver, std::optional<ConsolePairState> state) {
    FirmwareDevice d{.port = tracker_port("COM4"), .info = info_of("0.6.0", "korvane_uf2/nrf52840/clk")};
    d.info.device_address = "111111111111";
    d.info.receiver_address = std::move(its_receiver);
    d.info.pair_state = state;
    return d;
  };
  using V = std::vector<std::string>;
  using enum ConsolePairState;
  struct Case {
    std::string name;
    std::vector<FirmwareDevice> others;
    FirmwareDevice tracker;
    std::optional<bool> paired;
  };
  // "Stored" matches address, state and list; a missing address in the list gives false; an
  // unknown list counts as storing it and an unknown pair state counts as paired, so true;
  // "unpaired" or "pairing" or another receiver's address gives false; no usable receiver at all
  // gives no answer.
  const std::vector<Case> cases{
      {"stored", {receiver(V{"111111111111"})}, tracker("AAAAAAAAAAAA", paired), true},
      {"missing from the stored list", {receiver(V{"222222222222"})}, tracker("AAAAAAAAAAAA", paired), false},
      {"no stored list known yet", {receiver(std::nullopt)}, tracker("AAAAAAAAAAAA", std::nullopt), true},
      {"says unpaired", {receiver(std::nullopt)}, tracker("AAAAAAAAAAAA", unpaired), false},
      {"says pairing", {receiver(std::nullopt)}, tracker("AAAAAAAAAAAA", pairing), false},
      {"another receiver", {receiver(std::nullopt)}, tracker("BBBBBBBBBBBB", paired), false},
      {"no receiver plugged in", {}, tracker("AAAAAAAAAAAA", paired), std::nullopt},
      {"only a receiver not of ours", {receiver(std::nullopt, false)}, tracker("AAAAAAAAAAAA", paired), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareManager m(std::make_unique<FakeHardware>(), [](FirmwareView) {});
    m.devices = c.others;
    m.devices.push_back(c.tracker);
    EXPECT_EQ(build_device_view(m, c.tracker).paired, c.paired);
  }

  // One manager holds all four devices so each view sees the others.
  FirmwareManager m(std::make_unique<FakeHardware>(), [](FirmwareView) {});
  FirmwareDevice ours = receiver(V{"111111111111"});
  FirmwareDevice old = receiver(std::nullopt);
  old.info.commands = {"list"};
  FirmwareDevice foreign = receiver(V{}, false);
  FirmwareDevice no_address = tracker("AAAAAAAAAAAA", paired);
  no_address.info.device_address.reset();
  m.devices = {ours, old, foreign, no_address};
  const DeviceView ours_view = build_device_view(m, ours);
  EXPECT_EQ(ours_view.stored, V{"111111111111"});
  EXPECT_TRUE(ours_view.can_forget);
  EXPECT_EQ(ours_view.paired, std::nullopt) << "receivers show no paired state";
  EXPECT_FALSE(build_device_view(m, old).can_forget) << "no remove-address";
  EXPECT_FALSE(build_device_view(m, foreign).can_forget) << "not ours";
  // The stored list is shown for every receiver, even one not of ours, while forgetting needs both
  // ownership and the `remove-address` command.
  EXPECT_EQ(build_device_view(m, foreign).stored, V{});
  EXPECT_EQ(build_device_view(m, no_address).paired, std::nullopt);
  EXPECT_FALSE(build_device_view(m, no_address).stored) << "trackers show no stored list";
}

}  // namespace
}  // namespace korvane::firmware

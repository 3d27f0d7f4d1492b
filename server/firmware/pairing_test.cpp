// Pairing over scripted consoles: the console lines sent, in order, are the oracle.
#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/manager.h"
#include "server/firmware/scan.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware {
namespace {

using korvane::testing::LogCapture;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeCall;
using testing::FakeHardware;
using Sent = std::vector<std::pair<std::string, std::string>>;
using V = std::vector<std::string>;

// The receiver's scripted reply to info\r. It gives the address AAAAAAAAAAAA that the tracker
// below names, 2 of 8 slots used, and remove-address among its commands. Tests build variants with
// replace, for example "8 of 8" for a full receiver, or the address line removed.
const std::string kReceiverInfo =
    "Korvane Receiver\nkorvane 0.7.0\nTarget: promicro_uf2/nrf52840\nDevice address: AAAAAAAAAAAA\n"
    "Stored devices: 2 of 8\nCommands: info list pair exit remove-address\n";
// A tracker of ours that was paired with the receiver above before.
const std::string kTrackerInfo =
    "korvane 0.6.0\nTarget: korvane_uf2/nrf52840/clk\nDevice address: 111111111111\n"
    "Receiver address: AAAAAAAAAAAA\nPair state: paired\nTracker ID: 3\n";

// Builds the receiver's reply to list\r: the header, then one address per line. So stored({}) is a
// receiver that lists nothing, which a test uses when no tracker may show up as stored.
std::string stored(const V& addresses) {
  std::string text = "Stored devices:\n";
  for (const auto& a : addresses) text += a + "\n";
  return text;
}

// Replaces only the first occurrence. `from` must occur in `text`: otherwise find returns npos,
// and std::string::replace throws std::out_of_range for a position past the end.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The log lines of pairing, apart from the scans' lines that a run causes.
bool is_pairing_line(std::string_view text) {
  // A bare "Tracker " prefix is not enough here: a line counts only if it also carries the removal
  // phrase, which is the forget command's success line.
  return text.starts_with("Pairing ") || text.starts_with("No plugged receiver can remove the tracker ") ||
         text.starts_with("Could not remove the tracker ") ||
         (text.starts_with("Tracker ") && text.find(" removed from the receiver on ") != std::string_view::npos);
}

// A receiver on COM3 and a tracker on COM4, both of ours.
struct Rig {
  // Whatever a test did, every line pairing logged went out under pairing's own target.
  ~Rig() {
    // The destructor body runs before the members are destroyed, so `logs` still holds every
    // record of the test at this point. Inside a case loop, each iteration's Rig checks only its
    // own records.
    for (const auto& record : logs.records()) {
      if (is_pairing_line(record.text)) {
        EXPECT_EQ(record.target, "motion_tracker_server::firmware::pairing") << record.text;
      }
    }
  }

  LogCapture logs{spdlog::level::info};
  // Declared before `m` because members are initialised in declaration order, and the manager's
  // hardware is copy-constructed from this object.
  FakeHardware fake;
  // Declared before `m` so that it exists when the sink lambda pushes each view the manager sends;
  // tests read sent.back() as the latest view.
  std::vector<FirmwareView> sent;
  // The manager owns a FakeHardware copy-constructed from `fake`, while the tests keep scripting
  // replies on `fake` and reading its calls.
  FirmwareManager m{std::make_unique<FakeHardware>(fake), [this](FirmwareView v) { sent.push_back(std::move(v)); }};
  std::optional<size_t> rescan_at;  // console lines sent when the first scan since `clear` began

  explicit Rig(std::string receiver_info = kReceiverInfo, std::string tracker_info = kTrackerInfo) {
    // Wraps the real scan so that the console-call count is noted at the first scan after
    // construction or clear. Later scans leave rescan_at alone, which lets consoles_before_rescan
    // cut a tick's lines just before the scan that follows a finished run.
    m.steps.scan = [this](FirmwareManager& m) {
      if (!rescan_at) rescan_at = fake.calls_of("console").size();
      scan_devices(m);
    };
    // COM3 is the only receiver; COM4 has no receiver flag and answers as the tracker.
    fake.set_ports({{.name = "COM3", .receiver = true}, {.name = "COM4"}});
    fake.reply("COM3", "info\r", receiver_info);
    fake.reply("COM4", "info\r", tracker_info);
    // The receiver stores the tracker's own address 111111111111 and one other. The start takes
    // both as known, so a run counts as added only the addresses that appear later.
    fake.reply("COM3", "list\r", stored({"111111111111", "555555555555"}));
  }

  // Starts through the handler, which scans first.
  void start(std::optional<std::string> tracker = std::nullopt) {
    // The handler scans first. Right after construction that sets rescan_at to zero, and the
    // scan's info and list lines come before the start's own.
    handle_firmware_command(m, fw::PairStart{std::move(tracker), std::nullopt});
  }
  // Forgets the calls so far, so the next step's console lines stand alone.
  void clear() {
    fake.clear_calls();
    rescan_at.reset();
  }
  // One tick at `t` on the virtual clock.
  void tick_at(Duration t) {
    // `t` is a point on the virtual clock, not a step: sleeping t - now lands exactly there, so
    // tick_at(seconds(2)) after tick_at(seconds(1)) advances one second. Calls are cleared before
    // the tick so that consoles() then holds only that tick's lines.
    fake.sleep(t - fake.now());
    clear();
    pairing_tick(m);
  }

  Sent consoles() const {
    Sent out;
    for (const FakeCall& c : fake.calls_of("console")) out.emplace_back(c.target, c.data);
    return out;
  }
  // The console lines before the scan that ends a run.
  Sent consoles_before_rescan() const {
    // When no scan ran after the last clear, rescan_at is empty and every line is kept.
    Sent out = consoles();
    if (rescan_at) out.resize(*rescan_at);
    return out;
  }
  // Matches by prefix on any port, so "pair 75" finds "pair 75\r".
  bool sent_anywhere(std::string_view command) const {
    return std::ranges::any_of(consoles(), [&](const auto& line) { return line.second.starts_with(command); });
  }
};

TEST(Pairing, AGeneralPairingListensForItsWindowThenEndsDone) {
  Rig r;
  r.start();
  // The scan asks each port for info and lists the receiver. The start then lists the receiver
  // again to learn the known addresses, and opens the receiver's window with pair 150.
  EXPECT_EQ(r.consoles(), (Sent{{"COM3", "info\r"},
                                {"COM4", "info\r"},
                                {"COM3", "list\r"},  // the scan's
                                {"COM3", "list\r"},  // the start's
                                {"COM3", "pair 150\r"}}));
  // The pair command is the last console call, and it is sent with a zero deadline.
  EXPECT_EQ(r.fake.calls_of("console").back().deadline, Duration::zero());
  EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing trackers by radio with the receiver on COM3"));
  ASSERT_TRUE(r.m.pairing);
  // known is the list read at the start, in the receiver's order.
  EXPECT_EQ(r.m.pairing->known, (V{"111111111111", "555555555555"}));
  const PairingView running{
      .tracker = std::nullopt, .receiver = "COM3", .stage = PairStage::listening, .seconds_left = 120};
  EXPECT_EQ(r.sent.back().pairing, running);

  r.tick_at(milliseconds(300));
  // At 0.3 s, 119.7 seconds remain, and the count is rounded up to 120.
  EXPECT_EQ(r.m.pairing->view.seconds_left, 120u) << "rounded up";
  r.tick_at(milliseconds(60'500));
  // At 60.5 s, 59.5 seconds remain, which rounds up to 60.
  EXPECT_EQ(r.m.pairing->view.seconds_left, 60u);
  // A listening tick polls only the receiver's list, once.
  EXPECT_EQ(r.consoles(), (Sent{{"COM3", "list\r"}}));
  EXPECT_EQ(r.sent.back().pairing->seconds_left, 60u);

  r.tick_at(seconds(120));
  // At 120 s the window is over. The tick still reads the list, then sends exit to the receiver;
  // the scan that follows is cut off.
  EXPECT_EQ(r.consoles_before_rescan(), (Sent{{"COM3", "list\r"}, {"COM3", "exit\r"}}));
  EXPECT_FALSE(r.m.pairing);
  // The list never changed, so added stays empty, and the result is done with no seconds left.
  EXPECT_EQ(r.m.pairing_result,
            (PairingView{.receiver = "COM3", .stage = PairStage::done, .seconds_left = 0, .added = {}}));
  EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing finished: 0 tracker(s) added"));
  // The rescan finds COM3 and COM4 again.
  EXPECT_EQ(r.m.devices.size(), 2u) << "learnt again by the rescan";
  // Once the run is over, the last view sent carries the result.
  EXPECT_EQ(r.sent.back().pairing, r.m.pairing_result);
}

TEST(Pairing, PairStopKeepsWhatAGeneralPairingAddedElseCancels) {
  {
    Rig r;
    r.start();
    // At 5 s the list holds one address that was not known at the start; added is the list minus
    // the known addresses.
    r.fake.reply("COM3", "list\r", stored({"111111111111", "AB0000000001", "555555555555"}));
    r.tick_at(seconds(5));
    EXPECT_EQ(r.m.pairing->view.added, V{"AB0000000001"});
    // A reply without the Stored devices header is not read as an empty list, so the earlier
    // addition stays.
    r.fake.reply("COM3", "list\r", std::string("busy\n"));
    r.tick_at(seconds(6));
    EXPECT_EQ(r.m.pairing->view.added, V{"AB0000000001"}) << "a reply without the list changes nothing";
    r.clear();
    // Stopping after one addition ends the run as done: the receiver is sent exit, and the result
    // lists the addition.
    handle_firmware_command(r.m, fw::PairStop{});
    EXPECT_EQ(r.consoles_before_rescan(), (Sent{{"COM3", "exit\r"}}));
    ASSERT_TRUE(r.m.pairing_result);
    EXPECT_EQ(r.m.pairing_result->stage, PairStage::done);
    EXPECT_EQ(r.m.pairing_result->added, V{"AB0000000001"});
    EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing finished: 1 tracker(s) added"));
  }
  {
    Rig r;
    r.start();
    r.tick_at(seconds(5));
    // With nothing added, stopping leaves neither a running pairing nor a result, and the last
    // view shows no pairing.
    handle_firmware_command(r.m, fw::PairStop{});
    EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing cancelled"));
    EXPECT_FALSE(r.m.pairing || r.m.pairing_result);
    EXPECT_EQ(r.sent.back().pairing, std::nullopt);
  }
}

TEST(Pairing, APluggedTrackerThatNamesTheReceiverEndsTheRunAtOnce) {
  struct Case {
    std::string name;
    std::string tracker_info;
    std::string end;  // the tracker's learnt line ending
    bool old_firmware;
  };
  // The first case answers info\r fully. The second lacks the Pair state line and gets an empty
  // reply to info\r, so only the \ninfo\n probe answers, and \n becomes the ending of every later
  // command to that tracker.
  const std::vector<Case> cases{
      {"pair state paired", kTrackerInfo, "\r", false},
      {"no pair state line, answers only \\ninfo\\n", replace(kTrackerInfo, "Pair state: paired\n", ""), "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.fake.reply("COM4", "info\r", c.end == "\r" ? c.tracker_info : std::string());
    r.fake.reply("COM4", "\ninfo\n", c.tracker_info);
    // Later ticks ask for info with the learnt ending, so this reply is needed as well.
    r.fake.reply("COM4", "info\n", c.tracker_info);
    r.start("COM4");
    const Sent started = r.consoles();
    // Only the start's last three lines are compared, which come after the scan's: the receiver's
    // list, its shorter pair window, and pair on the tracker.
    EXPECT_EQ(Sent(started.end() - 3, started.end()),
              (Sent{{"COM3", "list\r"}, {"COM3", "pair 75\r"}, {"COM4", "pair" + c.end}}));
    ASSERT_TRUE(r.m.pairing);
    // With a named tracker, the run waits for that tracker and shows 45 seconds.
    EXPECT_EQ(r.m.pairing->view.stage, PairStage::waiting);
    EXPECT_EQ(r.m.pairing->view.seconds_left, 45u);
    // old_firmware is true in the case whose tracker lacks the Pair state line.
    EXPECT_EQ(r.m.pairing->view.old_firmware, c.old_firmware);
    EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing COM4 with the receiver on COM3"));

    r.tick_at(seconds(1));
    // At the first tick, the tracker's info names the receiver's address and its own address is in
    // the list, so the run ends at once. The receiver gets exit with \r, and the tracker gets
    // reboot with its learnt ending.
    EXPECT_EQ(r.consoles_before_rescan(),
              (Sent{{"COM3", "list\r"}, {"COM4", "info" + c.end}, {"COM3", "exit\r"}, {"COM4", "reboot" + c.end}}));
    // added holds the tracker's own address, and tracker_id comes from its Tracker ID line.
    EXPECT_EQ(r.m.pairing_result, (PairingView{.tracker = "COM4",
                                               .receiver = "COM3",
                                               .stage = PairStage::done,
                                               .added = {"111111111111"},
                                               .tracker_id = 3,
                                               .old_firmware = c.old_firmware}));
    EXPECT_TRUE(r.logs.has(spdlog::level::info, "Pairing finished: 1 tracker(s) added"));
  }
}

TEST(Pairing, StartsThatAreRefused) {
  struct Case {
    std::string name;
    std::string receiver_info;
    std::optional<std::string> tracker;
    std::function<void(FakeHardware&)> script;
    PairingFailure failure;
    std::string detail;
    Sent after_scan;  // console lines of the start itself
  };
  const std::string full = replace(kReceiverInfo, "2 of 8", "8 of 8");
  const auto nothing = [](FakeHardware&) {};
  const std::vector<Case> cases{
      {"tracker not there",
       kReceiverInfo,
       "COM9",
       nothing,
       PairingFailure::tracker_gone,
       "no tracker of ours on COM9",
       {}},
      {"a receiver is no tracker",
       kReceiverInfo,
       "COM3",
       nothing,
       PairingFailure::tracker_gone,
       "no tracker of ours on COM3",
       {}},
      {"receiver without an address",
       replace(kReceiverInfo, "Device address: AAAAAAAAAAAA\n", ""),
       std::nullopt,
       nothing,
       PairingFailure::no_receiver,
       "no receiver answered on its console",
       {}},
      {"receiver full",
       full,
       std::nullopt,
       nothing,
       PairingFailure::full,
       "8 of 8 trackers stored",
       {{"COM3", "list\r"}}},
      {"list fails",
       kReceiverInfo,
       std::nullopt,
       [](FakeHardware& f) {
         f.reply("COM3", "list\r", std::unexpected(IoError{IoErrorKind::other, "gone"}));
       },
       PairingFailure::console,
       "receiver: gone",
       {{"COM3", "list\r"}}},
      {"pair to the receiver fails",
       kReceiverInfo,
       std::nullopt,
       [](FakeHardware& f) {
         f.reply("COM3", "pair 150\r", std::unexpected(IoError{IoErrorKind::other, "EIO"}));
       },
       PairingFailure::console,
       "receiver: EIO",
       {{"COM3", "list\r"}, {"COM3", "pair 150\r"}}},
      {"pair to the tracker fails",
       kReceiverInfo,
       "COM4",
       [](FakeHardware& f) {
         // When the tracker's pair fails, the receiver's window is already open, so the start
         // closes it with exit.
         f.reply("COM4", "pair\r", std::unexpected(IoError{IoErrorKind::other, "EIO"}));
       },
       PairingFailure::console,
       "tracker: EIO",
       {{"COM3", "list\r"}, {"COM3", "pair 75\r"}, {"COM4", "pair\r"}, {"COM3", "exit\r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.receiver_info);
    // Scans before the script is applied, because the scan itself lists COM3 and would otherwise
    // hit a scripted failure.
    scan_devices(r.m);  // learn the devices, so that only the start's lines are counted
    c.script(r.fake);
    // A no-op scan step keeps the handler's scan out of the recorded lines, and rescan_at stays
    // empty.
    r.m.steps.scan = [](FirmwareManager&) {};
    r.clear();
    r.start(c.tracker);
    // Refusals decided from the scanned devices alone send nothing: an absent port, a receiver
    // named as the tracker, a receiver without an address.
    EXPECT_EQ(r.consoles(), c.after_scan);
    EXPECT_FALSE(r.m.pairing);
    ASSERT_TRUE(r.m.pairing_result);
    EXPECT_EQ(r.m.pairing_result->stage, PairStage::failed);
    EXPECT_EQ(r.m.pairing_result->failure, c.failure);
    EXPECT_EQ(r.m.pairing_result->detail, c.detail);
    EXPECT_EQ(r.m.pairing_result->seconds_left, 0u);
    EXPECT_EQ(r.m.pairing_result->tracker, c.tracker);
    EXPECT_EQ(r.sent.back().pairing, r.m.pairing_result);
    // Each refusal logs exactly one failure line.
    EXPECT_EQ(r.logs.count_containing("Pairing failed ("), 1u);
  }
}

// The receiver is full, but the tracker's address is already stored, so the start goes on to pair
// instead of refusing as full.
TEST(Pairing, AFullReceiverTakesATrackerItAlreadyLists) {
  Rig r(replace(kReceiverInfo, "2 of 8", "8 of 8"));
  r.start("COM4");
  ASSERT_TRUE(r.m.pairing);
  EXPECT_TRUE(r.sent_anywhere("pair 75"));
  EXPECT_EQ(r.logs.count_containing("Pairing failed"), 0u);
}

TEST(Pairing, RunsThatEndInFailure) {
  const IoError gone{IoErrorKind::other, "device gone"};
  // A tracker that never paired with this receiver, so no tick succeeds by itself.
  const std::string unpaired = replace(kTrackerInfo, "Receiver address: AAAAAAAAAAAA\n", "");
  struct Case {
    std::string name;
    std::string tracker_info;
    std::optional<std::string> tracker;
    std::function<void(FakeHardware&)> after_start;
    int ticks;  // one per second
    std::optional<PairingFailure> failure;
    std::string detail;
    Sent last_tick;  // the console lines of the last tick, before the rescan
  };
  const std::vector<Case> cases{
      {"receiver unplugged",
       kTrackerInfo,
       std::nullopt,
       [](FakeHardware& f) { f.set_ports({{.name = "COM4"}}); },
       1,
       PairingFailure::receiver_gone,
       "the receiver is not plugged in any more",
       {}},
      {"receiver silent four times",
       kTrackerInfo,
       std::nullopt,
       [&](FakeHardware& f) { f.reply("COM3", "list\r", std::unexpected(gone)); },
       4,
       PairingFailure::console,
       "the receiver stopped answering",
       {{"COM3", "list\r"}, {"COM3", "exit\r"}}},
      {"receiver silent three times",
       kTrackerInfo,
       std::nullopt,
       [&](FakeHardware& f) {
         // Three failed lists, then good ones: the run goes on, and misses is back to zero. Four
         // failures in a row, as in the case above, end it.
         for (int i = 0; i < 3; ++i) f.reply_once("COM3", "list\r", std::unexpected(gone));
       },
       5,
       std::nullopt,
       "",
       {{"COM3", "list\r"}}},
      {"tracker unplugged",
       unpaired,
       "COM4",
       [](FakeHardware& f) { f.set_ports({{.name = "COM3", .receiver = true}}); },
       1,
       PairingFailure::tracker_gone,
       "the tracker is not plugged in any more",
       {{"COM3", "list\r"}, {"COM3", "exit\r"}}},
      {"tracker console fails four times",
       kTrackerInfo,
       "COM4",
       [&](FakeHardware& f) {
         f.reply("COM3", "list\r", stored({}));  // not listed, so no success
         // The tracker's info fails on every tick. After four ticks the run fails with the
         // tracker's error text, and the tracker is still sent reboot.
         f.reply("COM4", "info\r", std::unexpected(gone));
       },
       4,
       PairingFailure::console,
       "tracker: device gone",
       {{"COM3", "list\r"}, {"COM4", "info\r"}, {"COM3", "exit\r"}, {"COM4", "reboot\r"}}},
      {"tracker answers without its address",
       unpaired,
       "COM4",
       [](FakeHardware& f) { f.reply("COM4", "info\r", std::string("korvane 0.6.0\n")); },
       4,
       PairingFailure::console,
       "the tracker stopped answering",
       {{"COM3", "list\r"}, {"COM4", "info\r"}, {"COM3", "exit\r"}}},
      {"tracker finds no receiver",
       unpaired,
       "COM4",
       [](FakeHardware&) {},
       45,
       PairingFailure::timeout,
       "the tracker got no receiver in time",
       {{"COM3", "list\r"}, {"COM4", "info\r"}, {"COM3", "exit\r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(kReceiverInfo, c.tracker_info);
    r.start(c.tracker);
    ASSERT_TRUE(r.m.pairing);
    c.after_start(r.fake);
    // Ticks fall on whole seconds from 1 s. With 45 ticks the last one lands at 45 s, the
    // seconds_left a waiting run starts with, and the timeout ends the run there.
    for (int i = 1; i <= c.ticks; ++i) r.tick_at(seconds(i));
    if (!c.failure) {
      ASSERT_TRUE(r.m.pairing) << "still running";
      EXPECT_EQ(r.m.pairing->misses, 0);
      // A run that is still going had no rescan, so every line of the last tick is compared.
      EXPECT_EQ(r.consoles(), c.last_tick);
      continue;
    }
    EXPECT_FALSE(r.m.pairing);
    // A failed run is followed by a rescan, so only the lines before it are compared. For an
    // unplugged receiver that list is empty; for an unplugged tracker, the receiver gets exit but
    // no reboot is sent.
    EXPECT_EQ(r.consoles_before_rescan(), c.last_tick);
    ASSERT_TRUE(r.m.pairing_result);
    EXPECT_EQ(r.m.pairing_result->stage, PairStage::failed);
    EXPECT_EQ(r.m.pairing_result->failure, c.failure);
    EXPECT_EQ(r.m.pairing_result->detail, c.detail);
    EXPECT_EQ(r.m.pairing_result->seconds_left, 0u);
    // The warning reads "Pairing failed (<log name of the failure>): <detail>".
    EXPECT_TRUE(
        r.logs.has(spdlog::level::warn, "Pairing failed (" + std::string(log_name(*c.failure)) + "): " + c.detail));
  }
}

TEST(Pairing, ForgetAsksTheReceiverThatStoresTheAddress) {
  Rig r;
  // A second receiver on COM5 stores the address to forget; COM3 does not list it.
  r.fake.set_ports({{.name = "COM3", .receiver = true}, {.name = "COM5", .receiver = true}});
  r.fake.reply("COM5", "info\r", replace(kReceiverInfo, "AAAAAAAAAAAA", "BBBBBBBBBBBB"));
  r.fake.reply("COM5", "list\r", stored({"0A0B0C0D0E0F"}));
  scan_devices(r.m);

  // Silently ignored: not twelve hexadecimal digits.
  for (const std::string bad : {"0a0b0c0d0e0", "0a:0b:0c:0d:0e:0f", "0a0b0c0d0e0g", ""}) {
    r.fake.clear_calls();
    r.logs.clear();
    const size_t views = r.sent.size();
    // Each malformed address sends nothing, logs nothing and sends no view.
    handle_firmware_command(r.m, fw::PairForget{bad});
    EXPECT_TRUE(r.fake.calls().empty()) << bad;
    EXPECT_TRUE(r.logs.records().empty()) << bad;
    EXPECT_EQ(r.sent.size(), views) << bad;
  }

  r.fake.clear_calls();
  // The lower-case address goes to COM5, the receiver whose list holds it, as remove with a 1200
  // ms deadline; the log shows the address upper-cased.
  handle_firmware_command(r.m, fw::PairForget{"0a0b0c0d0e0f"});
  const auto calls = r.fake.calls_of("console");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (FakeCall{"console", "COM5", "remove 0a0b0c0d0e0f\r", milliseconds(1200)}));
  EXPECT_TRUE(r.logs.has(spdlog::level::info, "Tracker 0A0B0C0D0E0F removed from the receiver on COM5"));
  EXPECT_GT(calls.size(), 1u) << "the devices are learnt again";

  // Given in upper case, the address still goes out lower-cased in the command, which is why the
  // failure is scripted on that line; the device's error text ends the warning.
  r.fake.reply("COM5", "remove 0a0b0c0d0e0f\r", std::unexpected(IoError{IoErrorKind::busy, "busy"}));
  handle_firmware_command(r.m, fw::PairForget{"0A0B0C0D0E0F"});
  EXPECT_TRUE(
      r.logs.has(spdlog::level::warn, "Could not remove the tracker 0A0B0C0D0E0F from the receiver on COM5: busy"));

  // No receiver stores it, or the one that does cannot remove single trackers.
  r.fake.reply("COM5", "info\r",
               replace(replace(kReceiverInfo, "AAAAAAAAAAAA", "BBBBBBBBBBBB"), " remove-address", ""));
  // Devices are emptied and scanned again, so that COM5 is now known without remove-address.
  r.m.devices.clear();
  scan_devices(r.m);
  // Whether the address is stored on COM5 or nowhere, no console call is made and the same warning
  // names it.
  for (const std::string address : {"0A0B0C0D0E0F", "999999999999"}) {
    r.fake.clear_calls();
    handle_firmware_command(r.m, fw::PairForget{address});
    EXPECT_TRUE(r.fake.calls().empty());
    EXPECT_TRUE(r.logs.has(spdlog::level::warn, "No plugged receiver can remove the tracker " + address));
  }
}

}  // namespace
}  // namespace korvane::firmware

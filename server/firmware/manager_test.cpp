/*
 * Tests the firmware manager by swapping each of its steps for a recorder and counting the views
 * it sends. The loop tests drive firmware_thread_loop on a thread through a command channel and
 * check which step each wait or command leads to. The teardown tests spawn the owned thread and
 * check what stopping it leaves behind. The guard table and the command tests call
 * handle_firmware_command directly and check which commands are taken or dropped and what each one
 * changes.
 */
#include "server/firmware/manager.h"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/testing/fake_hardware.h"
#include "server/firmware/testing/job_rig.h"

namespace korvane::firmware {
namespace {

using korvane::testing::LogCapture;
using std::chrono::milliseconds;
using testing::FakeHardware;

// A manager whose steps record their calls (under a lock: the loop tests run it on a thread).
struct Recorded {
  // The manager gets a copy of this fake; the tests read the hardware calls and count live copies
  // through this original.
  FakeHardware fake;
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<FirmwareView> sent;
  std::function<void(const std::string&)> on_step;
  // Declared after fake, mutex, steps, sent and on_step so that all of them exist before this
  // initializer copies fake and installs the view sink.
  FirmwareManager m{std::make_unique<FakeHardware>(fake), [this](FirmwareView v) {
                      std::lock_guard lock(mutex);
                      sent.push_back(std::move(v));
                    }};

  Recorded() {
    // Records the step name under the lock, then calls on_step after the lock is released, so a
    // hook may block or call taken_steps without deadlocking.
    auto step = [this](std::string name) {
      {
        std::lock_guard lock(mutex);
        steps.push_back(name);
      }
      if (on_step) on_step(name);
    };
    // Each stands in for its owner's step and ends as the real ones do, by publishing.
    m.steps.scan = [step](FirmwareManager& m) {
      step("scan");
      // A scan publishes only outside a pairing session.
      if (!m.pairing) publish_firmware_view(m);
    };
    // Refresh records whether it was forced and publishes nothing.
    m.steps.refresh = [step](FirmwareManager&, bool force) { step(force ? "refresh forced" : "refresh"); };
    m.steps.update = [step](FirmwareManager& m, const std::string& device, bool) {
      step("update " + device);
      publish_firmware_view(m);
    };
    m.steps.dock_batch = [step](FirmwareManager& m, const DockRequest& r) {
      step("dock batch " + std::to_string(r.index()));
      publish_firmware_view(m);
    };
    m.steps.recover = [step](FirmwareManager& m, const std::string& id, FirmwareFile) {
      step("recover " + id);
      publish_firmware_view(m);
    };
    m.steps.install_driver = [step](FirmwareManager& m) {
      step("install driver");
      publish_firmware_view(m);
    };
    m.steps.start_pairing = [step](FirmwareManager& m, const auto&, const auto&) {
      step("start pairing");
      publish_firmware_view(m);
    };
    m.steps.pairing_tick = [step](FirmwareManager& m) {
      step("tick");
      publish_firmware_view(m);
    };
    m.steps.forget = [step](FirmwareManager&, const std::string& address) {
      step("forget " + address);
      // Reports the address as forgotten.
      return true;
    };
    m.steps.leave_pairing = [step](FirmwareManager&, const PairingSession&, bool reboot) {
      step(reboot ? "leave with reboot" : "leave");
    };
    m.steps.finish_pairing = [step](FirmwareManager& m, PairingSession session, const PairingEnd& end) {
      step(end.failure ? "finish failed" : "finish done");
      // Keeps the session's view as the pairing result before publishing, as a finished pairing
      // does.
      m.pairing_result = session.view;
      publish_firmware_view(m);
    };
  }

  // Returns a copy taken under the lock, so callers may read it while the loop thread is still
  // appending.
  std::vector<std::string> taken_steps() {
    std::lock_guard lock(mutex);
    return steps;
  }
  size_t sent_count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  size_t count(std::string_view name) {
    std::lock_guard lock(mutex);
    return std::ranges::count(steps, name);
  }
};

// Builds a device on `port` with a fixed version and board; `serial` stays empty unless given.
FirmwareDevice device_on(std::string port, std::optional<std::string> serial = std::nullopt) {
  FirmwareDevice d;
  d.port.name = std::move(port);
  d.port.serial = std::move(serial);
  d.info.version = "0.6.1";
  d.info.board = "promicro";
  return d;
}

// --- The loop ---

struct LoopTest : ::testing::Test {
  // The loop borrows r.m and receiver by reference, so the thread must be joined before the
  // fixture is destroyed.
  Recorded r;
  CommandSender commands;
  CommandReceiver receiver;
  std::thread thread;

  LoopTest() {
    auto [tx, rx] = input::make_channel<FirmwareCommand>();
    commands = std::move(tx);
    receiver = std::move(rx);
  }
  void start(FirmwareWaits waits) {
    // Copies `waits` into the thread; the loop waits `idle` between scans, or `pairing` between
    // ticks while a session is open.
    thread = std::thread([this, waits] { firmware_thread_loop(r.m, receiver, waits); });
  }
  // Drops the last sender and waits for the loop to end.
  void finish() {
    // Replacing the fixture's sender closes the channel; the loop then handles what is queued and
    // returns, which lets join finish.
    commands = CommandSender();
    thread.join();
  }
};

TEST_F(LoopTest, ScansOnEveryTimeOutAndNotBeforeIt) {
  std::promise<void> three;
  // Counts steps of any kind; the third one releases the waiting test thread.
  r.on_step = [&, n = 0](const std::string&) mutable {
    if (++n == 3) three.set_value();
  };
  start({.idle = milliseconds(5), .pairing = std::chrono::hours(1)});
  ASSERT_EQ(three.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  finish();
  const auto steps = r.taken_steps();
  EXPECT_GE(steps.size(), 3u);
  // With a 5 ms idle wait and no commands, every step the loop takes is a scan.
  EXPECT_EQ(r.count("scan"), steps.size());
  // Publication sends only when the view changed, so the unchanged later scans add nothing.
  EXPECT_EQ(r.sent_count(), 1u) << "the first scan sends; later ones change nothing";
}

TEST_F(LoopTest, TicksInsteadOfScansWhilePairing) {
  // An open session makes the loop use the 5 ms pairing wait and tick; the idle wait of one hour
  // never ends.
  r.m.pairing = PairingSession{};
  std::promise<void> three;
  r.on_step = [&, n = 0](const std::string&) mutable {
    if (++n == 3) three.set_value();
  };
  start({.idle = std::chrono::hours(1), .pairing = milliseconds(5)});
  ASSERT_EQ(three.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  finish();
  EXPECT_EQ(r.count("scan"), 0u);
  EXPECT_EQ(r.count("tick"), r.taken_steps().size());
}

TEST_F(LoopTest, CommandsPostponeTheScan) {
  r.m.enabled = true;
  // One command every 20 ms for about 200 ms; the 1000 ms wait would have to pass without a
  // command before a scan could run.
  start({.idle = milliseconds(1000), .pairing = milliseconds(1000)});
  for (int i = 0; i < 10; ++i) {
    // A Refresh command reaches the refresh step with force set.
    commands.send(fw::Refresh{});
    std::this_thread::sleep_for(milliseconds(20));
  }
  finish();
  EXPECT_EQ(r.count("refresh forced"), 10u);
  EXPECT_EQ(r.count("scan"), 0u) << "the wait starts again after every command";
}

TEST_F(LoopTest, HandlesWhatIsQueuedThenEndsWhenEverySenderIsGone) {
  r.m.enabled = true;
  commands.send(fw::Refresh{});
  commands.send(fw::Update{"COM3", false});
  // Both commands are queued before the only sender is dropped, so the loop sees a closed channel
  // that still holds work.
  commands = CommandSender();
  // Runs the loop on the test thread; it returns only once the queue is empty and closed.
  firmware_thread_loop(r.m, receiver, {.idle = std::chrono::hours(1), .pairing = std::chrono::hours(1)});
  EXPECT_EQ(r.taken_steps(), (std::vector<std::string>{"refresh forced", "update COM3"}));

  // Nothing queued at all: the thread ends without a scan and without a view.
  Recorded quiet;
  auto [tx, rx] = input::make_channel<FirmwareCommand>();
  // The sender is gone before the loop starts, so even the default waits never come into play.
  tx = CommandSender();
  firmware_thread_loop(quiet.m, rx, {});
  EXPECT_TRUE(quiet.taken_steps().empty());
  EXPECT_EQ(quiet.sent_count(), 0u);
}

TEST_F(LoopTest, ACommandSentDuringALongJobWaitsForIt) {
  r.m.enabled = true;
  std::promise<void> job_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks inside the update step until the test releases it, keeping the loop busy with the job.
  r.on_step = [&](const std::string& name) {
    if (name == "update COM3") {
      job_started.set_value();
      released.wait();
    }
  };
  start({.idle = std::chrono::hours(1), .pairing = std::chrono::hours(1)});
  commands.send(fw::Update{"COM3", false});
  ASSERT_EQ(job_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Queued while the job blocks; the assertion after the sleep proves the loop does not take it
  // until the job returns.
  commands.send(fw::Refresh{});
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(r.taken_steps(), (std::vector<std::string>{"update COM3"})) << "still inside the job";
  release.set_value();
  finish();
  EXPECT_EQ(r.taken_steps(), (std::vector<std::string>{"update COM3", "refresh forced"}));
}

// --- The owned thread and its teardown ---

// Runs `stop` on another thread and tells whether it returned within `bound`.
bool returns_within(std::function<void()> stop, std::chrono::seconds bound) {
  // A std::launch::async task runs on its own thread, so a stop that blocks shows up as a
  // timed-out wait instead of stopping the test thread.
  auto done = std::async(std::launch::async, std::move(stop));
  return done.wait_for(bound) == std::future_status::ready;
}

// Collects every view queued so far in the order it was sent.
std::vector<nlohmann::json> drain(input::ChannelReceiver<nlohmann::json>& views) {
  std::vector<nlohmann::json> out;
  views.drain(out);
  return out;
}

TEST(FirmwareThreadTeardown, AJobWaitingOnTheHardwareEndsQuietlyWithinTheBound) {
  LogCapture logs;
  // A tracker due an update; the download of its image never answers.
  testing::JobRig rig;
  // Gives the rig an image to serve and a tracker that reports an older version, so an Update for
  // it starts a real job.
  rig.serve(FirmwareFile::tracker_icm45686, build_uf2_image(4));
  rig.add_device({.name = "ttyACM0", .serial = "T1"}, testing::info_reply("0.5.0", "korvane_uf2/nrf52840/clk"));
  // From here on the fetch call blocks, which holds the job in its download stage.
  rig.fake.hang("fetch");
  FirmwareThreadOptions options;
  options.waits = {.idle = std::chrono::hours(1), .pairing = std::chrono::hours(1)};
  // Refresh does nothing, so the only devices the thread's manager knows are the ones this scan
  // copies in.
  options.steps.refresh = [](FirmwareManager&, bool) {};
  // Copies the rig's published list and devices into the thread's manager, so the Update below
  // finds ttyACM0.
  options.steps.scan = [&rig](FirmwareManager& m) {
    m.published = rig.list;
    m.devices = rig.m.devices;
    publish_firmware_view(m);
  };
  auto [view_sender, views] = input::make_channel<nlohmann::json>();
  auto thread = spawn_firmware_thread(std::make_unique<FakeHardware>(rig.fake), std::move(view_sender), options);
  ASSERT_TRUE(thread.has_value());
  thread->commands().send(fw::SetEnabled{true});
  thread->commands().send(fw::Update{"ttyACM0", false});
  // Waits until the job is actually blocked in the fetch before asking the thread to stop.
  ASSERT_TRUE(rig.fake.wait_for_hang(std::chrono::seconds(10)));

  ASSERT_TRUE(returns_within([&] { thread->stop(); }, std::chrono::seconds(10)));
  // Left: the test's copy and the one of the rig's own manager.
  EXPECT_TRUE(rig.fake.wait_for_copies(2, std::chrono::seconds(0))) << "the thread's manager and backend are gone";
  const auto sent = drain(views);
  EXPECT_TRUE(views.closed()) << "the thread's view sender is gone with it";
  ASSERT_FALSE(sent.empty());
  // A stopped job must never be published as failed.
  for (const auto& view : sent) EXPECT_TRUE(view["job"].is_null() || view["job"]["failure"].is_null()) << view;
  EXPECT_EQ(sent.back()["job"]["stage"], "downloading") << "nothing was published after the stop";
  size_t stop_lines = 0;
  for (const auto& record : logs.records()) {
    EXPECT_LT(record.level, spdlog::level::warn) << record.text;
    // Counts exact matches of the one message the stop logs; no record may be a warning or worse.
    stop_lines += record.text == "Firmware work stopped with the server";
  }
  EXPECT_EQ(stop_lines, 1u);
}

TEST(FirmwareThreadTeardown, WithoutAJobTheQueuedCommandsAreHandledFirst) {
  LogCapture logs;
  Recorded r;
  // Starts from the recorders, so every step except scan is recorded as in the other tests.
  FirmwareThreadOptions options{.waits = {.idle = std::chrono::hours(1), .pairing = std::chrono::hours(1)},
                                .steps = r.m.steps};
  // The first scan lasts until the stop is requested, so the commands behind it are still queued then.
  options.steps.scan = [&r](FirmwareManager& m) {
    // Only the first scan blocks, polling the hardware's stop token every millisecond for up to
    // about ten seconds.
    if (r.taken_steps().empty())
      for (int i = 0; i < 10000 && !m.hardware->stop_token().stop_requested(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    // Then records and publishes as the recorder's scan does.
    r.m.steps.scan(m);
  };
  auto [view_sender, views] = input::make_channel<nlohmann::json>();
  auto thread = spawn_firmware_thread(std::make_unique<FakeHardware>(r.fake), std::move(view_sender), options);
  ASSERT_TRUE(thread.has_value());
  thread->commands().send(fw::SetEnabled{true});
  thread->commands().send(fw::Refresh{});
  thread->commands().send(fw::Update{"COM3", false});

  ASSERT_TRUE(returns_within([&] { thread->stop(); }, std::chrono::seconds(10)));
  // The commands queued behind the blocked scan still run, in order, before the thread ends.
  EXPECT_EQ(r.taken_steps(), (std::vector<std::string>{"scan", "refresh forced", "update COM3"}));
  EXPECT_TRUE(r.fake.wait_for_copies(2, std::chrono::seconds(0)));
  // With no job to stop, nothing about a stop is logged.
  EXPECT_EQ(logs.count_containing("stopped"), 0u) << "an ordinary end";
}

// --- Guards ---

enum class JobState { none, running, ended, ended_offering_driver };

// One guard row: the command, the state it meets, and whether the manager must act on it.
struct GuardCase {
  FirmwareCommand command;
  JobState job;
  bool session;
  bool enabled;
  bool dock;
  bool taken;
};

TEST(FirmwareCommands, GuardsTakeOrDropWithoutATrace) {
  using J = JobState;
  // Rows cover both outcomes for each command; for example, Update on COM3 is taken after a job
  // has ended but dropped while one runs, during a session, or while disabled.
  const std::vector<GuardCase> cases = {
      // variant, job, session, enabled, dock -> taken
      {fw::SetEnabled{false}, J::running, true, false, false, true},
      {fw::SetDock{true}, J::running, true, false, false, true},
      {fw::Update{"COM3", false}, J::ended, false, true, false, true},
      {fw::Update{"COM3", false}, J::running, false, true, false, false},
      {fw::Update{"COM3", false}, J::none, true, true, false, false},
      {fw::Update{"COM3", false}, J::none, false, false, false, false},
      {fw::UpdateDock{{"COM20"}, false}, J::none, false, true, true, true},
      {fw::UpdateDock{{"COM20"}, false}, J::none, false, true, false, false},
      {fw::UpdateDock{{"COM20"}, false}, J::none, true, true, true, false},
      {fw::RescueDock{}, J::none, false, true, true, true},
      {fw::RescueDock{}, J::none, false, false, true, false},
      {fw::RescueDock{}, J::running, false, true, true, false},
      {fw::RetryDock{}, J::ended, false, true, true, true},
      {fw::RetryDock{}, J::none, false, true, false, false},
      {fw::Recover{"E:\\", FirmwareFile::tracker_nano}, J::none, false, true, false, true},
      {fw::Recover{"E:\\", FirmwareFile::tracker_nano}, J::none, true, true, false, false},
      {fw::Recover{"E:\\", FirmwareFile::tracker_nano}, J::none, false, false, false, false},
      {fw::Recover{"E:\\", FirmwareFile::tracker_nano}, J::running, false, true, false, false},
      {fw::InstallDriver{}, J::ended_offering_driver, false, true, false, true},
      {fw::InstallDriver{}, J::ended, false, true, false, false},
      {fw::InstallDriver{}, J::none, false, true, false, false},
      {fw::InstallDriver{}, J::ended_offering_driver, true, true, false, false},
      {fw::InstallDriver{}, J::ended_offering_driver, false, false, false, false},
      {fw::Confirm{"COM3", true}, J::running, true, true, false, true},
      {fw::Confirm{"COM3", true}, J::none, false, false, false, false},
      {fw::Dismiss{}, J::ended, false, false, false, true},
      {fw::Dismiss{}, J::running, false, true, false, false},
      {fw::Dismiss{}, J::ended, true, true, false, false},
      {fw::PairStart{}, J::none, false, false, false, true},
      {fw::PairStart{}, J::none, true, true, false, false},
      {fw::PairStart{}, J::running, false, true, false, false},
      {fw::PairForget{"AABBCCDDEEFF"}, J::none, false, false, false, true},
      {fw::PairForget{"AABBCCDDEEFF"}, J::none, true, false, false, false},
      {fw::PairForget{"AABBCCDDEEFF"}, J::running, false, false, false, false},
      {fw::PairStop{}, J::running, true, false, false, true},
      {fw::PairStop{}, J::none, false, true, false, false},
      {fw::PairDismiss{}, J::running, false, false, false, true},
      {fw::PairDismiss{}, J::none, true, true, false, false},
      {fw::Refresh{}, J::running, true, true, false, true},
      {fw::Refresh{}, J::none, false, false, false, false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "variant " << c.command.index() << ", job " << int(c.job) << ", session "
                                      << c.session << ", enabled " << c.enabled << ", dock " << c.dock);
    // Each row gets a fresh manager that has sent no view yet and knows a device on COM3.
    Recorded r;
    r.m.devices = {device_on("COM3")};
    if (c.job != J::none) {
      // A running job is in the writing stage; an ended one has failed, and may also be offering
      // the driver.
      r.m.job = FirmwareJob{.device = "COM3", .stage = c.job == J::running ? Stage::writing : Stage::failed};
      if (c.job == J::ended_offering_driver) r.m.job->driver = DriverState::offered;
    }
    if (c.session) r.m.pairing = PairingSession{};
    r.m.enabled = c.enabled;
    r.m.dock = c.dock;
    // Taken before the command, so a dropped command can be checked to have left the view
    // unchanged.
    const FirmwareView before = build_firmware_view(r.m);

    handle_firmware_command(r.m, c.command);
    // No view sent yet, so any publication sends: a dropped command sends none.
    const bool acted = r.sent_count() > 0 || !r.taken_steps().empty();
    EXPECT_EQ(acted, c.taken);
    if (!c.taken) {
      EXPECT_EQ(build_firmware_view(r.m), before);
      // A dropped command must also store no device verdicts.
      EXPECT_TRUE(r.m.verdicts.empty());
    }
  }
}

TEST(FirmwareCommands, ConfirmStoresTheLastAnswerByDeviceKey) {
  LogCapture logs(spdlog::level::info);
  Recorded r;
  r.m.enabled = true;
  FirmwareDevice ours = device_on("COM5");
  ours.info.title = "KORVANE Tracker";
  // COM4 has a serial number and COM3 has none; COM5's title names the product.
  r.m.devices = {device_on("COM3"), device_on("COM4", "SN-77"), ours};
  // Sends the first view, so any later send would mean the view changed.
  publish_firmware_view(r.m);

  handle_firmware_command(r.m, fw::Confirm{"COM3", true});
  handle_firmware_command(r.m, fw::Confirm{"COM3", false});
  handle_firmware_command(r.m, fw::Confirm{"COM4", true});
  handle_firmware_command(r.m, fw::Confirm{"COM5", false});  // its console names the product
  handle_firmware_command(r.m, fw::Confirm{"COM9", true});   // no such device
  // Answers are keyed by serial when one exists, else by port: COM3's second answer replaces its
  // first, COM4's is kept under SN-77, and COM5 and the unknown COM9 store nothing.
  EXPECT_EQ(r.m.verdicts, (std::map<std::string, bool>{{"COM3", false}, {"SN-77", true}}));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Device on COM3 is a Korvane one, says the user"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Device on COM3 is not a Korvane one, says the user"));
  // Nothing is logged for the device whose console names the product.
  EXPECT_EQ(logs.count_containing("COM5"), 0u);
  EXPECT_EQ(r.sent_count(), 1u) << "republished, but nothing the view shows changed";
}

TEST(FirmwareCommands, SwitchesDismissAndRefresh) {
  Recorded r;
  handle_firmware_command(r.m, fw::SetDock{true});
  handle_firmware_command(r.m, fw::SetEnabled{true});
  // Each of the two switches ran a scan; with the third, the count below reaches three.
  EXPECT_TRUE(r.m.dock && r.m.enabled);
  EXPECT_TRUE(r.fake.calls_of("close_dock_listeners").empty());
  // Switching the dock off closes its listeners before the scan.
  r.on_step = [&](const std::string&) { EXPECT_EQ(r.fake.calls_of("close_dock_listeners").size(), 1u); };
  handle_firmware_command(r.m, fw::SetDock{false});
  EXPECT_EQ(r.count("scan"), 3u);
  r.on_step = nullptr;

  r.m.job = FirmwareJob{.stage = Stage::done};
  r.m.batch = {FirmwareJob{}};
  r.m.rescued = 0;
  // Dismiss clears the finished job, the batch and the rescued count together.
  handle_firmware_command(r.m, fw::Dismiss{});
  EXPECT_FALSE(r.m.job || r.m.rescued);
  EXPECT_TRUE(r.m.batch.empty());

  handle_firmware_command(r.m, fw::Refresh{});
  EXPECT_EQ(r.taken_steps().back(), "refresh forced");
}

TEST(FirmwareCommands, PairStopFinishesAGeneralPairingThatAddedTrackersElseCancels) {
  LogCapture logs(spdlog::level::info);
  Recorded r;
  PairingSession general;
  general.view.added = {"AABBCCDDEEFF"};
  // A general session with no plugged tracker that has added one address.
  r.m.pairing = general;
  handle_firmware_command(r.m, fw::PairStop{});
  // Leaving comes first, then the session is finished as done, since a tracker was added.
  EXPECT_EQ(r.taken_steps(), (std::vector<std::string>{"leave", "finish done"}));
  EXPECT_FALSE(r.m.pairing);

  // A plugged tracker: cancelled even with an added address; devices are learnt again.
  Recorded plugged;
  PairingSession with_tracker = general;
  with_tracker.tracker = PortEntry{.name = "COM4"};
  // Asks for the tracker to be rebooted on leaving, which shows up as the other leave step.
  with_tracker.reboot_tracker = true;
  plugged.m.pairing = with_tracker;
  plugged.m.devices = {device_on("COM3")};
  handle_firmware_command(plugged.m, fw::PairStop{});
  // Cancelling leaves without finishing and scans again, after the known devices were cleared; the
  // stub scan adds none back.
  EXPECT_EQ(plugged.taken_steps(), (std::vector<std::string>{"leave with reboot", "scan"}));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Pairing cancelled"));
  EXPECT_FALSE(plugged.m.pairing || plugged.m.pairing_result);
  EXPECT_TRUE(plugged.m.devices.empty());
}

}  // namespace
}  // namespace korvane::firmware

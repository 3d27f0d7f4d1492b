/*
 * Runs the single-device update job, run_device_update, against scripted hardware rigs and checks
 * the job record and views it leaves behind. Each fixture (Uf2Job, NordicJob, DockReceiverJob)
 * builds on JobRig: it serves a firmware file, registers devices with their info replies, and
 * installs console and sleep hooks that move ports and drives the way a device would during the
 * update. The tests then read the last job, the recorded hardware calls and the trail of scans and
 * views. A last test calls fail_firmware_job directly on a dock batch row.
 */
#include "server/firmware/jobs.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/testing/bootloader_models.h"
#include "server/firmware/testing/job_rig.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;
using korvane::testing::LogCapture;
using testing::info_reply;
using testing::JobRig;
using testing::link_to;
using testing::LinkScript;

// The serial numbers are what the job matches on after the tracker re-enumerates: a port with
// serial T1 counts as the tracker even under another name.
const PortEntry kTracker{.name = "ttyACM0", .serial = "T1"};
const PortEntry kReceiver{.name = "ttyACM1", .serial = "R1", .receiver = true};
constexpr std::string_view kTrackerBoard = "korvane_uf2/nrf52840/clk";
// Present before "dfu" is sent, so the job must tell it apart from the drive that appears
// afterwards and never write to it.
const Uf2Drive kOldDrive{"/media/OLD", "other board"};
const Uf2Drive kNewDrive{"/media/NEW", "korvane board"};

// A UF2 tracker at 0.5.0 with 0.6.0 published, a receiver beside it, and a drive of another device
// already waiting. By default the tracker obeys "dfu" (its drive appears beside the old one), the
// copy succeeds, and it comes back on its port answering with the new version.
struct Uf2Job : JobRig {
  // Served as the tracker file and expected byte for byte on the new drive.
  std::vector<uint8_t> image = build_uf2_image(4);
  // Cleared by a case to make "dfu" a no-op, so no new drive ever appears and the bootloader wait
  // runs out.
  bool obeys_dfu = true;
  // The ports reported once the copy is made; a case sets only the receiver here to model a
  // tracker that never comes back.
  std::vector<PortEntry> ports_after{kTracker, kReceiver};
  Uf2Job() {
    serve(FirmwareFile::tracker_icm45686, image);
    add_device(kTracker, info_reply("0.5.0", kTrackerBoard));
    add_device(kReceiver, info_reply("0.7.0", "promicro_uf2/nrf52840"));
    fake.set_ports({kTracker, kReceiver});
    fake.set_drives({kOldDrive});
    // The answer to "info\r" on ttyACM0 during the job; it names 0.6.0, so the version check after
    // the write passes unless a case overrides it.
    fake.reply("ttyACM0", "info\r", info_reply("0.6.0", kTrackerBoard));
    fake.on_console([this](std::string_view port, std::string_view command) -> ConsoleReply {
      // Only the tracker's port reacts, and only while obeys_dfu is set; every other command
      // changes nothing.
      if (port == "ttyACM0" && command == "dfu\r" && obeys_dfu) {
        fake.set_drives({kOldDrive, kNewDrive});
        fake.set_ports({kReceiver});  // the tracker left USB for its bootloader
      }
      // Every console command gets an empty answer unless a reply was scripted for it.
      return std::string();
    });
    // The device is back once the copy has been made.
    fake.on_sleep([this](Duration) {
      // The tracker stays off the port list through every pause before the copy and reappears at
      // the first pause after write_uf2 was recorded.
      if (!fake.calls_of("write_uf2").empty()) fake.set_ports(ports_after);
    });
  }
  void run() { run_device_update(m, "ttyACM0", false); }
};

// True when the first view showing the job ended was sent by the rescan.
bool ended_after_rescan(const JobRig& rig) {
  // Counts "view" entries in the trail, so the i-th "view" entry is paired with rig.sent[view];
  // the trail and sent must stay in step.
  size_t view = 0;
  for (size_t i = 0; i < rig.trail.size(); ++i) {
    if (rig.trail[i] != "view") continue;
    const auto& job = rig.sent[view++].job;
    // Decides on the first view whose job has ended and ignores later ones; the i > 0 check keeps
    // a view at the start of the trail from reading before it. With no ended job the answer is
    // false.
    if (job && !is_running(*job)) return i > 0 && rig.trail[i - 1] == "scan";
  }
  return false;
}

TEST(UpdateJob, Uf2TrackerWrittenToTheNewDriveAndBackWithTheNewVersion) {
  LogCapture logs;
  Uf2Job rig;
  rig.run();

  const auto job = rig.last_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->stage, Stage::done);
  EXPECT_EQ(job->progress, 1.0f);
  EXPECT_EQ(job->from, "0.5.0");
  EXPECT_EQ(job->to, "0.6.0");
  EXPECT_EQ(job->file, FirmwareFile::tracker_icm45686);
  // A successful job carries no failure, detail, retry path or driver offer.
  EXPECT_FALSE(job->failure || job->detail || job->retry || job->driver);
  EXPECT_EQ(rig.job_stages(), (std::vector<Stage>{Stage::downloading, Stage::bootloader, Stage::writing,
                                                  Stage::restarting, Stage::done}));
  // The drive that was there before "dfu" belongs to another device and is left alone.
  EXPECT_EQ(rig.fake.uf2_written(), (std::map<std::string, std::vector<uint8_t>>{{"/media/NEW", rig.image}}));
  // The first console call is the "dfu" command; its recorded deadline must be zero.
  const auto dfu = rig.fake.calls_of("console");
  ASSERT_FALSE(dfu.empty());
  EXPECT_EQ(dfu.front().data, "dfu\r");
  EXPECT_EQ(dfu.front().deadline, Duration::zero());
  // The write's progress reached the page: some view shows the job writing with progress 1.
  EXPECT_TRUE(std::ranges::any_of(rig.sent, [](const FirmwareView& v) {
    return v.job && v.job->stage == Stage::writing && v.job->progress == 1.0f;
  }));
  EXPECT_TRUE(ended_after_rescan(rig));
  EXPECT_TRUE(rig.m.devices.empty());  // emptied for the rescan (a recorder here)
  // Matched as exact text, including the Some("...") form of the version.
  EXPECT_TRUE(logs.has(spdlog::level::info, "Firmware of Tracker on ttyACM0 updated to Some(\"0.6.0\")"));
}

TEST(UpdateJob, Uf2Endings) {
  struct Case {
    std::string name;
    std::function<void(Uf2Job&)> setup;
    Stage stage;
    std::optional<JobFailure> failure;
    std::optional<std::string> detail;
    std::optional<std::string> retry;
  };
  // Shared by three cases, so the same copy error leads to done, a write failure with retry, or
  // not_back, depending only on what the device does afterwards.
  const IoError copy_error{IoErrorKind::other, "Input/output error"};
  const std::vector<Case> cases{
      {"download fails", [](Uf2Job& r) { r.refuse_download(FirmwareFile::tracker_icm45686, "HTTP status 404"); },
       Stage::failed, JobFailure::download, "HTTP status 404", std::nullopt},
      {"dfu cannot be sent",
       [](Uf2Job& r) {
         // Scripting an error for "dfu" makes the console call itself fail, so the job stops
         // before any bootloader wait.
         r.fake.reply("ttyACM0", "dfu\r", std::unexpected(IoError{IoErrorKind::busy, "port busy"}));
       },
       Stage::failed, JobFailure::console, "port busy", std::nullopt},
      {"dfu ignored", [](Uf2Job& r) { r.obeys_dfu = false; }, Stage::failed, JobFailure::bootloader,
       "no bootloader showed up after the dfu command", std::nullopt},
      {"copy error, back with the new version", [&](Uf2Job& r) { r.fake.set_uf2_result(std::unexpected(copy_error)); },
       Stage::done, std::nullopt, std::nullopt, std::nullopt},
      {"copy made, drive still there, nobody back", [](Uf2Job& r) { r.ports_after = {kReceiver}; }, Stage::failed,
       JobFailure::write, "the bootloader did not take the firmware", "/media/NEW"},
      {"copy error, drive still there, nobody back",
       [&](Uf2Job& r) {
         // The copy fails and nobody returns, but the new drive is still listed, so the failure
         // keeps the write error's text and offers the drive path for a retry.
         r.fake.set_uf2_result(std::unexpected(copy_error));
         r.ports_after = {kReceiver};
       },
       Stage::failed, JobFailure::write, "Input/output error", "/media/NEW"},
      {"unplugged during the copy",
       [&](Uf2Job& r) {
         r.fake.set_uf2_result(std::unexpected(copy_error));
         r.ports_after = {kReceiver};
         // Replaces the fixture's sleep hook: after the copy both the tracker's port and the new
         // drive are gone, so there is nothing to retry and the job ends as not_back.
         r.fake.on_sleep([&r](Duration) {
           if (!r.fake.calls_of("write_uf2").empty()) r.fake.set_drives({kOldDrive});
         });
       },
       Stage::failed, JobFailure::not_back, "not seen again after writing", std::nullopt},
      {"back with a silent console", [](Uf2Job& r) { r.fake.reply("ttyACM0", "info\r", std::string("boot\n")); },
       Stage::failed, JobFailure::not_back, "back on USB, but its console does not answer", std::nullopt},
      {"back with another version",
       [](Uf2Job& r) { r.fake.reply("ttyACM0", "info\r", info_reply("0.5.0", kTrackerBoard)); }, Stage::failed,
       JobFailure::version, "runs 0.5.0, 0.6.0 was written", std::nullopt},
  };
  // A fresh rig for each case, so one case's hooks and scripted replies never leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uf2Job rig;
    c.setup(rig);
    rig.run();
    const auto job = rig.last_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->stage, c.stage);
    EXPECT_EQ(job->failure, c.failure);
    EXPECT_EQ(job->detail, c.detail);
    EXPECT_EQ(job->retry, c.retry);
    // None of these endings offers the Nordic driver; that offer belongs to a Nordic bootloader
    // that never shows up.
    EXPECT_FALSE(job->driver);
    EXPECT_TRUE(ended_after_rescan(rig));
  }
}

TEST(UpdateJob, WaitsAreTheirFixedPolls) {
  // Ignored "dfu": 80 looks 250 ms apart. Nobody back after the write: 120 looks 250 ms apart.
  // A silent console: 4 queries, 500 ms after each.
  auto sleeps = [](const JobRig& r) {
    std::vector<Duration> out;
    // Only the durations of the pauses matter, so the deadlines of the sleep calls are collected
    // in order.
    for (const auto& call : r.fake.calls_of("sleep")) out.push_back(call.deadline);
    return out;
  };
  {
    Uf2Job rig;
    rig.obeys_dfu = false;
    rig.run();
    // 80 pauses of 250 ms: the bootloader drive is given 20 seconds to appear.
    EXPECT_EQ(sleeps(rig), std::vector<Duration>(80, 250ms));
  }
  {
    Uf2Job rig;
    rig.ports_after = {kReceiver};
    rig.run();
    // After the first pause finds the drive, 120 pauses of 250 ms give the device 30 seconds to
    // return.
    EXPECT_EQ(sleeps(rig), std::vector<Duration>(1 + 120, 250ms));  // one look found the drive
  }
  {
    Uf2Job rig;
    rig.fake.reply("ttyACM0", "info\r", std::string());
    rig.run();
    auto expected = std::vector<Duration>(2, 250ms);  // the drive, then the port
    // An empty info answer counts as silence, so the console is queried four times with 500 ms
    // after each, two seconds in all.
    expected.insert(expected.end(), 4, 500ms);
    EXPECT_EQ(sleeps(rig), expected);
    EXPECT_EQ(rig.fake.calls_of("console").size(), 1 + 4 * 2u);  // "dfu", then "info\r" and "\ninfo\n" per query
  }
}

TEST(UpdateJob, FindsTheDeviceUnderANewPortNameAndIgnoresTheOthers) {
  Uf2Job rig;
  const PortEntry renamed{.name = "ttyACM7", .serial = "T1"};
  // Another tracker, plugged before the job, answers too; only the renamed port is the device.
  const PortEntry other{.name = "ttyACM3", .serial = "T2"};
  // Registered as a known device before the job starts, answering with an older version.
  rig.add_device(other, info_reply("0.1.0", kTrackerBoard));
  rig.ports_after = {other, kReceiver, renamed};
  rig.fake.reply("ttyACM7", "info\r", info_reply("0.6.0", kTrackerBoard));
  rig.fake.reply("ttyACM3", "info\r", info_reply("0.1.0", kTrackerBoard));
  rig.run();
  EXPECT_EQ(rig.last_job()->stage, Stage::done);
  // The other tracker is never spoken to, which shows the job picked the returning device by
  // serial and not by being the only one answering.
  for (const auto& call : rig.fake.calls_of("console")) EXPECT_NE(call.target, "ttyACM3");
}

TEST(UpdateJob, RefusedWithoutAViewUnlessDueOrReinstalled) {
  struct Case {
    std::string name;
    std::string id;
    std::string reply;
    bool reinstall;
    bool runs;
  };
  const std::vector<Case> cases{
      {"unknown id", "ttyACM9", info_reply("0.5.0", kTrackerBoard), false, false},
      {"up to date", "ttyACM0", info_reply("0.6.0", kTrackerBoard), false, false},
      {"up to date, reinstall", "ttyACM0", info_reply("0.6.0", kTrackerBoard), true, true},
      {"no firmware kind", "ttyACM0", info_reply("0.5.0", "some_board/nrf52840"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare rig with no ports, drives or hooks: a refused update must stop before touching the
    // hardware.
    JobRig rig;
    rig.serve(FirmwareFile::tracker_icm45686, build_uf2_image(1));
    rig.add_device(kTracker, c.reply);
    run_device_update(rig.m, c.id, c.reinstall);
    // A refused update sends no view and leaves no job; reinstall overrides only the up-to-date
    // refusal, not a board with no firmware file.
    EXPECT_EQ(!rig.sent.empty(), c.runs);
    EXPECT_EQ(rig.m.job.has_value(), c.runs);
  }
}

TEST(UpdateJob, DockCradleGoesToAOneRowBatch) {
  JobRig rig;
  rig.serve(FirmwareFile::tracker_nano, build_mcuboot_image(100, 1));
  rig.add_device({.name = "ttyUSB4", .dock = true}, info_reply("0.5.0", "korvane_nano/nrf54l15/cpuapp"));
  rig.add_device({.name = "ttyUSB5", .dock = true}, info_reply("0.5.0", "korvane_nano/nrf54l15/cpuapp"));
  run_device_update(rig.m, "ttyUSB4", false);
  // A device flagged as a dock cradle never gets a single job; its update becomes a one-row batch
  // that keeps the device id and starting version.
  EXPECT_FALSE(rig.m.job);
  ASSERT_EQ(rig.m.batch.size(), 1u);
  EXPECT_EQ(rig.m.batch[0].device, "ttyUSB4");
  EXPECT_EQ(rig.m.batch[0].from, "0.5.0");
}

// A HolyIoT receiver at 0.6.0 whose Nordic bootloader port appears after "dfu".
struct NordicJob : JobRig {
  std::shared_ptr<testing::NordicDevice> bootloader = std::make_shared<testing::NordicDevice>();
  // The script the DFU link plays; a case sets its read_error to break the transfer.
  std::shared_ptr<LinkScript> link = link_to(bootloader);
  bool obeys_dfu = true;
  static constexpr std::string_view kBoard = "holyiot_21017/nrf52840";
  NordicJob() {
    // Four application bytes at the start of flash.
    const std::string hex = ":0410000001020304E2\n:00000001FF\n";
    serve(FirmwareFile::receiver_holyiot, std::vector<uint8_t>(hex.begin(), hex.end()));
    add_device(kReceiver, info_reply("0.6.0", kBoard));
    fake.set_ports({kReceiver});
    // Ties the Nordic bootloader port to the scripted link, so a transfer opened on ttyACM9
    // reaches the bootloader model.
    fake.link_dfu("ttyACM9", link);
    fake.reply("ttyACM1", "info\r", info_reply("0.7.0", kBoard));
    fake.on_console([this](std::string_view, std::string_view command) -> ConsoleReply {
      // A "dfu" on any port makes ttyACM9 appear as a Nordic bootloader port.
      if (command == "dfu\r" && obeys_dfu) fake.set_dfu_ports({"ttyACM9"});
      return std::string();
    });
  }
  void run() { run_device_update(m, "ttyACM1", false); }
};

TEST(UpdateJob, NordicReceiver) {
  {
    NordicJob rig;
    rig.run();
    EXPECT_EQ(rig.last_job()->stage, Stage::done);
    // The bootloader model holds exactly the four data bytes of the served hex file.
    EXPECT_EQ(rig.bootloader->image, (std::vector<uint8_t>{1, 2, 3, 4}));
  }
  {
    SCOPED_TRACE("no bootloader port: the driver is offered");
    NordicJob rig;
    rig.obeys_dfu = false;
    rig.run();
    EXPECT_EQ(rig.last_job()->failure, JobFailure::bootloader);
    // When no bootloader port appears, the job fails at the bootloader stage and offers the driver
    // install.
    EXPECT_EQ(rig.last_job()->driver, DriverState::offered);
  }
  {
    SCOPED_TRACE("unplugged during the transfer");
    NordicJob rig;
    rig.link->read_error = IoError{IoErrorKind::other, "device disconnected"};
    rig.run();
    const auto job = rig.last_job();
    EXPECT_EQ(job->failure, JobFailure::write);
    // The link error's text comes prefixed with "serial port: ".
    EXPECT_EQ(job->detail, "serial port: device disconnected");
    // The retry names the bootloader port, not the receiver's application port.
    EXPECT_EQ(job->retry, "ttyACM9");
    EXPECT_FALSE(job->driver);
  }
}

// The dock receiver at 0.6.0: SMP over its dock port, no bootloader wait.
struct DockReceiverJob : JobRig {
  static constexpr std::string_view kBoard = "korvane_dock_rx/nrf54l15/cpuapp";
  // Marked as a receiver, on a port with a dock serial number.
  const PortEntry port{.name = "ttyUSB0", .serial = "dock-AABBCCDDEEFF", .receiver = true};
  std::shared_ptr<testing::McubootDevice> device = std::make_shared<testing::McubootDevice>();
  std::shared_ptr<LinkScript> link = link_to(device);
  DockReceiverJob() {
    serve(FirmwareFile::receiver_dock, build_mcuboot_image(3000, 7));
    add_device(port, info_reply("0.6.0", kBoard));
    fake.set_ports({port});
    // Routes the SMP exchange on ttyUSB0 to the McuBoot model through the script.
    fake.link_dock("ttyUSB0", link);
    fake.reply("ttyUSB0", "info\r", info_reply("0.7.0", kBoard));
  }
  void run() { run_device_update(m, "ttyUSB0", false); }
};

TEST(UpdateJob, DockReceiverOverSmp) {
  struct Case {
    std::string name;
    std::function<void(DockReceiverJob&)> setup;
    std::optional<JobFailure> failure;
    std::optional<std::string> retry;
  };
  const std::vector<Case> cases{
      {"written and back", [](DockReceiverJob&) {}, std::nullopt, std::nullopt},
      {"image fails its check",
       [](DockReceiverJob& r) { r.serve(FirmwareFile::receiver_dock, std::vector<uint8_t>(600, 0xFF)); },
       JobFailure::integrity, std::nullopt},
      {"port cannot be taken",
       [](DockReceiverJob& r) {
         // Opening the dock port fails, which is reported as a console failure with the port as
         // the retry.
         r.fake.refuse_open("ttyUSB0", {IoErrorKind::busy, "busy"});
       },
       JobFailure::console, "ttyUSB0"},
      {"upload stuck", [](DockReceiverJob& r) { r.device->stuck_offset = 0; }, JobFailure::write, "ttyUSB0"},
      {"silent after the write", [](DockReceiverJob& r) { r.fake.set_ports({}); }, JobFailure::not_back, "ttyUSB0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DockReceiverJob rig;
    c.setup(rig);
    rig.run();
    const auto job = rig.last_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->stage, c.failure ? Stage::failed : Stage::done);
    EXPECT_EQ(job->failure, c.failure);
    // Every failure that reaches the device offers the dock port itself as the retry.
    EXPECT_EQ(job->retry, c.retry);
    EXPECT_EQ(job->file, FirmwareFile::receiver_dock);
    EXPECT_TRUE(ended_after_rescan(rig));
  }
  {
    SCOPED_TRACE("no bootloader wait, and the reset's answer does not count");
    DockReceiverJob rig;
    rig.run();
    // The dock path neither lists UF2 drives nor looks for Nordic bootloader ports.
    EXPECT_TRUE(rig.fake.calls_of("uf2_drives").empty());
    EXPECT_TRUE(rig.fake.calls_of("dfu_ports").empty());
    // Exactly one reset is requested, and its answer does not end the job early.
    EXPECT_EQ(rig.device->reset_requests, 1);
    EXPECT_EQ(rig.device->image.size(), 0u);  // the model clears its upload once installed
    EXPECT_TRUE(rig.device->installed);
  }
}

TEST(DockRow, FailureSetsRetryFromConsoleOn) {
  LogCapture logs;
  const std::vector<std::pair<JobFailure, bool>> cases{
      {JobFailure::unavailable, false}, {JobFailure::download, false},  {JobFailure::integrity, false},
      {JobFailure::console, true},      {JobFailure::bootloader, true}, {JobFailure::write, true},
      {JobFailure::not_back, true},     {JobFailure::version, true},
  };
  for (const auto& [failure, retried] : cases) {
    // Starts with a stale retry and some progress, to show the retry is replaced or cleared and
    // the progress kept as it was.
    FirmwareJob row{.device = "ttyUSB3", .progress = 0.4f, .retry = "old"};
    fail_firmware_job(row, failure, "why");
    EXPECT_EQ(row.stage, Stage::failed);
    EXPECT_EQ(row.failure, failure);
    EXPECT_EQ(row.detail, "why");
    EXPECT_EQ(row.progress, 0.4f);
    // The failure's JSON name goes into the message, so a broken case shows which failure it was.
    EXPECT_EQ(row.retry, retried ? std::optional<std::string>("ttyUSB3") : std::nullopt) << json_name(failure);
  }
  // The warning uses the failure's JSON name (NotBack) and calls the device a tracker in a cradle.
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Firmware update of the tracker in cradle ttyUSB3 failed (NotBack): why"));
}

}  // namespace
}  // namespace korvane::firmware

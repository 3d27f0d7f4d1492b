/*
 * Exercises recover_device and the driver installation against a scripted fake machine, with each
 * view the manager publishes collected by the rig. A tracker waiting on a UF2 drive is written
 * without a dfu step, and its returning port is told apart from a receiver that was already
 * plugged. A failed write keeps the drive for another try, a missing list stops everything before
 * any fetch, and ids that are no candidate change nothing. The driver command shows installing,
 * then either installed with any new port or failed with the installer's text.
 */
#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/jobs.h"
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

constexpr std::string_view kTrackerBoard = "korvane_uf2/nrf52840/noclk";
const PortEntry kReceiver{.name = "ttyACM1", .serial = "R1", .receiver = true};

// A tracker waiting in its UF2 bootloader on "/media/BOOT", beside a receiver; written, it comes
// back on a port of its own.
struct Uf2Recovery : JobRig {
  std::vector<uint8_t> image = build_uf2_image(2);
  Uf2Recovery() {
    serve(FirmwareFile::tracker_lsm6dsv, image);
    add_device(kReceiver, info_reply("0.7.0", "promicro_uf2/nrf52840"));
    fake.set_ports({kReceiver});
    fake.set_drives({{"/media/BOOT", "korvane board"}});
    fake.reply("ttyACM5", "info\r", info_reply("0.6.0", kTrackerBoard));
    // The tracker's port appears only on a sleep after the drive was written, as a restarted
    // device would.
    fake.on_sleep([this](Duration) {
      if (!fake.calls_of("write_uf2").empty()) fake.set_ports({kReceiver, {.name = "ttyACM5"}});
    });
  }
};

TEST(Recovery, WritesAUf2DriveWithoutDfu) {
  Uf2Recovery rig;
  recover_device(rig.m, "/media/BOOT", FirmwareFile::tracker_lsm6dsv);
  const auto job = rig.last_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->stage, Stage::done);
  EXPECT_EQ(job->device, "/media/BOOT");
  EXPECT_EQ(job->kind, DeviceKind::tracker);
  EXPECT_FALSE(job->from);
  EXPECT_EQ(job->to, "0.6.0");
  // The stages go straight from the download to writing, with no step sending dfu or waiting for a
  // bootloader.
  EXPECT_EQ(rig.job_stages(), (std::vector<Stage>{Stage::downloading, Stage::writing, Stage::restarting, Stage::done}));
  EXPECT_EQ(rig.fake.uf2_written().at("/media/BOOT"), rig.image);
  // The receiver, plugged before, was not taken for the tracker.
  for (const auto& call : rig.fake.calls_of("console")) EXPECT_EQ(call.target, "ttyACM5");
}

TEST(Recovery, Failures) {
  {
    SCOPED_TRACE("a write failure keeps the id for another try");
    Uf2Recovery rig;
    rig.fake.on_sleep({});  // nothing comes back and the drive stays
    recover_device(rig.m, "/media/BOOT", FirmwareFile::tracker_lsm6dsv);
    EXPECT_EQ(rig.last_job()->failure, JobFailure::write);
    EXPECT_EQ(rig.last_job()->retry, "/media/BOOT");
  }
  {
    SCOPED_TRACE("no list was ever read: the image cannot be checked, so nothing is fetched");
    Uf2Recovery rig;
    rig.m.published.reset();
    recover_device(rig.m, "/media/BOOT", FirmwareFile::tracker_lsm6dsv);
    EXPECT_EQ(rig.last_job()->failure, JobFailure::integrity);
    // The target version comes from the list, so with none read it stays empty.
    EXPECT_FALSE(rig.last_job()->to);
    EXPECT_FALSE(rig.last_job()->retry);
    EXPECT_TRUE(rig.fake.calls_of("fetch").empty());
    EXPECT_TRUE(rig.fake.uf2_written().empty());
  }
}

TEST(Recovery, IdsThatAreNoCandidateOfTheFileDoNothing) {
  struct Case {
    std::string name;
    std::string id;
    FirmwareFile file;
  };
  const std::vector<Case> cases{
      {"a UF2 root for the Nordic receiver", "/media/BOOT", FirmwareFile::receiver_holyiot},
      {"a drive that is gone", "/media/GONE", FirmwareFile::tracker_lsm6dsv},
      {"a receiver port for the Tracker Nano", "ttyACM1", FirmwareFile::tracker_nano},
      {"the dock receiver without a failed job", "ttyUSB0", FirmwareFile::receiver_dock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uf2Recovery rig;
    // A DFU port exists, so receiver_holyiot does have candidates, just not the drive root.
    rig.fake.set_dfu_ports({"ttyACM9"});
    recover_device(rig.m, c.id, c.file);
    // No view and no job show that the request returned before any state changed.
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(rig.m.job);
  }
}

TEST(Recovery, TrackerNanoGoesToAOneCradleBatch) {
  JobRig rig;
  rig.serve(FirmwareFile::tracker_nano, build_mcuboot_image(500, 2));
  rig.add_device({.name = "ttyUSB3", .dock = true});
  recover_device(rig.m, "ttyUSB3", FirmwareFile::tracker_nano);
  EXPECT_FALSE(rig.m.job);
  ASSERT_EQ(rig.m.batch.size(), 1u);
  EXPECT_EQ(rig.m.batch[0].device, "ttyUSB3");
  EXPECT_FALSE(rig.m.batch[0].from);
}

TEST(Recovery, DockReceiverAfterAFailedWrite) {
  constexpr std::string_view kBoard = "korvane_dock_rx/nrf54l15/cpuapp";
  const PortEntry port{.name = "ttyUSB0", .serial = "dock-AABBCCDDEEFF", .receiver = true};
  JobRig rig;
  rig.serve(FirmwareFile::receiver_dock, build_mcuboot_image(1000, 5));
  rig.add_device(port, info_reply("0.6.0", kBoard));
  rig.fake.set_ports({port});
  auto device = std::make_shared<testing::McubootDevice>();
  rig.fake.link_dock("ttyUSB0", link_to(device));
  rig.fake.reply("ttyUSB0", "info\r", info_reply("0.7.0", kBoard));
  // A write failure with retry naming ttyUSB0 is what makes that port a candidate for
  // receiver_dock.
  const FirmwareJob failed{.device = "ttyUSB0",
                           .kind = DeviceKind::receiver,
                           .from = "0.6.0",
                           .to = "0.7.0",
                           .file = FirmwareFile::receiver_dock,
                           .stage = Stage::failed,
                           .failure = JobFailure::write,
                           .retry = "ttyUSB0"};
  rig.m.job = failed;
  recover_device(rig.m, "ttyUSB0", FirmwareFile::receiver_dock);
  EXPECT_EQ(rig.last_job()->stage, Stage::done);
  EXPECT_EQ(rig.last_job()->from, "0.6.0");
  EXPECT_TRUE(device->installed);

  // Once dismissed, the failed job no longer names the port.
  rig.m.job = failed;
  handle_firmware_command(rig.m, fw::Dismiss{});
  // Clearing sent leaves only the views from the second recovery for the check below.
  rig.sent.clear();
  recover_device(rig.m, "ttyUSB0", FirmwareFile::receiver_dock);
  EXPECT_TRUE(rig.sent.empty());
}

// A HolyIoT job that ended offering the driver.
struct DriverRig : JobRig {
  DriverRig() {
    m.job = FirmwareJob{.device = "ttyACM1",
                        .kind = DeviceKind::receiver,
                        .file = FirmwareFile::receiver_holyiot,
                        .stage = Stage::failed,
                        .failure = JobFailure::bootloader,
                        .detail = "no bootloader showed up after the dfu command",
                        .driver = DriverState::offered};
    // Present before the installation, ttyACM8 must never be reported as the new port.
    fake.set_dfu_ports({"ttyACM8"});  // another receiver already waiting
  }
};

TEST(DriverInstallation, ShowsInstallingThenThePortThatAppeared) {
  LogCapture logs;
  DriverRig rig;
  // The hook gets the fake's elapsed time; the new port appears at the first second, after four
  // looks of 250 ms.
  rig.fake.on_sleep([&rig](Duration now) {
    if (now >= 1s) rig.fake.set_dfu_ports({"ttyACM8", "ttyACM9"});
  });
  handle_firmware_command(rig.m, fw::InstallDriver{});
  ASSERT_GE(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent.front().job->driver, DriverState::installing);
  // Changing the driver state scans before anything else is recorded.
  EXPECT_EQ(rig.trail.front(), "scan");
  EXPECT_EQ(rig.last_job()->driver, DriverState::installed);
  EXPECT_EQ(rig.last_job()->retry, "ttyACM9");
  EXPECT_EQ(rig.fake.calls_of("sleep").size(), 4u);
  EXPECT_TRUE(logs.has(spdlog::level::info, "Driver of the Nordic bootloader installed"));
}

TEST(DriverInstallation, EndsWithoutAPortOrWithTheInstallersText) {
  {
    DriverRig rig;
    handle_firmware_command(rig.m, fw::InstallDriver{});
    EXPECT_EQ(rig.last_job()->driver, DriverState::installed);
    EXPECT_FALSE(rig.last_job()->retry);
    // With no new port all 40 looks run, about 10 s, and the driver still counts as installed.
    EXPECT_EQ(rig.fake.calls_of("sleep").size(), 40u);
  }
  {
    LogCapture logs;
    DriverRig rig;
    const std::string refused =
        "pnputil did not install the driver (code 5); administrator rights may have been refused";
    rig.fake.set_install_result(std::unexpected(TextError{refused}));
    handle_firmware_command(rig.m, fw::InstallDriver{});
    EXPECT_EQ(rig.last_job()->driver, DriverState::failed);
    EXPECT_EQ(rig.last_job()->detail, refused);
    EXPECT_FALSE(rig.last_job()->retry);
    EXPECT_TRUE(logs.has(spdlog::level::warn, "Driver of the Nordic bootloader not installed: " + refused));
    // A failed installation may be started again.
    rig.fake.set_install_result({});
    handle_firmware_command(rig.m, fw::InstallDriver{});
    EXPECT_EQ(rig.last_job()->driver, DriverState::installed);
  }
  // The command runs from offered and from failed; with no driver state, or one already installed,
  // the installer is never called.
  for (const auto state : {std::optional<DriverState>(), std::optional(DriverState::installed)}) {
    SCOPED_TRACE(state ? "installed" : "absent");
    DriverRig rig;
    rig.m.job->driver = state;
    handle_firmware_command(rig.m, fw::InstallDriver{});
    EXPECT_TRUE(rig.fake.calls_of("install_driver").empty());
  }
}

}  // namespace
}  // namespace korvane::firmware

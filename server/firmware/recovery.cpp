// Taking up devices an update left behind: the recovery write to a device already waiting in a
// bootloader, and the installation of the Nordic bootloader's driver that a failed receiver job offers.
#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "server/firmware/jobs.h"
#include "server/firmware/manager.h"
#include "server/firmware/published.h"

namespace korvane::firmware {

namespace {

using namespace std::chrono_literals;

// Forty looks 250 ms apart give the new driver about 10 s to bring up a port.
constexpr int kDriverPortLooks = 40;  // 10 s at 250 ms
constexpr Duration kLookPause = 250ms;

// Built on the first call and kept, so every message goes through one named logger.
spdlog::logger& firmware_log() {
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

// Where a recovery of `file` may start: the ids that exist now.
std::vector<std::string> recovery_candidates(FirmwareManager& m, FirmwareFile file) {
  std::vector<std::string> ids;
  // UF2 images recover from any mounted UF2 drive root and receiver_holyiot from any DFU port.
  // tracker_nano recovers from a dock port of the last scan, and receiver_dock only from the retry
  // port of a failed receiver_dock job.
  switch (file) {
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
    case FirmwareFile::receiver_promicro:
      for (auto& drive : m.hardware->uf2_drives()) ids.push_back(std::move(drive.root));
      break;
    case FirmwareFile::receiver_holyiot:
      ids = m.hardware->dfu_ports();
      break;
    case FirmwareFile::tracker_nano:
      for (const auto& device : m.devices) {
        if (device.port.dock) ids.push_back(device.port.name);
      }
      break;
    case FirmwareFile::receiver_dock:
      if (m.job && m.job->stage == Stage::failed && m.job->file == FirmwareFile::receiver_dock && m.job->retry) {
        ids.push_back(*m.job->retry);
      }
      break;
  }
  return ids;
}

}  // namespace

// An id that is not a candidate for file returns without a job or a view, so a stale or mismatched
// request changes nothing.
void recover_device(FirmwareManager& m, const std::string& id, FirmwareFile file) {
  if (!holds(recovery_candidates(m, file), id)) return;

  if (file == FirmwareFile::tracker_nano) {
    // tracker_nano is handed to the dock batch as one cradle with no known version.
    update_dock_batch(m, {CradleEntry{id, std::nullopt}}, false);
    return;
  }
  if (file == FirmwareFile::receiver_dock) {
    std::vector<PortEntry> ports_before;
    for (const auto& device : m.devices) {
      // Keeps every scanned port except the one named id, which is kept only if it is flagged as a
      // dock.
      if (device.port.name != id || device.port.dock) ports_before.push_back(device.port);
    }
    // m.job exists here, because only a failed receiver_dock job makes id a candidate; its from
    // and to versions carry over to the new attempt.
    update_by_smp(m, id, m.job->from, m.job->to, ports_before);
    return;
  }

  m.batch.clear();
  // Reads the published list if its schedule allows, so the target version and the digest used for
  // the fetch are current.
  m.steps.refresh(m, false);
  const bool receiver = file == FirmwareFile::receiver_promicro || file == FirmwareFile::receiver_holyiot;
  std::optional<std::string> to;
  if (m.published) to = receiver ? m.published->receiver : m.published->tracker;
  std::vector<PortEntry> ports_before;
  // The ports present now are the baseline against which the device that restarts after the write
  // is found.
  for (const auto& device : m.devices) ports_before.push_back(device.port);

  m.job = FirmwareJob{
      .device = id, .kind = receiver ? DeviceKind::receiver : DeviceKind::tracker, .to = std::move(to), .file = file};
  publish_firmware_view(m);

  JobOutcome outcome;
  if (auto image = fetch_firmware_image(m, file); !image) {
    outcome = std::unexpected(JobError{image.error().failure, image.error().detail});
  } else {
    // The device already waits in its bootloader: no "dfu" and no bootloader wait.
    outcome = update_by_bootloader(m, id, bootloader_kind(file).value_or(BootloaderKind::uf2), *image, ports_before);
  }
  log_job_result(m, outcome, id);
}

void install_nordic_driver_job(FirmwareManager& m) {
  set_driver_state(m, DriverState::installing, std::nullopt);
  Hardware& hw = *m.hardware;
  const std::vector<std::string> before = hw.dfu_ports();
  auto installed = hw.install_driver();
  // On failure the installer's message goes to the log and to the job's detail, and the state
  // change below also clears the retry port.
  if (!installed) {
    firmware_log().warn("Driver of the Nordic bootloader not installed: {}", installed.error().message);
    if (m.job) m.job->detail = installed.error().message;
    set_driver_state(m, DriverState::failed, std::nullopt);
    return;
  }
  firmware_log().info("Driver of the Nordic bootloader installed");
  std::optional<std::string> port;
  // Polls until a DFU port that was absent before the installation shows up, or until the looks
  // run out. Ports that already existed are never taken.
  for (int look = 0; look < kDriverPortLooks && !port; ++look) {
    hw.sleep(kLookPause);
    for (auto& candidate : hw.dfu_ports()) {
      if (holds(before, candidate)) continue;
      port = std::move(candidate);
      break;
    }
  }
  set_driver_state(m, DriverState::installed, std::move(port));
}

void set_driver_state(FirmwareManager& m, DriverState state, std::optional<std::string> port) {
  // Without a job only the scan and the view run. With a job, the given port replaces any earlier
  // retry, so installing or failing clears it.
  if (m.job) {
    m.job->driver = state;
    m.job->retry = std::move(port);
  }
  m.steps.scan(m);
  publish_firmware_view(m);
}

}  // namespace korvane::firmware

// Single-device update jobs: download, "dfu", the bootloader wait, the write in the bootloader's own
// way (a file copy to a UF2 drive, Nordic serial DFU, or SMP to the dock receiver's MCUboot), the
// wait for the device to come back and the version check.
#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "server/firmware/jobs.h"
#include "server/firmware/manager.h"
#include "server/firmware/nordic/dfu_client.h"
#include "server/firmware/published.h"
#include "server/firmware/scan.h"
#include "server/firmware/smp/smp_client.h"

namespace korvane::firmware {

namespace {

using namespace std::chrono_literals;

constexpr int kBootloaderLooks = 80;  // 20 s at 250 ms
constexpr int kReturnLooks = 120;     // 30 s at 250 ms
constexpr int kConsoleQueries = 4;    // then 500 ms after each unanswered one
constexpr Duration kLookPause = 250ms;
constexpr Duration kQueryPause = 500ms;

constexpr std::string_view kNoBootloader = "no bootloader showed up after the dfu command";
constexpr std::string_view kNotTaken = "the bootloader did not take the firmware";
constexpr std::string_view kNotSeen = "not seen again after writing";
constexpr std::string_view kSilent = "back on USB, but its console does not answer";

// A function-local static, so the logger is fetched once and its first use is thread-safe.
spdlog::logger& firmware_log() {
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

// Wraps the failure in std::unexpected so every step can end with `return failed(...)`.
JobOutcome failed(JobFailure failure, std::string detail) {
  return std::unexpected(JobError{failure, std::move(detail)});
}

// verify_after_write uses this to wait only for ports of the same class, receiver or tracker.
bool is_receiver_file(FirmwareFile file) {
  return file == FirmwareFile::receiver_promicro || file == FirmwareFile::receiver_holyiot ||
         file == FirmwareFile::receiver_dock;
}

// The ids of the devices waiting in a bootloader of `kind` now.
std::vector<std::string> bootloader_ids(Hardware& hw, BootloaderKind kind) {
  // Nordic bootloaders are named by their DFU port and UF2 ones by their drive root, so both kinds
  // compare as plain texts.
  if (kind == BootloaderKind::nordic) return hw.dfu_ports();
  std::vector<std::string> roots;
  for (auto& drive : hw.uf2_drives()) roots.push_back(std::move(drive.root));
  return roots;
}

// True while `id` is still listed, meaning the bootloader has not restarted into an application.
bool still_waiting(Hardware& hw, const std::string& id, BootloaderKind kind) {
  return holds(bootloader_ids(hw, kind), id);
}

LinkClock backend_clock(FirmwareManager& m) {
  // Captures the backend's raw pointer, not the manager, so the clock must not be called once that
  // backend is gone.
  return [hw = m.hardware.get()] { return hw->now(); };
}

// The version check of a device that answered after the write.
JobOutcome compare_version(const ConsoleInfo& info, const std::optional<std::string>& expected) {
  // A device that never gave a version counts as not back, with kSilent as its text.
  if (!info.version) return failed(JobFailure::not_back, std::string(kSilent));
  // Without an expected version, any answering device passes.
  if (!expected || *info.version == *expected) return {};
  // For example "runs 1.2.0, 1.3.0 was written".
  return failed(JobFailure::version, "runs " + *info.version + ", " + *expected + " was written");
}

void set_stage(FirmwareManager& m, Stage stage) {
  if (!m.job) return;
  m.job->stage = stage;
  // Every stage change restarts the progress bar from 0 before the view is published.
  m.job->progress = 0;
  publish_firmware_view(m);
}

JobOutcome write_nordic(FirmwareManager& m, const std::string& id, std::span<const uint8_t> image) {
  // Any failure to open, prepare or send is a write failure, carrying the DFU client's text.
  auto link = m.hardware->open_dfu_port(id);
  if (!link) return failed(JobFailure::write, link.error().message);
  // The session owns the link: the port closes when it goes, whatever the transfer's end.
  auto session = nordic::nordic_dfu_prepare(std::move(*link), backend_clock(m));
  if (!session) return failed(JobFailure::write, nordic::describe_dfu_error(session.error()));
  if (auto sent = nordic::nordic_dfu_send(*session, image, report_write_progress(m)); !sent) {
    return failed(JobFailure::write, nordic::describe_dfu_error(sent.error()));
  }
  return {};
}

}  // namespace

std::optional<BootloaderKind> bootloader_kind(FirmwareFile file) {
  switch (file) {
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
    case FirmwareFile::receiver_promicro:
      return BootloaderKind::uf2;
    case FirmwareFile::receiver_holyiot:
      return BootloaderKind::nordic;
    case FirmwareFile::tracker_nano:
      return BootloaderKind::mcuboot;
    case FirmwareFile::receiver_dock:
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators, since the switch has no default.
  return std::nullopt;
}

void run_device_update(FirmwareManager& m, const std::string& id, bool reinstall) {
  const auto found = std::ranges::find(m.devices, id, [](const FirmwareDevice& d) { return d.port.name; });
  // An id that is not among the listed devices ends the command with no job.
  if (found == m.devices.end()) return;
  // The steps below rescan, which replaces `devices`: work on a copy.
  const FirmwareDevice device = *found;
  if (device.port.dock) {
    // A dock cradle runs as a one-cradle batch, not as a single job.
    update_dock_batch(m, named_dock_cradles(m, {id}, reinstall), false);
    return;
  }
  const DeviceView view = build_device_view(m, device);
  // Only an update, or a reinstall of a current version, is due; any other status does nothing.
  const bool due = view.status == DeviceStatus::update || (view.status == DeviceStatus::up_to_date && reinstall);
  if (!view.file || !due) return;

  std::vector<PortEntry> ports_before;
  for (const auto& other : m.devices) {
    // The device's own port is left out, so its return on the same port counts as new.
    if (other.port != device.port) ports_before.push_back(other.port);
  }
  if (*view.file == FirmwareFile::receiver_dock) {
    update_by_smp(m, id, view.version, view.latest, ports_before);
    return;
  }

  // A single job replaces the rows of any earlier batch.
  m.batch.clear();
  m.job = FirmwareJob{.device = id,
                      .kind = device.port.receiver ? DeviceKind::receiver : DeviceKind::tracker,
                      .from = view.version,
                      .to = view.latest,
                      .file = *view.file};
  publish_firmware_view(m);

  auto image = fetch_firmware_image(m, *view.file);
  if (!image) {
    // A download failure keeps its own failure kind; there is no bootloader id to retry.
    log_job_result(m, failed(image.error().failure, image.error().detail), std::nullopt);
    return;
  }
  set_stage(m, Stage::bootloader);

  // A Tracker Nano sits in a cradle and went to the dock batch above; every other kind has one.
  const BootloaderKind kind = bootloader_kind(*view.file).value_or(BootloaderKind::uf2);
  Hardware& hw = *m.hardware;
  // Bootloaders already waiting before "dfu" are noted, so one of them is never taken for this
  // device.
  const std::vector<std::string> existing = bootloader_ids(hw, kind);
  if (auto sent = hw.console(id, "dfu" + device.line_ending, Duration::zero()); !sent) {
    log_job_result(m, failed(JobFailure::console, sent.error().message), std::nullopt);
    return;
  }
  // Up to 80 looks, 20 s; the first new id gets the one write attempt and the job ends there, even
  // if several appeared.
  for (int look = 0; look < kBootloaderLooks; ++look) {
    hw.sleep(kLookPause);
    for (const auto& candidate : bootloader_ids(hw, kind)) {
      if (holds(existing, candidate)) continue;
      const JobOutcome outcome = update_by_bootloader(m, candidate, kind, *image, ports_before);
      log_job_result(m, outcome, candidate);
      return;
    }
  }
  log_job_result(m, failed(JobFailure::bootloader, std::string(kNoBootloader)), std::nullopt);
}

JobOutcome update_by_bootloader(FirmwareManager& m, const std::string& id, BootloaderKind kind,
                                std::span<const uint8_t> image, const std::vector<PortEntry>& ports_before) {
  set_stage(m, Stage::writing);
  Hardware& hw = *m.hardware;
  // Holds a UF2 copy error instead of failing at once, so a device that comes back anyway still
  // counts as a success.
  std::optional<std::string> pending_error;
  if (kind == BootloaderKind::nordic) {
    // A Nordic write failure ends the job without waiting for the device to return.
    if (auto written = write_nordic(m, id, image); !written) return written;
  } else {
    const auto drives = hw.uf2_drives();
    const auto drive = std::ranges::find(drives, id, &Uf2Drive::root);
    // A drive gone since it was listed fails the copy below with the backend's own text.
    const Uf2Drive target = drive != drives.end() ? *drive : Uf2Drive{id, id};
    if (auto written = hw.write_uf2(target, image, report_write_progress(m)); !written) {
      pending_error = written.error().message;
    }
  }
  // A returning device decides the outcome, even after a copy error.
  if (auto outcome = verify_after_write(m, ports_before)) return *outcome;
  // Still in its bootloader: the write failed, with the copy's error text when there was one.
  if (still_waiting(hw, id, kind)) return failed(JobFailure::write, pending_error.value_or(std::string(kNotTaken)));
  return failed(JobFailure::not_back, std::string(kNotSeen));
}

std::optional<JobOutcome> verify_after_write(FirmwareManager& m, const std::vector<PortEntry>& ports_before) {
  set_stage(m, Stage::restarting);
  // Without a job there is no version to expect and no receiver class, so any returning tracker
  // passes.
  const std::optional<std::string> expected = m.job ? m.job->to : std::nullopt;
  const bool receiver = m.job && is_receiver_file(m.job->file);
  Hardware& hw = *m.hardware;
  for (int look = 0; look < kReturnLooks; ++look) {
    hw.sleep(kLookPause);
    for (const auto& entry : hw.serial_ports()) {
      // Skips the other class, dock ports and any port whose entry matches one listed before the
      // write.
      if (entry.receiver != receiver || entry.dock || holds(ports_before, entry)) continue;
      // The first matching port ends the looking: a device that answers badly is not waited for again.
      FirmwareDevice device{.port = entry};
      // Up to four queries with 500 ms after each unanswered one, about 2 s before giving up on
      // this port.
      for (int query = 0; query < kConsoleQueries; ++query) {
        query_device_info(hw, device);
        if (is_identified(device.info)) break;
        hw.sleep(kQueryPause);
      }
      return compare_version(device.info, expected);
    }
  }
  // Nothing after 120 looks, 30 s, with no new matching port.
  return std::nullopt;
}

void update_by_smp(FirmwareManager& m, const std::string& port, std::optional<std::string> from,
                   std::optional<std::string> to, const std::vector<PortEntry>& ports_before) {
  m.batch.clear();
  m.job = FirmwareJob{.device = port,
                      .kind = DeviceKind::receiver,
                      .from = std::move(from),
                      .to = std::move(to),
                      .file = FirmwareFile::receiver_dock};
  publish_firmware_view(m);

  // An immediately invoked lambda, so every early return still reaches log_job_result below.
  const JobOutcome outcome = [&]() -> JobOutcome {
    auto image = fetch_firmware_image(m, FirmwareFile::receiver_dock);
    if (!image) return failed(image.error().failure, image.error().detail);
    set_stage(m, Stage::bootloader);
    {
      // The link goes at the end of this block, and the backend's reader takes the port back.
      auto link = m.hardware->open_dock_port(port);
      if (!link) return failed(JobFailure::console, link.error().message);
      smp::SmpPort smp(**link, backend_clock(m));
      if (auto entered = smp::enter_bootloader(smp); !entered) {
        const smp::SmpError& e = entered.error();
        // An I/O error means the port itself failed, so it counts as a console failure; any other
        // SMP error means the bootloader refused.
        if (e.kind == smp::SmpError::Kind::Io) return failed(JobFailure::console, e.io.message);
        return failed(JobFailure::bootloader, smp::describe_smp_error(e));
      }
      set_stage(m, Stage::writing);
      if (auto uploaded = smp::upload_image(smp, *image, report_write_progress(m)); !uploaded) {
        return failed(JobFailure::write, smp::describe_smp_error(uploaded.error()));
      }
      smp::smp_reset(smp);  // the device restarts either way; its answer does not count
    }
    if (auto checked = verify_after_write(m, ports_before)) return *checked;
    return failed(JobFailure::not_back, std::string(kNotSeen));
  }();

  log_job_result(m, outcome, port);
  // log_job_result keeps `retry` only after write failures; here console, bootloader and not-back
  // failures also keep the port, while download, integrity, version and unavailable clear it.
  if (!outcome && m.job) {
    // The dock receiver stays reachable under its port whatever went wrong after the download.
    switch (outcome.error().failure) {
      case JobFailure::console:
      case JobFailure::bootloader:
      case JobFailure::write:
      case JobFailure::not_back:
        m.job->retry = port;
        break;
      default:
        m.job->retry.reset();
        break;
    }
    // Published again because log_job_result already published the view before `retry` changed.
    publish_firmware_view(m);
  }
}

void log_job_result(FirmwareManager& m, const JobOutcome& outcome, const std::optional<std::string>& bootloader) {
  if (m.job) {
    FirmwareJob& job = *m.job;
    if (outcome) {
      firmware_log().info("Firmware of {} on {} updated to {}", log_name(job.kind), job.device, optional_text(job.to));
      job.stage = Stage::done;
      job.progress = 1.0f;
    } else {
      const JobError& error = outcome.error();
      firmware_log().warn("Firmware update of {} on {} failed ({}): {}", log_name(job.kind), job.device,
                          log_name(error.failure), error.detail);
      job.stage = Stage::failed;
      job.failure = error.failure;
      job.detail = error.detail;
      // Only a write failure keeps the bootloader id, where the image can be sent again.
      job.retry = error.failure == JobFailure::write ? bootloader : std::nullopt;
      // A Holyiot receiver whose Nordic bootloader never showed up gets the driver installation
      // offered.
      if (error.failure == JobFailure::bootloader && job.file == FirmwareFile::receiver_holyiot) {
        job.driver = DriverState::offered;
      }
    }
  }
  // The rescan runs whether or not a job exists; the old list is cleared first so no stale device
  // stays listed.
  m.devices.clear();
  m.steps.scan(m);
  publish_firmware_view(m);
}

// Unlike log_job_result, this neither rescans nor publishes; the batch does that.
void fail_firmware_job(FirmwareJob& row, JobFailure failure, std::string detail) {
  firmware_log().warn("Firmware update of the tracker in cradle {} failed ({}): {}", row.device, log_name(failure),
                      detail);
  row.stage = Stage::failed;
  row.failure = failure;
  row.detail = std::move(detail);
  switch (failure) {
    case JobFailure::console:
    case JobFailure::bootloader:
    case JobFailure::write:
    case JobFailure::not_back:
    // A version mismatch also keeps the cradle retryable here, unlike a single job.
    case JobFailure::version:
      row.retry = row.device;
      break;
    default:
      // Unavailable, download and integrity failures clear `retry`: a cradle retry would not
      // change them.
      row.retry.reset();
      break;
  }
}

}  // namespace korvane::firmware

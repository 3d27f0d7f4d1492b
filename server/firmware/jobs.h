// Update jobs, dock cradle batches, recovery and the driver installation: the steps that write
// firmware to devices. They all run on the thread "firmware", inside the handling of one command;
// only the dock batch starts threads of its own (one worker per cradle, all joined before it ends).
//
// Every wait is a poll with a fixed pause through the backend's `sleep`, so the same steps run over
// the real machine, the simulated one and the tests' virtual clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "server/firmware/console_info.h"
#include "server/firmware/hardware.h"
#include "server/firmware/link_clock.h"
#include "server/firmware/records.h"
#include "server/input/channel.h"

namespace korvane::firmware {

struct FirmwareManager;

// Whether `range` holds `value` (after `proj`), texts and port entries compared exactly.
template <class Range, class T, class Proj = std::identity>
bool holds(const Range& range, const T& value, Proj proj = {}) {
  return std::ranges::find(range, value, proj) != std::ranges::end(range);
}

// Why a job failed, with the text the user sees.
struct JobError {
  JobFailure failure = JobFailure::unavailable;
  std::string detail;
  friend bool operator==(const JobError&, const JobError&) = default;
};

// The result of the writing steps: success, or a failure with its text.
using JobOutcome = std::expected<void, JobError>;

// How each bootloader is reached; the dock receiver (SMP, no bootloader wait) has none.
std::optional<BootloaderKind> bootloader_kind(FirmwareFile file);

// Writes `image` to the device waiting in the bootloader `id` (a UF2 drive root or a Nordic
// bootloader port) and checks that it comes back. `ports_before` are the other devices' ports,
// which the check ignores. A UF2 copy error is held back: the returning device decides.
JobOutcome update_by_bootloader(FirmwareManager& m, const std::string& id, BootloaderKind kind,
                                std::span<const uint8_t> image, const std::vector<PortEntry>& ports_before);

// Waits up to 30 s for a device of the job's class on a port not in `ports_before`, asks its
// console, and compares its version with the job's `to`. Nothing when no such port showed up.
std::optional<JobOutcome> verify_after_write(FirmwareManager& m, const std::vector<PortEntry>& ports_before);

// The whole job of the dock receiver on `port`: download, SMP bootloader, upload, restart, check.
void update_by_smp(FirmwareManager& m, const std::string& port, std::optional<std::string> from,
                   std::optional<std::string> to, const std::vector<PortEntry>& ports_before);

// Ends the job with `outcome` (logged), keeping `bootloader` in `retry` after a write failure, then
// rescans the devices.
void log_job_result(FirmwareManager& m, const JobOutcome& outcome, const std::optional<std::string>& bootloader);

// Marks a dock batch row failed (logged); the cradle stays retryable for failures from console on.
void fail_firmware_job(FirmwareJob& row, JobFailure failure, std::string detail);

// --- Dock cradle batches ---

// One cradle of a batch: its port name and the version it ran, when known.
struct CradleEntry {
  std::string device;
  std::optional<std::string> from;
  friend bool operator==(const CradleEntry&, const CradleEntry&) = default;
};

// What a worker reports for its row.
struct CradleProgress {
  Stage stage = Stage::downloading;
  float fraction = 0;
};
struct CradleFailed {
  JobFailure failure = JobFailure::unavailable;
  std::string detail;
};
using CradleEvent = std::variant<CradleProgress, CradleFailed, ConsoleInfo>;  // ConsoleInfo: the answer
using CradleSender = input::ChannelSender<std::pair<size_t, CradleEvent>>;

// The text of a row whose worker could not start or ended without its outcome.
inline constexpr std::string_view kCradleStopped = "the update of this cradle stopped unexpectedly";

// The cradles among `names` that hold a Tracker Nano due an update (or current, with `reinstall`),
// in the order of `devices`.
std::vector<CradleEntry> named_dock_cradles(const FirmwareManager& m, const std::vector<std::string>& names,
                                            bool reinstall);
// Every cradle whose last reply shows no running application (empty cradles included).
std::vector<CradleEntry> rescue_dock_cradles(const std::vector<FirmwareDevice>& devices);
// The failed rows of the last batch that may be tried again.
std::vector<CradleEntry> retry_dock_cradles(const std::vector<FirmwareJob>& batch);

// Runs one batch over `cradles`: one download, then every cradle at once; ends with the answers
// stored in the cradles' device records and, for a rescue, the cradles without a bootloader dropped.
void update_dock_batch(FirmwareManager& m, const std::vector<CradleEntry>& cradles, bool rescue);

// One opened cradle port and the row it updates.
struct CradleLink {
  size_t row = 0;
  std::unique_ptr<SerialLink> link;
};

// The worker phase: one thread per link, the rows changed and the view published as their events
// arrive; returns once every worker has ended. `answers` (one slot per row) receives the reply of
// each cradle whose update succeeded.
void update_cradles(FirmwareManager& m, std::vector<CradleLink> links, std::span<const uint8_t> image,
                    std::vector<std::optional<ConsoleInfo>>& answers);

// The body of one worker: updates the tracker behind `link`, sends its progress (thinned to steps of
// 0.02) and its outcome for `row`, and closes the port. Never throws.
void cradle_worker(size_t row, std::unique_ptr<SerialLink> link, std::span<const uint8_t> image,
                   const CradleSender& sender, const LinkClock& now);

// --- Driver installation ---

// Sets the job's driver state and `retry` (when a job exists), then rescans and publishes.
void set_driver_state(FirmwareManager& m, DriverState state, std::optional<std::string> port);

}  // namespace korvane::firmware

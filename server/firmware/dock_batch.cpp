// Dock cradle batches: the Tracker Nano in the dock's cradles is written over SMP, all cradles at
// once, one worker thread per cradle port. The firmware thread downloads the image once, starts
// every worker, applies their events to the rows as they arrive (publishing after each) and waits
// for every worker before it stores the answers in the cradles' device records. On a stop request
// the workers' links throw at their next operation, each worker ends quietly, and the firmware
// thread, once every worker has ended, ends the batch with `StopRequested` without publishing.
#include <exception>
#include <thread>

#include "common/log.h"
#include "server/firmware/jobs.h"
#include "server/firmware/manager.h"
#include "server/firmware/published.h"
#include "server/firmware/scan.h"
#include "server/firmware/smp/smp_client.h"

namespace korvane::firmware {

namespace {

spdlog::logger& firmware_log() {
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

void check_answer(FirmwareJob& row, const ConsoleInfo& info, std::optional<ConsoleInfo>& slot) {
  if (firmware_kind_for_board(DeviceKind::tracker, info) != FirmwareFile::tracker_nano) {
    fail_firmware_job(
        row, JobFailure::not_back,
        "what answers in the cradle is not a Tracker Nano: " + optional_text(info.target ? info.target : info.board));
    return;
  }
  if (info.version == row.to) {
    firmware_log().info("Firmware of the tracker in cradle {} updated to {}", row.device, optional_text(row.to));
    row.stage = Stage::done;
    row.progress = 1.0f;
    slot = info;
    return;
  }
  fail_firmware_job(row, JobFailure::version,
                    "runs " + info.version.value_or("") + ", " + row.to.value_or("") + " was written");
}

void apply_event(FirmwareJob& row, CradleEvent& event, std::optional<ConsoleInfo>& slot) {
  if (auto* progress = std::get_if<CradleProgress>(&event)) {
    row.stage = progress->stage;
    row.progress = std::min(progress->fraction, 1.0f);
  } else if (auto* failure = std::get_if<CradleFailed>(&event)) {
    fail_firmware_job(row, failure->failure, std::move(failure->detail));
  } else {
    check_answer(row, std::get<ConsoleInfo>(event), slot);
  }
}

}  // namespace

std::vector<CradleEntry> named_dock_cradles(const FirmwareManager& m, const std::vector<std::string>& names,
                                            bool reinstall) {
  std::vector<CradleEntry> cradles;
  for (const auto& device : m.devices) {
    if (!device.port.dock || !holds(names, device.port.name)) continue;
    if (holds(cradles, device.port.name, &CradleEntry::device)) continue;
    const DeviceView view = build_device_view(m, device);
    const bool due = view.status == DeviceStatus::update || (view.status == DeviceStatus::up_to_date && reinstall);
    if (view.file == FirmwareFile::tracker_nano && due) cradles.push_back({device.port.name, view.version});
  }
  return cradles;
}

std::vector<CradleEntry> rescue_dock_cradles(const std::vector<FirmwareDevice>& devices) {
  std::vector<CradleEntry> cradles;
  for (const auto& device : devices) {
    if (device.port.dock && !is_identified(device.info)) cradles.push_back({device.port.name, std::nullopt});
  }
  return cradles;
}

std::vector<CradleEntry> retry_dock_cradles(const std::vector<FirmwareJob>& batch) {
  std::vector<CradleEntry> cradles;
  for (const auto& row : batch) {
    if (row.stage == Stage::failed && row.retry) cradles.push_back({row.device, row.from});
  }
  return cradles;
}

void run_dock_batch(FirmwareManager& m, const DockRequest& request) {
  std::visit(
      [&](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, fw::UpdateDock>) {
          update_dock_batch(m, named_dock_cradles(m, command.devices, command.reinstall), false);
        } else if constexpr (std::is_same_v<T, fw::RescueDock>) {
          update_dock_batch(m, rescue_dock_cradles(m.devices), true);
        } else {
          update_dock_batch(m, retry_dock_cradles(m.batch), false);
        }
      },
      request);
}

void update_dock_batch(FirmwareManager& m, const std::vector<CradleEntry>& cradles, bool rescue) {
  m.steps.refresh(m, false);
  const std::optional<std::string> target =
      m.published ? published_version_for_kind(*m.published, FirmwareFile::tracker_nano) : std::nullopt;
  m.rescued = rescue && target ? std::optional<uint64_t>(0) : std::nullopt;
  if (!target || cradles.empty()) {
    m.batch.clear();
    publish_firmware_view(m);
    return;
  }

  m.job.reset();
  m.batch.clear();
  for (const auto& cradle : cradles) {
    m.batch.push_back(FirmwareJob{.device = cradle.device,
                                  .kind = DeviceKind::tracker,
                                  .from = cradle.from,
                                  .to = target,
                                  .file = FirmwareFile::tracker_nano});
  }
  publish_firmware_view(m);

  auto image = fetch_firmware_image(m, FirmwareFile::tracker_nano);
  if (!image) {
    for (auto& row : m.batch) fail_firmware_job(row, image.error().failure, image.error().detail);
    m.rescued.reset();
    publish_firmware_view(m);
    return;
  }

  // Every port is opened before any worker starts, so a port that cannot be opened fails its row
  // at once and the others are not held up by it.
  std::vector<CradleLink> links;
  for (size_t row = 0; row < cradles.size(); ++row) {
    auto link = m.hardware->open_cradle_port(cradles[row].device);
    if (link) {
      links.push_back({row, std::move(*link)});
    } else {
      fail_firmware_job(m.batch[row], JobFailure::console, link.error().message);
    }
  }
  std::vector<std::optional<ConsoleInfo>> answers(cradles.size());
  update_cradles(m, std::move(links), *image, answers);

  for (size_t i = 0; i < cradles.size(); ++i) {
    const auto device = std::ranges::find_if(
        m.devices, [&](const FirmwareDevice& d) { return d.port.dock && d.port.name == cradles[i].device; });
    if (device == m.devices.end()) continue;
    // Without an answer the cradle shows no tracker until a later scan identifies one, and the
    // scan does not log it as newly empty.
    device->info = answers[i].value_or(ConsoleInfo{});
    device->empty_replies = answers[i] ? 0 : 2;
  }
  if (rescue) {
    std::erase_if(m.batch, [](const FirmwareJob& row) { return row.failure == JobFailure::bootloader; });
    m.rescued = m.batch.size();
  }
  publish_firmware_view(m);
}

void update_cradles(FirmwareManager& m, std::vector<CradleLink> links, std::span<const uint8_t> image,
                    std::vector<std::optional<ConsoleInfo>>& answers) {
  if (links.empty()) return;
  auto [sender, events] = input::make_channel<std::pair<size_t, CradleEvent>>();
  const LinkClock now = [hw = m.hardware.get()] { return hw->now(); };
  std::vector<std::thread> workers;
  workers.reserve(links.size());
  for (auto& [row, link] : links) {
    try {
      workers.emplace_back([row, link = std::move(link), image, sender, now]() mutable {
        cradle_worker(row, std::move(link), image, sender, now);
      });
    } catch (const std::exception& e) {
      // The system refused the thread: its port closed with the task, and only its row fails.
      firmware_log().warn("Could not start the update of cradle {}: {}", m.batch[row].device, e.what());
      fail_firmware_job(m.batch[row], JobFailure::unavailable, std::string(kCradleStopped));
    }
  }
  // Only the workers' senders are left: the channel closes once the last worker has ended.
  sender = CradleSender();
  publish_firmware_view(m);

  const std::stop_token& stop = m.hardware->stop_token();
  while (true) {
    auto event = events.pop_for(std::chrono::hours(1));
    if (!event) {
      if (events.closed()) break;
      continue;
    }
    if (stop.stop_requested()) continue;  // what the workers report while they stop is no outcome
    auto& [row, what] = *event;
    if (row < m.batch.size()) apply_event(m.batch[row], what, answers[row]);
    publish_firmware_view(m);
  }
  for (auto& worker : workers) worker.join();
  throw_if_stopped(stop);
}

void cradle_worker(size_t row, std::unique_ptr<SerialLink> link, std::span<const uint8_t> image,
                   const CradleSender& sender, const LinkClock& now) {
  bool outcome_sent = false;
  try {
    Stage last_stage = Stage::downloading;
    float last_fraction = 0.0f;
    auto progress = [&](Stage stage, float fraction) {
      if (stage == last_stage && fraction < 1.0f && !(fraction - last_fraction >= 0.02f)) return;
      last_stage = stage;
      last_fraction = fraction;
      sender.send({row, CradleProgress{stage, fraction}});
    };
    auto result = smp::update_cradle_tracker(*link, image, progress, now);
    link.reset();  // closes the port before the firmware thread learns the outcome
    if (result) {
      sender.send({row, std::move(*result)});
    } else {
      sender.send({row, CradleFailed{result.error().failure, std::move(result.error().detail)}});
    }
    outcome_sent = true;
  } catch (const StopRequested&) {
    return;  // the firmware thread is stopping: nobody waits for this row's outcome
  } catch (const std::exception& e) {
    firmware_log().warn("The update of cradle {} stopped: {}", row, e.what());
  } catch (...) {
    firmware_log().warn("The update of cradle {} stopped", row);
  }
  if (!outcome_sent) {
    try {
      sender.send({row, CradleFailed{JobFailure::unavailable, std::string(kCradleStopped)}});
    } catch (...) {
      // Nothing may leave a worker; the row then keeps its last stage and the batch still ends.
    }
  }
}

}  // namespace korvane::firmware

/*
 * Implements the thread "firmware": a loop takes commands from a queue, screens each through two
 * guards and hands it to the replaceable steps in FirmwareManager::steps, or after a quiet wait
 * scans or ticks the pairing session. Views are rebuilt from the whole manager state and sent
 * through the sink only when they differ from the last one sent. Write progress is the exception:
 * it patches the stored view and resends it directly. FirmwareThread owns the command sender and
 * the jthread, and drops the sender before requesting the stop and joining.
 */
#include "server/firmware/manager.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include "common/log.h"
#include "server/firmware/base_url.h"
#include "server/platform/thread.h"

namespace korvane::firmware {

namespace {

spdlog::logger& firmware_log() {
  // Looked up once, on the first call, and kept for the process.
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

// Commands that wait while a job runs.
bool refused_while_job_runs(const FirmwareCommand& command) {
  return std::visit(
      [](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // SetEnabled, SetDock, Confirm, Refresh, PairStop and PairDismiss are not listed, so they
        // pass this guard even while a job runs.
        return std::is_same_v<T, fw::Update> || std::is_same_v<T, fw::UpdateDock> ||
               std::is_same_v<T, fw::RescueDock> || std::is_same_v<T, fw::RetryDock> ||
               std::is_same_v<T, fw::Recover> || std::is_same_v<T, fw::InstallDriver> ||
               std::is_same_v<T, fw::Dismiss> || std::is_same_v<T, fw::PairStart> || std::is_same_v<T, fw::PairForget>;
      },
      command);
}

// The command's own conditions, once no running job refused it.
bool own_conditions_hold(const FirmwareManager& m, const FirmwareCommand& command) {
  // A pairing session blocks most work; PairStop is the only command that needs one.
  const bool session = m.pairing.has_value();
  return std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, fw::SetEnabled> || std::is_same_v<T, fw::SetDock>) {
          return true;
        } else if constexpr (std::is_same_v<T, fw::Update> || std::is_same_v<T, fw::Recover>) {
          return !session && m.enabled;
        } else if constexpr (std::is_same_v<T, fw::UpdateDock> || std::is_same_v<T, fw::RescueDock> ||
                             std::is_same_v<T, fw::RetryDock>) {
          // Dock batches also need the dock switch on.
          return m.enabled && !session && m.dock;
        } else if constexpr (std::is_same_v<T, fw::InstallDriver>) {
          // Only for an ended job that offered the driver, or whose installation failed.
          return !session && m.enabled && m.job && !is_running(*m.job) &&
                 (m.job->driver == DriverState::offered || m.job->driver == DriverState::failed);
        } else if constexpr (std::is_same_v<T, fw::Confirm> || std::is_same_v<T, fw::Refresh>) {
          return m.enabled;
        } else if constexpr (std::is_same_v<T, fw::PairStop>) {
          return session;
        } else {  // Dismiss, PairStart, PairForget, PairDismiss
          return !session;
        }
      },
      command);
}

void confirm(FirmwareManager& m, const fw::Confirm& c) {
  // Devices are found by port name; an unknown name changes nothing and publishes nothing.
  const auto device = std::ranges::find(m.devices, c.device, [](const FirmwareDevice& d) { return d.port.name; });
  if (device == m.devices.end()) return;
  // A verdict is stored only for a device whose info does not already show the product word; the
  // view is published either way.
  if (!device->info.mentions_product_word()) {
    firmware_log().info("Device on {} {} a Korvane one, says the user", c.device, c.ours ? "is" : "is not");
    // Keyed by serial number, falling back to the port name, so the answer follows a device that
    // comes back under another port name.
    m.verdicts[device->port.serial.value_or(device->port.name)] = c.ours;
  }
  publish_firmware_view(m);
}

}  // namespace

FirmwareManager::FirmwareManager(std::unique_ptr<Hardware> hardware, ViewSink sink)
    : hardware(std::move(hardware)), sink(std::move(sink)) {}

FirmwareView build_firmware_view(const FirmwareManager& m) {
  FirmwareView view;
  view.enabled = m.enabled;
  // The bootloader rows stay hidden while a job runs: its own device shows up there mid-write.
  if (!m.job_running()) {
    // Reserve the sum of both counts: every drive and every DFU port becomes exactly one row.
    view.recovery.reserve(m.drives.size() + m.dfu_ports.size());
    for (const auto& drive : m.drives) view.recovery.push_back({drive.root, BootloaderKind::uf2, drive.board});
    for (const auto& port : m.dfu_ports) view.recovery.push_back({port, BootloaderKind::nordic, "Nordic DFU"});
  }
  if (m.enabled && m.published) view.latest = LatestView{m.published->tracker, m.published->receiver};
  view.devices.reserve(m.devices.size());
  for (const auto& device : m.devices) {
    // A cradle shows only when it holds an identified Tracker Nano.
    if (device.port.dock) {
      const ConsoleInfo& info = device.info;
      // A cradle counts as identified only with a version and a board or target; without one it is
      // skipped, as is a cradle whose firmware kind is not tracker_nano.
      const bool identified = info.version && (info.board || info.target);
      if (!identified || firmware_kind_for_board(DeviceKind::tracker, info) != FirmwareFile::tracker_nano) continue;
    }
    view.devices.push_back(build_device_view(m, device));
  }
  view.job = m.job;
  view.batch = m.batch;
  view.dock = DockView{m.dock, m.dock_ports, m.rescued};
  if (m.pairing) {
    // A live session's view takes precedence over the last finished session's result.
    view.pairing = m.pairing->view;
  } else {
    view.pairing = m.pairing_result;
  }
  view.guide = firmware_base_url;
  return view;
}

void publish_view(FirmwareManager& m, FirmwareView view) {
  // The first call always sends, since there is no last view yet; an equal view is dropped without
  // touching the sink.
  if (m.last_view && *m.last_view == view) return;
  m.last_view = view;
  m.sink(std::move(view));
}

void emit_firmware_view(const ViewSender& views, FirmwareView view) { views.send(firmware_view_json(view)); }

ViewSink view_queue_sink(ViewSender views) {
  return [views = std::move(views)](FirmwareView view) { emit_firmware_view(views, std::move(view)); };
}

ProgressFn report_write_progress(FirmwareManager& m) {
  // Each reporter starts its own threshold at 0, so each write begins fresh. Example: reports
  // 0.01, 0.02, 0.03, 0.05 send only 0.02 and 0.05, since 0.01 and 0.03 are under 0.02 above the
  // last sent; any report of 1.0 or more always passes.
  return [&m, last = 0.0f](float fraction) mutable {
    if (!(fraction >= 1.0f || fraction - last >= 0.02f)) return;
    last = fraction;
    // The threshold has already moved even when there is no job or earlier view to update.
    if (!m.job || !m.last_view) return;
    m.job->progress = std::min(fraction, 1.0f);
    // Patches the stored view rather than rebuilding it, so the next publish compares against the
    // view that was actually sent.
    m.last_view->job = *m.job;
    m.sink(*m.last_view);
  };
}

void handle_firmware_command(FirmwareManager& m, FirmwareCommand command) {
  // The running-job guard comes first; a command refused here or by its own conditions changes
  // nothing and publishes nothing.
  if (m.job_running() && refused_while_job_runs(command)) return;
  if (!own_conditions_hold(m, command)) return;
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, fw::SetEnabled>) {
          m.enabled = c.enabled;
          m.steps.scan(m);
        } else if constexpr (std::is_same_v<T, fw::Update>) {
          m.steps.update(m, c.device, c.reinstall);
        } else if constexpr (std::is_same_v<T, fw::SetDock>) {
          m.dock = c.enabled;
          // The dock listeners are closed before the rescan, so the scan runs with the dock turned
          // off.
          if (!m.dock) m.hardware->close_dock_listeners();
          m.steps.scan(m);
        } else if constexpr (std::is_same_v<T, fw::UpdateDock> || std::is_same_v<T, fw::RescueDock> ||
                             std::is_same_v<T, fw::RetryDock>) {
          // All three dock commands share one batch step, told apart inside the request.
          m.steps.dock_batch(m, DockRequest(std::move(c)));
        } else if constexpr (std::is_same_v<T, fw::Recover>) {
          m.steps.recover(m, c.bootloader, c.file);
        } else if constexpr (std::is_same_v<T, fw::InstallDriver>) {
          m.steps.install_driver(m);
        } else if constexpr (std::is_same_v<T, fw::Confirm>) {
          confirm(m, c);
        } else if constexpr (std::is_same_v<T, fw::Dismiss>) {
          // Clears the ended job, the batch rows and the rescue result together; the first guard
          // already refused this while a job runs.
          m.job.reset();
          m.batch.clear();
          m.rescued.reset();
          publish_firmware_view(m);
        } else if constexpr (std::is_same_v<T, fw::PairStart>) {
          m.pairing_result.reset();
          m.steps.scan(m);
          // The old result is cleared and a scan runs before the session starts, so the session
          // begins from fresh devices.
          m.steps.start_pairing(m, c.tracker, c.receiver);
        } else if constexpr (std::is_same_v<T, fw::PairForget>) {
          if (m.steps.forget(m, c.address)) {
            // Only when forgetting succeeded: the devices are dropped and rescanned before
            // publishing.
            m.devices.clear();
            m.steps.scan(m);
            publish_firmware_view(m);
          }
        } else if constexpr (std::is_same_v<T, fw::PairStop>) {
          stop_pairing(m);
        } else if constexpr (std::is_same_v<T, fw::PairDismiss>) {
          m.pairing_result.reset();
          publish_firmware_view(m);
        } else if constexpr (std::is_same_v<T, fw::Refresh>) {
          // Passing true asks the step to read the published list now.
          m.steps.refresh(m, true);
          publish_firmware_view(m);
        }
      },
      command);
}

void firmware_thread_loop(FirmwareManager& m, CommandReceiver& commands, const FirmwareWaits& waits,
                          const std::stop_token& stop) {
  for (;;) {
    // The wait starts afresh after every command, so the time-out work runs only after a quiet spell.
    if (auto command = commands.pop_for(m.pairing ? waits.pairing : waits.idle, stop)) {
      handle_firmware_command(m, std::move(*command));
      continue;
    }
    // Nothing arrived in time: the loop ends only if the queue is closed or the stop was
    // requested; otherwise it does the timed work.
    if (commands.closed() || stop.stop_requested()) return;
    if (m.pairing) {
      m.steps.pairing_tick(m);
    } else {
      m.steps.scan(m);
    }
  }
}

FirmwareThread& FirmwareThread::operator=(FirmwareThread&& other) noexcept {
  // The guard keeps self-assignment from stopping the thread it is about to keep.
  if (this != &other) {
    // The thread this object owned is stopped and joined before the other's is taken over, so no
    // thread is ever left unjoined.
    stop();
    commands_ = std::move(other.commands_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void FirmwareThread::stop() {
  // The sender is dropped first, so the queue can close once other senders are gone.
  commands_ = CommandSender();
  // After a first stop the thread is no longer joinable, so a second call returns here.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

Result<FirmwareThread> spawn_firmware_thread(std::unique_ptr<Hardware> hardware, ViewSender views,
                                             FirmwareThreadOptions options) {
  auto [sender, receiver] = input::make_channel<FirmwareCommand>();
  auto thread = platform::start_named_thread(
      "firmware", [hardware = std::move(hardware), views = std::move(views), receiver = std::move(receiver),
                   options = std::move(options)](std::stop_token stop) mutable {
        try {
          // The stop token is handed to the hardware before the manager takes ownership of it, so
          // hardware waits can end with StopRequested.
          hardware->set_stop(stop);
          FirmwareManager manager(std::move(hardware), view_queue_sink(std::move(views)));
          // Recorder steps from the options replace the defaults before the loop runs.
          manager.steps = std::move(options.steps);
          firmware_thread_loop(manager, receiver, options.waits, stop);
        } catch (const StopRequested&) {
          // The server is going: the step that was waiting on the hardware ended where it was.
          firmware_log().info("Firmware work stopped with the server");
        } catch (const std::exception& e) {
          // Nothing may leave the thread's top; the server goes on without firmware updates.
          firmware_log().error("The firmware thread stopped: {}", e.what());
        }
      });
  // Adds its context to the spawn error; no sender or thread is returned on failure.
  if (!thread) return std::unexpected(std::move(thread.error()).context("failed to spawn firmware thread"));
  return FirmwareThread(std::move(sender), std::move(*thread));
}

}  // namespace korvane::firmware

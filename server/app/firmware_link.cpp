/*
 * Connects the server's main loop to the firmware manager thread. make_firmware_backend chooses
 * simulated or system hardware. start_firmware_manager asks a maker for a backend when the
 * configuration calls for one, spawns the thread over it and keeps the thread's command sender in
 * the handle. sync_update_settings and forward_firmware_command then push commands through that
 * sender by way of send, which does nothing when the handle has no sender. The handle also
 * remembers the last update switches handed over, so only changes are sent again.
 */
#include "server/app/firmware_link.h"

#include <type_traits>

#include "server/firmware/simulated/simulated_hardware.h"
#include "server/firmware/system/system_hardware.h"
#include "server/protocols/ui/command_codec.h"

namespace korvane::app {

namespace {

// With no command_sender, because no manager was started, the command is discarded here.
void send(const FirmwareManagerHandle& handle, firmware::FirmwareCommand command) {
  // A gone firmware thread fails the send; nothing is left to tell.
  if (handle.command_sender) handle.command_sender->send(std::move(command));
}

}  // namespace

std::unique_ptr<firmware::Hardware> make_firmware_backend(const ServerConfig& config,
                                                          std::shared_ptr<input::ReceiverRegistry> registry,
                                                          input::PairingFlag simulated_pairing) {
  // The registry is not used on this path; only the pairing flag goes to the simulated hardware.
  if (config.simulate_hardware) return std::make_unique<firmware::SimulatedHardware>(1.0, std::move(simulated_pairing));
  // The machine's own hardware; the dock receivers it finds are registered in `registry`.
  auto system = std::make_unique<firmware::SystemHardware>();
  system->set_registry(std::move(registry));
  return system;
}

Result<FirmwareManagerHandle> start_firmware_manager(const ServerConfig& config, FirmwareViewSender views,
                                                     std::shared_ptr<input::ReceiverRegistry> registry,
                                                     const FirmwareBackendMaker& make,
                                                     firmware::FirmwareThreadOptions options) {
  FirmwareManagerHandle handle;
  // The handle gets its copy before the registry is moved into the maker, so it keeps the registry
  // even when no backend comes back.
  handle.registry = registry;
  std::unique_ptr<firmware::Hardware> backend;
  // Simulated trackers on real hardware build nothing: simulate_trackers true and
  // simulate_hardware false make both sides of the condition false.
  if (config.simulate_hardware || !config.simulate_trackers) backend = make(config, std::move(registry));
  // Without a manager the view sender is dropped, which closes the view queue.
  if (!backend) return handle;
  // A failed spawn returns its error from this function; the backend, the views and the options
  // all move into the thread.
  handle.thread = KORVANE_TRY(firmware::spawn_firmware_thread(std::move(backend), std::move(views), std::move(options)));
  handle.command_sender = handle.thread.commands();
  return handle;
}

void sync_update_settings(FirmwareManagerHandle& handle, const model::UpdateSettings& updates) {
  // last_check starts empty, so the first call always differs and sends. It is updated before the
  // send, so it is recorded even when nothing receives the command.
  if (handle.last_check != updates.check) {
    handle.last_check = updates.check;
    send(handle, firmware::fw::SetEnabled{updates.check});
  }
  // No last value is kept for diversity, so it is set again on every call.
  if (handle.registry) handle.registry->set_diversity(updates.diversity);
  if (handle.last_dock != updates.dock) {
    handle.last_dock = updates.dock;
    send(handle, firmware::fw::SetDock{updates.dock});
  }
}

std::optional<firmware::FirmwareCommand> to_firmware_command(const model::Command& command) {
  namespace fw = firmware::fw;
  using Out = std::optional<firmware::FirmwareCommand>;
  // Each page command type maps to its firmware counterpart field by field; any other alternative
  // of the variant yields none.
  return std::visit(
      [](const auto& c) -> Out {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, model::cmd::FirmwareUpdate>) {
          return fw::Update{c.device, c.reinstall};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareUpdateDock>) {
          return fw::UpdateDock{c.devices, c.reinstall};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareRescueDock>) {
          return fw::RescueDock{};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareRetryDock>) {
          return fw::RetryDock{};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareRecover>) {
          // A name that deserialize_firmware_file rejects gives none instead of a Recover.
          auto file = firmware::deserialize_firmware_file(c.file);
          if (!file) return std::nullopt;
          return fw::Recover{c.bootloader, *file};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareConfirm>) {
          return fw::Confirm{c.device, c.ours};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareDismiss>) {
          return fw::Dismiss{};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareInstallDriver>) {
          return fw::InstallDriver{};
        } else if constexpr (std::is_same_v<T, model::cmd::FirmwareRefresh>) {
          return fw::Refresh{};
        } else if constexpr (std::is_same_v<T, model::cmd::PairStart>) {
          return fw::PairStart{c.tracker, c.receiver};
        } else if constexpr (std::is_same_v<T, model::cmd::PairForget>) {
          return fw::PairForget{c.address};
        } else if constexpr (std::is_same_v<T, model::cmd::PairStop>) {
          return fw::PairStop{};
        } else if constexpr (std::is_same_v<T, model::cmd::PairDismiss>) {
          return fw::PairDismiss{};
        } else {
          return std::nullopt;
        }
      },
      command.value());
}

bool forward_firmware_command(FirmwareManagerHandle& handle, const model::Command& command) {
  // The route alone decides the answer: a firmware-route command returns true even when it maps to
  // nothing or no manager takes it.
  if (protocols::ui::command_route(command) != protocols::ui::CommandRoute::firmware) return false;
  if (auto out = to_firmware_command(command)) send(handle, std::move(*out));
  return true;
}

}  // namespace korvane::app

// The main loop's link to the firmware manager: its command queue, the update switches last handed
// over, and the receiver registry whose diversity switch follows the settings.
//
// `start_firmware_manager` starts the thread "firmware" over the backend that a backend maker builds
// for the configuration; it gets the sending end of the firmware view queue and hands back the
// sending end of its command queue. Without a backend (simulated trackers alone, or a backend not
// built for this configuration) the view queue never delivers, "firmware" stays null in "state",
// and firmware and pairing commands are dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/channel.h"
#include "common/error.h"
#include "server/app/server_config.h"
#include "server/firmware/firmware_command.h"
#include "server/firmware/hardware.h"
#include "server/firmware/manager.h"
#include "server/input/registry.h"
#include "server/input/simulator.h"
#include "server/model/command.h"
#include "server/model/settings.h"

namespace korvane::app {

using FirmwareCommandSender = ChannelSender<firmware::FirmwareCommand>;
// Each view is one whole firmware snapshot as a JSON value, carried unchanged in "state".
using FirmwareViewSender = ChannelSender<nlohmann::json>;
using FirmwareViewReceiver = ChannelReceiver<nlohmann::json>;

struct FirmwareManagerHandle {
  // Absent when no firmware manager runs.
  std::optional<FirmwareCommandSender> command_sender;
  // The thread "firmware" itself (empty when none runs): it is stopped and joined when its owner
  // lets it go. The server takes it over, to join it before the queues it sends into are gone.
  firmware::FirmwareThread thread;
  // Absent with simulated trackers.
  std::shared_ptr<input::ReceiverRegistry> registry;
  // The update switches as last handed over; none before the first hand-over.
  std::optional<bool> last_check;
  std::optional<bool> last_dock;
};

// Builds the firmware backend for a configuration; none when it has no backend to run on.
using FirmwareBackendMaker = std::function<std::unique_ptr<firmware::Hardware>(
    const ServerConfig& config, std::shared_ptr<input::ReceiverRegistry> registry)>;

// The program's backends: the simulated hardware with `simulate_hardware` (its receiver's pairing
// mode raises `simulated_pairing`), otherwise the real hardware, which registers the dock
// receivers it finds in `registry`.
std::unique_ptr<firmware::Hardware> make_firmware_backend(const ServerConfig& config,
                                                          std::shared_ptr<input::ReceiverRegistry> registry,
                                                          input::PairingFlag simulated_pairing);

// Starts the firmware manager the configuration asks for and returns the loop's handle to it.
// Simulated trackers without simulated hardware run none; otherwise `make` builds the backend and
// the thread "firmware" starts over it. Fails only when the thread cannot be started.
Result<FirmwareManagerHandle> start_firmware_manager(const ServerConfig& config, FirmwareViewSender views,
                                                     std::shared_ptr<input::ReceiverRegistry> registry,
                                                     const FirmwareBackendMaker& make,
                                                     firmware::FirmwareThreadOptions options = {});

// Hands the update switches over: SetEnabled(check) and SetDock(dock) when they differ from the
// last ones handed over (always the first time), and the diversity switch to the registry on every
// call. Sends never wait; without a manager they are dropped.
void sync_update_settings(FirmwareManagerHandle& handle, const model::UpdateSettings& updates);

// The firmware manager's command for a firmware or pairing command of the page; none for other
// commands and for a "firmware_recover" whose file names no published image.
std::optional<firmware::FirmwareCommand> to_firmware_command(const model::Command& command);

// True for the firmware and pairing commands, which it sends to the manager (dropped silently
// without one, or when it names no image); false for every other command, which it leaves alone.
bool forward_firmware_command(FirmwareManagerHandle& handle, const model::Command& command);

}  // namespace korvane::app

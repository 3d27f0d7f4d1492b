// The firmware manager's steps that other modules own: the device scan, the published list, update
// jobs, dock batches, recovery, the driver installation and pairing.
//
// The command handler and the loop reach each through `FirmwareSteps` (manager.h), whose defaults
// are the functions below, so tests can put recorders in their place.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "server/firmware/firmware_command.h"
#include "server/firmware/records.h"

namespace korvane::firmware {

struct FirmwareManager;

// The three dock commands, each building its cradle list before the batch runs.
using DockRequest = std::variant<fw::UpdateDock, fw::RescueDock, fw::RetryDock>;

// One full scan of ports, cradles, receivers and bootloaders; nothing at all while pairing runs;
// ends by publishing.
void scan_devices(FirmwareManager& m);
// Reads the published list when the refresh schedule allows it, or always when `force`.
void refresh_published_firmware(FirmwareManager& m, bool force);
// Updates the device of the last scan named `device` (a port name).
void run_device_update(FirmwareManager& m, const std::string& device, bool reinstall);
// Builds the cradle list of `request` and runs the dock batch over it.
void run_dock_batch(FirmwareManager& m, const DockRequest& request);
// Writes `file` to a device waiting in a bootloader (a UF2 drive, a Nordic port, a cradle, the dock).
void recover_device(FirmwareManager& m, const std::string& bootloader, FirmwareFile file);
// Installs the Nordic bootloader's driver for the ended job that offered it.
void install_nordic_driver_job(FirmwareManager& m);
// Chooses the tracker and receiver among the fresh devices and starts the session in `pairing`,
// or stores a refused result; publishes.
void start_pairing(FirmwareManager& m, const std::optional<std::string>& tracker,
                   const std::optional<std::string>& receiver);
// One step of the running session (taken out of `pairing` while it works); publishes.
void pairing_tick(FirmwareManager& m);
// PairStop: closes the session's consoles; a general pairing that added trackers ends done, any
// other run is cancelled and leaves no result. Takes its own steps through `FirmwareSteps`.
void stop_pairing(FirmwareManager& m);
// Asks a plugged receiver to forget the tracker at `address`; true when a receiver was asked.
bool forget_paired_tracker(FirmwareManager& m, const std::string& address);
// Closes the session's consoles: "exit" to the receiver, "reboot" to a plugged tracker when `reboot`.
void leave_pairing(FirmwareManager& m, const PairingSession& session, bool reboot);
// Ends a session: keeps its view as `pairing_result`, rescans and publishes.
void finish_pairing(FirmwareManager& m, PairingSession session, const PairingEnd& end);

// The view of one device of the last scan.
DeviceView build_device_view(const FirmwareManager& m, const FirmwareDevice& device);
// The firmware kind a device of the maker's takes, from its board; none unless the texts mention
// the product word.
std::optional<FirmwareFile> firmware_kind_for_board(DeviceKind kind, const ConsoleInfo& info);

}  // namespace korvane::firmware

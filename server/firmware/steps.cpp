// Stand-ins for the steps whose owners have not joined yet: each only publishes, so the manager
// runs end to end and shows what it knows. An owner replaces its function here with the real one.
#include "server/firmware/steps.h"

#include "server/firmware/manager.h"

namespace korvane::firmware {

void scan_devices(FirmwareManager& m) {
  if (m.pairing) return;  // no scan, and no publication, while a session runs
  publish_firmware_view(m);
}

void run_device_update(FirmwareManager& m, const std::string&, bool) { publish_firmware_view(m); }

void run_dock_batch(FirmwareManager& m, const DockRequest&) { publish_firmware_view(m); }

void recover_device(FirmwareManager& m, const std::string&, FirmwareFile) { publish_firmware_view(m); }

void install_nordic_driver_job(FirmwareManager& m) { publish_firmware_view(m); }

void start_pairing(FirmwareManager& m, const std::optional<std::string>&, const std::optional<std::string>&) {
  publish_firmware_view(m);
}

void pairing_tick(FirmwareManager& m) { publish_firmware_view(m); }

bool forget_paired_tracker(FirmwareManager& m, const std::string&) {
  publish_firmware_view(m);
  return false;
}

void leave_pairing(FirmwareManager&, const PairingSession&, bool) {}

void finish_pairing(FirmwareManager& m, PairingSession session, const PairingEnd&) {
  m.pairing_result = std::move(session.view);
  publish_firmware_view(m);
}

DeviceView build_device_view(const FirmwareManager&, const FirmwareDevice& device) {
  DeviceView view;
  view.id = device.port.name;
  view.kind = device.port.receiver ? DeviceKind::receiver : DeviceKind::tracker;
  view.name = device.info.title;
  view.version = device.info.version;
  view.board = device.info.board;
  view.address = device.info.device_address;
  view.dock = device.port.dock;
  return view;
}

}  // namespace korvane::firmware

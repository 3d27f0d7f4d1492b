// Stand-ins for the steps whose owners have not joined yet: each only publishes, so the manager
// runs end to end and shows what it knows. An owner replaces its function here with the real one.
#include "server/firmware/steps.h"

#include "server/firmware/manager.h"

namespace korvane::firmware {

void run_device_update(FirmwareManager& m, const std::string&, bool) { publish_firmware_view(m); }

void run_dock_batch(FirmwareManager& m, const DockRequest&) { publish_firmware_view(m); }

void recover_device(FirmwareManager& m, const std::string&, FirmwareFile) { publish_firmware_view(m); }

void install_nordic_driver_job(FirmwareManager& m) { publish_firmware_view(m); }

}  // namespace korvane::firmware

// The device scan's helpers: who a device is (its console's "info" reply) and whether it is one of
// the maker's. The scan itself (`scan_devices`) and a device's view (`build_device_view`) are
// declared with the manager's other steps in steps.h.
#pragma once

#include <chrono>

#include "server/firmware/hardware.h"
#include "server/firmware/records.h"
#include "server/firmware/view.h"

namespace korvane::firmware {

struct FirmwareManager;

// How long a console exchange that expects a reply ("info", "list", "remove") may take.
inline constexpr Duration kConsoleReplyWait = std::chrono::milliseconds(1200);
// How long the dock's cradles, asked all at once, may take to answer "\ninfo\n".
inline constexpr Duration kCradleReplyWait = std::chrono::milliseconds(400);
// "info" probes of one device before the scan leaves it alone.
inline constexpr uint8_t kMaxInfoProbes = 4;

// A device is identified once its console gave a version and a board or a target.
inline bool is_identified(const ConsoleInfo& info) { return info.version && (info.board || info.target); }

// The device's class: a receiver when its port says so, else a tracker.
inline DeviceKind device_class(const FirmwareDevice& device) {
  return device.port.receiver ? DeviceKind::receiver : DeviceKind::tracker;
}

// Asks the device's console who it is: "info\r", then "\ninfo\n" when the first reply did not
// identify it. The first identified reply sets `info` and the line ending the device answered to; a
// console error ends the probe at once. Counts one probe in `info_tries`.
void query_device_info(Hardware& hardware, FirmwareDevice& device);

// True for an identified device whose console names the product, or that the user said is theirs.
bool is_our_device(const FirmwareManager& m, const FirmwareDevice& device);

}  // namespace korvane::firmware

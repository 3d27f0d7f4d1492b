// The firmware manager's own records: the devices of the last scan, the published firmware list,
// the update job and the pairing run. Plain values; the behaviour sits with the steps that use them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/firmware/console_info.h"
#include "server/firmware/hardware.h"
#include "server/firmware/view.h"

namespace korvane::firmware {

// One serial port of the last scan; its port name is the device's id everywhere.
struct FirmwareDevice {
  PortEntry port{};
  ConsoleInfo info{};                                          // the last reading of its "info" reply
  std::optional<std::vector<std::string>> stored_addresses{};  // a receiver's stored trackers
  std::string line_ending = "\r";                              // learnt from the first identified "info" reply
  bool listed = false;                                         // "list" was sent
  uint8_t info_tries = 0;                                      // "info" probes; probing stops at 4
  uint8_t empty_replies = 0;                                   // a cradle's replies without a version in a row
  friend bool operator==(const FirmwareDevice&, const FirmwareDevice&) = default;
};

// What the published list says about one image file.
struct FileEntry {
  std::optional<std::string> sha256{};  // hexadecimal digest
  std::optional<uint64_t> size{};       // bytes
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The content of the published "versions.json".
struct Manifest {
  std::optional<std::string> tracker{};
  std::optional<std::string> receiver{};
  std::map<std::string, FileEntry> files{};  // by file name, in byte order
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// One update job or one dock batch row: exactly the fields the view shows.
using FirmwareJob = JobView;

// A job runs until it is done or failed.
inline bool is_running(const FirmwareJob& job) { return job.stage != Stage::done && job.stage != Stage::failed; }

// The running pairing session.
struct PairingSession {
  PairingView view{};
  PortEntry receiver{};                // copied at the start
  std::vector<std::string> known{};    // addresses the receiver listed right after the start
  std::optional<PortEntry> tracker{};  // the tracker plugged in by USB
  std::optional<std::string> tracker_address{};
  std::optional<std::string> receiver_address{};
  Duration started{};  // the backend's `now` at the start
  Duration window{};   // 120 s for a general pairing, 45 s with a plugged tracker
  std::string tracker_line_ending = "\r";
  std::string receiver_line_ending = "\r";
  bool reboot_tracker = false;  // the plugged tracker was paired before
  uint8_t misses = 0;           // failed exchanges in a row
  friend bool operator==(const PairingSession&, const PairingSession&) = default;
};

// How a pairing run ends: a success, or a failure with its text.
struct PairingEnd {
  std::optional<PairingFailure> failure{};
  std::string detail{};
  friend bool operator==(const PairingEnd&, const PairingEnd&) = default;
};

}  // namespace korvane::firmware

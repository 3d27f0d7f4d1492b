// The firmware view: one snapshot of everything the firmware thread knows, as the page sees it
// under the key "firmware" of "state".
//
// Plain values compared field by field: the thread sends a view only when it differs from the last
// one sent. In JSON every record is an object with one key per field (absent values as null, enums
// by their JSON names) whose keys come out in ascending byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/enum_names.h"
#include "server/firmware/firmware_command.h"
#include "server/firmware/job_stage.h"

namespace korvane::firmware {

enum class DeviceKind : uint8_t { tracker, receiver };
enum class DeviceStatus : uint8_t { unknown, unsupported, unconfirmed, unpublished, up_to_date, update };
enum class BootloaderKind : uint8_t { uf2, nordic, mcuboot };
enum class DriverState : uint8_t { offered, installing, installed, failed };
enum class PairStage : uint8_t { waiting, listening, done, failed };
enum class PairingFailure : uint8_t { no_receiver, console, full, timeout, tracker_gone, receiver_gone };

// JSON names, in declaration order.
constexpr std::string_view json_name(DeviceKind v) {
  constexpr auto names = enum_names<DeviceKind::receiver>({"tracker", "receiver"});
  return names[v];
}
constexpr std::string_view json_name(DeviceStatus v) {
  constexpr auto names = enum_names<DeviceStatus::update>(
      {"unknown", "unsupported", "unconfirmed", "unpublished", "up_to_date", "update"});
  return names[v];
}
constexpr std::string_view json_name(BootloaderKind v) {
  constexpr auto names = enum_names<BootloaderKind::mcuboot>({"uf2", "nordic", "mcuboot"});
  return names[v];
}
constexpr std::string_view json_name(Stage v) {
  constexpr auto names =
      enum_names<Stage::failed>({"downloading", "bootloader", "writing", "restarting", "done", "failed"});
  return names[v];
}
constexpr std::string_view json_name(JobFailure v) {
  constexpr auto names = enum_names<JobFailure::version>(
      {"unavailable", "download", "integrity", "console", "bootloader", "write", "not_back", "version"});
  return names[v];
}
constexpr std::string_view json_name(DriverState v) {
  constexpr auto names = enum_names<DriverState::failed>({"offered", "installing", "installed", "failed"});
  return names[v];
}
constexpr std::string_view json_name(PairStage v) {
  constexpr auto names = enum_names<PairStage::failed>({"waiting", "listening", "done", "failed"});
  return names[v];
}
constexpr std::string_view json_name(PairingFailure v) {
  constexpr auto names = enum_names<PairingFailure::receiver_gone>(
      {"no_receiver", "console", "full", "timeout", "tracker_gone", "receiver_gone"});
  return names[v];
}

// Names in log lines.
constexpr std::string_view log_name(DeviceKind v) { return v == DeviceKind::tracker ? "Tracker" : "Receiver"; }
constexpr std::string_view log_name(JobFailure v) {
  constexpr auto names = enum_names<JobFailure::version>(
      {"Unavailable", "Download", "Integrity", "Console", "Bootloader", "Write", "NotBack", "Version"});
  return names[v];
}
constexpr std::string_view log_name(PairingFailure v) {
  constexpr auto names = enum_names<PairingFailure::receiver_gone>(
      {"NoReceiver", "Console", "Full", "Timeout", "TrackerGone", "ReceiverGone"});
  return names[v];
}

// The published versions of the two device classes.
struct LatestView {
  std::optional<std::string> tracker{};
  std::optional<std::string> receiver{};
  friend bool operator==(const LatestView&, const LatestView&) = default;
};

// One device of the last scan.
struct DeviceView {
  std::string id{};  // the port name, the device's id in every command
  DeviceKind kind = DeviceKind::tracker;
  std::optional<std::string> name{};  // banner title of the console
  std::optional<std::string> version{};
  std::optional<std::string> board{};
  std::optional<std::string> latest{};  // the published version that applies
  DeviceStatus status = DeviceStatus::unknown;
  std::optional<FirmwareFile> file{};  // the firmware kind that would be written
  bool experimental = false;
  std::optional<std::string> address{};
  std::optional<bool> paired{};
  std::optional<std::vector<std::string>> stored{};
  bool can_forget = false;
  bool dock = false;
  friend bool operator==(const DeviceView&, const DeviceView&) = default;
};

// One device waiting in a bootloader.
struct RecoveryView {
  std::string id{};  // a UF2 drive's root, or a Nordic bootloader's port name
  BootloaderKind bootloader = BootloaderKind::uf2;
  std::string label{};
  friend bool operator==(const RecoveryView&, const RecoveryView&) = default;
};

// One update job or one dock batch row (the manager's `FirmwareJob` is this record).
struct JobView {
  std::string device{};
  DeviceKind kind = DeviceKind::tracker;
  std::optional<std::string> from{};
  std::optional<std::string> to{};
  FirmwareFile file = FirmwareFile::tracker_lsm6dsv;
  Stage stage = Stage::downloading;
  float progress = 0;  // 0 to 1, of the current stage
  std::optional<JobFailure> failure{};
  std::optional<std::string> detail{};
  std::optional<std::string> retry{};  // the id under which the device can be taken up again
  std::optional<DriverState> driver{};
  friend bool operator==(const JobView&, const JobView&) = default;
};

struct DockView {
  bool enabled = false;
  uint64_t ports = 0;                 // dock ports of the last scan, counted before the switch filters them
  std::optional<uint64_t> rescued{};  // cradles the last rescue found waiting
  friend bool operator==(const DockView&, const DockView&) = default;
};

// The published picture of a pairing run.
struct PairingView {
  std::optional<std::string> tracker{};   // the plugged tracker's id; none for a general pairing
  std::optional<std::string> receiver{};  // the chosen receiver's id
  PairStage stage = PairStage::listening;
  std::optional<PairingFailure> failure{};
  std::optional<std::string> detail{};
  uint32_t seconds_left = 0;
  std::vector<std::string> added{};  // radio addresses this run added
  std::optional<uint8_t> tracker_id{};
  bool old_firmware = false;
  friend bool operator==(const PairingView&, const PairingView&) = default;
};

struct FirmwareView {
  bool enabled = false;
  std::optional<LatestView> latest{};
  std::vector<DeviceView> devices{};
  std::vector<RecoveryView> recovery{};
  std::optional<JobView> job{};
  std::vector<JobView> batch{};
  DockView dock{};
  std::optional<PairingView> pairing{};
  std::string guide{};
  friend bool operator==(const FirmwareView&, const FirmwareView&) = default;
};

// The JSON value of a view: objects with sorted keys, `progress` widened to double (null when not
// finite). A view that cannot be written (a text that is not UTF-8) gives null.
nlohmann::json firmware_view_json(const FirmwareView& view);

}  // namespace korvane::firmware

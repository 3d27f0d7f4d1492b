// The commands of the firmware thread, as the server's main loop sends them.
//
// The main loop turns the page's firmware and pairing commands into these (and sends the update
// switches on its own); the firmware thread takes them from its unbounded command queue in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace korvane::firmware {

// The kind of one published firmware image.
enum class FirmwareFile : uint8_t {
  tracker_lsm6dsv,
  tracker_icm45686,
  receiver_promicro,
  receiver_holyiot,
  tracker_nano,
  receiver_dock,
};

inline constexpr std::array<std::string_view, 6> kFirmwareFileKeys{
    "tracker_lsm6dsv", "tracker_icm45686", "receiver_promicro", "receiver_holyiot", "tracker_nano", "receiver_dock"};

constexpr std::string_view name(FirmwareFile f) { return kFirmwareFileKeys[static_cast<size_t>(f)]; }

// The image kind named by `key`; any text but the six keys is refused.
Result<FirmwareFile> deserialize_firmware_file(std::string_view key);

namespace fw {

struct SetEnabled {
  bool enabled = false;
  friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct Update {
  std::string device;
  bool reinstall = false;
  friend bool operator==(const Update&, const Update&) = default;
};
struct SetDock {
  bool enabled = false;
  friend bool operator==(const SetDock&, const SetDock&) = default;
};
struct UpdateDock {
  std::vector<std::string> devices;
  bool reinstall = false;
  friend bool operator==(const UpdateDock&, const UpdateDock&) = default;
};
struct RescueDock {
  friend bool operator==(const RescueDock&, const RescueDock&) = default;
};
struct RetryDock {
  friend bool operator==(const RetryDock&, const RetryDock&) = default;
};
struct Recover {
  std::string bootloader;
  FirmwareFile file = FirmwareFile::tracker_lsm6dsv;
  friend bool operator==(const Recover&, const Recover&) = default;
};
struct InstallDriver {
  friend bool operator==(const InstallDriver&, const InstallDriver&) = default;
};
struct Confirm {
  std::string device;
  bool ours = false;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Dismiss {
  friend bool operator==(const Dismiss&, const Dismiss&) = default;
};
struct PairStart {
  std::optional<std::string> tracker;
  std::optional<std::string> receiver;
  friend bool operator==(const PairStart&, const PairStart&) = default;
};
struct PairForget {
  std::string address;
  friend bool operator==(const PairForget&, const PairForget&) = default;
};
struct PairStop {
  friend bool operator==(const PairStop&, const PairStop&) = default;
};
struct PairDismiss {
  friend bool operator==(const PairDismiss&, const PairDismiss&) = default;
};
struct Refresh {
  friend bool operator==(const Refresh&, const Refresh&) = default;
};

}  // namespace fw

using FirmwareCommand = std::variant<fw::SetEnabled, fw::Update, fw::SetDock, fw::UpdateDock, fw::RescueDock,
                                     fw::RetryDock, fw::Recover, fw::InstallDriver, fw::Confirm, fw::Dismiss,
                                     fw::PairStart, fw::PairForget, fw::PairStop, fw::PairDismiss, fw::Refresh>;

}  // namespace korvane::firmware

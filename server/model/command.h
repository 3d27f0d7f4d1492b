// The commands of the web page, as plain values.
//
// A `Command` is one of 42 variants; its tag is the variant's number (0 to 41, the order of
// `Command::Value`) and its "type" text is the variant's `kTag`. Tags 0 to 27 go to the engine,
// 28 ("record") to the main loop's recorder, 29 to 41 to the firmware side. Each variant lists
// its fields in declared order in `fields()`, which the JSON codec of the UI port and the debug
// text both walk, so a field is named in one place only.
//
// A command moves from the connection that decoded it to the main loop; `clone()` makes the one
// copy the program needs (for a running recording).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/enum_names.h"
#include "server/model/command_fields.h"
#include "server/model/roles.h"
#include "server/model/settings.h"

namespace korvane::model {

enum class ResetKind : uint8_t { full, yaw, mounting, foot_mounting };
// A body mark is also the mark of a measurement in progress (`MeasureKind`).
enum class BodyMark : uint8_t { knee, hip, shoulder };

inline constexpr auto kResetKindNames =
    enum_names<ResetKind::foot_mounting>({"full", "yaw", "mounting", "foot_mounting"});
inline constexpr auto kBodyMarkNames = enum_names<BodyMark::shoulder>({"knee", "hip", "shoulder"});

constexpr std::string_view name(ResetKind k) { return kResetKindNames[k]; }
constexpr std::string_view name(BodyMark m) { return kBodyMarkNames[m]; }

// The variants, in tag order. `kTag` is the "type" text, `kName` the name in debug texts.
namespace cmd {

// The base of the variants that carry nothing but their tag.
struct NoFields {
  static constexpr auto fields() { return std::tuple<>{}; }
  friend bool operator==(const NoFields&, const NoFields&) = default;
};

struct SetRole {
  static constexpr std::string_view kTag = "set_role", kName = "SetRole";
  uint8_t tracker_id = 0;
  TrackerRole role = TrackerRole::generic;
  static constexpr auto fields() {
    return std::tuple{field("tracker_id", &SetRole::tracker_id), field("role", &SetRole::role)};
  }
  friend bool operator==(const SetRole&, const SetRole&) = default;
};

struct SetName {
  static constexpr std::string_view kTag = "set_name", kName = "SetName";
  uint8_t tracker_id = 0;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{field("tracker_id", &SetName::tracker_id), field("name", &SetName::name)};
  }
  friend bool operator==(const SetName&, const SetName&) = default;
};

struct SetMounting {
  static constexpr std::string_view kTag = "set_mounting", kName = "SetMounting";
  uint8_t tracker_id = 0;
  MountingOrientation mounting = MountingOrientation::back;
  static constexpr auto fields() {
    return std::tuple{field("tracker_id", &SetMounting::tracker_id), field("mounting", &SetMounting::mounting)};
  }
  friend bool operator==(const SetMounting&, const SetMounting&) = default;
};

struct SetMountingAngle {
  static constexpr std::string_view kTag = "set_mounting_angle", kName = "SetMountingAngle";
  uint8_t tracker_id = 0;
  float degrees = 0.0f;
  static constexpr auto fields() {
    return std::tuple{field("tracker_id", &SetMountingAngle::tracker_id), field("degrees", &SetMountingAngle::degrees)};
  }
  friend bool operator==(const SetMountingAngle&, const SetMountingAngle&) = default;
};

struct Reset {
  static constexpr std::string_view kTag = "reset", kName = "Reset";
  ResetKind kind = ResetKind::full;
  static constexpr auto fields() { return std::tuple{field("kind", &Reset::kind)}; }
  friend bool operator==(const Reset&, const Reset&) = default;
};

struct ClearCalibration : NoFields {
  static constexpr std::string_view kTag = "clear_calibration", kName = "ClearCalibration";
};

struct ForgetTracker {
  static constexpr std::string_view kTag = "forget_tracker", kName = "ForgetTracker";
  uint8_t tracker_id = 0;
  static constexpr auto fields() { return std::tuple{field("tracker_id", &ForgetTracker::tracker_id)}; }
  friend bool operator==(const ForgetTracker&, const ForgetTracker&) = default;
};

struct ForgetUnpaired : NoFields {
  static constexpr std::string_view kTag = "forget_unpaired", kName = "ForgetUnpaired";
};

// Commands that replace one settings record whole. The decoder fills fields the page left out
// from the record's own defaults, never from the settings in force.
struct SetOsc {
  static constexpr std::string_view kTag = "set_osc", kName = "SetOsc";
  OscSettings osc;
  static constexpr auto fields() { return std::tuple{field("osc", &SetOsc::osc)}; }
  friend bool operator==(const SetOsc&, const SetOsc&) = default;
};

struct SetSteamvr {
  static constexpr std::string_view kTag = "set_steamvr", kName = "SetSteamvr";
  SteamVrSettings steamvr;
  static constexpr auto fields() { return std::tuple{field("steamvr", &SetSteamvr::steamvr)}; }
  friend bool operator==(const SetSteamvr&, const SetSteamvr&) = default;
};

struct SetDrift {
  static constexpr std::string_view kTag = "set_drift", kName = "SetDrift";
  DriftSettings drift;
  static constexpr auto fields() { return std::tuple{field("drift", &SetDrift::drift)}; }
  friend bool operator==(const SetDrift&, const SetDrift&) = default;
};

struct SetTap {
  static constexpr std::string_view kTag = "set_tap", kName = "SetTap";
  TapSettings tap;
  static constexpr auto fields() { return std::tuple{field("tap", &SetTap::tap)}; }
  friend bool operator==(const SetTap&, const SetTap&) = default;
};

struct SetUpdates {
  static constexpr std::string_view kTag = "set_updates", kName = "SetUpdates";
  UpdateSettings updates;
  static constexpr auto fields() { return std::tuple{field("updates", &SetUpdates::updates)}; }
  friend bool operator==(const SetUpdates&, const SetUpdates&) = default;
};

struct SetLatency {
  static constexpr std::string_view kTag = "set_latency", kName = "SetLatency";
  LatencySettings latency;
  static constexpr auto fields() { return std::tuple{field("latency", &SetLatency::latency)}; }
  friend bool operator==(const SetLatency&, const SetLatency&) = default;
};

struct SetFiltering {
  static constexpr std::string_view kTag = "set_filtering", kName = "SetFiltering";
  FilteringSettings filtering;
  static constexpr auto fields() { return std::tuple{field("filtering", &SetFiltering::filtering)}; }
  friend bool operator==(const SetFiltering&, const SetFiltering&) = default;
};

struct SetFeet {
  static constexpr std::string_view kTag = "set_feet", kName = "SetFeet";
  FeetSettings feet;
  static constexpr auto fields() { return std::tuple{field("feet", &SetFeet::feet)}; }
  friend bool operator==(const SetFeet&, const SetFeet&) = default;
};

struct SetJointLimits {
  static constexpr std::string_view kTag = "set_joint_limits", kName = "SetJointLimits";
  bool enabled = false;
  static constexpr auto fields() { return std::tuple{field("enabled", &SetJointLimits::enabled)}; }
  friend bool operator==(const SetJointLimits&, const SetJointLimits&) = default;
};

// Metres. May be negative or infinite: the engine decides what to make of it.
struct SetHeight {
  static constexpr std::string_view kTag = "set_height", kName = "SetHeight";
  float height = 0.0f;
  static constexpr auto fields() { return std::tuple{field("height", &SetHeight::height)}; }
  friend bool operator==(const SetHeight&, const SetHeight&) = default;
};

struct SetBody {
  static constexpr std::string_view kTag = "set_body", kName = "SetBody";
  BodyProportions body;
  static constexpr auto fields() { return std::tuple{field("body", &SetBody::body)}; }
  friend bool operator==(const SetBody&, const SetBody&) = default;
};

struct MeasureFloor : NoFields {
  static constexpr std::string_view kTag = "measure_floor", kName = "MeasureFloor";
};

struct MeasureHeight : NoFields {
  static constexpr std::string_view kTag = "measure_height", kName = "MeasureHeight";
};

struct MeasureArms : NoFields {
  static constexpr std::string_view kTag = "measure_arms", kName = "MeasureArms";
};

struct MeasureMark {
  static constexpr std::string_view kTag = "measure_mark", kName = "MeasureMark";
  BodyMark mark = BodyMark::knee;
  static constexpr auto fields() { return std::tuple{field("mark", &MeasureMark::mark)}; }
  friend bool operator==(const MeasureMark&, const MeasureMark&) = default;
};

struct SaveProfile {
  static constexpr std::string_view kTag = "save_profile", kName = "SaveProfile";
  std::string name;
  static constexpr auto fields() { return std::tuple{field("name", &SaveProfile::name)}; }
  friend bool operator==(const SaveProfile&, const SaveProfile&) = default;
};

struct LoadProfile {
  static constexpr std::string_view kTag = "load_profile", kName = "LoadProfile";
  std::string name;
  static constexpr auto fields() { return std::tuple{field("name", &LoadProfile::name)}; }
  friend bool operator==(const LoadProfile&, const LoadProfile&) = default;
};

struct DeleteProfile {
  static constexpr std::string_view kTag = "delete_profile", kName = "DeleteProfile";
  std::string name;
  static constexpr auto fields() { return std::tuple{field("name", &DeleteProfile::name)}; }
  friend bool operator==(const DeleteProfile&, const DeleteProfile&) = default;
};

struct SetBodyFit {
  static constexpr std::string_view kTag = "set_body_fit", kName = "SetBodyFit";
  bool enabled = false;
  static constexpr auto fields() { return std::tuple{field("enabled", &SetBodyFit::enabled)}; }
  friend bool operator==(const SetBodyFit&, const SetBodyFit&) = default;
};

struct UndoBodyFit : NoFields {
  static constexpr std::string_view kTag = "undo_body_fit", kName = "UndoBodyFit";
};

// Starts (on) or finishes (off) a recording of the session; handled by the main loop.
struct Record {
  static constexpr std::string_view kTag = "record", kName = "Record";
  bool on = false;
  static constexpr auto fields() { return std::tuple{field("on", &Record::on)}; }
  friend bool operator==(const Record&, const Record&) = default;
};

// Firmware and pairing commands: the main loop hands them to the firmware thread.
struct FirmwareUpdate {
  static constexpr std::string_view kTag = "firmware_update", kName = "FirmwareUpdate";
  std::string device;
  bool reinstall = false;
  static constexpr auto fields() {
    return std::tuple{field("device", &FirmwareUpdate::device),
                      field("reinstall", &FirmwareUpdate::reinstall, /*has_default=*/true)};
  }
  friend bool operator==(const FirmwareUpdate&, const FirmwareUpdate&) = default;
};

struct FirmwareUpdateDock {
  static constexpr std::string_view kTag = "firmware_update_dock", kName = "FirmwareUpdateDock";
  std::vector<std::string> devices;
  bool reinstall = false;
  static constexpr auto fields() {
    return std::tuple{field("devices", &FirmwareUpdateDock::devices),
                      field("reinstall", &FirmwareUpdateDock::reinstall, /*has_default=*/true)};
  }
  friend bool operator==(const FirmwareUpdateDock&, const FirmwareUpdateDock&) = default;
};

struct FirmwareRescueDock : NoFields {
  static constexpr std::string_view kTag = "firmware_rescue_dock", kName = "FirmwareRescueDock";
};

struct FirmwareRetryDock : NoFields {
  static constexpr std::string_view kTag = "firmware_retry_dock", kName = "FirmwareRetryDock";
};

// `file` is the key of a published firmware image; the main loop turns it into the firmware
// manager's file kind.
struct FirmwareRecover {
  static constexpr std::string_view kTag = "firmware_recover", kName = "FirmwareRecover";
  std::string bootloader;
  std::string file;
  static constexpr auto fields() {
    return std::tuple{field("bootloader", &FirmwareRecover::bootloader), field("file", &FirmwareRecover::file)};
  }
  friend bool operator==(const FirmwareRecover&, const FirmwareRecover&) = default;
};

struct FirmwareConfirm {
  static constexpr std::string_view kTag = "firmware_confirm", kName = "FirmwareConfirm";
  std::string device;
  bool ours = false;
  static constexpr auto fields() {
    return std::tuple{field("device", &FirmwareConfirm::device), field("ours", &FirmwareConfirm::ours)};
  }
  friend bool operator==(const FirmwareConfirm&, const FirmwareConfirm&) = default;
};

struct FirmwareDismiss : NoFields {
  static constexpr std::string_view kTag = "firmware_dismiss", kName = "FirmwareDismiss";
};

struct FirmwareInstallDriver : NoFields {
  static constexpr std::string_view kTag = "firmware_install_driver", kName = "FirmwareInstallDriver";
};

struct FirmwareRefresh : NoFields {
  static constexpr std::string_view kTag = "firmware_refresh", kName = "FirmwareRefresh";
};

struct PairStart {
  static constexpr std::string_view kTag = "pair_start", kName = "PairStart";
  std::optional<std::string> tracker;
  std::optional<std::string> receiver;
  static constexpr auto fields() {
    return std::tuple{field("tracker", &PairStart::tracker, /*has_default=*/true),
                      field("receiver", &PairStart::receiver, /*has_default=*/true)};
  }
  friend bool operator==(const PairStart&, const PairStart&) = default;
};

struct PairForget {
  static constexpr std::string_view kTag = "pair_forget", kName = "PairForget";
  std::string address;
  static constexpr auto fields() { return std::tuple{field("address", &PairForget::address)}; }
  friend bool operator==(const PairForget&, const PairForget&) = default;
};

struct PairStop : NoFields {
  static constexpr std::string_view kTag = "pair_stop", kName = "PairStop";
};

struct PairDismiss : NoFields {
  static constexpr std::string_view kTag = "pair_dismiss", kName = "PairDismiss";
};

}  // namespace cmd

namespace detail {
// The place of V among the alternatives of `Variant`.
template <class V, class Variant>
consteval uint8_t variant_index() {
  return []<class... Ts>(std::type_identity<std::variant<Ts...>>) {
    uint8_t i = 0;
    static_cast<void>(((std::is_same_v<V, Ts> ? false : (++i, true)) && ...));
    return i;
  }(std::type_identity<Variant>{});
}
}  // namespace detail

class Command {
 public:
  using Value =
      std::variant<cmd::SetRole, cmd::SetName, cmd::SetMounting, cmd::SetMountingAngle, cmd::Reset,
                   cmd::ClearCalibration, cmd::ForgetTracker, cmd::ForgetUnpaired, cmd::SetOsc, cmd::SetSteamvr,
                   cmd::SetDrift, cmd::SetTap, cmd::SetUpdates, cmd::SetLatency, cmd::SetFiltering, cmd::SetFeet,
                   cmd::SetJointLimits, cmd::SetHeight, cmd::SetBody, cmd::MeasureFloor, cmd::MeasureHeight,
                   cmd::MeasureArms, cmd::MeasureMark, cmd::SaveProfile, cmd::LoadProfile, cmd::DeleteProfile,
                   cmd::SetBodyFit, cmd::UndoBodyFit, cmd::Record, cmd::FirmwareUpdate, cmd::FirmwareUpdateDock,
                   cmd::FirmwareRescueDock, cmd::FirmwareRetryDock, cmd::FirmwareRecover, cmd::FirmwareConfirm,
                   cmd::FirmwareDismiss, cmd::FirmwareInstallDriver, cmd::FirmwareRefresh, cmd::PairStart,
                   cmd::PairForget, cmd::PairStop, cmd::PairDismiss>;
  static constexpr size_t kCount = std::variant_size_v<Value>;
  // The tag of variant V: its place in `Value`.
  template <class V>
  static constexpr uint8_t tag_of() {
    return detail::variant_index<V, Value>();
  }
  // The routes follow from the order of `Value`: every variant before "record" goes to the engine,
  // "record" to the recorder, every one after it to the firmware side.
  static constexpr uint8_t kRecordTag = detail::variant_index<cmd::Record, Value>();
  static constexpr uint8_t kEngineTags = kRecordTag;

  // Queues hand a default command along with an error (a cancelled receive); the program never
  // decodes or applies one. It is the harmless "firmware_refresh", should that ever change.
  Command() : value_(cmd::FirmwareRefresh{}) {}

  template <class V>
  requires requires(Value v, V x) { v = std::move(x); }
  Command(V variant) : value_(std::move(variant)) {}

  // Moves only: the one copy the program makes is explicit.
  Command(Command&&) = default;
  Command& operator=(Command&&) = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // An independent copy, texts and lists included.
  Command clone() const { return Command(value_); }

  constexpr uint8_t tag() const { return static_cast<uint8_t>(value_.index()); }
  const Value& value() const { return value_; }
  Value& value() { return value_; }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  friend bool operator==(const Command& a, const Command& b) { return a.value_ == b.value_; }

 private:
  explicit Command(const Value& v) : value_(v) {}
  Value value_;
};

namespace detail {
template <size_t... I>
constexpr auto command_texts(std::index_sequence<I...>, bool names) {
  return std::array<std::string_view, sizeof...(I)>{(names ? std::variant_alternative_t<I, Command::Value>::kName
                                                           : std::variant_alternative_t<I, Command::Value>::kTag)...};
}
}  // namespace detail

static_assert(Command::tag_of<cmd::SetRole>() == 0 && Command::kRecordTag == Command::tag_of<cmd::FirmwareUpdate>() - 1,
              "engine commands first, then \"record\", then the firmware and pairing commands");

// The "type" texts and the debug names, in tag order.
inline constexpr auto kCommandTags = detail::command_texts(std::make_index_sequence<Command::kCount>{}, false);
inline constexpr auto kCommandNames = detail::command_texts(std::make_index_sequence<Command::kCount>{}, true);

// "SetRole { tracker_id: 3, role: Waist }", "ClearCalibration": the variant's name, then its
// fields in declared order with enum values by their capitalised names. For debug log lines only.
std::string describe_command(const Command& command);

// snake_case to CamelCase: "left_foot" -> "LeftFoot".
std::string capitalised_name(std::string_view snake);

}  // namespace korvane::model

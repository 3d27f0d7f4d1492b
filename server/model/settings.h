// The server's persisted configuration (settings.json) and its member records.
//
// Plain values, copied whole. Defaults live in the member initialisers. Reading and the three
// written forms (file, compact, value) are in settings_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "server/model/roles.h"

namespace korvane::model {

struct OscSettings {
  bool enabled = true;
  std::string address = "127.0.0.1";
  uint16_t port = 9000;
  bool send_head = true;
  friend bool operator==(const OscSettings&, const OscSettings&) = default;
};

struct SteamVrSettings {
  bool enabled = true;
  uint16_t driver_port = 21110;
  bool fluid = true;
  uint8_t extra_smoothing_ms = 0;
  bool adaptive_smoothing = true;
  bool on_body = true;
  friend bool operator==(const SteamVrSettings&, const SteamVrSettings&) = default;
};

struct DriftSettings {
  bool enabled = true;
  bool hinge = false;
  friend bool operator==(const DriftSettings&, const DriftSettings&) = default;
};

struct UpdateSettings {
  bool check = true;
  bool dock = false;
  bool diversity = false;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

struct TapSettings {
  bool enabled = true;
  uint8_t taps = 3;
  float threshold = 8.0f;
  uint32_t window_ms = 1200;
  uint32_t debounce_ms = 120;
  uint32_t cooldown_ms = 2000;
  friend bool operator==(const TapSettings&, const TapSettings&) = default;
};

struct LatencySettings {
  bool compensate = true;
  friend bool operator==(const LatencySettings&, const LatencySettings&) = default;
};

struct FilteringSettings {
  FilterMode mode = FilterMode::none;
  float amount = 0.2f;
  friend bool operator==(const FilteringSettings&, const FilteringSettings&) = default;
};

struct FeetSettings {
  bool floor_clip = true;
  bool plant = false;
  bool on_foot = false;
  friend bool operator==(const FeetSettings&, const FeetSettings&) = default;
};

// Body lengths in metres. The defaults are a 1.7 m body: each length is the 32-bit product of 1.7
// and a fixed factor, so lower_spine is 0.19550002, not 0.1955.
struct BodyProportions {
  static constexpr float kDefaultHeight = 1.7f;
  // The heights a body is given, in metres; a height from outside is clamped into them.
  static constexpr float kMinHeight = 1.0f;
  static constexpr float kMaxHeight = 2.5f;
  // A standing user's headset is this share of the body height above the floor.
  static constexpr float kHeadsetShare = 0.935f;
  // Each length of a body made from its height alone, as a share of the height.
  static constexpr float kHeadShare = 0.06f;
  static constexpr float kUpperSpineShare = 0.19f;
  static constexpr float kLowerSpineShare = 0.115f;
  static constexpr float kPelvisShare = 0.04f;
  static constexpr float kHipWidthShare = 0.15f;
  static constexpr float kLegShare = 0.245f;  // upper and lower leg alike
  static constexpr float kFootShare = 0.14f;
  static constexpr float kAnkleShare = 0.04f;
  static constexpr float kShoulderWidthShare = 0.22f;
  static constexpr float kUpperArmShare = 0.17f;
  static constexpr float kLowerArmShare = 0.15f;

  float height = kDefaultHeight;
  float head = kDefaultHeight * kHeadShare;
  float upper_spine = kDefaultHeight * kUpperSpineShare;
  float lower_spine = kDefaultHeight * kLowerSpineShare;
  float pelvis = kDefaultHeight * kPelvisShare;
  float hip_width = kDefaultHeight * kHipWidthShare;
  float upper_leg = kDefaultHeight * kLegShare;
  float lower_leg = kDefaultHeight * kLegShare;
  float foot = kDefaultHeight * kFootShare;
  float ankle = kDefaultHeight * kAnkleShare;
  float shoulder_width = kDefaultHeight * kShoulderWidthShare;
  float upper_arm = kDefaultHeight * kUpperArmShare;
  float lower_arm = kDefaultHeight * kLowerArmShare;

  // The body of height h: each length the same share of h as in the defaults (products in single
  // precision), so for_height(kDefaultHeight) equals the default record.
  static constexpr BodyProportions for_height(float h) {
    return {h,
            h * kHeadShare,
            h * kUpperSpineShare,
            h * kLowerSpineShare,
            h * kPelvisShare,
            h * kHipWidthShare,
            h * kLegShare,
            h * kLegShare,
            h * kFootShare,
            h * kAnkleShare,
            h * kShoulderWidthShare,
            h * kUpperArmShare,
            h * kLowerArmShare};
  }

  friend bool operator==(const BodyProportions&, const BodyProportions&) = default;
};

// What the last applied body fit did; exists only because a fit produced it.
struct BodyFitReport {
  BodyProportions previous;
  uint32_t samples = 0;
  float rms = 0.0f;
  friend bool operator==(const BodyFitReport&, const BodyFitReport&) = default;
};

struct BodyFitSettings {
  bool enabled = true;
  std::optional<BodyFitReport> last;
  friend bool operator==(const BodyFitSettings&, const BodyFitSettings&) = default;
};

// The longest tracker or profile name, in characters (after trimming white space). It is repeated in every
// "frame" and "state": a longer one is refused, and one already stored is cut to it when loaded.
inline constexpr std::size_t kMaxNameChars = 64;

struct TrackerSettings {
  TrackerRole role = TrackerRole::generic;
  std::optional<std::string> name;
  // Radio address "AA:BB:CC:DD:EE:FF"; left out of the JSON forms when absent.
  std::optional<std::string> mac;
  friend bool operator==(const TrackerSettings&, const TrackerSettings&) = default;
};

struct Settings {
  static constexpr uint32_t kRevision = 2;
  uint32_t revision = kRevision;
  OscSettings osc;
  SteamVrSettings steamvr;
  DriftSettings drift;
  UpdateSettings updates;
  TapSettings tap;
  LatencySettings latency;
  FilteringSettings filtering;
  FeetSettings feet;
  bool joint_limits = true;
  BodyProportions body;
  BodyFitSettings body_fit;
  float floor_offset = 0.0f;
  // By tracker id, ascending.
  std::map<uint8_t, TrackerSettings> trackers;
  // By the displaced tracker's radio address, ascending byte order.
  std::map<std::string, TrackerSettings> parked;
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace korvane::model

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
  float height = kDefaultHeight;
  float head = kDefaultHeight * 0.06f;
  float upper_spine = kDefaultHeight * 0.19f;
  float lower_spine = kDefaultHeight * 0.115f;
  float pelvis = kDefaultHeight * 0.04f;
  float hip_width = kDefaultHeight * 0.15f;
  float upper_leg = kDefaultHeight * 0.245f;
  float lower_leg = kDefaultHeight * 0.245f;
  float foot = kDefaultHeight * 0.14f;
  float ankle = kDefaultHeight * 0.04f;
  float shoulder_width = kDefaultHeight * 0.22f;
  float upper_arm = kDefaultHeight * 0.17f;
  float lower_arm = kDefaultHeight * 0.15f;

  // The body of height h: each length the same share of h as in the defaults (products in single
  // precision), so for_height(kDefaultHeight) equals the default record.
  static constexpr BodyProportions for_height(float h) {
    return {h,          h * 0.06f, h * 0.19f, h * 0.115f, h * 0.04f, h * 0.15f, h * 0.245f,
            h * 0.245f, h * 0.14f, h * 0.04f, h * 0.22f,  h * 0.17f, h * 0.15f};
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

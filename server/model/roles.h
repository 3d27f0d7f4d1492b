// Small enumerations shared by the stored records, the engine, the commands and the views.
//
// Each is one byte; in JSON each value is written as its lower-case name, never its number, and
// names are matched exactly (case-sensitive, no trimming, no second names). Readers come in two
// kinds: stored JSON (a string, or an object {"name": null}) and a command field (a string, or an
// object {"name": null} / {"name": {}}).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/enum_names.h"
#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace korvane::model {

enum class TrackerRole : uint8_t {
  generic,
  waist,
  chest,
  left_foot,
  right_foot,
  left_knee,
  right_knee,
  left_elbow,
  right_elbow,
  left_ankle,
  right_ankle,
  head,
  left_hand,
  right_hand,
  neck,
  upper_chest,
  hip,
  left_shoulder,
  right_shoulder,
  left_wrist,
  right_wrist,
};
inline constexpr size_t kRoleCount = 21;
// The byte value that stands for "no role" where a record holds an optional role.
inline constexpr uint8_t kNoRole = 21;

enum class MountingOrientation : uint8_t { back, front, left, right };
enum class FilterMode : uint8_t { none, smoothing, prediction };
enum class Hand : uint8_t { unknown, left, right };
enum class ReferenceDevice : uint8_t { headset, controller };

// Names in number order.
inline constexpr auto kRoleNames = enum_names<TrackerRole::right_wrist>(
    {"generic",    "waist",       "chest",      "left_foot",     "right_foot",     "left_knee",  "right_knee",
     "left_elbow", "right_elbow", "left_ankle", "right_ankle",   "head",           "left_hand",  "right_hand",
     "neck",       "upper_chest", "hip",        "left_shoulder", "right_shoulder", "left_wrist", "right_wrist"});
static_assert(kRoleNames.size() == kRoleCount);
inline constexpr auto kMountingNames = enum_names<MountingOrientation::right>({"back", "front", "left", "right"});
inline constexpr auto kFilterModeNames = enum_names<FilterMode::prediction>({"none", "smoothing", "prediction"});
inline constexpr auto kHandNames = enum_names<Hand::right>({"unknown", "left", "right"});
inline constexpr auto kReferenceNames = enum_names<ReferenceDevice::controller>({"headset", "controller"});

constexpr std::string_view name(TrackerRole r) { return kRoleNames[r]; }
constexpr std::string_view name(MountingOrientation m) { return kMountingNames[m]; }
constexpr std::string_view name(FilterMode m) { return kFilterModeNames[m]; }
constexpr std::string_view name(Hand h) { return kHandNames[h]; }
constexpr std::string_view name(ReferenceDevice d) { return kReferenceNames[d]; }

// The mounting angle a side stands for, in degrees: back 0, front 180, left 90, right -90.
float mounting_degrees(MountingOrientation m);

// "unknown variant `{text}`, expected one of `a`, `b`, ..."
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);

// Index of `text` in `names`, or the "unknown variant" error.
Result<size_t> match_name(std::string_view text, std::span<const std::string_view> names);

// By name.
Result<TrackerRole> tracker_role_from_name(std::string_view text);
Result<MountingOrientation> mounting_orientation_from_name(std::string_view text);

// Stored JSON: a string, or an object with one entry whose key is the name and whose value is null.
Result<size_t> read_stored_enum(json::Reader& r, std::span<const std::string_view> names);
Result<TrackerRole> read_tracker_role(json::Reader& r);
Result<MountingOrientation> read_mounting_orientation(json::Reader& r);
Result<FilterMode> read_filter_mode(json::Reader& r);

// A command field: a string, or an object with one entry whose value is null or {}.
Result<size_t> read_command_enum(json::Reader& r, std::span<const std::string_view> names);
Result<TrackerRole> tracker_role_from_command(json::Reader& r);
Result<MountingOrientation> mounting_orientation_from_command(json::Reader& r);
Result<FilterMode> filter_mode_from_command(json::Reader& r);

// Writers. The pretty and compact field forms are one function over json::Writer (its style decides
// the layout); the value forms are plain strings that the nlohmann view builders put in place.
void write_role_field(json::Writer& w, std::string_view key, TrackerRole r);
void write_mounting_orientation_field(json::Writer& w, std::string_view key, MountingOrientation m);
void write_filter_mode_field(json::Writer& w, std::string_view key, FilterMode m);

}  // namespace korvane::model

// Profiles (profiles.json): named copies of the tracker settings map and the calibration store.
//
// The map is ordered by the bytes of the name; names are stored unchanged (any text, the empty
// one included). JSON: {"name": {"trackers": {...}, "calibration": {...}}, ...}.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/model/calibration.h"
#include "server/model/settings.h"

namespace korvane::model {

struct Profile {
  // By tracker id, as Settings::trackers.
  std::map<uint8_t, TrackerSettings> trackers;
  CalibrationStore calibration;
  friend bool operator==(const Profile&, const Profile&) = default;
};

using ProfileMap = std::map<std::string, Profile>;

// Readers of stored JSON. Both fields of a profile may be missing (empty map, default store); a
// calibration that is present keeps all its own requirements. A name given twice keeps the later
// profile.
Result<Profile> read_profile(json::Reader& r);
Result<ProfileMap> read_profile_map(json::Reader& r);
// A whole profiles.json text: one object of profiles and nothing but white space after it.
Result<ProfileMap> parse_profiles_json(std::string_view text);

// Writers: the writer's style gives the file form (pretty) or the compact form. Both fields are
// always written.
void write_profile(json::Writer& w, const Profile& profile);
void write_profile_map(json::Writer& w, const ProfileMap& profiles);
// The text of profiles.json. Fails, naming the field, when a number is not finite.
Result<std::string> profiles_file_text(const ProfileMap& profiles);

// Value forms.
nlohmann::json to_value(const Profile& profile);
nlohmann::json to_value(const ProfileMap& profiles);

}  // namespace korvane::model

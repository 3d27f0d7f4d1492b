/*
 * Public entry points for profiles: each one forwards to the generic field-table reader or writer
 * in detail, instantiated for Profile or ProfileMap. The JSON keys, omitted fields and error texts
 * therefore all come from Schema<Profile> and the schemas nested inside it.
 */
#include "server/model/profiles.h"

#include "server/model/record_json.h"

namespace korvane::model {

Result<Profile> read_profile(json::Reader& r) { return detail::read_as<Profile>(r); }
Result<ProfileMap> read_profile_map(json::Reader& r) { return detail::read_as<ProfileMap>(r); }
Result<ProfileMap> parse_profiles_json(std::string_view text) { return detail::parse_file<ProfileMap>(text); }

void write_profile(json::Writer& w, const Profile& profile) { detail::write_value(w, profile); }
void write_profile_map(json::Writer& w, const ProfileMap& profiles) { detail::write_value(w, profiles); }
Result<std::string> profiles_file_text(const ProfileMap& profiles) { return detail::file_text(profiles); }

nlohmann::json to_value(const Profile& profile) { return detail::value_of(profile); }
nlohmann::json to_value(const ProfileMap& profiles) { return detail::value_of(profiles); }

}  // namespace korvane::model

/*
 * Reads a release manifest from JSON into a ReleaseManifest: a version taken from "version" or
 * "name", optional notes, a checked pub_date, and one ReleaseEntry per platform key, or a single
 * entry under the empty key when "platforms" is absent. pick_platform_entry then chooses the entry
 * for this machine, and the small validators check dates, addresses and schemes.
 */
#include "ui/shell/update/manifest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace korvane::shell::update {
namespace {

// present is set before anything returns, so callers can tell absent or null (empty string,
// present false) from a string; any other type is an error.
Result<std::string> text_member(const nlohmann::json& object, std::string_view key, bool& present) {
  auto it = object.find(key);
  present = it != object.end() && !it->is_null();
  if (!present) return std::string();
  if (!it->is_string()) return fail("invalid type for `{}`: expected a string", key);
  return it->get<std::string>();
}

Result<ReleaseEntry> read_entry(const nlohmann::json& object, std::string_view where) {
  bool has_url = false, has_signature = false;
  auto url = KORVANE_TRY(text_member(object, "url", has_url));
  auto signature = KORVANE_TRY(text_member(object, "signature", has_signature));
  // Both members are read first, so a wrongly typed one is reported before a missing one.
  if (!has_url) return fail("the `url` field was not set on the {}", where);
  if (!has_signature) return fail("the `signature` field was not set on the {}", where);
  if (auto ok = check_url(url); !ok) return fail(std::move(ok.error()).context("invalid value for `url`"));
  return ReleaseEntry{std::move(url), std::move(signature)};
}

bool digits(std::string_view s, size_t from, size_t count) {
  // A range running past the end is not digits, which guards every later index into s.
  if (from + count > s.size()) return false;
  return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Only called on ranges already checked by digits, at most four places long.
int number(std::string_view s, size_t from, size_t count) {
  int out = 0;
  for (size_t i = from; i < from + count; ++i) out = out * 10 + (s[i] - '0');
  return out;
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected a release manifest object");
  ReleaseManifest manifest;

  bool has_version = false, has_name = false;
  auto version = KORVANE_TRY(text_member(value, "version", has_version));
  auto name = KORVANE_TRY(text_member(value, "name", has_name));
  // Both names at once is reported as a duplicate of version, neither as missing.
  if (has_version && has_name) return fail("duplicate field `version`");
  if (!has_version && !has_name) return fail("missing field `version`");
  std::string_view text = has_version ? version : name;
  while (text.starts_with('v')) text.remove_prefix(1);
  // Every leading 'v' has been stripped first, so "v1.2.3" and "vv1.2.3" both parse as "1.2.3",
  // and version_text keeps the stripped form.
  auto parsed = parse_semver(text);
  if (!parsed) return fail("invalid value for `version`: \"{}\" is not a semantic version", text);
  manifest.version = std::move(*parsed);
  manifest.version_text = std::string(text);

  bool has_notes = false;
  auto notes = KORVANE_TRY(text_member(value, "notes", has_notes));
  if (has_notes) manifest.notes = std::move(notes);

  bool has_date = false;
  auto date = KORVANE_TRY(text_member(value, "pub_date", has_date));
  if (has_date) {
    if (auto ok = check_rfc3339(date); !ok) return fail(std::move(ok.error()).context("invalid value for `pub_date`"));
  }

  auto platforms = value.find("platforms");
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type for `platforms`: expected an object");
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return fail("invalid type for platform `{}`: expected an object", key);
      manifest.platforms.emplace(key, KORVANE_TRY(read_entry(entry, "platform entry")));
    }
  } else {
    // Without a platforms object the top-level url and signature form the one entry, stored under
    // the empty key that pick_platform_entry looks for first.
    manifest.platforms.emplace("", KORVANE_TRY(read_entry(value, "updater response")));
  }
  return manifest;
}

Result<ReleaseEntry> pick_platform_entry(const ReleaseManifest& manifest) {
  if (auto single = manifest.platforms.find(""); single != manifest.platforms.end()) return single->second;
  // The order of platform_keys decides which of several present keys wins.
  for (const auto& key : platform_keys())
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  std::string tried;
  // Builds the quoted, comma-separated list, e.g. keys a and b give "a", "b".
  for (const auto& key : platform_keys()) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
  return fail("None of the fallback platforms `[{}]` were found in the response `platforms` object", tried);
}

bool is_newer_release(const SemVer& running, const SemVer& release) { return compare_semver(release, running) > 0; }
bool is_older_release(const SemVer& running, const SemVer& release) { return compare_semver(release, running) < 0; }

Status check_rfc3339(std::string_view s) {
  // date-fullyear "-" date-month "-" date-mday ("T" / "t" / " ") time-hour ":" time-minute ":"
  // time-second [time-secfrac] ("Z" / "z" / time-numoffset)
  if (!(digits(s, 0, 4) && s.size() > 10 && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2)))
    return fail("\"{}\" does not start with a date of the form YYYY-MM-DD", s);
  // The first check also required more than ten characters, so s[10] below exists.
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is leap, 1900 is not; e.g. 2024-02-29 passes and 2023-02-29 fails on the
  // day.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return fail("the month {} is out of range", month);
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days) return fail("the day {} is out of range", day);
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("the date is not followed by a time");
  if (!(digits(s, 11, 2) && s.size() > 19 && s[13] == ':' && digits(s, 14, 2) && s[16] == ':' && digits(s, 17, 2)))
    return fail("the time is not of the form HH:MM:SS");
  // A second of 60 is allowed for a leap second.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return fail("the time is out of range");
  size_t at = 19;
  // A dot needs at least one digit after it; e.g. "2024-01-01T12:00:00.Z" fails here.
  if (s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return fail("the fraction of a second has no digits");
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return {};
  // An offset is exactly "+HH:MM" or "-HH:MM" with hours up to 23 and minutes up to 59; anything
  // else left over, trailing text included, fails.
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
      digits(zone, 4, 2) && number(zone, 1, 2) <= 23 && number(zone, 4, 2) <= 59)
    return {};
  return fail("the time zone is missing or malformed");
}

Status check_url(std::string_view text) {
  CURLU* url = curl_url();
  const std::string copy(text);
  // CURLU_NON_SUPPORT_SCHEME lets curl accept schemes it cannot fetch, so only the form of the
  // address is judged here.
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* host = nullptr;
  // Asking for the host makes an address without one fail as well; curl_free and the cleanup run
  // on every path before the result is reported.
  if (rc == CURLUE_OK) rc = curl_url_get(url, CURLUPART_HOST, &host, 0);
  curl_free(host);
  curl_url_cleanup(url);
  if (rc != CURLUE_OK) return fail("\"{}\" is not a valid address: {}", text, curl_url_strerror(rc));
  return {};
}

std::string url_scheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

}  // namespace korvane::shell::update

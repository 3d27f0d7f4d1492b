// The release manifest that the release server publishes, and the rules that decide whether its
// release is offered.
//
//   {"version": "0.19.0", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64-tar": {"url": "https://...", "signature": "<base64>"}}}
//
// "name" is accepted for "version", leading "v"s are dropped; without "platforms" a top-level
// "url" and "signature" stand for the one installer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "ui/shell/semver.h"

namespace korvane::shell::update {

struct ReleaseEntry {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::string version_text;  // the version without leading "v"s
  std::optional<std::string> notes;
  // By platform key; the single top-level installer is kept under "" when "platforms" is absent.
  std::map<std::string, ReleaseEntry, std::less<>> platforms;
};

// Platform keys in the order they are tried.
inline const std::vector<std::string>& platform_keys() {
  static const std::vector<std::string> keys{"linux-x86_64-tar", "linux-x86_64"};
  return keys;
}

// Reads a parsed JSON value as a manifest; the error names what is wrong.
Result<ReleaseManifest> read_release_manifest(const nlohmann::json& value);

// The entry for this platform (the top-level installer when there is no "platforms"), or the
// error "None of the fallback platforms [...] were found in the response `platforms` object".
Result<ReleaseEntry> pick_platform_entry(const ReleaseManifest& manifest);

// The version rules: a release is offered in the normal mode when it is newer than the running
// version, in the rollback mode when it is older. Equal versions are never offered.
bool is_newer_release(const SemVer& running, const SemVer& release);
bool is_older_release(const SemVer& running, const SemVer& release);

// An RFC 3339 date and time ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00"); the error
// says what is wrong.
Status check_rfc3339(std::string_view text);

// An absolute address with a scheme and a host; the error says what is wrong.
Status check_url(std::string_view text);

// The scheme of an address in small letters ("https"), empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace korvane::shell::update

// The self-updater: the release lookup and the two page-callable commands built on it.
//
// `find_release` asks the release server whether there is a version to offer (a newer one, or in
// the rollback mode the previous, older one). `check_update` describes it to the page;
// `install_update` downloads it with progress in the shared `UpdateState`, checks its minisign
// signature, records the attempt, unpacks it beside the install folder and starts the release's
// installer, which swaps the folders once this program has ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/time.h"
#include "ui/shell/update/status.h"
#include "ui/shell/update_state.h"

namespace korvane::shell::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifests of the normal mode, tried in order
  std::string rollback_endpoint;       // the manifest of the previous release
  std::string public_key;              // base64 of the minisign public key file
  std::string current_version;         // the running version
  std::string user_agent;
  // Test seam: certificate authorities trusted in place of the system's.
  std::optional<std::string> ca_file;
  // Requests have no time limit of their own in the usual sense; these only end a transfer that
  // has hung for good.
  Duration manifest_timeout = std::chrono::minutes(5);
  Duration download_timeout = std::chrono::hours(2);
  // A manifest request or download that receives nothing for this long (or cannot connect in that
  // time) fails as a network failure, so the page can offer to try again.
  Duration stall_timeout = std::chrono::seconds(30);
  // The folder that an install replaces, and the process table for the SteamVR check.
  std::filesystem::path install_tree;
  std::filesystem::path proc_root = "/proc";
  // Ends the program once the installer runs (the process exits with 0).
  std::function<void()> exit_program;
};

struct FoundRelease {
  std::string version;  // semantic-version text, without a leading "v"
  std::string current;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Nothing offered, a release, or the failure as the page sees it.
using LookupResult = std::variant<std::monostate, FoundRelease, UpdateError>;

LookupResult find_release(const UpdaterConfig& config, bool rollback);

// The answer of check_update: an `UpdateInfo` object or null.
using CheckResult = std::expected<std::optional<UpdateInfo>, UpdateError>;
CheckResult check_update(const UpdaterConfig& config, UpdateState& state, bool rollback);

// Answers only with a failure: when the install goes ahead, `config.exit_program` ends the program
// (none is answered only when that returns, as in tests).
std::optional<UpdateError> install_update(const UpdaterConfig& config, UpdateState& state, bool rollback);

// The download: GET with progress into `state` per piece; the whole body when it arrived and its
// signature verified.
std::expected<std::vector<uint8_t>, UpdaterFailure> download_release(const UpdaterConfig& config,
                                                                     const FoundRelease& release, UpdateState& state);

// True when `text` holds at least one character that is not Unicode white space.
bool has_visible_text(std::string_view text);

}  // namespace korvane::shell::update

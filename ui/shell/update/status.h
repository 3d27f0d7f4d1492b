// What the page sees of the updater: the status it polls, the offered release, and the errors of
// the two update commands with the codes the page translates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/shell/update_state.h"

namespace korvane::shell::update {

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::idle;
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<UpdateOutcome> outcome;
  std::optional<std::string> previous;
};

// The offered release (the answer of check_update).
struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  bool skipped = false;
};

struct UpdateError {
  std::string code;  // "network", "unsupported", "signature", "install", "busy", "steamvr_running", "unavailable"
  std::string detail;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The kinds of failure of our own updater (release lookup, download, signature, install).
enum class FailureKind {
  no_release_json,    // no endpoint gave a readable release manifest
  http,               // connection, TLS, status, cut-off body, a body that is not JSON
  download,           // the installer download failed
  unsupported,        // the release has no entry for this platform
  signature,          // the key or signature does not decode, the key id differs, or it does not verify
  insecure_endpoint,  // a manifest address that is not https
  invalid_url,        // an address that does not parse
  manifest,           // JSON that is not a valid release manifest
  io,                 // files and folders of the install
  archive,            // the release archive cannot be read or is unsafe
  install,            // the release cannot be prepared or the installer not started
};

struct UpdaterFailure {
  FailureKind kind;
  std::string message;
};

// "network" for fetching, "unsupported" for a missing platform entry, "signature" for the
// signature check, "install" for everything else; the detail is the failure's message.
UpdateError classify_update_error(UpdaterFailure failure);

inline constexpr std::string_view kBusyDetail = "an update is already running";
inline constexpr std::string_view kSteamVrDetail = "vrserver.exe is running";
inline constexpr std::string_view kUnavailableDetail = "no signed version to install for this platform";

// A copy of the state's phase, progress, settled outcome and previous version, under its lock.
UpdateStatus update_status(UpdateState& state);

// The JSON forms, members in their fixed order; `dump()` writes them without blanks.
nlohmann::ordered_json write_update_status(const UpdateStatus& status);
nlohmann::ordered_json write_update_outcome(const UpdateOutcome& outcome);
nlohmann::ordered_json write_update_info(const UpdateInfo& info);
nlohmann::ordered_json write_update_error(const UpdateError& error);

}  // namespace korvane::shell::update

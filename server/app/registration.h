// Registering the driver folder with SteamVR.
//
// SteamVR loads drivers from outside its own installation from the folders listed under
// "external_drivers" in its path registry, "openvrpaths.vrpath" (on Linux in $XDG_CONFIG_HOME/openvr
// when XDG_CONFIG_HOME is set and not empty, else in ~/.config/openvr). These operations put the
// folder of this driver into that list and take it out again. Each call reads the file, decides,
// and rewrites it whole only when something changed: pretty-printed with two
// spaces, members in ascending key order, every member other than "external_drivers" kept as it was,
// through "openvrpaths.vrpath.tmp" and a rename. The file is never created: without it SteamVR is
// taken to be missing. Nothing here logs; the callers do.
//
// Folders are compared as this platform names them: on Linux after removing trailing slashes, byte
// for byte (file names are case-sensitive and a backslash is an ordinary character). A relative
// folder is made absolute against the current folder first, since SteamVR would resolve it
// against its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"

namespace korvane::app {

// The name of this driver in its manifest, and of the folder it ships in.
inline constexpr std::string_view kDriverName = "korvane";
inline constexpr std::string_view kDriverManifest = "driver.vrdrivermanifest";

// The outcome of `register_driver`.
struct DriverInstall {
  enum class Kind { registered, added, steam_vr_missing, failed };
  Kind kind = Kind::steam_vr_missing;
  // registered, added: the folder's registration text (as listed in the file).
  std::string path;
  // added: the entries taken out that named another folder than this one, each as it stood, in
  // list order.
  std::vector<std::string> replaced;
  // failed: a readable message (the whole error chain).
  std::string message;

  static DriverInstall registered_at(std::string path) {
    DriverInstall d;
    d.kind = Kind::registered;
    d.path = std::move(path);
    return d;
  }
  static DriverInstall added_at(std::string path, std::vector<std::string> replaced) {
    DriverInstall d;
    d.kind = Kind::added;
    d.path = std::move(path);
    d.replaced = std::move(replaced);
    return d;
  }
  static DriverInstall steam_vr_missing() { return {}; }
  static DriverInstall failed(std::string message) {
    DriverInstall d;
    d.kind = Kind::failed;
    d.message = std::move(message);
    return d;
  }

  // The JSON form for "state": {"status": "registered", "path": ...}, {"status": "added", "path": ...,
  // "replaced": [...]}, {"status": "steam_vr_missing"} or {"status": "failed", "message": ...}.
  nlohmann::json serialize() const;
  friend bool operator==(const DriverInstall&, const DriverInstall&) = default;
};

// SteamVR's path registry file of this user; none when there is no home folder.
std::optional<std::filesystem::path> openvr_paths_file();

// Lists `folder` in SteamVR's external drivers, taking out duplicates of it and other folders that
// hold this driver. Never fails as such: a failure is the failed outcome.
DriverInstall register_driver(const std::filesystem::path& folder);
// The same against a given registry file (none: no home folder).
DriverInstall register_driver_in(const std::optional<std::filesystem::path>& vrpath,
                                 const std::filesystem::path& folder);

// Takes every folder that holds this driver out of SteamVR's external drivers; the entries taken
// out, in list order. Without the registry file: nothing to do, an empty list.
Result<std::vector<std::string>> unregister_driver();
Result<std::vector<std::string>> unregister_driver_in(const std::optional<std::filesystem::path>& vrpath);

// The text under which `folder` is listed: made absolute when relative, as UTF-8 (bytes that are
// not become U+FFFD), without trailing slashes.
std::string registration_text(const std::filesystem::path& folder);
// The form two folder texts are compared in: without trailing slashes.
std::string normalize_driver_path(std::string_view text);
bool same_driver_path(std::string_view a, std::string_view b);
// Whether the folder an entry names holds this driver: its manifest's "name" is "korvane"; when the
// manifest cannot be read or parsed, whether the folder's own name is "korvane" in any ASCII case.
bool is_own_driver_folder(std::string_view entry);

// One JSON value from a file: "No se pudo leer <path>" or "<path> no es JSON válido" with the cause.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path);
// Replaces the file with the value, pretty-printed, through "<name>.tmp" and a rename.
Status write_vrpath(const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace korvane::app

// The user's folders, as the platform names them.
//
// On Linux the roaming application-data folder is $XDG_CONFIG_HOME, else $HOME/.config, else the
// account's home directory from the password database + "/.config"; the local one is
// $XDG_DATA_HOME, else $HOME/.local/share, else the account's home + "/.local/share".
#pragma once

#include <filesystem>
#include <optional>

namespace korvane::platform {

// The folder, or nothing when no source names one.
std::optional<std::filesystem::path> roaming_app_data();
std::optional<std::filesystem::path> local_app_data();
// The folder of per-user configuration that SteamVR reads on this platform: on Linux the same as
// `roaming_app_data` ($XDG_CONFIG_HOME when set and not empty, else ~/.config).
std::optional<std::filesystem::path> steamvr_config_root();

}  // namespace korvane::platform

// The updater's two reaches into the desktop: whether SteamVR's server runs, and opening the
// maker's download page in the user's browser.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace korvane::shell::update {

// True when a process of the process table under `proc_root` has a name that contains
// "vrserver" in any letter case. A table that cannot be read counts as SteamVR not running.
bool is_steamvr_running(const std::filesystem::path& proc_root = "/proc");

// Opens `uri` with the desktop's default handler (GIO, never a shell); the error is the system's
// text when no handler could be started.
Status open_downloads(std::string_view uri);

}  // namespace korvane::shell::update

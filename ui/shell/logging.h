// Where the desktop program's records go: standard output and one log file of at most 40000
// bytes that starts anew when full (no older file is kept), UTC time stamps, level info.
#pragma once

#include <filesystem>
#include <optional>

namespace korvane::shell {

// $XDG_DATA_HOME/com.korvix.app/logs/korvane_ui.log (or its ~/.local/share form); none without a
// home folder.
std::optional<std::filesystem::path> default_log_file();

// Replaces the console sink of every logger by standard output and `file` (when given and its
// folder can be made; otherwise a warning on standard output).
void setup_logging(const std::optional<std::filesystem::path>& file);

}  // namespace korvane::shell

// The desktop program's two maintenance switches, handled before anything of the window exists.
//
//   korvane_ui --register-driver <folder>   lists the folder in SteamVR's external drivers
//   korvane_ui --unregister-driver          takes every folder of this driver out of that list
//
// Only the first argument is looked at, and only when it is one of the switches exactly. Neither
// prints or logs anything: the exit code and SteamVR's paths file are the whole result.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace korvane::shell {

// `args[0]` is the program's path. The exit code when a switch was given: "--register-driver"
// without a folder 2; a failed registration or unregistration 1; otherwise 0 (also when SteamVR's
// paths file is missing). None: no switch, start the window normally.
std::optional<int> run_command_line(std::span<const std::string> args);

}  // namespace korvane::shell

// Who the desktop program is: its name, identifier (which names its per-user folders) and window.
#pragma once

#include <string_view>

namespace korvane::shell {

inline constexpr std::string_view kProductName = "Korvane";
inline constexpr std::string_view kAppIdentifier = "com.korvix.app";
inline constexpr std::string_view kDescription = "Korvane - Motion Tracking Server UI";

// The window: title, first inner size (centred on the screen) and the smallest the user may make it.
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1180;
inline constexpr int kWindowMinHeight = 720;

// The UI port of the embedded server; fixed, the page connects to it by default.
inline constexpr unsigned short kServerPort = 9001;

}  // namespace korvane::shell

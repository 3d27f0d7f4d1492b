// The program's version text, shown by the server's "state", written into every recording and
// reported by the desktop program.
#pragma once

#include <string_view>

namespace korvane {

inline constexpr std::string_view kVersion = "0.18.2";

}  // namespace korvane

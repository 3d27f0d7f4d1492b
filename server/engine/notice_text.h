// Numbers as the user notices show them.
#pragma once

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace korvane::engine {

// `x` rounded to the nearest integer (halves away from zero), without decimals: "171", "-3".
// A value that rounds to zero is "0", never "-0".
inline std::string whole_text(float x) { return fmt::format("{:.0f}", std::round(x) + 0.0f); }

// `x` with an explicit sign and one decimal: "+3.2", "-0.4".
inline std::string signed_tenths_text(float x) { return fmt::format("{:+.1f}", x); }

}  // namespace korvane::engine

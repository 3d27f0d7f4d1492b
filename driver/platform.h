// What the driver needs of the operating system besides its socket: a steady clock and the path of
// its own library file. One implementation per system (platform_linux.cpp here).
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// The monotonic clock in nanoseconds. Never goes back; its zero is arbitrary.
int64_t steady_now_ns();

// The full path of the library file that holds this code (UTF-8), or the empty text when the
// system cannot tell.
std::string own_library_file();

}  // namespace korvane

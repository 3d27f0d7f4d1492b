// The stages of an update job and the reasons it fails, as the transports report them.
#pragma once

#include <cstdint>

namespace korvane::firmware {

enum class Stage : uint8_t { downloading, bootloader, writing, restarting, done, failed };
enum class JobFailure : uint8_t { unavailable, download, integrity, console, bootloader, write, not_back, version };

}  // namespace korvane::firmware

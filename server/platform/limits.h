// Process limits.
#pragma once

#include <cstdint>

#include "common/error.h"

namespace korvane::platform {

// Raises the soft limit of open file descriptors to the hard limit, so that many idle connections do not
// leave the server without descriptors for its files and new pages. The new soft limit, or the system's
// error.
Result<std::uint64_t> raise_descriptor_limit();

}  // namespace korvane::platform

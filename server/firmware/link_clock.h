// The monotonic clock a transport measures its deadlines with. The links carry no clock of their
// own, so the caller passes one: the backend's `now` in the manager, an injected time in tests.
#pragma once

#include <chrono>
#include <functional>

#include "server/firmware/hardware.h"

namespace korvane::firmware {

using LinkClock = std::function<Duration()>;

// The system's monotonic clock.
inline Duration steady_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace korvane::firmware

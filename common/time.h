// Time as the engine and the threads use it.
//
// Monotonic instants come from std::chrono::steady_clock. An instant that has not happened yet is
// absent (std::nullopt), never zero. Operations take `now` as an argument so tests need no clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;
using OptInstant = std::optional<Instant>;

// now - then, saturating at zero when `then` lies after `now`.
inline Duration since(Instant now, Instant then) { return now > then ? now - then : Duration::zero(); }

// Seconds from `then` to `now` (saturating at zero) as a float.
inline float seconds_since(Instant now, Instant then) { return std::chrono::duration<float>(since(now, then)).count(); }

// True when `then` happened and lies less than `limit` before `now`.
inline bool younger_than(OptInstant then, Instant now, Duration limit) {
  return then.has_value() && since(now, *then) < limit;
}

inline Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }
inline Duration millis(int64_t ms) { return std::chrono::milliseconds(ms); }

// Wall-clock Unix time in whole seconds; 0 when the clock lies before 1970.
uint64_t unix_seconds_now();

}  // namespace korvane

// Times and counts that several engine steps share.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/time.h"

namespace korvane::engine {

// A headset or controller pose is fresh while younger than this.
inline constexpr Duration kPoseFresh = std::chrono::milliseconds(500);
// The SteamVR link counts as connected while the last driver feedback is younger than this.
inline constexpr Duration kLinkAlive = std::chrono::seconds(2);
// A tracker's rotation counts for the tick while its last activity is younger than this.
inline constexpr Duration kRotationFresh = std::chrono::milliseconds(300);
// A tracker counts as active (views, warnings) while its last activity is younger than this.
inline constexpr Duration kActive = std::chrono::seconds(5);
// Consecutive statistics windows with too many out-of-slot packets before the tracker is reported.
inline constexpr uint8_t kLateWindowsWarned = 5;

}  // namespace korvane::engine

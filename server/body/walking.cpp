/*
 * Decides on each call whether the headset is walking. It keeps a short trail of horizontal
 * headset positions in the detector and measures speed and direction from the trail's oldest to
 * its newest sample. It reports walking only after that direction has held for long enough. All
 * state lives in the WalkDetector, so each tracked headset needs its own.
 */
#include "server/body/walking.h"

#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {
constexpr Duration kSampleSpacing = std::chrono::milliseconds(20);
constexpr Duration kWindow = std::chrono::milliseconds(800);
constexpr Duration kMinSpan = std::chrono::milliseconds(600);
constexpr Duration kSteadyTime = std::chrono::milliseconds(1500);
constexpr float kMinSpeed = 0.35f;      // m/s
constexpr float kMaxSpeed = 2.5f;       // m/s
constexpr float kFacingSpread = 25.0f;  // °
constexpr float kTurnSpread = 12.0f;    // °
}  // namespace

WalkResult detect_walking(WalkDetector& d, const std::optional<DevicePose>& headset, Instant now) {
  if (!headset) {
    d.samples.clear();
    d.steady_since.reset();
    return {};
  }
  // Spacing the samples at least 20 ms apart keeps an 800 ms window well inside the ring's 48
  // slots.
  if (d.samples.empty() || since(now, d.samples.back().time) >= kSampleSpacing) {
    d.samples.push_back({now, headset->position});
  }
  while (!d.samples.empty() && since(now, d.samples.front().time) > kWindow) d.samples.pop_front();
  if (d.samples.empty()) return {};

  const WalkSample& oldest = d.samples.front();
  const WalkSample& newest = d.samples.back();
  Duration span = since(newest.time, oldest.time);
  if (span < kMinSpan) return {};

  float dx = newest.position.x - oldest.position.x;
  float dz = newest.position.z - oldest.position.z;
  // Direction 0 is travel towards -z. Travel towards -x (dx = -1, dz = 0) gives atan2(1, 0) =
  // +π/2, the same convention as the headset's yaw.
  float direction = std::atan2(-dx, -dz);
  float speed = std::sqrt(dx * dx + dz * dz) / seconds_since(newest.time, oldest.time);

  // Wrapping keeps the facing offset within ±π, so walking backwards (offset near 180°) fails the
  // 25° test.
  float off = wrap_angle(twist_angle(headset->rotation) - direction);
  // Written so that a NaN fails every test.
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed && rad_to_deg(std::fabs(off)) <= kFacingSpread)) {
    d.steady_since.reset();
    return {};
  }

  // The anchor only moves when the direction leaves the 12° band, so a slow curve is measured
  // against the heading where the wait began, not against the previous step.
  if (!(d.steady_since && rad_to_deg(std::fabs(wrap_angle(direction - d.tracked_heading))) <= kTurnSpread)) {
    d.tracked_heading = direction;
    d.steady_since = now;
  }
  // For example, a steady walk starting at 0 ms first has a 600 ms span at 600 ms, sets
  // steady_since there, and reports walking at 2100 ms. The returned heading is the current
  // direction, not the anchor.
  return {since(now, *d.steady_since) >= kSteadyTime, direction};
}

}  // namespace korvane::body

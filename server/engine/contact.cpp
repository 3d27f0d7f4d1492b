#include "server/engine/contact.h"

#include <cmath>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

constexpr float kGapSeconds = 0.15f;
constexpr float kSpeedTimeConstant = 0.03f;
constexpr Duration kAccelWindow = std::chrono::milliseconds(100);
// Hysteresis bands: still below kStillSpeed with a spread under kStillSpread; moving above
// kMovingSpeed or with a spread over kMovingSpread.
constexpr float kStillSpeed = 35.0f;
constexpr float kMovingSpeed = 80.0f;
constexpr float kStillSpread = 2.0f;
constexpr float kMovingSpread = 4.0f;

// Largest minus smallest magnitude in the window, ignoring entries that are not a number; absent
// when there is none.
std::optional<float> spread(const Ring<AccelSample>& window) {
  std::optional<float> low, high;
  for (const AccelSample& s : window) {
    if (std::isnan(s.magnitude)) continue;
    if (!low || s.magnitude < *low) low = s.magnitude;
    if (!high || s.magnitude > *high) high = s.magnitude;
  }
  if (!low) return std::nullopt;
  return *high - *low;
}

}  // namespace

std::optional<bool> ContactState::known_contact(Instant now) const {
  return younger_than(last_at, now, kContactGap) ? contact : std::nullopt;
}

void update_contact(ContactState& state, Quat q, std::optional<Vec3> a, Instant now) {
  // A sample after a gap has no speed to judge by: the state stays unknown until the next one.
  bool after_gap = false;
  if (state.last_at) {
    float dt = seconds_since(now, *state.last_at);
    if (dt > 0.0f && dt < kGapSeconds) {
      float sample_speed = angle_atan2(state.previous.conj() * q) * kRadToDeg / dt;
      float k = 1.0f - std::exp(-dt / kSpeedTimeConstant);
      state.speed = state.speed + (sample_speed - state.speed) * k;
    } else if (dt >= kGapSeconds) {
      state.speed = 0.0f;
      state.contact.reset();
      after_gap = true;
    }
  }
  state.last_at = now;
  state.previous = q;
  if (a) state.accel_window.push_back({now, a->length()});
  while (!state.accel_window.empty() && since(now, state.accel_window.front().at) > kAccelWindow) {
    state.accel_window.pop_front();
  }
  if (after_gap) return;

  std::optional<float> s = spread(state.accel_window);
  float v = state.speed;
  if (v < kStillSpeed) {
    if (!s || *s < kStillSpread) {
      state.contact = true;
    } else if (*s > kMovingSpread) {
      state.contact = false;
    }
  } else if (v > kMovingSpeed || (s && *s > kMovingSpread)) {
    state.contact = false;
  }
}

}  // namespace korvane::engine

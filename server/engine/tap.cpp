/*
 * Decides, one acceleration sample at a time, whether a tap series completes. Every finite sample
 * first updates the running magnitude baseline in TapState, even during the cooldown or while the
 * legs move. Only then do the cooldown, the legs-still gate, the threshold, the debounce and the
 * spike window apply.
 */
#include "server/engine/tap.h"

#include <cmath>

namespace korvane::engine {
namespace {

constexpr Duration kBaselineGap = std::chrono::milliseconds(500);
constexpr float kBaselineRate = 4.0f;
constexpr float kSlowBaseline = 0.05f;

}  // namespace

bool detect_tap(TapState& tap, Vec3 a, const model::TapSettings& settings, bool legs_still, Instant now) {
  const float m = a.length();
  if (!std::isfinite(m)) return false;

  // With no sample in the last 0.5 s, g = m and h = 0, so the baseline restarts at the current
  // magnitude.
  float g = m, h = 0.0f, k = 0.0f;
  if (tap.last_sample && since(now, *tap.last_sample) < kBaselineGap) {
    g = tap.baseline;
    h = m - tap.baseline;
    // Blend weight for the elapsed time: 10 ms gives 1 - e^-0.04, about 0.039.
    k = 1.0f - std::exp(-kBaselineRate * seconds_since(now, *tap.last_sample));
  }
  const float d = std::fabs(h);
  tap.last_sample = now;
  tap.baseline = g + h * (d > settings.threshold ? k * kSlowBaseline : k);

  if (tap.cooldown_until && now < *tap.cooldown_until) return false;
  if (!legs_still) {
    tap.spikes.clear();
    return false;
  }
  if (d < settings.threshold) return false;
  const Duration debounce = std::chrono::milliseconds(settings.debounce_ms);
  // A sustained deviation keeps pushing last_spike forward, so it never counts twice.
  if (tap.last_spike && since(now, *tap.last_spike) < debounce) {
    tap.last_spike = now;  // the same spike goes on
    return false;
  }
  tap.last_spike = now;
  tap.spikes.push_back(now);
  const Duration window = std::chrono::milliseconds(settings.window_ms);
  while (!tap.spikes.empty() && since(now, tap.spikes.front()) > window) tap.spikes.pop_front();
  if (tap.spikes.size() < settings.taps) return false;
  // After completion, a new series needs `taps` fresh spikes once the cooldown ends.
  tap.spikes.clear();
  tap.cooldown_until = now + std::chrono::milliseconds(settings.cooldown_ms);
  return true;
}

}  // namespace korvane::engine

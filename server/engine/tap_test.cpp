#include "server/engine/tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace korvane::engine {
namespace {

const Instant kT0{};
Instant at_ms(int ms) { return kT0 + millis(ms); }

struct Series {
  std::vector<int> spikes;  // ms, multiples of 10
  int taps = 3;
  std::vector<int> fires;
  std::optional<int> legs_moving_at;  // one sample with the legs moving
};

// Samples every 10 ms of gravity (9.8) from -500 ms, with a spike of deviation 10 at the given
// times; returns the times at which a tap series completed.
std::vector<int> run(const Series& s) {
  model::TapSettings settings;
  settings.taps = static_cast<uint8_t>(s.taps);
  TapState tap;
  std::vector<int> fired;
  int end = std::max(s.spikes.back(), s.legs_moving_at.value_or(0)) + 100;
  for (int ms = -500; ms <= end; ms += 10) {
    bool spike = std::find(s.spikes.begin(), s.spikes.end(), ms) != s.spikes.end();
    bool still = s.legs_moving_at != ms;
    if (detect_tap(tap, {0.0f, spike ? 19.8f : 9.8f, 0.0f}, settings, still, at_ms(ms))) fired.push_back(ms);
  }
  return fired;
}

TEST(Tap, Series) {
  const std::vector<Series> table{
      {{0, 300, 600}, 3, {600}, {}},
      // Cooldown of 2 s: spikes inside it are not collected.
      {{0, 300, 600, 900, 1200, 2500, 2700, 3000}, 3, {600}, {}},
      {{0, 300, 600, 2700, 3000, 3300}, 3, {600, 3300}, {}},
      // 100 ms apart (debounce 120 ms) counts as one spike.
      {{0, 100, 400}, 3, {}, {}},
      {{0, 100, 400, 700}, 3, {700}, {}},
      // Window 1200 ms: the first spike has left it when the third arrives.
      {{0, 700, 1300}, 3, {}, {}},
      {{0, 300}, 2, {300}, {}},
      // Moving legs empty what was collected.
      {{0, 300, 600}, 3, {}, 450},
      {{0, 300, 600, 900, 1200}, 3, {1200}, 450},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run(table[i]), table[i].fires);
  }
}

TEST(Tap, PauseRestartsTheBaseline) {
  model::TapSettings settings;
  TapState tap;
  for (int ms = 0; ms <= 100; ms += 10) detect_tap(tap, {0, 9.8f, 0}, settings, true, at_ms(ms));
  EXPECT_NEAR(tap.baseline, 9.8f, 1e-4f);
  // 0.6 s later a large magnitude only restarts the baseline.
  EXPECT_FALSE(detect_tap(tap, {0, 19.8f, 0}, settings, true, at_ms(700)));
  EXPECT_EQ(tap.baseline, 19.8f);
  EXPECT_TRUE(tap.spikes.empty());
  EXPECT_EQ(tap.last_spike, std::nullopt);
}

TEST(Tap, SpikeHardlyLiftsTheBaseline) {
  model::TapSettings settings;
  TapState tap;
  detect_tap(tap, {0, 9.8f, 0}, settings, true, at_ms(0));
  detect_tap(tap, {0, 19.8f, 0}, settings, true, at_ms(10));
  float k = 1.0f - std::exp(-4.0f * 0.01f);
  EXPECT_FLOAT_EQ(tap.baseline, 9.8f + 10.0f * k * 0.05f);
  detect_tap(tap, {0, 13.8f, 0}, settings, true, at_ms(20));  // deviation below the threshold
  EXPECT_FLOAT_EQ(tap.baseline, 9.8f + 10.0f * k * 0.05f + (13.8f - (9.8f + 10.0f * k * 0.05f)) * k);
}

TEST(Tap, NonFiniteAccelerationChangesNothing) {
  model::TapSettings settings;
  TapState tap;
  detect_tap(tap, {0, 9.8f, 0}, settings, true, at_ms(0));
  float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(detect_tap(tap, {0, inf, 0}, settings, true, at_ms(10)));
  EXPECT_FALSE(detect_tap(tap, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, settings, true, at_ms(20)));
  EXPECT_EQ(tap.last_sample, at_ms(0));
  EXPECT_EQ(tap.baseline, 9.8f);
}

}  // namespace
}  // namespace korvane::engine

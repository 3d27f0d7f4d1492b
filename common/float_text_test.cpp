/*
 * Checks format_f32 against fixed texts around the plain and exponent thresholds, signed zeros and
 * non-finite values. It checks that strtof reads each text back to the same float. It also checks
 * f32_from_f64 on overflow, values just past the float range, NaN and fits_f32.
 */
#include "common/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(FloatText, WritesShortestRoundTripText) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {8.0f, "8.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.2f, "0.2"},
      {-0.5f, "-0.5"},
      {0.00001f, "0.00001"},
      {1e-6f, "0.000001"},
      {1e12f, "1000000000000.0"},
      {1.7f, "1.7"},
      {0.19550002f, "0.19550002"},
      {0.04f * 2.5f, "0.099999994"},
      {1e-7f, "1e-7"},
      {1.5e13f, "1.5e+13"},
      {1e13f, "1e+13"},
      {-2.5e-8f, "-2.5e-8"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  // Each expected text is streamed on failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(FloatText, TextReadsBackToTheSameFloat) {
  // Includes a subnormal value and one just below 1e-6, which takes exponent form.
  for (float x : {0.1f, 1.0f / 3.0f, 123456.79f, 9.999999e-7f, 7.006492e-45f, 0.70710677f}) {
    EXPECT_EQ(std::strtof(format_f32(x).c_str(), nullptr), x) << format_f32(x);
  }
}

TEST(FloatText, ConvertsDoublesExplicitly) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(f32_from_f64(1e39), inf);
  EXPECT_EQ(f32_from_f64(-1e300), -inf);
  // This double lies just above FLT_MAX yet inside half an ulp, so it must round down to FLT_MAX,
  // not to infinity.
  EXPECT_EQ(f32_from_f64(3.4028235e38), std::numeric_limits<float>::max());
  EXPECT_EQ(f32_from_f64(0.2), 0.2f);
  EXPECT_TRUE(std::isnan(f32_from_f64(std::nan(""))));
  EXPECT_FALSE(fits_f32(1e39));
  // -3.4e38 is inside the float range, so it fits.
  EXPECT_TRUE(fits_f32(-3.4e38));
}

}  // namespace
}  // namespace korvane

/*
 * Writes floats as JSON number text and narrows doubles to floats. append_f32 takes the shortest
 * round-trip digits and the exponent from std::to_chars in scientific form. It then lays them out
 * in plain or exponent notation by magnitude. format_f32 wraps it into a fresh string,
 * f32_from_f64 settles NaN and out-of-range values before casting, and fits_f32 builds on it.
 */
#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvane {

void append_f32(std::string& out, float x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0.0f) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // to_chars in scientific form gives the shortest round-trip digits, e.g. "1.5e+13" or "8e+00".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  // The mantissa digits with the point removed, plus the exponent, e.g. "1.5e+13" gives digits
  // "15" and exponent 13.
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  if (negative) out += '-';
  float mag = std::fabs(x);
  // Plain form for non-negative exponents: the first exponent + 1 digits form the integer part,
  // zero-padded when the digits run short, e.g. 8e+00 gives "8" then ".0".
  if (mag >= 1e-6f && mag < 1e13f) {
    int n = static_cast<int>(digits.size());
    if (exponent >= 0) {
      int int_len = exponent + 1;
      if (n <= int_len) {
        out += digits;
        out.append(static_cast<size_t>(int_len - n), '0');
        out += ".0";
      } else {
        // More digits than the integer part: e.g. "1.7e+00" has digits "17" and int_len 1, giving
        // "1.7".
        out.append(digits, 0, static_cast<size_t>(int_len));
        out += '.';
        out.append(digits, static_cast<size_t>(int_len));
      }
    } else {
      // Negative exponent: -exponent - 1 zeros follow "0.", e.g. 1e-05 gives "0." plus four zeros
      // plus "1", which is "0.00001".
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Exponent form: first digit, the rest after a point if any, then a signed exponent without
  // leading zeros, e.g. 1e-07 becomes "1e-7".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(exponent));
}

std::string format_f32(float x) {
  std::string s;
  append_f32(s, x);
  return s;
}

float f32_from_f64(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double max = std::numeric_limits<float>::max();
  if (x > max || x < -max) {
    // Values just above FLT_MAX still round to it; only beyond the rounding boundary is infinite.
    constexpr double boundary = 3.4028235677973366e38;  // FLT_MAX + half an ulp
    if (std::fabs(x) < boundary) return x > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(x);
}

// e.g. 1e39 is finite as a double but narrows to infinity, so it does not fit.
bool fits_f32(double x) { return std::isfinite(x) && std::isfinite(f32_from_f64(x)); }

}  // namespace korvane

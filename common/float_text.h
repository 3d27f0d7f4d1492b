// Number conversions shared by every JSON form of the program.
#pragma once

#include <string>

namespace korvane {

// Appends the text of a 32-bit float as every stored file and compact form writes it: the shortest
// digits that read back to the same float; plain notation with at least one decimal when
// 1e-6 <= |x| < 1e13 ("8.0", "-0.0", "0.00001"), otherwise exponent form ("1e-7", "1.5e+13");
// "null" when x is not finite.
void append_f32(std::string& out, float x);
std::string format_f32(float x);

// Converts a double to the nearest 32-bit float. Beyond the float range the result is the
// infinity of the value's sign (a bare cast is undefined there); NaN stays NaN.
float f32_from_f64(double x);

// True when `x` is finite and its nearest float is finite too.
bool fits_f32(double x);

}  // namespace korvane

#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/float_text.h"
#include "common/utf8.h"

namespace korvane::json {

namespace {

constexpr const char* kControlEscapes[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

const char* escape_of(unsigned char c) {
  if (c < 0x20) return kControlEscapes[c];
  return c == '"' ? "\\\"" : "\\\\";
}

// `v` behind a ',' when `comma`.
template <class T>
void append_integer(std::string& out, T v, bool comma) {
  char buf[24];
  buf[0] = ',';
  const auto res = std::to_chars(buf + 1, buf + sizeof buf, v);
  out.append(buf + !comma, static_cast<size_t>(res.ptr - buf) - !comma);
}

}  // namespace

namespace {

// Lets `write` put at most `room` bytes straight after the end of `out`; it returns where it stopped.
// The size given to the callback of resize_and_overwrite is not used: g++ 12's library passes the
// grown capacity there instead of the size asked for.
template <class Write>
void append_in_place(std::string& out, size_t room, Write write) {
  const size_t at = out.size();
  out.resize_and_overwrite(at + room, [&](char* data, size_t) { return static_cast<size_t>(write(data + at) - data); });
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  if (detail::is_plain(s)) return detail::append_plain(out, s, "");
  out += '"';
  // Runs of plain bytes go in whole.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!detail::kNeedsEscape[c]) continue;
    out.append(s.data() + run, i - run);
    out += escape_of(c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_escaped_lossy(std::string& out, std::string_view s) {
  if (is_valid_utf8(s)) return append_escaped(out, s);
  // Rare (a device's text): the library's own repair keeps the text what it always was.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

namespace dtoa = nlohmann::detail::dtoa_impl;

// The library's rounded 64 x 64 -> upper 64 bits product (ties up), in one multiplication.
dtoa::diyfp multiply(const dtoa::diyfp& x, const dtoa::diyfp& y) {
  const unsigned __int128 product =
      static_cast<unsigned __int128>(x.f) * y.f + (static_cast<unsigned __int128>(1) << 63);
  return {static_cast<uint64_t>(product >> 64), x.e + y.e + 64};
}

constexpr auto kTwoDigits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

void write_two_digits(char* out, uint32_t value) { std::memcpy(out, &kTwoDigits[2 * value], 2); }

// The library's Grisu2 digit generation, step for step, with two shortcuts that give the same
// digits: the integral part p1 can only end the digits early when the fraction p2 alone is within
// delta, otherwise all its digits are written at once instead of one division each; and the
// fraction's digits go eight at a time while none of the eight can end them.
void generate_digits(char* buffer, int& length, int& decimal_exponent, dtoa::diyfp m_minus, dtoa::diyfp w,
                     dtoa::diyfp m_plus) {
  uint64_t delta = m_plus.f - m_minus.f;
  uint64_t dist = m_plus.f - w.f;
  const int shift = -m_plus.e;  // 32..60
  const uint64_t one = uint64_t{1} << shift;
  uint32_t p1 = static_cast<uint32_t>(m_plus.f >> shift);
  uint64_t p2 = m_plus.f & (one - 1);

  if (p2 > delta) {
    length = static_cast<int>(std::to_chars(buffer, buffer + 10, p1).ptr - buffer);
  } else {
    uint32_t pow10 = 0;
    int n = dtoa::find_largest_pow10(p1, pow10);
    while (n > 0) {
      const uint32_t d = p1 / pow10;
      p1 %= pow10;
      buffer[length++] = static_cast<char>('0' + d);
      --n;
      const uint64_t rest = (uint64_t{p1} << shift) + p2;
      if (rest <= delta) {
        decimal_exponent += n;
        dtoa::grisu2_round(buffer, length, dist, delta, rest, uint64_t{pow10} << shift);
        return;
      }
      pow10 /= 10;
    }
  }

  int m = 0;
  // Eight fraction digits at a time while none of them can end the digits. They are the integral
  // part of p2 * 10^8, and R, what is left after them, is the fraction the one-digit loop below
  // would hold after eight steps. After j of the eight it would hold a fraction that, times
  // 10^(8-j), is R plus the last 8-j of the digits shifted up: never less than R. That loop stops at
  // the first step where the fraction is within delta * 10^j, that is where this never-smaller value
  // is within delta * 10^8. So when R is above delta * 10^8 none of the eight steps stops, and the
  // next ones start from R.
  constexpr uint64_t kTen8 = 100'000'000;
  for (;;) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(p2) * kTen8;
    const uint64_t rest = static_cast<uint64_t>(scaled) & (one - 1);
    if (rest <= static_cast<unsigned __int128>(delta) * kTen8) break;
    const auto digits = static_cast<uint32_t>(scaled >> shift);
    char* out = buffer + length;
    write_two_digits(out, digits / 1'000'000);
    write_two_digits(out + 2, digits / 10'000 % 100);
    write_two_digits(out + 4, digits / 100 % 100);
    write_two_digits(out + 6, digits % 100);
    length += 8;
    m += 8;
    p2 = rest;
    delta *= kTen8;  // below p2 < 2^60 here
    dist *= kTen8;
  }
  for (;;) {
    p2 *= 10;
    buffer[length++] = static_cast<char>('0' + (p2 >> shift));
    p2 &= one - 1;
    ++m;
    delta *= 10;
    dist *= 10;
    if (p2 <= delta) break;
  }
  decimal_exponent -= m;
  dtoa::grisu2_round(buffer, length, dist, delta, p2, one);
}

// The library's compute_boundaries for a positive finite double, normalised with one count of
// leading zeros instead of a loop over the bits.
dtoa::boundaries boundaries_of(double value) {
  constexpr int kBias = 1075;  // exponent bias plus the 52 fraction bits
  constexpr uint64_t kHiddenBit = uint64_t{1} << 52;
  const auto bits = std::bit_cast<uint64_t>(value);
  const uint64_t exponent = bits >> 52;
  const uint64_t fraction = bits & (kHiddenBit - 1);
  const dtoa::diyfp v = exponent == 0 ? dtoa::diyfp(fraction, 1 - kBias)
                                      : dtoa::diyfp(fraction + kHiddenBit, static_cast<int>(exponent) - kBias);
  const bool lower_boundary_is_closer = fraction == 0 && exponent > 1;
  const dtoa::diyfp m_plus(2 * v.f + 1, v.e - 1);
  const dtoa::diyfp m_minus =
      lower_boundary_is_closer ? dtoa::diyfp(4 * v.f - 1, v.e - 2) : dtoa::diyfp(2 * v.f - 1, v.e - 1);
  const int plus_shift = std::countl_zero(m_plus.f);
  const dtoa::diyfp w_plus(m_plus.f << plus_shift, m_plus.e - plus_shift);
  const int v_shift = std::countl_zero(v.f);
  return {dtoa::diyfp(v.f << v_shift, v.e - v_shift), dtoa::diyfp(m_minus.f << (m_minus.e - w_plus.e), w_plus.e),
          w_plus};
}

// The library's layout of `length` digits times 10^decimal_exponent (exponent form outside 1e-4..1e15).
// Its two common cases move the digits with copies of a fixed size, which the compiler turns into a
// few moves instead of a call; the buffer has room for them.
char* place_point(char* digits, int length, int decimal_exponent) {
  constexpr int kMaxExp = std::numeric_limits<double>::digits10;
  const int point = length + decimal_exponent;
  char moved[24];
  if (0 < point && point < length && point <= kMaxExp) {  // dig.its
    std::memcpy(moved, digits + point, 16);                 // at most 17 digits, at least one before the point
    std::memcpy(digits + point + 1, moved, 16);
    digits[point] = '.';
    return digits + length + 1;
  }
  if (-4 < point && point <= 0) {  // 0.[000]digits
    std::memcpy(moved, digits, sizeof moved);
    digits[0] = '0';
    digits[1] = '.';
    std::memset(digits + 2, '0', static_cast<size_t>(-point));
    std::memcpy(digits + 2 - point, moved, sizeof moved);
    return digits + 2 - point + length;
  }
  return dtoa::format_buffer(digits, length, decimal_exponent, -4, kMaxExp);
}

// What nlohmann::detail::to_chars writes for a finite double.
char* write_f64(char* first, double value) {
  if (std::signbit(value)) {
    value = -value;
    *first++ = '-';
  }
  if (value == 0) {
    std::memcpy(first, "0.0", 3);
    return first + 3;
  }
  const dtoa::boundaries b = boundaries_of(value);
  const dtoa::cached_power cached = dtoa::get_cached_power_for_binary_exponent(b.plus.e);
  const dtoa::diyfp c(cached.f, cached.e);
  const dtoa::diyfp w = multiply(b.w, c);
  const dtoa::diyfp w_minus = multiply(b.minus, c);
  const dtoa::diyfp w_plus = multiply(b.plus, c);
  int length = 0;
  int decimal_exponent = -cached.k;
  generate_digits(first, length, decimal_exponent, {w_minus.f + 1, w_minus.e}, w, {w_plus.f - 1, w_plus.e});
  return place_point(first, length, decimal_exponent);
}

}  // namespace

namespace {

// `x` as append_f64 writes it, behind a ',' when `comma`.
void append_f64(std::string& out, double x, bool comma) {
  if (!std::isfinite(x)) return detail::append_after_comma(out, ",null", comma);
  // The library's own digits (Grisu2, exponent outside 1e-4..1e15), so the texts stay as they were.
  // Room for the comma, the longest text, "-1.2345678901234567e-308", and the fixed-size moves of
  // its digits.
  append_in_place(out, 49, [x, comma](char* p) {
    *p = ',';
    return write_f64(p + comma, x);
  });
}

}  // namespace

void append_f64(std::string& out, double x) { append_f64(out, x, false); }

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

void Writer::separate() {
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::key_general(std::string_view k) {
  before_value();
  const std::string_view separator = style_ == Style::Pretty ? ": " : ":";
  if (detail::is_plain(k)) {
    detail::append_plain(out_, k, separator);
  } else {
    append_escaped(out_, k);
    out_ += separator;
  }
  after_key_ = true;
  if (track_ && !keys_.empty() && keys_.back()) keys_.back()->assign(k);
}

void Writer::open(std::string_view text) {
  detail::append_after_comma(out_, text, comma_due());
  counts_.push_back(0);
  // Key paths are kept only for the savers that ask where a non-finite float stood.
  if (track_) keys_.push_back(text[1] == '{' ? std::optional<std::string>("") : std::nullopt);
}

void Writer::close(char c) {
  size_t n = counts_.back();
  counts_.pop_back();
  if (track_) keys_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent();
  out_ += c;
}

void Writer::append_escaped_general(std::string_view s, bool comma) {
  if (comma) out_ += ',';
  append_escaped(out_, s);
}

void Writer::lossy_string(std::string_view s) {
  if (is_valid_utf8(s)) return append_quoted(s, comma_due());
  before_value();
  append_escaped_lossy(out_, s);
}

void Writer::boolean(bool b) { detail::append_after_comma(out_, b ? ",true" : ",false", comma_due()); }

void Writer::null() { detail::append_after_comma(out_, ",null", comma_due()); }

void Writer::f32(float x) {
  before_value();
  append_f32(out_, x);
  if (track_ && !non_finite_at_ && !std::isfinite(x)) {
    std::string path;
    for (size_t level = 0; level < keys_.size(); ++level) {
      if (keys_[level]) {
        if (!path.empty()) path += '.';
        path += *keys_[level];
      } else {
        fmt::format_to(std::back_inserter(path), "[{}]", counts_[level] - 1);
      }
    }
    non_finite_at_ = std::move(path);
  }
}

void Writer::u64(uint64_t v) { append_integer(out_, v, comma_due()); }

void Writer::i64(int64_t v) { append_integer(out_, v, comma_due()); }

void Writer::f64(double x) { append_f64(out_, x, comma_due()); }

void Writer::f64_array(std::initializer_list<double> xs) {
  if (style_ != Style::Compact || track_) {
    begin_array();
    for (const double x : xs) f64(x);
    return end_array();
  }
  const bool comma = comma_due();
  // Room for the comma and the brackets, and per number its comma and what append_f64 asks.
  append_in_place(out_, 3 + 49 * xs.size(), [&](char* p) {
    *p = ',';
    p += comma;
    *p++ = '[';
    for (const double x : xs) {
      if (std::isfinite(x)) {
        p = write_f64(p, x);
      } else {
        std::memcpy(p, "null", 4);
        p += 4;
      }
      *p++ = ',';
    }
    // The last comma becomes the bracket (an empty array keeps its '[').
    if (xs.size() > 0) --p;
    *p++ = ']';
    return p;
  });
}

void Writer::raw(std::string_view text) {
  before_value();
  out_ += text;
}

}  // namespace korvane::json

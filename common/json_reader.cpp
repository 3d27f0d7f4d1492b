/*
 * Reads JSON text one value at a time through a pull-style Reader. Callers read scalars with the
 * read_ methods and walk containers with begin_object and next_key, or begin_array with
 * next_element or end_array. Position lives in pos_, with depth_ counting open containers and
 * first_ flagging per container whether its first entry is still due. colon_pending_, set after a
 * key, makes the next value read take the colon. Type mismatches are built by invalid_type, which
 * reads the offending value to name it; finish refuses anything but white space after the top
 * value.
 */
#include "common/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/utf8.h"

namespace korvane::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A double in the short form the refusal texts show: "1.5", "1.0", "1e20".
std::string float_text(double f) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  // A text with no point, exponent or 'n' (as in inf or nan) gets ".0", so 1 reads "1.0".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // Lead bytes open 2-, 3- or 4-byte sequences; continuation bytes, the overlong leads 0xC0 and
  // 0xC1, and bytes above 0xF4 are refused.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07;
  else
    return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong 3- and 4-byte forms, surrogate code points and values past the Unicode
  // maximum.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

}  // namespace

// positions adds line and column to errors; depth_limit bounds container nesting in enter.
Reader::Reader(std::string_view text, bool positions, int depth_limit)
    : text_(text), positions_(positions), depth_limit_(depth_limit) {}

char Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  // Inside an object the value comes after the key's colon: a caller that looks at a member's
  // value before reading it must see the value, not the colon. A missing colon is left for the
  // read that follows to report.
  if (colon_pending_ && pos_ < text_.size() && text_[pos_] == ':') {
    colon_pending_ = false;
    ++pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  // Returns '\0' at the end, but a NUL byte in the text also reads as '\0', so callers that need
  // the true end compare pos_ with the size.
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

namespace {
Error located(std::string_view text, size_t index, std::string_view message, bool positions) {
  if (!positions) return Error(std::string(message));
  size_t line = 1, column = 0;
  for (size_t k = 0; k < index && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error(fmt::format("{} at line {} column {}", message, line, column));
}
}  // namespace

// Callers step pos_ past the offending byte first, so the column names that byte.
Error Reader::error(std::string_view message) const { return located(text_, pos_, message, positions_); }

Error Reader::peek_error(std::string_view message) {
  // Since the column counts bytes before the index, pos_ + 1 makes it the 1-based column of the
  // byte peek just found, clamped to the text end.
  return located(text_, std::min(pos_ + 1, text_.size()), message, positions_);
}

Status Reader::value_prefix() {
  if (!colon_pending_) return {};
  // Cleared before peek so that peek leaves the colon for this check instead of taking it itself.
  colon_pending_ = false;
  char c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == '\0') return fail(peek_error("EOF while parsing an object"));
  return fail(peek_error("expected `:`"));
}

// pos_ sits on the first letter, which the caller already matched; on a mismatch pos_ steps past
// the bad byte so the error points at it.
Status Reader::expect_ident(std::string_view rest) {
  ++pos_;
  for (char want : rest) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    if (text_[pos_] != want) {
      ++pos_;
      return fail(error("expected ident"));
    }
    ++pos_;
  }
  return {};
}

// Follows the JSON number grammar: optional minus, a lone 0 or digits not starting with 0, then an
// optional fraction and exponent, each needing a digit. Integer texts are tried as uint64 or int64
// first; the rest and any integer that overflows are read as double.
Result<Reader::Number> Reader::parse_number() {
  size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto at = [&](size_t k) { return k < text_.size() ? text_[k] : '\0'; };
  if (!is_digit(at(pos_))) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    ++pos_;
    return fail(error("invalid number"));
  }
  if (at(pos_) == '0') {
    ++pos_;
    // Leading zeros such as "01" are refused.
    if (is_digit(at(pos_))) return fail(peek_error("invalid number"));
  } else {
    while (is_digit(at(pos_))) ++pos_;
  }
  bool is_float = false;
  if (at(pos_) == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(at(pos_))) {
      if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      ++pos_;
      return fail(error("invalid number"));
    }
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!is_digit(at(pos_))) {
      if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      ++pos_;
      return fail(error("invalid number"));
    }
    while (is_digit(at(pos_))) ++pos_;
  }
  std::string_view digits = text_.substr(start, pos_ - start);
  Number n{Number::Float};
  if (!is_float) {
    if (!negative) {
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.u);
      if (r.ec == std::errc()) {
        n.kind = Number::Unsigned;
        return n;
      }
    } else {
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.i);
      // "-0" is no integer: it keeps its sign only as a floating-point zero.
      if (r.ec == std::errc() && n.i != 0) {
        n.kind = Number::Signed;
        return n;
      }
    }
  }
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.f);
  // from_chars reports overflow and underflow alike as out of range; strtod tells them apart by
  // returning HUGE_VAL in magnitude only on overflow.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    if (std::fabs(std::strtod(std::string(digits).c_str(), nullptr)) == HUGE_VAL)
      return fail(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail(error("invalid number"));
  }
  return n;
}

// pos_ starts on the opening quote. Plain ASCII runs are copied in bulk, then the byte that
// stopped the run decides: closing quote, control character, a UTF-8 sequence checked by
// utf8_length, or an escape.
Status Reader::parse_string(std::string& out) {
  ++pos_;  // opening quote
  for (;;) {
    size_t run = pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      size_t n = utf8_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return fail(error("invalid unicode code point"));
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // Escape.
    ++pos_;
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> Result<uint32_t> {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= static_cast<uint32_t>(h - 'A' + 10);
            else
              return fail(error("invalid escape"));
          }
          return v;
        };
        auto first = hex4();
        if (!first) return fail(first.error());
        uint32_t cp = *first;
        // A low surrogate cannot start a pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
            return fail(error("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto second = hex4();
          if (!second) return fail(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(error("invalid escape"));
    }
  }
}

// Names the number by its parsed kind, e.g. integer 5 or floating point 1.5, for error texts.
std::string Reader::describe(const Number& n) const {
  switch (n.kind) {
    case Number::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Float:
      break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

// Any error met while reading the value to name it is returned in place of the type error.
// Containers are named without being read, so pos_ stays on the bracket.
Error Reader::invalid_type(std::string_view expected) {
  if (auto s = value_prefix(); !s) return s.error();
  char c = peek();
  std::string what;
  switch (c) {
    case '\0':
      return peek_error("EOF while parsing a value");
    case 'n':
      if (auto s = expect_ident("ull"); !s) return s.error();
      what = "null";
      break;
    case 't':
      if (auto s = expect_ident("rue"); !s) return s.error();
      what = "boolean `true`";
      break;
    case 'f':
      if (auto s = expect_ident("alse"); !s) return s.error();
      what = "boolean `false`";
      break;
    case '"': {
      std::string str;
      if (auto s = parse_string(str); !s) return s.error();
      what = fmt::format("string \"{}\"", excerpt(str));
      break;
    }
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        what = describe(*n);
      } else {
        return peek_error("expected value");
      }
  }
  // For scalars pos_ now sits after the value, so the location points at its end.
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

Result<bool> Reader::read_bool(std::string_view expected) {
  if (auto s = value_prefix(); !s) return fail(s.error());
  char c = peek();
  if (c == 't') {
    if (auto s = expect_ident("rue"); !s) return fail(s.error());
    return true;
  }
  if (c == 'f') {
    if (auto s = expect_ident("alse"); !s) return fail(s.error());
    return false;
  }
  return fail(invalid_type(expected));
}

// Floats give a type error; negatives and values above max give a value error, e.g. max 65535 with
// text 70000 names integer 70000 and the expected text. "-0" parses as a float, so it is a type
// error here.
Result<uint64_t> Reader::read_uint(uint64_t max, std::string_view expected) {
  if (auto s = value_prefix(); !s) return fail(s.error());
  char c = peek();
  if (c != '-' && !is_digit(c)) return fail(invalid_type(expected));
  auto n = parse_number();
  if (!n) return fail(n.error());
  if (n->kind == Number::Float)
    return fail(error(fmt::format("invalid type: {}, expected {}", describe(*n), expected)));
  if (n->kind == Number::Signed || n->u > max)
    return fail(error(fmt::format("invalid value: {}, expected {}", describe(*n), expected)));
  return n->u;
}

Result<int64_t> Reader::read_int(int64_t min, int64_t max, std::string_view expected) {
  if (auto s = value_prefix(); !s) return fail(s.error());
  char c = peek();
  if (c != '-' && !is_digit(c)) return fail(invalid_type(expected));
  auto n = parse_number();
  if (!n) return fail(n.error());
  if (n->kind == Number::Float)
    return fail(error(fmt::format("invalid type: {}, expected {}", describe(*n), expected)));
  bool in_range = n->kind == Number::Signed ? (n->i >= min && n->i <= max)
                                            : n->u <= static_cast<uint64_t>(std::max<int64_t>(max, 0));
  if (!in_range) return fail(error(fmt::format("invalid value: {}, expected {}", describe(*n), expected)));
  return n->kind == Number::Signed ? n->i : static_cast<int64_t>(n->u);
}

// Any JSON number is accepted and widened to double; integers above 2^53 may lose precision in the
// cast.
Result<double> Reader::read_number(std::string_view expected) {
  if (auto s = value_prefix(); !s) return fail(s.error());
  char c = peek();
  if (c != '-' && !is_digit(c)) return fail(invalid_type(expected));
  auto n = parse_number();
  if (!n) return fail(n.error());
  switch (n->kind) {
    case Number::Unsigned:
      return static_cast<double>(n->u);
    case Number::Signed:
      return static_cast<double>(n->i);
    case Number::Float:
      break;
  }
  return n->f;
}

Result<std::string> Reader::read_string(std::string_view expected) {
  if (auto s = value_prefix(); !s) return fail(s.error());
  if (peek() != '"') return fail(invalid_type(expected));
  std::string out;
  if (auto s = parse_string(out); !s) return fail(s.error());
  return out;
}

// Returns false without consuming anything when the value is not null, so the caller can read it
// as another type; the colon is already taken either way.
Result<bool> Reader::read_null() {
  if (auto s = value_prefix(); !s) return fail(s.error());
  if (peek() != 'n') return false;
  if (auto s = expect_ident("ull"); !s) return fail(s.error());
  return true;
}

Status Reader::enter(bool object) {
  // With a limit of 3 at most two containers can be open. The bracket is then stepped over and a
  // first-entry flag pushed for next_key or next_element.
  if (depth_ + 1 >= depth_limit_) return fail(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  first_.push_back(true);
  (void)object;
  return {};
}

Status Reader::begin_object(std::string_view expected) {
  if (auto s = value_prefix(); !s) return s;
  if (peek() != '{') return fail(invalid_type(expected));
  return enter(true);
}

Status Reader::begin_array(std::string_view expected) {
  if (auto s = value_prefix(); !s) return s;
  if (peek() != '[') return fail(invalid_type(expected));
  return enter(false);
}

// Returns the next key, or an empty optional after consuming the closing brace; only valid inside
// an object opened by begin_object or enter, since first_.back() needs an open container.
Result<std::optional<std::string>> Reader::next_key() {
  if (colon_pending_) {
    // The previous entry's value was never read: skip it.
    if (auto s = skip_value(); !s) return fail(s.error());
  }
  bool first = !first_.empty() && first_.back();
  char c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return std::optional<std::string>{};
  }
  if (c == '\0') return fail(peek_error("EOF while parsing an object"));
  // After the first entry a comma must come first, and a comma followed by a closing brace is
  // refused as a trailing comma.
  if (!first) {
    if (c != ',') return fail(peek_error("expected `,` or `}`"));
    ++pos_;
    c = peek();
    if (c == '}') return fail(peek_error("trailing comma"));
    if (c == '\0') return fail(peek_error("EOF while parsing a value"));
  }
  first_.back() = false;
  if (c != '"') return fail(peek_error("key must be a string"));
  std::string key;
  if (auto s = parse_string(key); !s) return fail(s.error());
  // The value read that follows must take the colon; next_key skips the value if none was read.
  colon_pending_ = true;
  return std::optional<std::string>(std::move(key));
}

// Returns false after consuming ']', or true with pos_ on the element. Each true must be followed
// by reading that element, or the next call meets it and fails for want of a comma.
Result<bool> Reader::next_element() {
  bool first = !first_.empty() && first_.back();
  char c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return false;
  }
  if (c == '\0') return fail(peek_error("EOF while parsing a list"));
  if (!first) {
    if (c != ',') return fail(peek_error("expected `,` or `]`"));
    ++pos_;
    c = peek();
    if (c == ']') return fail(peek_error("trailing comma"));
  }
  first_.back() = false;
  return true;
}

// For arrays read to a fixed length: only ']' succeeds, and any further element is refused, a lone
// comma before ']' as a trailing comma.
Status Reader::end_array() {
  char c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return {};
  }
  if (c == '\0') return fail(peek_error("EOF while parsing a list"));
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail(peek_error("trailing comma"));
  }
  return fail(peek_error("trailing characters"));
}

// Discards one value of any kind, walking containers through next_element and next_key, so bad
// values, the depth limit and EOF are still checked.
Status Reader::skip_value() {
  if (auto s = value_prefix(); !s) return s;
  char c = peek();
  switch (c) {
    case '\0':
      return fail(peek_error("EOF while parsing a value"));
    case 'n':
      return expect_ident("ull");
    case 't':
      return expect_ident("rue");
    case 'f':
      return expect_ident("alse");
    case '"': {
      std::string ignored;
      return parse_string(ignored);
    }
    case '[':
      if (auto s = enter(false); !s) return s;
      for (;;) {
        auto more = next_element();
        if (!more) return fail(more.error());
        if (!*more) return {};
        if (auto s = skip_value(); !s) return s;
      }
    case '{':
      if (auto s = enter(true); !s) return s;
      for (;;) {
        auto key = next_key();
        if (!key) return fail(key.error());
        if (!*key) return {};
        if (auto s = skip_value(); !s) return s;
      }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return fail(n.error());
        return {};
      }
      return fail(peek_error("expected value"));
  }
}

Result<std::string_view> Reader::raw_value() {
  if (auto s = value_prefix(); !s) return fail(s.error());
  // peek skips white space so the slice starts at the value's first byte.
  peek();
  size_t start = pos_;
  if (auto s = skip_value(); !s) return fail(s.error());
  return text_.substr(start, pos_ - start);
}

Status Reader::finish() {
  // A NUL byte is not the end of the text: anything but white space after the value is refused.
  peek();
  if (pos_ < text_.size()) return fail(peek_error("trailing characters"));
  return {};
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string invalid_length(size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

// Accepts only canonical decimal 0 to 255: digits only, no leading zero except "0" itself, e.g.
// "42" gives 42 while "007" and "256" are refused.
std::optional<uint8_t> parse_id_key(std::string_view key) {
  // At most three digits also keeps v far from overflow.
  if (key.empty() || key.size() > 3) return std::nullopt;
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  unsigned v = 0;
  for (char c : key) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

}  // namespace korvane::json

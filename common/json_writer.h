// JSON text writer for the file form (pretty, two spaces) and the compact form of stored records.
//
// One record writer serves both forms: it calls begin_object/key/value/end_object and the style
// decides the layout. Pretty: every member and every array element on its own line, "key": value,
// empty containers as {} and [], no final newline. Compact: no white space at all. Floats are
// 32-bit and written by append_f32.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvane::json {

enum class Style { Pretty, Compact };

namespace detail {

// True for the bytes a JSON string must escape: control characters, the quote and the backslash.
inline constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

constexpr bool is_plain(std::string_view s) {
  for (const char c : s)
    if (kNeedsEscape[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Appends "s" and then `tail`, for an `s` that needs no escape, behind a ',' when `comma`: one
// sized copy.
inline void append_plain(std::string& out, std::string_view s, std::string_view tail, bool comma = false) {
  const size_t at = out.size();
  const size_t end = at + comma + s.size() + 2 + tail.size();
  out.resize_and_overwrite(end, [&](char* data, size_t) {
    char* p = data + at;
    *p = ',';
    p += comma;
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    std::memcpy(p, tail.data(), tail.size());
    return end;
  });
}

// Appends `text` without its first byte, a ',', unless `comma`.
inline void append_after_comma(std::string& out, std::string_view text, bool comma) {
  out.append(text.data() + !comma, text.size() - !comma);
}

}  // namespace detail

// A key written in the program's text, known when it compiles to need no escape.
class LiteralKey {
 public:
  consteval LiteralKey(const char* text) : text_(text) {  // NOLINT: implicit on purpose
    if (!detail::is_plain(text_)) throw "a key that needs an escape";
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Writer {
 public:
  Writer(std::string& out, Style style) : out_(out), style_(style) {}

  void begin_object() { open(",{"); }
  void end_object() { close('}'); }
  void begin_array() { open(",["); }
  void end_array() { close(']'); }
  // Inline for the compact form, so that a key costs a few stores: the page's messages write some
  // 700 keys per "frame" of 20 trackers. A key in the program's text is checked for escapes when
  // it compiles; any other text is checked here.
  void key(LiteralKey k) {
    if (style_ != Style::Compact || track_) return key_general(k.text());
    detail::append_plain(out_, k.text(), ":", comma_due());
    after_key_ = true;
  }
  template <class Text>
  requires(std::convertible_to<const Text&, std::string_view> && !std::is_array_v<Text>)
  void key(const Text& text) {
    const std::string_view k = text;
    if (style_ != Style::Compact || track_ || !detail::is_plain(k)) return key_general(k);
    detail::append_plain(out_, k, ":", comma_due());
    after_key_ = true;
  }

  void string(std::string_view s) { append_quoted(s, comma_due()); }
  // A string that may hold invalid UTF-8 (a device's text), written as append_escaped_lossy does.
  void lossy_string(std::string_view s);
  void boolean(bool b);
  void null();
  void f32(float x);
  void u64(uint64_t v);
  void i64(int64_t v);
  // A 64-bit number as the page's messages write every number, a float widened to double
  // included (0.1f is 0.10000000149011612): the JSON library's shortest round-trip digits and
  // layout ("1.0", "-0.0", "1e-05", "1.5e+20"); null when not finite.
  void f64(double x);
  // An array of numbers, each written as f64 writes it. In the compact form the whole array is
  // one copy: the page's "frame" holds some 120 of them (positions and rotations).
  void f64_array(std::initializer_list<double> xs);
  // An already formatted value.
  void raw(std::string_view text);

  Style style() const { return style_; }

  // A stored file must never hold what its own reader refuses, and the readers take no null for a
  // number. With tracking on, a float that is not finite is still written (as null, which the
  // compact and value forms keep), and the writer remembers where the first one stood, so that the
  // file-form saver can refuse the whole text.
  // Call before the first value.
  void track_non_finite() { track_ = true; }
  // Key path of the first non-finite float written while tracking: object keys joined by '.',
  // array elements as [index], e.g. "body.height" or "trackers.3.attachment[1]". None when all
  // floats were finite.
  const std::optional<std::string>& non_finite_at() const { return non_finite_at_; }

 private:
  // Writes what goes before a value, but for the compact form's ',': whether that one is due is the
  // answer, and the value's own copy then starts with it. Most values follow a key: nothing is due.
  bool comma_due() {
    if (after_key_) {
      after_key_ = false;
      return false;
    }
    if (style_ == Style::Compact) return !counts_.empty() && counts_.back()++ > 0;
    separate();
    return false;
  }
  void before_value() {
    if (comma_due()) out_ += ',';
  }
  void separate();
  void key_general(std::string_view k);
  // `s` in quotes, escaped where it must be.
  void append_quoted(std::string_view s, bool comma) {
    if (detail::is_plain(s))
      detail::append_plain(out_, s, "", comma);
    else
      append_escaped_general(s, comma);
  }
  void append_escaped_general(std::string_view s, bool comma);
  // `text` is the opening bracket behind a ','.
  void open(std::string_view text);
  void close(char c);
  void newline_indent();

  std::string& out_;
  Style style_;
  // Per open container: number of entries written so far.
  std::vector<size_t> counts_;
  bool after_key_ = false;
  // Per open container: nullopt for an array; for an object its last key while tracking.
  std::vector<std::optional<std::string>> keys_;
  bool track_ = false;
  std::optional<std::string> non_finite_at_;
};

// Appends `s` as a JSON string with the usual escapes.
void append_escaped(std::string& out, std::string_view s);

// Appends `s` as a JSON string as the page's messages write text that may come from a device: valid
// UTF-8 with the usual escapes, each invalid sequence replaced by U+FFFD the way the JSON library
// repairs it.
void append_escaped_lossy(std::string& out, std::string_view s);

// Appends the text of `x` as Writer::f64 writes it.
void append_f64(std::string& out, double x);

}  // namespace korvane::json

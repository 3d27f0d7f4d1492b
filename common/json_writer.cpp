#include "common/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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

// True for the bytes that need an escape: control characters, the quote and the backslash.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

const char* escape_of(unsigned char c) {
  if (c < 0x20) return kControlEscapes[c];
  return c == '"' ? "\\\"" : "\\\\";
}

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  // Runs of plain bytes go in whole.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kNeedsEscape[c]) continue;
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

void append_f64(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // The library's own digits (Grisu2, exponent outside 1e-4..1e15), so the texts stay as they were.
  char buf[64];
  const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<size_t>(end - buf));
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  if (track_ && !keys_.empty() && keys_.back()) keys_.back()->assign(k);
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  counts_.push_back(0);
  keys_.push_back(c == '{' ? std::optional<std::string>("") : std::nullopt);
}

void Writer::close(char c) {
  size_t n = counts_.back();
  counts_.pop_back();
  keys_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent();
  out_ += c;
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::lossy_string(std::string_view s) {
  before_value();
  append_escaped_lossy(out_, s);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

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

void Writer::u64(uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::i64(int64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::f64(double x) {
  before_value();
  append_f64(out_, x);
}

void Writer::raw(std::string_view text) {
  before_value();
  out_ += text;
}

}  // namespace korvane::json

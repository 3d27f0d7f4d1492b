#include "common/json_writer.h"

#include <cmath>

#include <fmt/format.h>

#include "common/float_text.h"

namespace korvane::json {

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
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
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::i64(int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::raw(std::string_view text) {
  before_value();
  out_ += text;
}

}  // namespace korvane::json

#include "common/utf8.h"

#include <algorithm>
#include <array>

namespace korvane {
namespace {

// Length of the valid sequence at `at`, or the length of the maximal invalid prefix as a negative
// number (at least 1 byte), following Unicode's "maximal subpart" rule.
int sequence_at(std::span<const uint8_t> b, size_t at) {
  const uint8_t c = b[at];
  if (c < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (at + i >= b.size()) return -i;
    const uint8_t x = b[at + i];
    if (x < (i == 1 ? lo : 0x80) || x > (i == 1 ? hi : 0xBF)) return -i;
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size();) {
    int n = sequence_at(bytes, at);
    if (n < 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    int n = sequence_at(bytes, at);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + at), static_cast<size_t>(n));
      at += static_cast<size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      at += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::string excerpt(std::string_view text) {
  constexpr size_t kMaxChars = 200;
  std::string_view kept = utf8_prefix(text, kMaxChars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\u2026";
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

namespace {

// The characters with the Unicode White_Space property, in UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

// A printable ASCII byte neither starts nor ends any of them: every other entry is a control or space
// byte, or a sequence that starts at 0xC2 or above and ends in a continuation byte.
constexpr bool plain_ascii(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
}
static_assert(std::ranges::none_of(kWhiteSpace,
                                   [](std::string_view s) { return plain_ascii(s.front()) || plain_ascii(s.back()); }));

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Nearly every text has nothing to trim: the ends tell at once, without the comparisons.
  const auto settled = [&] { return text.empty() || (plain_ascii(text.front()) && plain_ascii(text.back())); };
  // An ASCII byte is a character of its own even in broken UTF-8, so the ASCII spaces (a line's "\r")
  // go byte by byte before the table is tried.
  const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  for (bool trimmed = true; trimmed && !settled();) {
    trimmed = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace korvane

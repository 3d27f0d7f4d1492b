// UTF-8 checks for text that arrives from devices (console lines, names in hello frames).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

bool is_valid_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Appends the UTF-8 encoding of the code point `cp` (which the caller has checked).
void append_utf8(std::string& out, uint32_t cp);

// The bytes as text, each maximal invalid sequence replaced by U+FFFD (as web browsers do).
std::string utf8_lossy(std::span<const uint8_t> bytes);
inline std::string utf8_lossy(std::string_view text) {
  return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The first `max_chars` characters of a UTF-8 text (the whole text when it is shorter); never cuts a
// multi-byte character apart.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

// A value quoted in an error or a log line: the first 200 characters of `text`, then "…" when it was
// longer. Outside input can be megabytes long; one refusal must not write a line as long.
std::string excerpt(std::string_view text);

// `text` without characters of the Unicode White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

// `text` with A-Z lower-cased; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace korvane

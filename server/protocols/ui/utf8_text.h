// Small text helpers for what arrives from peers of the UI port.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::protocols::ui {

// `bytes` as UTF-8 text, each invalid sequence (its longest valid-looking start, at least one byte)
// replaced by U+FFFD. Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `max_chars` characters of a UTF-8 text (the whole text when it is shorter). Never cuts a
// multi-byte character apart.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// `text` with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace korvane::protocols::ui

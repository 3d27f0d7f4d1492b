/*
 * Finds the board that a UF2 information text names. The text must be within the size limit, valid
 * UTF-8 and mention the nRF52840 in any letter case; the first "Model:" line, then the first
 * "Board-ID:" line, supplies the name.
 */
#include "server/firmware/system/uf2_info.h"

#include "common/utf8.h"

namespace korvane::firmware {
namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The trimmed value of the first line that begins with `key`, when there is one.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // When no newline remains, the rest of the text is the last line and the loop ends after it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The match runs on the trimmed line, so blanks before the key are allowed; for example "
    // Model:  X " gives "X".
    if (line.starts_with(key)) return trim(line.substr(key.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> uf2_info_board(std::string_view text) {
  if (text.size() > kUf2InfoLimit || !is_valid_utf8(text)) return std::nullopt;
  if (ascii_lowercase(text).find("nrf52840") == std::string::npos) return std::nullopt;
  // An empty "Model:" value falls through to "Board-ID:", and an empty one of those falls through
  // to the chip name.
  if (auto model = first_value(text, "Model:"); model && !model->empty()) return std::string(*model);
  if (auto id = first_value(text, "Board-ID:"); id && !id->empty()) return std::string(*id);
  return std::string("nRF52840");
}

}  // namespace korvane::firmware

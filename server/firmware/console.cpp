/*
 * Reads a device console's text replies into records. A reply is cut into trimmed lines by
 * for_each_line. parse_console_info tests each line against the prefixes in kKeys and hands the
 * value to apply_key. The first line that no key takes and whose second word reads as a version
 * sets name, version and a title taken from the last non-empty line above it. parse_stored_devices
 * collects the addresses that follow a heading line. Word splitting and star trimming find Unicode
 * white space through a small UTF-8 decoder kept in this file.
 */
#include "server/firmware/console.h"

#include <array>
#include <charconv>

namespace korvane::firmware {
namespace {

// Every code point listed is below 0x10000, which is why leading_space never needs to decode a
// four-byte sequence.
bool is_space_code_point(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The length in bytes of the white space character that starts `text`, 0 when there is none.
// Only well-formed UTF-8 sequences count; any other byte is not white space.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  auto b = static_cast<uint8_t>(text[0]);
  if (b < 0x80) return is_space_code_point(b) ? 1 : 0;
  // The lead byte gives the sequence length. A continuation byte (0x80 to 0xBF) gives 0, so it is
  // never white space. For "\xc2\xa0", n is 2, cp starts at 0x02 and becomes (0x02 << 6) | 0x20 =
  // 0xA0, so the result is 2.
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || n == 4 || text.size() < n) return 0;  // no white space needs four bytes
  uint32_t cp = b & (n == 2 ? 0x1F : 0x0F);
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    // Every following byte must look like 10xxxxxx; otherwise the whole sequence counts as no
    // white space.
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return is_space_code_point(cp) ? n : 0;
}

// The length of the white space character that ends `text`, 0 when there is none.
size_t trailing_space(std::string_view text) {
  // Steps back over at most three continuation bytes to find the lead byte of the last character.
  // For "x\xe2\x80\xa8" it stops at index 1.
  size_t start = text.size();
  for (size_t k = 0; k < 3 && start > 0; ++k) {
    --start;
    if ((static_cast<uint8_t>(text[start]) & 0xC0) != 0x80) break;
  }
  // Reached only when `text` is empty, because the loop steps back at least once otherwise.
  if (start == text.size()) return 0;
  size_t n = leading_space(text.substr(start));
  // The decoded character must end exactly at the end of `text`, so stray continuation bytes after
  // a complete space do not count.
  return start + n == text.size() ? n : 0;
}

// `text` without white space and '*' at either end.
std::string_view trim_stars_and_space(std::string_view text) {
  // Stars and white space are stripped in any mix. From the front, " ** Title * \r" loses " ** ";
  // from the back it loses "\r", " ", "*" and " ", leaving "Title".
  for (;;) {
    if (!text.empty() && text.front() == '*') {
      text.remove_prefix(1);
    } else if (size_t n = leading_space(text)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && text.back() == '*') {
      text.remove_suffix(1);
    } else if (size_t n = trailing_space(text)) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

// The words of `text`, split at runs of white space.
std::vector<std::string_view> split_words(std::string_view text, size_t limit = SIZE_MAX) {
  std::vector<std::string_view> words;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size() && words.size() < limit) {
    // Non-space bytes are stepped one at a time, so a multi-byte character that is not white space
    // stays inside its word.
    if (size_t n = leading_space(text.substr(i))) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
      i += n;
    } else {
      if (!in_word) start = i;
      in_word = true;
      ++i;
    }
  }
  // The last word has no white space after it, so it is added here unless `limit` is already
  // reached.
  if (in_word && words.size() < limit) words.push_back(text.substr(start));
  return words;
}

// Calls `f` with every line of `reply`, split at line feeds (one carriage return before a line feed
// dropped), each trimmed of white space.
template <class F>
void for_each_line(std::string_view reply, F&& f) {
  // A reply that ends in "\n" gives no empty last line, but an empty line in the middle is passed
  // to `f` as "".
  while (!reply.empty()) {
    size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(trim_white_space(line));
    if (end == std::string_view::npos) break;
    reply.remove_prefix(end + 1);
  }
}

// A decimal number with one optional leading "+", read into T.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // Only one '+' is skipped. from_chars takes no sign for unsigned types, so "-1" and "++1" both
  // fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of range for T ("256" into uint8_t) or trailing characters ("3x") give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<ConsolePairState> parse_pair_state(std::string_view value) {
  if (value == "unpaired") return ConsolePairState::unpaired;
  if (value == "pairing") return ConsolePairState::pairing;
  if (value == "paired") return ConsolePairState::paired;
  return std::nullopt;
}

// The first word is dropped when the rest starts with it, so "Korvane Korvane Receiver" becomes
// "Korvane Receiver".
std::optional<std::string> banner_title(std::string_view line) {
  std::string_view title = trim_console_value(line);
  if (size_t space = title.find(' '); space != std::string_view::npos) {
    std::string_view first = title.substr(0, space), rest = title.substr(space + 1);
    if (rest.starts_with(first)) title = rest;
  }
  if (title.empty() || title.size() > 79) return std::nullopt;
  return std::string(title);
}

enum class Key {
  board,
  target,
  imu,
  device_address,
  receiver_address,
  tracker_id,
  pair_state,
  stored,
  commands,
  radio
};

// A line must start with the whole prefix, colon included, and matching is case-sensitive. No
// prefix here starts another, so at most one can match.
constexpr std::array<std::pair<std::string_view, Key>, 10> kKeys{{
    {"Board:", Key::board},
    {"Target:", Key::target},
    {"IMU:", Key::imu},
    {"Device address:", Key::device_address},
    {"Receiver address:", Key::receiver_address},
    {"Tracker ID:", Key::tracker_id},
    {"Pair state:", Key::pair_state},
    {"Stored devices:", Key::stored},
    {"Commands:", Key::commands},
    {"Radio:", Key::radio},
}};

// Applies a key line to `info`; false when the line is left to the version rule ("Stored devices:"
// without " of ", the heading of a "list" reply).
bool apply_key(ConsoleInfo& info, Key key, std::string_view value) {
  // Each key line replaces its field outright, so a later line with an unreadable value clears an
  // earlier good one. An empty "Board:" makes board absent.
  switch (key) {
    case Key::board:
      info.board = non_empty(value);
      break;
    case Key::target:
      info.target = non_empty(value);
      break;
    case Key::imu:
      info.imu = non_empty(value);
      break;
    case Key::device_address:
      info.device_address = normalize_address(value);
      break;
    case Key::receiver_address:
      info.receiver_address = normalize_address(value);
      break;
    case Key::tracker_id:
      info.tracker_id = parse_unsigned<uint8_t>(value);
      break;
    case Key::pair_state:
      info.pair_state = parse_pair_state(value);
      break;
    case Key::stored: {
      // "3 of 24" gives (3, 24), and "+3  of  +24" gives the same after trimming. If either side
      // fails to parse, the whole pair becomes absent.
      size_t of = value.find(" of ");
      if (of == std::string_view::npos) return false;
      auto count = parse_unsigned<uint32_t>(trim_white_space(value.substr(0, of)));
      auto capacity = parse_unsigned<uint32_t>(trim_white_space(value.substr(of + 4)));
      info.stored = count && capacity ? std::optional(std::pair(*count, *capacity)) : std::nullopt;
      break;
    }
    case Key::commands: {
      // A later "Commands:" line replaces the list rather than adding to it.
      info.commands.clear();
      for (auto word : split_words(value)) info.commands.emplace_back(word);
      break;
    }
    case Key::radio: {
      bool pairing = false;
      // Each comma-separated item is trimmed and compared, so "on, pairing " sets true. Without
      // such an item the field becomes false rather than staying absent.
      for (std::string_view rest = value;;) {
        size_t comma = rest.find(',');
        if (trim_white_space(rest.substr(0, comma)) == "pairing") pairing = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      info.radio_pairing = pairing;
      break;
    }
  }
  return true;
}

}  // namespace

std::string_view trim_console_value(std::string_view text) { return trim_stars_and_space(text); }

// After trimming, exactly twelve characters must remain. Lower-case hex digits are raised, and any
// other character, such as ':', refuses the whole text.
std::optional<std::string> normalize_address(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() != 12) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> normalize_version(std::string_view text) {
  text = trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // The run of digits and dots ends at the first other character, so "1.2.3+0" and "0.11.0-sim"
  // keep "1.2.3" and "0.11.0".
  size_t run = 0;
  while (run < text.size() && ((text[run] >= '0' && text[run] <= '9') || text[run] == '.')) ++run;
  text = text.substr(0, run);
  size_t parts = 0, part_length = 0;
  // `i` runs one past the end so that the last part gets the same length check. An empty part, as
  // in "1..3" or "1.2.", fails.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (part_length < 1 || part_length > 5) return std::nullopt;
      ++parts;
      part_length = 0;
    } else {
      ++part_length;
    }
  }
  if (parts != 3) return std::nullopt;
  return std::string(text);
}

bool compare_versions(std::string_view a, std::string_view b) {
  // Each side is normalized first, so "v1.0.0" compares by its numbers. A normalized version
  // always has three parts, each of at most five digits, so each part fits uint32_t.
  auto numbers = [](std::string_view text) -> std::optional<std::vector<uint32_t>> {
    auto normal = normalize_version(text);
    if (!normal) return std::nullopt;
    std::vector<uint32_t> parts;
    std::string_view rest = *normal;
    for (;;) {
      size_t dot = rest.find('.');
      auto n = parse_unsigned<uint32_t>(rest.substr(0, dot));
      if (!n) return std::nullopt;
      parts.push_back(*n);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    return parts;
  };
  auto x = numbers(a), y = numbers(b);
  // If either side is not a version the result is false, as with "1.0.0" against "".
  if (!x || !y) return false;
  for (size_t i = 0; i < x->size() && i < y->size(); ++i) {
    // Parts compare as numbers, not text: "0.10.0" is newer than "0.9.0" because 10 > 9. Equal
    // versions fall through and give false.
    if ((*x)[i] != (*y)[i]) return (*x)[i] > (*y)[i];
  }
  return x->size() > y->size();
}

ConsoleInfo parse_console_info(std::string_view reply) {
  ConsoleInfo info;
  std::string_view previous;  // the last non-empty line before the current one
  for_each_line(reply, [&](std::string_view line) {
    bool taken = false;
    // A line that apply_key accepts never becomes the version line.
    for (const auto& [prefix, key] : kKeys) {
      if (line.starts_with(prefix)) {
        taken = apply_key(info, key, trim_white_space(line.substr(prefix.size())));
        break;
      }
    }
    // Only the first version line counts; a later "later 9.9.9" is ignored because version is
    // already set.
    if (!taken && !info.version) {
      // The second word must normalize. "rx v0.11.0" gives name "rx" and version "0.11.0", while
      // "Uptime 12.5" fails the three-part rule.
      auto words = split_words(line, 2);
      if (words.size() == 2) {
        if (auto version = normalize_version(words[1])) {
          info.name = std::string(words[0]);
          info.version = std::move(version);
          // The title comes from whatever non-empty line came before, even a key line. Blank lines
          // in between are skipped because they never become `previous`.
          info.title = previous.empty() ? std::nullopt : banner_title(previous);
        }
      }
    }
    if (!line.empty()) previous = line;
  });
  return info;
}

std::optional<std::vector<std::string>> parse_stored_devices(std::string_view reply) {
  std::optional<std::vector<std::string>> list;
  bool done = false;
  for_each_line(reply, [&](std::string_view line) {
    if (done) return;
    if (!list) {
      // The heading must be the whole trimmed line, so an info reply's "Stored devices: 2 of 24"
      // opens no list.
      if (line == "Stored devices:") list.emplace();
      return;
    }
    // The first line that is not an address ends the list, a blank line included. Addresses after
    // it are not collected.
    if (auto address = normalize_address(line)) {
      list->push_back(std::move(*address));
    } else {
      done = true;
    }
  });
  return list;
}

}  // namespace korvane::firmware

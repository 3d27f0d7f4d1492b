// The devices' text console: what their replies to "info" and "list" mean, and the text rules the
// firmware manager applies to console texts (trimming, radio addresses, versions, the product word).
//
// Every function here is pure: it reads a text and keeps no state. The exchange itself (write a
// command, collect the reply) is `Hardware::console`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::firmware {

enum class ConsolePairState : uint8_t { unpaired, pairing, paired };

// One reading of a console reply. Optional fields are absent until a line sets them.
struct ConsoleInfo {
  std::vector<std::string> commands;   // the words of the "Commands:" line
  std::optional<std::string> title;    // the banner above the version line, 1 to 79 bytes
  std::optional<std::string> name;     // the first word of the version line
  std::optional<std::string> version;  // three numbers, as `normalize_version` gives them
  std::optional<std::string> board;
  std::optional<std::string> target;
  std::optional<std::string> imu;
  std::optional<std::string> device_address;            // twelve upper-case hexadecimal digits
  std::optional<std::string> receiver_address;          // the receiver a tracker is paired with
  std::optional<std::pair<uint32_t, uint32_t>> stored;  // (count, capacity) of a receiver's stored trackers
  std::optional<uint8_t> tracker_id;
  std::optional<bool> radio_pairing;  // the receiver's radio is in pairing mode
  std::optional<ConsolePairState> pair_state;

  // True when the name, board, target or title contains the product word (ASCII case ignored).
  bool mentions_product_word() const;
  // True when one entry of `commands` is exactly `word`.
  bool has_command(std::string_view word) const;

  friend bool operator==(const ConsoleInfo&, const ConsoleInfo&) = default;
};

// Reads a reply of any device console. Never fails: a text without a known line gives an empty record.
ConsoleInfo parse_console_info(std::string_view reply);

// The addresses listed after the line "Stored devices:" of a "list" reply: absent without that
// heading (callers keep what they knew), possibly empty with it.
std::optional<std::vector<std::string>> parse_stored_devices(std::string_view reply);

// Twelve hexadecimal digits (surrounding white space allowed) as twelve upper-case digits.
std::optional<std::string> normalize_address(std::string_view text);

// "v1.2.3-sim" -> "1.2.3": leading "v"s skipped, the leading run of digits and dots taken, and it
// must be three parts of 1 to 5 digits each.
std::optional<std::string> normalize_version(std::string_view text);

// True when `a` is a newer version than `b`; false when either is not a version.
bool compare_versions(std::string_view a, std::string_view b);

// `text` without white space and "*" at either end (banners framed by stars).
std::string_view trim_console_value(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when `text`, with ASCII letters lower-cased, contains "korvane".
bool text_mentions_product_word(std::string_view text);

}  // namespace korvane::firmware

// What a device's text console says about it: the reading of one "info" reply.
//
// The replies are parsed elsewhere (the console protocol module); this header holds the record the
// whole firmware side passes around, and the product-word test that decides whether a device runs
// the maker's own firmware.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::firmware {

// The "Pair state:" line of a tracker.
enum class ConsolePairState : uint8_t { unpaired, pairing, paired };

// True when `text`, with ASCII capitals lowered (other bytes unchanged), contains "korvane".
inline bool text_mentions_product_word(std::string_view text) {
  constexpr std::string_view word = "korvane";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::search(text, word, {}, lower).begin() != text.end();
}

// Every optional field starts absent and `commands` empty; a plain value, copied freely.
struct ConsoleInfo {
  std::vector<std::string> commands{};                    // the words of the "Commands:" line
  std::optional<std::string> title{};                     // the banner line above the version line, at most 79 bytes
  std::optional<std::string> name{};                      // the first word of the version line
  std::optional<std::string> version{};                   // three dot-separated numbers
  std::optional<std::string> board{};                     // "Board:"
  std::optional<std::string> target{};                    // "Target:"
  std::optional<std::string> imu{};                       // "IMU:"
  std::optional<std::string> device_address{};            // own radio address, 12 upper-case hex digits
  std::optional<std::string> receiver_address{};          // a tracker's receiver, same form
  std::optional<std::pair<uint32_t, uint32_t>> stored{};  // "Stored devices:" (count, capacity)
  std::optional<uint8_t> tracker_id{};                    // "Tracker ID:"
  std::optional<bool> radio_pairing{};                    // "Radio:" lists "pairing"
  std::optional<ConsolePairState> pair_state{};           // "Pair state:"

  // True when `name`, `board`, `target` or `title` mentions the product word.
  bool mentions_product_word() const {
    for (const auto* field : {&name, &board, &target, &title}) {
      if (*field && text_mentions_product_word(**field)) return true;
    }
    return false;
  }
  // True when one entry of `commands` equals `word` exactly.
  bool has_command(std::string_view word) const { return std::ranges::find(commands, word) != commands.end(); }

  friend bool operator==(const ConsoleInfo&, const ConsoleInfo&) = default;
};

}  // namespace korvane::firmware

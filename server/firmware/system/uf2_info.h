// The information file of a UF2 bootloader drive ("INFO_UF2.TXT"): which board it names. Pure text
// rules, kept apart from the drive code so they can be exercised on any text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::firmware {

// Longer information files are not read.
inline constexpr uintmax_t kUf2InfoLimit = 4096;

// The board named by an information file that names the nRF52840 (in any letter case): the first
// "Model:" line's value, else the first "Board-ID:" line's, else "nRF52840". Nothing when the text
// is longer than `kUf2InfoLimit`, not UTF-8 or does not name the nRF52840.
std::optional<std::string> uf2_info_board(std::string_view text);

}  // namespace korvane::firmware

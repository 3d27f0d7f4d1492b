// Levels of the user notices; in JSON each level is its name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::model {

enum class NoticeLevel : uint8_t { info, success, warning, error };

inline constexpr std::array<std::string_view, 4> kNoticeLevelNames{"info", "success", "warning", "error"};

constexpr std::string_view name(NoticeLevel l) { return kNoticeLevelNames[static_cast<size_t>(l)]; }

}  // namespace korvane::model

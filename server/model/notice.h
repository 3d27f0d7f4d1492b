// Levels of the user notices; in JSON each level is its name.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/enum_names.h"

namespace korvane::model {

enum class NoticeLevel : uint8_t { info, success, warning, error };

inline constexpr auto kNoticeLevelNames = enum_names<NoticeLevel::error>({"info", "success", "warning", "error"});

constexpr std::string_view name(NoticeLevel l) { return kNoticeLevelNames[l]; }

}  // namespace korvane::model

// The devices' text console: what their replies to "info" and "list" mean, and the text rules the
// firmware manager applies to console texts (trimming, radio addresses, versions, the product word).
//
// Every function here is pure: it reads a text and keeps no state. The exchange itself (write a
// command, collect the reply) is `Hardware::console`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "server/firmware/console_info.h"

namespace korvane::firmware {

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

// Console lines are trimmed of Unicode white space by the program's one trim.
using korvane::trim_white_space;

}  // namespace korvane::firmware

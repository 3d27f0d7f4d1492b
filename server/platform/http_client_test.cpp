/*
 * Checks parse_content_length on plain digits, a leading plus, the 64-bit edge, and text it must
 * refuse.
 */
#include "server/platform/http_client.h"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(ContentLength, OnlyDecimalDigitsThatFitCount) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"65536", 65536},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"1\t", std::nullopt},
      {"12\x80", std::nullopt},
  };
  // Every case shares this one EXPECT, so the case's text is printed with any failure.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

}  // namespace
}  // namespace korvane::platform

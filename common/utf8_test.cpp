/*
 * Table-driven checks of the UTF-8 helpers: validity and lossy decoding on the same inputs,
 * prefixes and excerpts that count characters, and white-space trimming at both ends.
 */
#include "common/utf8.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Views a literal's bytes as the unsigned span that the span overloads take, without copying them.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Utf8, ValidAndLossyText) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"plain ok", true, "plain ok"},
      {"Ma\xC3\xB1"
       "ana \xE2\x82\xAC \xF0\x9F\x98\x80",
       true,
       "Ma\xC3\xB1"
       "ana \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"cut \xE2\x82", false, "cut \xEF\xBF\xBD"},  // a truncated sequence is one replacement
      {"\xE2\x82"
       "x",
       false,
       "\xEF\xBF\xBD"
       "x"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte on its own
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  // Each case checks validity and lossy decoding together, so any sequence judged invalid must
  // also show up as replacements.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(bytes(c.in)), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(bytes(c.in)), c.lossy) << c.in;
  }
}

TEST(Utf8Text, LossyDecodingReplacesEachBrokenSequenceOnce) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"GET / \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", "GET / \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated at the end
      {"\xF0\x9F\x98"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // broken by an ASCII byte, which survives
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong start: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // These go through the string_view overload of utf8_lossy, which the first test never calls.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8Text, PrefixCountsCharactersNotBytes) {
  // A limit of three keeps three leading characters whatever their byte lengths; a limit equal to
  // the length returns the whole text, and zero returns an empty view.
  EXPECT_EQ(utf8_prefix("a\xC3\xA9\xE6\xBC\xA2z", 3), "a\xC3\xA9\xE6\xBC\xA2");
  EXPECT_EQ(utf8_prefix("abc", 3), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

TEST(Utf8Text, ExcerptKeeps200CharactersThenAnEllipsis) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xC3\xA9";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(excerpt(text), expected + "\u2026");
  // Text of exactly 200 characters takes the early return in excerpt and gets no ellipsis.
  EXPECT_EQ(excerpt(expected), expected);  // exactly 200: whole
}

TEST(Utf8Text, TrimTakesEveryWhiteSpaceCharacterFromBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" \t\r\n", ""},
      {":10000000\r", ":10000000"},
      {"\u3000\u00a0 a b\u2029\r\n", "a b"},
      {"\r\u2003x\u0085", "x"},
      {"\xe2\x80 x \x85", "\xe2\x80 x \x85"},  // broken sequences are no white space
      {" \xc2\xa0\xc2", "\xc2"},
  };
  // The cases mix ASCII spaces with table entries on both ends, and include broken sequences that
  // must stay untouched.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace korvane

/*
 * Tests the strict JSON reader and the JSON writer against the exact texts they must produce. The
 * reader tests drive a three-field record through read_record in both object and positional-array
 * form, and compare every error, with its line and column, character for character. Further reader
 * tests cover how peek looks past a member's colon, string unescaping, the nesting limit, raw
 * values and id keys. The writer tests compare pretty and compact output, the path recorded for
 * the first non-finite float, and the writer's own float digits against nlohmann's to_chars over
 * more than two million doubles. Each test builds its own Reader or Writer, so no state is shared
 * between them.
 */
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace korvane::json {
namespace {

// The defaults show which fields a read left alone. The members line up with kPointFields: index 0
// is on, 1 is port and 2 is name.
struct Point {
  bool on = true;
  uint64_t port = 9000;
  std::string name = "x";
};

// The position of each key is the field index that read_field receives, and the array form fills
// the fields in this order.
constexpr std::array<std::string_view, 3> kPointFields{"on", "port", "name"};

Result<Point> read_point(Reader& r) {
  Point p;
  // KORVANE_TRY returns a failed read from the lambda at once, so read_record stops at the first
  // bad value. Index 2 reaches the default branch.
  auto read = read_record(r, "struct Point", kPointFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        p.on = KORVANE_TRY(r.read_bool());
        break;
      case 1:
        // The limit of 65535 makes 70000 and -1 "invalid value" errors, while 1.5 and -0 are
        // "invalid type" errors because they parse as floats.
        p.port = KORVANE_TRY(r.read_uint(65535, "u16"));
        break;
      default:
        p.name = KORVANE_TRY(r.read_string());
        break;
    }
    return {};
  });
  // The RecordRead is dropped, so fields that are absent keep their defaults; for example " {}"
  // yields on=true, port=9000, name="x".
  if (!read) return fail(read.error());
  return p;
}

Result<Point> parse_point(std::string_view text) {
  Reader r(text);
  auto p = read_point(r);
  if (!p) return p;
  // finish refuses anything but white space after the record; an embedded NUL byte counts as
  // trailing text even though peek returns '\0' at the end.
  if (auto s = r.finish(); !s) return fail(s.error());
  return p;
}

// Worked position: in {"on": true, "on": false} the duplicate is reported at column 17, the
// closing quote of the second key, because error points at the last byte read. In [true, 1, "a",
// 4] the fourth element starts at column 16, where "trailing characters" is raised.
TEST(JsonReader, ReadsRecordsStrictly) {
  const struct {
    std::string_view text;
    // An empty text marks a case that must be accepted. Keys are matched case-sensitively, so "On"
    // and "other" are skipped, though their values are still checked.
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"on": false, "port": 1, "name": "a"})", ""},
      {R"({"On": 5, "other": [1, {"x": null}]})", ""},
      {R"([false, 7])", ""},
      {" {}\n\t ", ""},
      {R"({"on": true, "on": false})", "duplicate field `on` at line 1 column 17"},
      {R"({"on": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 12"},
      {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {R"({"port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 11"},
      {R"({"port": 1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 12"},
      {R"({"port": -0})", "invalid type: floating point `-0.0`, expected u16 at line 1 column 11"},
      {R"({"port": null})", "invalid type: null, expected u16 at line 1 column 13"},
      {R"({"name": [1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"(3)", "invalid type: integer `3`, expected struct Point at line 1 column 1"},
      {R"([true, 1, "a", 4])", "trailing characters at line 1 column 16"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {std::string_view("{}\0", 3), "trailing characters at line 1 column 3"},
      {std::string_view("{} \0{\"on\": 1}", 14), "trailing characters at line 1 column 4"},
      {R"({"on": true,})", "trailing comma at line 1 column 13"},
      {R"({"on" true})", "expected `:` at line 1 column 7"},
      {R"({"on": true "port": 1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"on": tru})", "expected ident at line 1 column 11"},
      {R"({"other": 01})", "invalid number at line 1 column 12"},
      {R"({"other": "a)", "EOF while parsing a string at line 1 column 12"},
      {R"({"on": )", "EOF while parsing a value at line 1 column 7"},
      {R"({"other": "\x"})", "invalid escape at line 1 column 13"},
      {"{\"other\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"other": 1e400})", "number out of range at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"on\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 9"},
  };
  for (const auto& c : cases) {
    auto p = parse_point(c.text);
    // The first byte of the expected text decides whether the case should succeed or fail.
    if (c.error[0] == '\0') {
      EXPECT_TRUE(p.has_value()) << c.text << ": " << p.error().text();
    } else {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_EQ(p.error().text(), c.error) << c.text;
    }
  }
}

// Two elements for three fields: read_record stops at the closing bracket, so count is 2, field 2
// is unseen and name keeps its default.
TEST(JsonReader, ArrayFormFillsFieldsInOrder) {
  Reader r(R"([false, 7])");
  Point p;
  // Only indices 0 and 1 can arrive here, because the array ends before index 2.
  auto read = read_record(r, "struct Point", kPointFields, [&](size_t i) -> Status {
    if (i == 0) {
      p.on = KORVANE_TRY(r.read_bool());
    } else {
      p.port = KORVANE_TRY(r.read_uint(65535, "u16"));
    }
    return {};
  });
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->array);
  EXPECT_EQ(read->count, 2u);
  EXPECT_TRUE(read->has(1));
  EXPECT_FALSE(read->has(2));
  EXPECT_FALSE(p.on);
  EXPECT_EQ(p.port, 7u);
}

// A member's value may itself be a record in either form: the reader looks past the key's colon.
TEST(JsonReader, PeekSeesAMembersValue) {
  // Key "a" has spaces around its colon, and key "c" has no colon at all.
  Reader r(R"({"a" :  [true, 5], "b": {"port": 6}, "c" [1]})");
  ASSERT_TRUE(r.begin_object("a map").has_value());
  ASSERT_EQ(r.next_key().value(), "a");
  // peek skips both the white space and the pending colon, so read_point sees the array form of
  // the value.
  EXPECT_EQ(r.peek(), '[');
  auto a = read_point(r);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->port, 5u);
  ASSERT_EQ(r.next_key().value(), "b");
  EXPECT_EQ(read_point(r).value().port, 6u);
  ASSERT_EQ(r.next_key().value(), "c");
  EXPECT_EQ(r.peek(), '[');  // the missing colon is reported by the read that follows
  EXPECT_EQ(read_point(r).error().text(), "expected `:` at line 1 column 42");
}

TEST(JsonReader, StringsUnescapeAndValidate) {
  Reader r(R"("a\"b\\\/\n\u00e9\ud83d\ude00")");
  EXPECT_EQ(r.read_string().value(), "a\"b\\/\n\xC3\xA9\xF0\x9F\x98\x80");
  // A lone high surrogate, a raw 0xff byte and a lone low surrogate must each fail.
  for (const char* bad : {R"("\ud800")", "\"\xff\"", R"("\ude00")"}) {
    Reader b(bad);
    EXPECT_FALSE(b.read_string().has_value()) << bad;
  }
}

TEST(JsonReader, NestingLimitAndRawValues) {
  // With the default limit of 128, 127 nested arrays are accepted. The 128th '[' at column 128 is
  // refused.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  Reader ok(deep);
  EXPECT_TRUE(ok.skip_value().has_value());

  std::string deeper(128, '[');
  deeper += std::string(128, ']');
  Reader too_deep(deeper);
  auto s = too_deep.skip_value();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "recursion limit exceeded at line 1 column 128");

  // The '}' inside the string "}" must not close the object, so raw_value returns exactly the
  // bracketed text.
  Reader raw(R"({"a": [1, {"b": "}"}], "c": 2})");
  ASSERT_TRUE(raw.begin_object("map").has_value());
  EXPECT_EQ(raw.next_key().value(), "a");
  EXPECT_EQ(raw.raw_value().value(), R"([1, {"b": "}"}])");
  EXPECT_EQ(raw.next_key().value(), "c");
  EXPECT_EQ(raw.next_key().value(), std::nullopt);
  EXPECT_TRUE(raw.finish().has_value());
}

TEST(JsonReader, ErrorsWithoutPositions) {
  // With positions off, the error text has no " at line ... column ..." suffix.
  Reader r("\"x\"", false);
  EXPECT_EQ(r.read_bool().error().text(), "invalid type: string \"x\", expected a boolean");
}

TEST(JsonReader, IdKeys) {
  // This covers an empty key, a sign, a leading zero, a space, a value over 255, trailing letters
  // and too many digits.
  for (const char* bad : {"", "-1", "01", " 1", "256", "1a", "+3", "1000"}) EXPECT_FALSE(parse_id_key(bad)) << bad;
  EXPECT_EQ(parse_id_key("0"), 0);
  EXPECT_EQ(parse_id_key("255"), 255);
  EXPECT_EQ(parse_id_key("10"), 10);
}

// The sample covers an empty nested object, an array, escapes for a quote, a newline and a control
// byte, and a null.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("a");
  w.f32(8.0f);
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("q");
  w.begin_array();
  w.f32(0.0f);
  w.f32(1.0f);
  w.end_array();
  w.key("s");
  w.string("x\"\n\x01");
  w.key("n");
  w.null();
  w.end_object();
}

TEST(JsonWriter, PrettyAndCompactForms) {
  std::string pretty, compact;
  Writer p(pretty, Style::Pretty);
  write_sample(p);
  Writer c(compact, Style::Compact);
  write_sample(c);
  // Pretty output indents two spaces per level and separates keys with ": ". An empty container
  // stays "{}" because close adds a newline only when the container has elements.
  EXPECT_EQ(pretty,
            "{\n  \"a\": 8.0,\n  \"empty\": {},\n  \"q\": [\n    0.0,\n    1.0\n  ],\n  \"s\": \"x\\\"\\n\\u0001\",\n"
            "  \"n\": null\n}");
  EXPECT_EQ(compact, R"({"a":8.0,"empty":{},"q":[0.0,1.0],"s":"x\"\n\u0001","n":null})");
}

// A whole array of numbers in one go takes its place among the other values like any array.
TEST(JsonWriter, NumberArraysAmongOtherValues) {
  // The float literals are widened to double, so 0.1f is printed as 0.10000000149011612. NaN is
  // written as null, and an empty list is written as [].
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto write = [&](Writer& w) {
    w.begin_array();
    w.f64_array({0.1f, -2.0});
    w.f64_array({});
    w.begin_object();
    w.key("p");
    w.f64_array({nan, 1e-5f, nan});
    w.end_object();
    w.f64_array({3.0});
    w.end_array();
  };
  std::string compact, pretty;
  // The compact style without tracking writes each array in one in-place append; pretty output
  // takes the path that writes element by element. Both must place commas the same way among the
  // surrounding values.
  Writer c(compact, Style::Compact);
  write(c);
  EXPECT_EQ(compact, R"([[0.10000000149011612,-2.0],[],{"p":[null,9.999999747378752e-06,null]},[3.0]])");
  Writer p(pretty, Style::Pretty);
  write(p);
  EXPECT_EQ(pretty,
            "[\n  [\n    0.10000000149011612,\n    -2.0\n  ],\n  [],\n  {\n    \"p\": [\n      null,\n"
            "      9.999999747378752e-06,\n      null\n    ]\n  },\n  [\n    3.0\n  ]\n]");
}

TEST(JsonWriter, TracksTheFirstNonFiniteFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  std::string out;
  Writer w(out, Style::Pretty);
  // Tracking records the key path of the first non-finite float only. The later inf under "later"
  // leaves it unchanged.
  w.track_non_finite();
  w.begin_object();
  w.key("ok");
  w.f32(1.0f);
  w.key("trackers");
  w.begin_object();
  w.key("3");
  w.begin_object();
  w.key("q");
  w.begin_array();
  w.f32(0.0f);
  w.f32(std::nanf(""));
  w.end_array();
  w.end_object();
  w.end_object();
  w.key("later");
  w.f32(inf);
  w.end_object();
  // Object keys are joined with '.', and array positions appear as [index]. The NaN is element 1
  // because counts_ already includes it.
  EXPECT_EQ(w.non_finite_at(), "trackers.3.q[1]");
  EXPECT_NE(out.find("null"), std::string::npos);  // the text itself keeps the null form

  std::string plain;
  Writer untracked(plain, Style::Compact);
  untracked.begin_array();
  untracked.f32(inf);
  untracked.end_array();
  EXPECT_EQ(plain, "[null]");
  // Without tracking, non_finite_at stays empty even though an infinity was written.
  EXPECT_FALSE(untracked.non_finite_at());
}

// Widened floats keep the library's digits (its shortest-search is not always the closest, so no
// other formatter gives the same text), in its layout.
TEST(JsonWriter, NumbersInTheLibrarysForm) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{0.1f, "0.10000000149011612"},
               {-0.0f, "-0.0"},
               {8.0f, "8.0"},
               {1e-5f, "9.999999747378752e-06"},
               {1e15f, "999999986991104.0"},
               {1e16f, "1.0000000272564224e+16"},
               {0.001f, "0.0010000000474974513"},
               {3.04195823261702e-13f, "3.0419582326170203e-13"},  // not the closest shortest digits
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_f64(out, c.x);
    EXPECT_EQ(out, c.text);
  }
}

// The writer's own Grisu2 must give the library's text for every double: random bit patterns
// (every exponent, subnormals included), random floats widened as the page's messages write them,
// and the values at the edges of the layouts and of the number range.
TEST(JsonWriter, NumbersMatchTheLibraryWriter) {
  // The reference text is nlohmann's to_chars for finite values and null for the rest, as
  // append_f64 does.
  const auto library_text = [](double x) {
    if (!std::isfinite(x)) return std::string("null");
    char buf[64];
    return std::string(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, x));
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                1e-4,
                                9.9999999999999991e-5,
                                1e15,
                                999999999999999.9,
                                1e16,
                                123456789012345678.0,
                                4294967295.0,
                                4294967296.0,
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::epsilon(),
                                static_cast<double>(std::numeric_limits<float>::max()),
                                static_cast<double>(std::numeric_limits<float>::min()),
                                static_cast<double>(std::numeric_limits<float>::denorm_min()),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Each power of ten and the double just below it probe where the layout changes. Each power of
  // two down to 2^-1074 reaches the subnormals.
  for (int e = -324; e <= 308; ++e) {
    values.push_back(std::pow(10.0, e));
    values.push_back(std::nextafter(std::pow(10.0, e), 0.0));
  }
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int i = 0; i < 100000; ++i) values.push_back(i * 0.5 - 1000.0);
  // The fixed seed makes the random bit patterns the same on every run. The upper 32 bits also
  // give a float that is widened to double.
  std::mt19937_64 random(36);
  for (int i = 0; i < 1000000; ++i) {
    const uint64_t bits = random();
    values.push_back(std::bit_cast<double>(bits));
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits >> 32))));
  }

  size_t mismatches = 0;
  for (double x : values) {
    std::string out;
    append_f64(out, x);
    const std::string expected = library_text(x);
    // Only the first ten mismatches are printed, but all of them are counted for the final check.
    if (out != expected && ++mismatches <= 10) ADD_FAILURE() << std::hexfloat << x << ": " << out << " != " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(JsonWriter, LossyStringsRepairInvalidUtf8) {
  std::string out;
  append_escaped_lossy(out, "a\"\xff\x01ñ");
  EXPECT_EQ(out, "\"a\\\"\xef\xbf\xbd\\u0001ñ\"");
}

}  // namespace
}  // namespace korvane::json

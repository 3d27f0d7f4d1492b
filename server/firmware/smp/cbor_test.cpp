/*
 * Checks the head writer, a round trip through cbor_encode and cbor_decode, a table of accepted
 * and refused inputs, and CborValue::find. Inputs are written as raw bytes, so each case pins an
 * exact encoding, and nested_arrays builds the depth cases.
 */
#include "server/firmware/smp/cbor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::firmware::smp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes nested_arrays(int levels, Bytes inner) {
  // 0x81 is the head of an array with one element. With levels of them in front, inner sits at
  // depth levels.
  Bytes out(size_t(levels), 0x81);  // arrays of one element
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

TEST(Cbor, WriteHeadUsesTheShortestForm) {
  // Every case uses major 2, so the top bits are 0x40. 23 is the last value that fits in the head
  // byte, and 24 is the first that needs a following byte.
  const std::vector<std::pair<uint64_t, Bytes>> cases = {
      {0, {0x40}},
      {23, {0x57}},
      {24, {0x58, 24}},
      {255, {0x58, 0xFF}},
      {256, {0x59, 0x01, 0x00}},
      {65535, {0x59, 0xFF, 0xFF}},
      {65536, {0x5A, 0x00, 0x01, 0x00, 0x00}},
      {0x100000000, {0x5B, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& [n, want] : cases) {
    Bytes out;
    cbor_write_head(out, 2, n);
    EXPECT_EQ(out, want) << n;
  }
}

TEST(Cbor, EncodesAndReadsBack) {
  // Covers a negative (non-text) key, null, bytes, two-byte UTF-8 text and INT64_MIN, whose
  // negative encoding must round trip without overflow.
  const CborValue value(CborValue::Map{
      {"rc", int64_t(0)},
      {"off", int64_t(512)},
      {int64_t(-25), CborValue::Array{CborValue(), CborValue::Bytes{1, 2}, "é"}},
      {"min", std::numeric_limits<int64_t>::min()},
  });
  Bytes out;
  cbor_encode(out, value);
  // 0xA4 is a map of four and 0x62 is text of two bytes: the heads take their shortest form and
  // the pairs keep their insertion order.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xA4, 0x62, 'r', 'c'}));
  auto back = cbor_decode(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, value);
  EXPECT_TRUE(back->rest.empty());
}

TEST(Cbor, DecodeTable) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<CborValue> want;  // absent: refused
  };
  // Among the refusals, 'array cut short' has one of its two elements. 'huge announced array'
  // announces 2^63-1 elements but fails after the first without allocating for the rest.
  // 'indefinite text' uses a form that only arrays and maps accept.
  const std::vector<Case> cases = {
      {"eight levels inside a body", nested_arrays(8, {0x01}),
       [] {
         // The expected value: the integer 1 wrapped in eight one-element arrays.
         CborValue v(int64_t(1));
         for (int i = 0; i < 8; ++i) v = CborValue(CborValue::Array{v});
         return v;
       }()},
      {"a value at depth nine", nested_arrays(9, {0x01}), std::nullopt},
      {"float and true read as Null",
       {0x82, 0xFA, 0x3F, 0x80, 0x00, 0x00, 0xF5},
       CborValue(CborValue::Array{CborValue(), CborValue()})},
      {"indefinite map and array",
       {0xBF, 0x61, 'a', 0x9F, 0x01, 0xFF, 0xFF},
       CborValue(CborValue::Map{{"a", CborValue::Array{int64_t(1)}}})},
      {"duplicate keys stay in order",
       {0xA2, 0x62, 'r', 'c', 0x00, 0x62, 'r', 'c', 0x03},
       CborValue(CborValue::Map{{"rc", int64_t(0)}, {"rc", int64_t(3)}})},
      {"largest negative", {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::numeric_limits<int64_t>::min()},
      {"integer over 63 bits", {0x1B, 0x80, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"tag", {0xC1, 0x01}, std::nullopt},
      {"reserved argument", {0x1C}, std::nullopt},
      {"indefinite text", {0x7F, 0xFF}, std::nullopt},
      {"lone break", {0xFF}, std::nullopt},
      {"text not UTF-8", {0x62, 0xC3, 0x28}, std::nullopt},
      {"bytes cut short", {0x43, 0x01, 0x02}, std::nullopt},
      {"head cut short", {0x19, 0x01}, std::nullopt},
      {"array cut short", {0x82, 0x01}, std::nullopt},
      {"unterminated indefinite map", {0xBF, 0x61, 'a', 0x01}, std::nullopt},
      {"huge announced array", {0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cbor_decode(c.bytes);
    // Values are compared only when both sides decoded.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->value, *c.want) << c.name;
    }
  }
}

TEST(Cbor, FindTakesTheFirstTextKey) {
  // A map of three pairs: integer key 1, then "r":5 and "r":6, followed by one stray byte 0xAA.
  const Bytes bytes{0xA3, 0x01, 0x02, 0x61, 'r', 0x05, 0x61, 'r', 0x06, 0xAA};
  auto got = cbor_decode(bytes);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->value.find("r"));
  // find skips the integer key and stops at the first "r".
  EXPECT_EQ(*got->value.find("r"), CborValue(int64_t(5)));
  EXPECT_EQ(got->value.find("x"), nullptr);
  EXPECT_EQ(got->rest.size(), 1u);  // what follows the value is left to the caller
}

}  // namespace
}  // namespace korvane::firmware::smp

// The subset of CBOR (RFC 8949) that SMP bodies use, written by hand.
//
// A general CBOR library does not fit the bootloader's answers: this reader limits nesting (a
// device's answer cannot exhaust the stack), keeps pairs in their order with duplicates (the first
// "rc" decides), takes keys of any type, and reads every float and simple value as Null. It reads
// definite and indefinite lengths; the writer writes definite lengths only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::firmware::smp {

struct CborPair;

struct CborValue {
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Bytes = std::vector<uint8_t>;
  using Array = std::vector<CborValue>;
  using Map = std::vector<CborPair>;  // in order, duplicate keys kept

  std::variant<Null, int64_t, Bytes, std::string, Array, Map> value;

  // Defined below CborPair: building the variant needs the pair type complete (clang insists).
  CborValue() = default;
  CborValue(int64_t v);  // NOLINT: values read naturally in tables
  CborValue(Bytes v);
  CborValue(std::string v);
  CborValue(const char* v);
  CborValue(Array v);
  CborValue(Map v);

  const int64_t* as_int() const { return std::get_if<int64_t>(&value); }
  const std::string* as_text() const { return std::get_if<std::string>(&value); }
  const Map* as_map() const { return std::get_if<Map>(&value); }
  bool is_null() const { return std::holds_alternative<Null>(value); }
  // The value of the first pair whose key is the text `key`, when this is a map that has one.
  const CborValue* find(std::string_view key) const;

  friend bool operator==(const CborValue&, const CborValue&);
};

struct CborPair {
  CborValue key, value;
  friend bool operator==(const CborPair&, const CborPair&) = default;
};

inline bool operator==(const CborValue& a, const CborValue& b) { return a.value == b.value; }

inline CborValue::CborValue(int64_t v) : value(v) {}
inline CborValue::CborValue(Bytes v) : value(std::move(v)) {}
inline CborValue::CborValue(std::string v) : value(std::move(v)) {}
inline CborValue::CborValue(const char* v) : value(std::string(v)) {}
inline CborValue::CborValue(Array v) : value(std::move(v)) {}
inline CborValue::CborValue(Map v) : value(std::move(v)) {}

// Appends one head: major type and argument, in the shortest form.
void cbor_write_head(std::vector<uint8_t>& out, uint8_t major, uint64_t n);
// Appends the encoding of `value`.
void cbor_encode(std::vector<uint8_t>& out, const CborValue& value);

struct CborDecoded {
  CborValue value;
  std::span<const uint8_t> rest;  // the bytes after the value
};
// Reads one value from `bytes` at nesting `depth` (0 for a body); fails above depth 8.
std::optional<CborDecoded> cbor_decode(std::span<const uint8_t> bytes, int depth = 0);

}  // namespace korvane::firmware::smp

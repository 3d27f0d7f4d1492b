// Strict JSON reader for stored records and UI commands.
//
// A pull reader over one text: the caller asks for the value it expects and gets it or an error
// with the text the stored files and the UI protocol use ("invalid type: string \"x\", expected a
// boolean", "duplicate field `osc`", "trailing characters", "EOF while parsing a value", ...),
// followed by " at line L column C" unless the reader was made without positions. Lines count
// from 1, columns count bytes from 1.
//
// Records are read with `read_record`: an object whose keys are matched exactly (unknown keys are
// skipped, their value still checked; a repeated key is an error) or a positional array of the
// fields in declared order. Nesting deeper than the limit fails with "recursion limit exceeded".
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace korvane::json {

class Reader {
 public:
  // `depth_limit`: the nesting level at which arrays and objects are refused (128 refuses the
  // 128th level). Without positions, errors carry no " at line ..." suffix.
  explicit Reader(std::string_view text, bool positions = true, int depth_limit = 128);

  // Skips white space (and, for a member's value, the colon before it); the first byte of the
  // next token, or '\0' at the end of the text.
  char peek();

  // Errors. `error` points at the last byte read, `peek_error` at the next one.
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message);
  // "invalid type: <what the next value is>, expected <expected>"; consumes the value unless it
  // is an array or object. Also reports syntax errors met while reading that value.
  Error invalid_type(std::string_view expected);

  // Scalars. `expected` is the text of the accepted form ("a boolean", "u8", "f32", "a string").
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<uint64_t> read_uint(uint64_t max, std::string_view expected);
  Result<int64_t> read_int(int64_t min, int64_t max, std::string_view expected);
  // Any JSON number as a double. Beyond the double range: "number out of range".
  Result<double> read_number(std::string_view expected = "f64");
  Result<std::string> read_string(std::string_view expected = "a string");
  // Consumes a null and returns true when the next value is null; false (nothing consumed) otherwise.
  Result<bool> read_null();

  // Skips one well-formed value of any kind; `raw_value` also returns its text.
  Status skip_value();
  Result<std::string_view> raw_value();

  // Objects: begin_object, then next_key until it yields nothing (the closing brace is consumed
  // then). The colon after a key is read by whatever reads the value.
  Status begin_object(std::string_view expected);
  Result<std::optional<std::string>> next_key();

  // Arrays: begin_array, then next_element until it yields false (the closing bracket is consumed).
  Status begin_array(std::string_view expected);
  Result<bool> next_element();
  // After the last expected element: consumes the closing bracket or fails with "trailing characters".
  Status end_array();

  // After the top value: nothing but white space may follow ("trailing characters").
  Status finish();

  bool positions() const { return positions_; }

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  Result<Number> parse_number();
  Status parse_string(std::string& out);
  Status expect_ident(std::string_view rest);
  Status value_prefix();  // the pending colon of an object entry
  Status enter(bool object);
  Status skip_inner(int depth);
  std::string describe(const Number& n) const;

  std::string_view text_;
  size_t pos_ = 0;
  bool positions_;
  int depth_limit_;
  int depth_ = 0;
  bool colon_pending_ = false;
  // Per open container: whether the next element is the first (no comma before it).
  std::vector<bool> first_;
};

// How a record was given: which fields appeared (bit i for field i), and for the array form the
// number of elements.
struct RecordRead {
  bool array = false;
  size_t count = 0;
  uint64_t seen = 0;
  bool has(size_t i) const { return (seen >> i) & 1u; }
};

// How a positional array with more elements than the record has fields is refused: stored files
// say "trailing characters" at the first extra element; UI commands count the elements and say
// "invalid length <count>, expected <record> with at most <fields> elements".
enum class ExtraElements { trailing_characters, invalid_length };

// Reads a record given as an object or a positional array. `expected` names it for type errors
// ("struct Settings"); `fields` are its keys in declared order (at most 64). `read_field(i)` reads
// the value of field i. More array elements than fields fail as `extra` says. Missing
// fields are the caller's to fill or refuse: errors raised after this returns point past the
// record's closing bracket, as the readers' "missing field" and "invalid length" texts expect.
template <class ReadField>
Result<RecordRead> read_record(Reader& r, std::string_view expected, std::span<const std::string_view> fields,
                               ReadField&& read_field, ExtraElements extra = ExtraElements::trailing_characters) {
  RecordRead out;
  char c = r.peek();
  if (c == '[') {
    out.array = true;
    if (auto s = r.begin_array(expected); !s) return std::unexpected(s.error());
    for (size_t i = 0; i < fields.size(); ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      if (auto s = read_field(i); !s) return std::unexpected(s.error());
      out.seen |= uint64_t{1} << i;
      ++out.count;
    }
    if (extra == ExtraElements::invalid_length) {
      size_t count = out.count;
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
        ++count;
      }
      if (count > fields.size())
        return std::unexpected(r.error(
            fmt::format("invalid length {}, expected {} with at most {} elements", count, expected, fields.size())));
      return out;
    }
    if (auto s = r.end_array(); !s) return std::unexpected(s.error());
    return out;
  }
  if (auto s = r.begin_object(expected); !s) return std::unexpected(s.error());
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return out;
    size_t i = 0;
    while (i < fields.size() && fields[i] != **key) ++i;
    if (i == fields.size()) {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
      continue;
    }
    if (out.has(i)) return std::unexpected(r.error("duplicate field `" + **key + "`"));
    if (auto s = read_field(i); !s) return std::unexpected(s.error());
    out.seen |= uint64_t{1} << i;
  }
}

// Texts of the refusals that records raise themselves.
std::string missing_field(std::string_view name);
std::string invalid_length(size_t found, std::string_view expected);

// Reads a map key that must be a one-byte id in plain decimal ("0" to "255": no sign, no leading
// zero, no spaces); nullopt otherwise.
std::optional<uint8_t> parse_id_key(std::string_view key);

}  // namespace korvane::json

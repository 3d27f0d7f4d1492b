/*
 * Decodes and encodes the CBOR subset declared in cbor.h. Decoding goes through a private Reader
 * that consumes a span from the front. decode reads one head and either returns a scalar or
 * recurses through read_items for arrays and maps, passing depth + 1 so that nesting past
 * kMaxDepth fails. cbor_decode wraps this and also returns the bytes the value left unread.
 * Encoding writes every head through cbor_write_head, so each length and integer takes its
 * shortest form, and cbor_encode visits the variant recursively.
 */
#include "server/firmware/smp/cbor.h"

#include <limits>

#include "common/utf8.h"

namespace korvane::firmware::smp {
namespace {

// Values at depths 0 through 8 are read. A ninth level fails, so an integer inside nine
// one-element arrays is refused.
constexpr int kMaxDepth = 8;
// The largest argument either integer major accepts. For major 1 the value is -1 - arg, so arg =
// kMaxInt gives exactly INT64_MIN.
constexpr uint64_t kMaxInt = uint64_t(std::numeric_limits<int64_t>::max());

struct Reader {
  std::span<const uint8_t> bytes;
  bool empty() const { return bytes.empty(); }
  // Consumes n bytes as a big-endian number (n is at most 8 here). Fails without consuming
  // anything when fewer than n remain.
  std::optional<uint64_t> take(size_t n) {
    if (bytes.size() < n) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[i];
    bytes = bytes.subspan(n);
    return v;
  }
};

std::optional<CborValue> decode(Reader& r, int depth);

// Reads `count` elements (or until a break byte when `count` is absent) with `read`.
template <class F>
bool read_items(Reader& r, std::optional<uint64_t> count, F&& read) {
  // No space is reserved from the count: a huge announced length fails once the bytes run out,
  // because decode refuses an empty reader.
  for (uint64_t i = 0; !count || i < *count; ++i) {
    // The break byte is only looked for where an item would start. A break in a map's value slot
    // reaches decode, which refuses it.
    if (!count && !r.empty() && r.bytes[0] == 0xFF) {
      r.bytes = r.bytes.subspan(1);
      return true;
    }
    if (!read()) return false;
  }
  return true;
}

std::optional<CborValue> decode(Reader& r, int depth) {
  if (depth > kMaxDepth || r.empty()) return std::nullopt;
  const uint8_t initial = r.bytes[0];
  r.bytes = r.bytes.subspan(1);
  const uint8_t major = initial >> 5, info = initial & 0x1F;
  std::optional<uint64_t> arg;  // absent: indefinite length
  if (info <= 23) {
    arg = info;
  } else if (info <= 27) {
    arg = r.take(size_t(1) << (info - 24));
    if (!arg) return std::nullopt;
  } else if (info != 31 || (major != 4 && major != 5)) {
    return std::nullopt;
  }
  switch (major) {
    case 0:
      if (*arg > kMaxInt) return std::nullopt;
      return CborValue(int64_t(*arg));
    case 1:
      if (*arg > kMaxInt) return std::nullopt;
      return CborValue(-1 - int64_t(*arg));
    case 2:
    case 3: {
      // The announced length is checked against the remaining bytes before it is narrowed to
      // size_t and used.
      if (r.bytes.size() < *arg) return std::nullopt;
      auto data = r.bytes.first(size_t(*arg));
      r.bytes = r.bytes.subspan(size_t(*arg));
      if (major == 2) return CborValue(CborValue::Bytes(data.begin(), data.end()));
      // Text must be valid UTF-8; byte strings are taken as they are.
      if (!is_valid_utf8(data)) return std::nullopt;
      return CborValue(std::string(data.begin(), data.end()));
    }
    case 4: {
      CborValue::Array items;
      bool ok = read_items(r, arg, [&] {
        auto v = decode(r, depth + 1);
        if (v) items.push_back(std::move(*v));
        return v.has_value();
      });
      if (!ok) return std::nullopt;
      return CborValue(std::move(items));
    }
    case 5: {
      CborValue::Map pairs;
      bool ok = read_items(r, arg, [&] {
        auto k = decode(r, depth + 1);
        if (!k) return false;
        auto v = decode(r, depth + 1);
        if (v) pairs.push_back({std::move(*k), std::move(*v)});
        return v.has_value();
      });
      if (!ok) return std::nullopt;
      return CborValue(std::move(pairs));
    }
    case 7:
      return CborValue();  // floats and simple values; their following bytes were skipped
    default:
      return std::nullopt;  // tags
  }
}

}  // namespace

const CborValue* CborValue::find(std::string_view key) const {
  if (const Map* m = as_map()) {
    for (const auto& pair : *m) {
      // Keys that are not text are skipped, so an integer key never matches.
      if (const std::string* k = pair.key.as_text(); k && *k == key) return &pair.value;
    }
  }
  return nullptr;
}

void cbor_write_head(std::vector<uint8_t>& out, uint8_t major, uint64_t n) {
  const uint8_t top = uint8_t(major << 5);
  size_t size = 0;
  if (n <= 23) {
    out.push_back(uint8_t(top | n));
    return;
  } else if (n <= 0xFF) {
    out.push_back(top | 24), size = 1;
  } else if (n <= 0xFFFF) {
    out.push_back(top | 25), size = 2;
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(top | 26), size = 4;
  } else {
    out.push_back(top | 27), size = 8;
  }
  // Writes the bytes big-endian, most significant first: 65536 with major 2 becomes 0x5A 00 01 00
  // 00.
  for (size_t i = size; i-- > 0;) out.push_back(uint8_t(n >> (8 * i)));
}

void cbor_encode(std::vector<uint8_t>& out, const CborValue& value) {
  struct Visitor {
    std::vector<uint8_t>& out;
    // 0xF6 is CBOR null; decode reads it back as Null, as it does every major-7 value.
    void operator()(CborValue::Null) { out.push_back(0xF6); }
    void operator()(int64_t n) {
      if (n >= 0) {
        cbor_write_head(out, 0, uint64_t(n));
      } else {
        // -1 - n cannot overflow: INT64_MIN becomes INT64_MAX, which decode turns back into
        // INT64_MIN.
        cbor_write_head(out, 1, uint64_t(-1 - n));
      }
    }
    void operator()(const CborValue::Bytes& b) {
      cbor_write_head(out, 2, b.size());
      out.insert(out.end(), b.begin(), b.end());
    }
    void operator()(const std::string& s) {
      cbor_write_head(out, 3, s.size());
      out.insert(out.end(), s.begin(), s.end());
    }
    void operator()(const CborValue::Array& a) {
      cbor_write_head(out, 4, a.size());
      for (const auto& v : a) cbor_encode(out, v);
    }
    void operator()(const CborValue::Map& m) {
      cbor_write_head(out, 5, m.size());
      for (const auto& p : m) {
        cbor_encode(out, p.key);
        cbor_encode(out, p.value);
      }
    }
  };
  std::visit(Visitor{out}, value.value);
}

std::optional<CborDecoded> cbor_decode(std::span<const uint8_t> bytes, int depth) {
  Reader r{bytes};
  auto value = decode(r, depth);
  if (!value) return std::nullopt;
  // rest lets a caller detect or use bytes that follow the value; the decode itself does not
  // reject them.
  return CborDecoded{std::move(*value), r.bytes};
}

}  // namespace korvane::firmware::smp

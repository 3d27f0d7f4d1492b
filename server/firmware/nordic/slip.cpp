/*
 * Encodes and decodes SLIP frames and computes the CRC-32 four bytes per step, using tables built
 * at compile time. The decoder takes one byte per call and keeps its state in a SlipDecoder
 * between calls, so a frame can arrive across any number of reads.
 */
#include "server/firmware/nordic/slip.h"

#include <array>

namespace korvane::firmware::nordic {
namespace {

// Slicing-by-4 tables: table[0] is the plain byte table.
constexpr std::array<std::array<uint32_t, 256>, 4> kCrc32Tables = [] {
  // t[s][i] is the CRC of byte i followed by s zero bytes, each row derived from the one before.
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}();

}  // namespace

void slip_encode_into(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b == kSlipEnd) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEnd);
    } else if (b == kSlipEsc) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEsc);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kSlipEnd);
}

std::vector<uint8_t> slip_encode(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  // One spare byte per eight for escapes, plus the end byte; more escapes just let the vector
  // grow.
  out.reserve(bytes.size() + bytes.size() / 8 + 1);
  slip_encode_into(out, bytes);
  return out;
}

std::optional<std::vector<uint8_t>> slip_decode(SlipDecoder& d, uint8_t byte) {
  auto store = [&d](uint8_t b) {
    if (d.buffer.size() < SlipDecoder::kFrameLimit) {
      d.buffer.push_back(b);
    } else {
      // Clearing here keeps memory bounded; overflow then skips every byte until the next end
      // byte.
      d.overflow = true;
      d.buffer.clear();
    }
  };
  if (!d.escaped) {
    if (byte == kSlipEnd) {
      std::vector<uint8_t> frame(d.buffer.begin(), d.buffer.end());  // the buffer keeps its capacity
      d.buffer.clear();
      const bool dropped = d.overflow;
      d.overflow = false;
      // Back-to-back end bytes give empty frames, and an overflowed frame is dropped whole.
      if (frame.empty() || dropped) return std::nullopt;
      return frame;
    }
    if (byte == kSlipEsc) {
      d.escaped = true;
    } else if (!d.overflow) {
      store(byte);
    }
    return std::nullopt;
  }
  // Escaped: 0xDC and 0xDD are the escaped bytes, anything else is taken as it is, and a second
  // 0xDB keeps the escape open.
  const uint8_t value = byte == kSlipEscEnd ? kSlipEnd : byte == kSlipEscEsc ? kSlipEsc : byte;
  if (!d.overflow) store(value);
  d.escaped = byte == kSlipEsc;
  return std::nullopt;
}

uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  const auto& t = kCrc32Tables;
  // The complement on entry and on exit lets 0 start a CRC and lets a finished CRC be continued.
  uint32_t c = ~crc;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    // Four bytes are taken little-endian and looked up through all four tables at once; the loop
    // below finishes the last one to three bytes.
    c ^= uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24;
    c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
  }
  for (; i < bytes.size(); ++i) c = (c >> 8) ^ t[0][(c ^ bytes[i]) & 0xFF];
  return ~c;
}

}  // namespace korvane::firmware::nordic

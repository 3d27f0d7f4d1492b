// SLIP framing (RFC 1055 with the end byte after each frame only) and the CRC-32 the Nordic serial
// bootloader confirms objects with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane::firmware::nordic {

inline constexpr uint8_t kSlipEnd = 0xC0, kSlipEsc = 0xDB, kSlipEscEnd = 0xDC, kSlipEscEsc = 0xDD;

// The frame of `bytes`: 0xC0 and 0xDB escaped, then the end byte.
std::vector<uint8_t> slip_encode(std::span<const uint8_t> bytes);
// The same, appended to `out`.
void slip_encode_into(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

// The frame so far between reads and requests. A frame longer than `kFrameLimit` is dropped whole,
// so a peer that never ends its frame cannot grow the buffer (answers are at most 15 bytes).
struct SlipDecoder {
  static constexpr size_t kFrameLimit = 1024;
  std::vector<uint8_t> buffer;
  bool escaped = false;
  bool overflow = false;  // the current frame went over the limit and is being dropped
};

// Takes one byte; gives the frame that this byte ends, when it ends a non-empty one.
std::optional<std::vector<uint8_t>> slip_decode(SlipDecoder& decoder, uint8_t byte);

// CRC-32 (reflected polynomial 0xEDB88320, preset 0xFFFFFFFF, final complement), continued from the
// CRC of the bytes before: crc32(crc32(0, a), b) == crc32(0, a + b).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace korvane::firmware::nordic

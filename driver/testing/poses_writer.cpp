/*
 * Serializes a PosesMessage into little-endian bytes. It writes an 8-byte header of magic,
 * version, a constant 1, record count and smoothing, then the version-4 timestamp and flags, then
 * per record four bytes and ten or thirteen floats.
 */
#include "driver/testing/poses_writer.h"

#include <bit>

namespace korvane::testing {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<uint8_t>& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

}  // namespace

std::vector<uint8_t> write_poses(const PosesMessage& message) {
  std::vector<uint8_t> out = {
      'K', 'R', 'V', 'N', message.version, 1, static_cast<uint8_t>(message.records.size()), message.smoothing_ms};
  if (message.version == 4) {
    put_u32(out, message.timestamp);
    put_u32(out, message.flags);
  }
  for (const PosesRecord& r : message.records) {
    // The fourth byte is zero padding, which makes a record 32 bytes in version 1 and 44 bytes
    // with the extra floats.
    out.insert(out.end(), {r.row, r.flags, r.battery, 0});
    for (float v : r.position) put_f32(out, v);
    for (float v : r.rotation) put_f32(out, v);
    if (message.version >= 2)
      for (float v : r.extra) put_f32(out, v);
  }
  return out;
}

}  // namespace korvane::testing

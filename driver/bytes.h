// Little-endian fields of the link's datagrams, read and written byte by byte.
#pragma once

#include <bit>
#include <cstdint>

namespace korvane::bytes {

inline uint32_t read_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline float read_f32(const uint8_t* p) { return std::bit_cast<float>(read_u32(p)); }

inline void write_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void write_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_f32(uint8_t* p, float v) { write_u32(p, std::bit_cast<uint32_t>(v)); }

}  // namespace korvane::bytes

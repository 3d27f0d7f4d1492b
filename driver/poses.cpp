/*
 * Decodes a POSES datagram into header fields and one ReceivedPoint per record, checking that the
 * whole record area fits before reading any record. The version decides the record size, where
 * records begin and which header fields and flag bits exist.
 */
#include "driver/poses.h"

#include <cstring>

#include "driver/bytes.h"

namespace korvane {
namespace {

std::array<float, 3> read_vec3(const uint8_t* p) {
  return {bytes::read_f32(p), bytes::read_f32(p + 4), bytes::read_f32(p + 8)};
}

}  // namespace

bool parse_poses_datagram(const uint8_t* bytes, size_t length, std::vector<ReceivedPoint>& points,
                          PosesHeader& header) {
  points.clear();
  header = PosesHeader{};
  // The eight-byte check comes first so that the magic, version and type bytes are in range;
  // header.version is set only after magic and type match.
  if (length < 8 || std::memcmp(bytes, k_link_magic, 4) != 0 || bytes[5] != k_poses_type) return false;
  header.version = bytes[4];
  const uint8_t version = header.version;
  if (version < 1 || version > 4) return false;

  const size_t count = bytes[6];
  const size_t record_size = version == 1 ? 32 : 44;
  const size_t first = version == 4 ? 16 : 8;
  // At most 255 records of 44 bytes plus 16, so this sum stays small.
  if (first + record_size * count > length) return false;

  if (version >= 3) header.smoothing = bytes[7];
  if (version == 4) {
    header.has_timestamp = true;
    header.timestamp = bytes::read_u32(bytes + 8);
    header.fluid = (bytes[12] & 1) != 0;
    header.adaptive = (bytes[12] & 2) != 0;
  }

  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes + first + i * record_size;
    ReceivedPoint& point = points.emplace_back();
    point.row = r[0];
    point.tracking_ok = (r[1] & 1) != 0;
    point.charging = (r[1] & 2) != 0;
    point.anchored = version >= 3 && (r[1] & 4) != 0;
    point.battery = r[2];
    point.position = read_vec3(r + 4);
    // Kept in the received x, y, z, w order.
    point.rotation = {bytes::read_f32(r + 16), bytes::read_f32(r + 20), bytes::read_f32(r + 24),
                      bytes::read_f32(r + 28)};
    if (version >= 2) point.extra = read_vec3(r + 32);
  }
  return true;
}

}  // namespace korvane

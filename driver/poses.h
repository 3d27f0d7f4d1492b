// Reading of the server's POSES datagrams, versions 1 to 4.
//
// Header: "KRVN", version, type 1, record count N, smoothing in ms (versions 3 and 4); version 4
// adds a u32 timestamp in microseconds at byte 8 and flags at byte 12 (bit 0 fluid, bit 1 adaptive).
// Records start at byte 16 (version 4) or 8, and are 44 bytes (32 in version 1): row, flags (bit 0
// tracking ok, bit 1 charging, bit 2 anchored from version 3), battery, a spare byte, position x y z,
// rotation x y z w, and from version 2 an extra vector x y z, all f32 little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

inline constexpr uint8_t k_link_magic[4] = {'K', 'R', 'V', 'N'};
inline constexpr uint8_t k_poses_type = 1;
// The newest POSES version, the one the server sends.
inline constexpr uint8_t k_poses_version = 4;
inline constexpr uint8_t k_battery_unknown = 255;

struct PosesHeader {
  uint8_t version = 0;    // set once magic and type matched, even when the datagram is then refused
  uint8_t smoothing = 0;  // milliseconds
  bool has_timestamp = false;
  uint32_t timestamp = 0;  // microseconds on the server's clock, wrapping at 2^32
  bool fluid = false;
  bool adaptive = false;
};

// One record as received: row 0 is the head record, rows 1 to 19 body points.
struct ReceivedPoint {
  uint8_t row = 0;
  bool tracking_ok = false;
  bool charging = false;
  uint8_t battery = k_battery_unknown;  // percent
  std::array<float, 3> position{};      // metres
  std::array<float, 4> rotation{};      // x, y, z, w
  std::array<float, 3> extra{};         // zero when the version carries none
  bool anchored = false;
};

// Reads one datagram into `points` (emptied first, capacity kept) and `header` (reset first).
// False when it is not a valid POSES datagram: shorter than 8 bytes, another magic or type, a
// version other than 1 to 4, or fewer bytes than its records need. N = 0 is valid; bytes after the
// last record are ignored.
bool parse_poses_datagram(const uint8_t* bytes, size_t length, std::vector<ReceivedPoint>& points, PosesHeader& header);

}  // namespace korvane

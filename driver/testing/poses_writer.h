// Test-side writer of POSES datagrams, field by field from the link's byte layout (versions 1 to 4),
// so the driver's reader is checked against bytes it did not write itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::testing {

struct PosesRecord {
  uint8_t row = 1;
  uint8_t flags = 1;  // bit 0 tracking ok, bit 1 charging, bit 2 anchored
  uint8_t battery = 255;
  std::array<float, 3> position{};
  std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
  std::array<float, 3> extra{};               // versions 2 to 4 only
};

struct PosesMessage {
  uint8_t version = 4;
  uint8_t smoothing_ms = 0;
  uint32_t timestamp = 0;  // version 4 only
  uint32_t flags = 0;      // version 4 only: bit 0 fluid, bit 1 adaptive
  std::vector<PosesRecord> records;
};

// The datagram's bytes: header of 16 bytes (version 4) or 8, then 44-byte records (32 in version 1).
std::vector<uint8_t> write_poses(const PosesMessage& message);

}  // namespace korvane::testing

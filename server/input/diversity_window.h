// The duplicate filter of a diversity pair: two dock receivers hear the same trackers, and a packet
// heard by both must reach the engine once.
//
// Every packet that passes is remembered for 100 ms with the receiver it came from (0 primary,
// 1 secondary). A packet from one receiver that equals a remembered packet of the other is a
// duplicate; the remembered copy is consumed by the match, so a third copy passes again. Byte 15 is
// left out of the comparison except for the rotation types 1 and 4, because it carries the RSSI,
// which differs between receivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "common/time.h"
#include "server/input/packet.h"

namespace korvane::input {

class DiversityWindow {
 public:
  static constexpr size_t kCapacity = 512;
  static constexpr Duration kMaxAge = std::chrono::milliseconds(100);

  // Tests `packet` from `source` at `now`: true (and the matching entry removed) for a duplicate;
  // otherwise a 16-byte packet is remembered, dropping the oldest entry when the window is full.
  // Packets of another length are never remembered and never duplicates.
  bool is_duplicate(uint8_t source, std::span<const uint8_t> packet, Instant now);

  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Instant received_at;
    uint8_t source;
    TrackerPacket packet;
  };
  std::deque<Entry> entries_;
};

}  // namespace korvane::input

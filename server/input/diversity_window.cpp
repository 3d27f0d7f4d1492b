#include "server/input/diversity_window.h"

#include <cstring>

namespace korvane::input {
namespace {

// Equal in the first 16 bytes, or the first 15 when the stored packet's byte 15 is an RSSI.
bool same_packet(const TrackerPacket& stored, const uint8_t* p) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, stored.data(), 8);
  std::memcpy(&a1, stored.data() + 8, 8);
  std::memcpy(&b0, p, 8);
  std::memcpy(&b1, p + 8, 8);
  const bool whole = stored[0] == 1 || stored[0] == 4;
  // Little-endian loads: byte 15 is the top byte of the second word.
  const uint64_t mask = whole ? ~uint64_t{0} : (uint64_t{1} << 56) - 1;
  return a0 == b0 && ((a1 ^ b1) & mask) == 0;
}

}  // namespace

bool DiversityWindow::is_duplicate(uint8_t source, std::span<const uint8_t> packet, Instant now) {
  while (!entries_.empty() && since(now, entries_.front().received_at) > kMaxAge) entries_.pop_front();
  if (packet.size() != kPacketSize) return false;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->source != source && same_packet(it->packet, packet.data())) {
      entries_.erase(it);
      return true;
    }
  }
  if (entries_.size() >= kCapacity) entries_.pop_front();
  Entry e{now, source, {}};
  std::memcpy(e.packet.data(), packet.data(), kPacketSize);
  entries_.push_back(e);
  return false;
}

}  // namespace korvane::input

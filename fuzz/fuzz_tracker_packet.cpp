// Tracker packets as the receivers deliver them: any bytes, in 16-byte packets.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/input/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  static std::vector<input::InputEvent> events;
  events.clear();
  input::decode_packets(fuzz::bytes(data, size), events);
  fuzz::check(events.size() <= 2 * (size / 16), "at most two events per packet");
  (void)input::decode_tracker_packet(fuzz::bytes(data, size));
  return 0;
}

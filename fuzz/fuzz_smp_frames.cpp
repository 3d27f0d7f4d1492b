// An SMP serial port: Base64 frame lines mixed with console text, split across two reads at any point.
// Every packet received, sent again, must be received the same.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/firmware/smp/smp_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware::smp;
  if (size == 0) return 0;
  const auto all = fuzz::bytes(data + 1, size - 1);
  // The first byte sets the split in steps of four, so a cut can fall as far as 1020 bytes in. For
  // example, a first byte of 10 gives a first read of 40 bytes, or fewer when the input is
  // shorter.
  const size_t cut = std::min<size_t>(data[0] * 4, all.size());
  SmpReceiveState state;
  auto packets = smp_receive(state, all.first(cut));
  // Checked after each read, because the unfinished line is carried in state from the first read
  // into the second.
  fuzz::check(state.line.size() <= SmpReceiveState::kLineLimit, "the unfinished line stays within its limit");
  auto more = smp_receive(state, all.subspan(cut));
  fuzz::check(state.line.size() <= SmpReceiveState::kLineLimit, "the unfinished line stays within its limit");
  packets.insert(packets.end(), more.begin(), more.end());

  for (const auto& packet : packets) {
    fuzz::check(packet.op < 8, "an operation is three bits");
    // Each packet gets a fresh state, so no line left over from the fuzzed input mixes into the
    // round trip.
    SmpReceiveState fresh;
    auto lines = smp_send(packet.op, packet.group, packet.sequence, packet.id, packet.body);
    auto again = smp_receive(fresh, lines);
    fuzz::check(again.size() == 1 && again[0] == packet, "a packet sent again is received the same");
    fuzz::check(fresh.console_text.empty(), "frame lines are not console text");
  }

  // Base64 is tried on the whole input, the split byte included.
  if (auto decoded = base64_decode(fuzz::text(data, size))) {
    fuzz::check(base64_decode(base64_encode(*decoded)) == decoded, "Base64 round trip");
  }
  return 0;
}

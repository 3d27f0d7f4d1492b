// Cost of one dock packet through the registry while the diversity window is full: the pair is
// worked out, all 512 remembered packets are compared, the oldest makes room, and the packet is
// decoded and queued for the engine.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/input/registry.h"

namespace {

using namespace korvane;
using namespace korvane::input;

TrackerPacket rotation_packet(uint32_t n) {
  TrackerPacket p{};
  p[0] = 7;
  p[1] = static_cast<uint8_t>(n % 12);
  for (int b = 2; b < 15; ++b) p[b] = static_cast<uint8_t>((n >> (b % 4 * 8)) + b);
  p[15] = 60;
  return p;
}

void BM_IngestFullWindow(benchmark::State& state) {
  auto [tx, rx] = make_input_queue();
  ReceiverRegistry registry(tx);
  for (auto [key, address] : {std::pair{"dock:AAA", "AAA"}, std::pair{"dock:BBB", "BBB"}}) {
    registry.slot_of(key);
    registry.add(key, "Korvane Dock Receiver");
    registry.set_address(key, address);
  }
  registry.set_diversity(true);
  const Instant now = Clock::now();  // one instant: nothing ages out, the window stays full
  uint32_t n = 0;
  for (; n < DiversityWindow::kCapacity; ++n) registry.ingest("dock:AAA", 0, rotation_packet(n), now);
  std::vector<InputEvent> drained;
  for (auto _ : state) {
    // Alternate receivers: the secondary's packets are new too, so every test scans the whole window.
    bool primary = n % 2 == 0;
    registry.ingest(primary ? "dock:AAA" : "dock:BBB", primary ? 0 : 1, rotation_packet(n++), now);
    if (n % 1024 == 0) {
      drained.clear();
      rx.drain(drained);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IngestFullWindow);

}  // namespace

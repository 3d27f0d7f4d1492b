// Decoding speed of tracker packets as the HID readers meet them: 64-byte reports of four packets,
// mostly packed rotations with some status and diagnostics packets.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/input/packet.h"

namespace {

using korvane::input::InputEvent;

// Builds packets*16 bytes, one 16-byte packet per index: byte 0 comes from the 16-entry type
// cycle, byte 1 cycles 0..11, and bytes 2..15 are filler from i*31 + b*17 truncated to a byte, so
// 4096 packets give 65536 bytes.
std::vector<uint8_t> report_stream(size_t packets) {
  std::vector<uint8_t> bytes(packets * 16, 0);
  for (size_t i = 0; i < packets; ++i) {
    uint8_t* p = &bytes[i * 16];
    static constexpr uint8_t types[] = {7, 7, 2, 1, 7, 4, 7, 0, 7, 2, 3, 7, 1, 7, 6, 7};
    p[0] = types[i % 16];
    p[1] = static_cast<uint8_t>(i % 12);
    for (int b = 2; b < 16; ++b) p[b] = static_cast<uint8_t>(i * 31 + b * 17);
  }
  return bytes;
}

void BM_DecodePackets(benchmark::State& state) {
  const size_t packets = 4096;
  auto bytes = report_stream(packets);
  std::vector<InputEvent> out;
  out.reserve(packets * 2);
  for (auto _ : state) {
    // Each 64-byte slice is one report of four packets; out is cleared per report so its reserved
    // capacity is reused rather than growing over the whole stream.
    for (size_t at = 0; at < bytes.size(); at += 64) {
      out.clear();
      korvane::input::decode_packets(std::span(bytes).subspan(at, 64), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Items are packets, so the reported rate is packets decoded per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
}
BENCHMARK(BM_DecodePackets);

void BM_DecodeTrackerPacket(benchmark::State& state) {
  const size_t packets = 4096;
  auto bytes = report_stream(packets);
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += 16) {
      auto events = korvane::input::decode_tracker_packet(std::span(bytes).subspan(at, 16));
      benchmark::DoNotOptimize(events);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
}
BENCHMARK(BM_DecodeTrackerPacket);

}  // namespace

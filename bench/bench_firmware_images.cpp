// Firmware images: the checks of downloaded images and the two serial transports writing a 2 MiB
// image to bootloader models that answer at once (the models' own work is part of the time).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "server/firmware/image_checks.h"
#include "server/firmware/nordic/dfu_client.h"
#include "server/firmware/smp/smp_client.h"
#include "server/firmware/testing/bootloader_models.h"

namespace {

// Counts every operator new call in the process through the replacement below; the benchmarks read
// its difference around the call they measure.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// A zero-byte request asks malloc for one byte, since malloc(0) may return null, which would
// otherwise end in bad_alloc.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free what the malloc-based new returned; the sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace korvane::firmware;

constexpr size_t kImageSize = 2 * 1024 * 1024;

std::vector<uint8_t> test_image() {
  std::vector<uint8_t> image(kImageSize);
  // Byte i is i*131 + (i >> 9) truncated to 8 bits, e.g. i = 512 gives 67072 + 1 = 67073, which is
  // 1 modulo 256.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131 + (i >> 9));
  return image;
}

void BM_CheckUf2Image(benchmark::State& state) {
  const auto image = build_uf2_image(kImageSize / 512);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    auto total = check_uf2_image(image);
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(total);
  }
  // Reported per iteration: only allocations made inside check_uf2_image are summed, then divided
  // by the iteration count.
  state.counters["allocations"] = double(allocations) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}
BENCHMARK(BM_CheckUf2Image)->Unit(benchmark::kMicrosecond);

void BM_ParseIntelHex(benchmark::State& state) {
  // Records of 16 bytes from 0x1000, CRLF line ends: about 1.7 MB of text for 768 KiB of image.
  std::string text;
  const size_t records = 768 * 1024 / 16;
  for (size_t r = 0; r < records; ++r) {
    const uint32_t address = 0x1000 + uint32_t(r) * 16;
    // An extended linear address record (type 04) starts the text and follows each 64 KiB wrap of
    // the low address, e.g. r = 3840 reaches 0x10000 and writes :020000040001F9.
    if (r == 0 || (address & 0xFFFF) == 0) {
      uint8_t b[6] = {2, 0, 0, 4, uint8_t(address >> 24), uint8_t(address >> 16)};
      uint8_t sum = 0;
      for (uint8_t x : b) sum = uint8_t(sum + x);
      text += fmt::format(":02000004{:02X}{:02X}{:02X}\r\n", b[4], b[5], uint8_t(-sum));
    }
    // The checksum starts from the byte count 16 plus both address bytes (record type 00 adds
    // nothing); the data bytes are added below and the line ends with the two's complement, so all
    // its bytes sum to zero modulo 256.
    uint8_t sum = uint8_t(16 + (address >> 8 & 0xFF) + (address & 0xFF));
    text += fmt::format(":10{:04X}00", address & 0xFFFF);
    for (int j = 0; j < 16; ++j) {
      const uint8_t v = uint8_t(r * 7 + j);
      sum = uint8_t(sum + v);
      text += fmt::format("{:02X}", v);
    }
    text += fmt::format("{:02X}\r\n", uint8_t(-sum));
  }
  // The end-of-file record closes the text.
  text += ":00000001FF\r\n";
  for (auto _ : state) {
    auto image = parse_intel_hex(text);
    if (!image) state.SkipWithError(describe_hex_error(image.error()).c_str());
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseIntelHex)->Unit(benchmark::kMillisecond);

void BM_SmpUploadImage(benchmark::State& state) {
  const auto image = test_image();
  // A new clock, peer and bootloader model are built each iteration, so each upload writes to a
  // freshly made model, and that setup is timed along with the transfer.
  for (auto _ : state) {
    testing::TestClock clock;
    testing::ScriptedPeer peer(clock, 1024);
    peer.record_writes = false;
    testing::McubootDevice device;
    device.in_bootloader = true;
    peer.responder = &device;
    testing::PeerSerialLink link(peer);
    smp::SmpPort port(link, clock.fn());
    auto r = smp::upload_image(port, image, {});
    if (!r || device.image.size() != image.size()) state.SkipWithError("upload failed");
  }
}
BENCHMARK(BM_SmpUploadImage)->Unit(benchmark::kMillisecond);

void BM_NordicDfuSend(benchmark::State& state) {
  const auto image = test_image();
  for (auto _ : state) {
    testing::TestClock clock;
    testing::ScriptedPeer peer(clock, 256);
    peer.record_writes = false;
    testing::NordicDevice device;
    peer.responder = &device;
    // The link is handed over to the session; when preparing fails the loop stops instead of
    // timing further iterations.
    auto session = nordic::nordic_dfu_prepare(std::make_unique<testing::PeerDfuLink>(peer), clock.fn());
    if (!session) {
      state.SkipWithError("prepare failed");
      break;
    }
    auto r = nordic::nordic_dfu_send(*session, image, {});
    if (!r || device.image.size() != image.size()) state.SkipWithError("transfer failed");
  }
}
BENCHMARK(BM_NordicDfuSend)->Unit(benchmark::kMillisecond);

}  // namespace

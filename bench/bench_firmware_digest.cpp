// The SHA-256 check of a downloaded image of the largest accepted size (2 MiB).
#include <benchmark/benchmark.h>

#include <vector>

#include "server/firmware/published.h"

namespace {

void BM_ImageDigest2MiB(benchmark::State& state) {
  std::vector<uint8_t> image(korvane::firmware::kImageCap);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  for (auto _ : state) benchmark::DoNotOptimize(korvane::firmware::sha256_hex(image));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ImageDigest2MiB)->Unit(benchmark::kMillisecond);

}  // namespace

// The dock's serial stream: COBS frames split across reads at any point, and single frames and hello
// payloads read on their own.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/input/serial_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size == 0) return 0;
  const auto all = fuzz::bytes(data + 1, size - 1);
  const size_t cut = std::min<size_t>(data[0], all.size());
  input::FrameAccumulator acc;
  std::vector<input::SerialFrame> frames;
  input::split_serial_frames(acc, all.first(cut), frames);
  input::split_serial_frames(acc, all.subspan(cut), frames);
  fuzz::check(acc.size <= acc.bytes.size(), "the accumulator stays within its buffer");
  (void)input::decode_serial_frame(all);
  (void)input::parse_dock_hello(all);
  if (auto decoded = input::cobs_decode(all)) {
    fuzz::check(input::cobs_decode(input::cobs_encode(*decoded)) == decoded, "COBS round trip");
  }
  return 0;
}

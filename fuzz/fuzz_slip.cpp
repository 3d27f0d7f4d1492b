// The Nordic serial bootloader's answers: SLIP frames, read one byte at a time. Every frame taken out
// is within the limit, and written again it reads back the same.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/firmware/nordic/slip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware::nordic;
  SlipDecoder decoder;
  for (uint8_t byte : fuzz::bytes(data, size)) {
    auto frame = slip_decode(decoder, byte);
    fuzz::check(decoder.buffer.size() <= SlipDecoder::kFrameLimit, "the frame buffer stays within its limit");
    if (!frame) continue;
    fuzz::check(!frame->empty() && frame->size() <= SlipDecoder::kFrameLimit, "a frame is 1 byte to the limit");
    SlipDecoder fresh;
    std::vector<std::vector<uint8_t>> again;
    for (uint8_t b : slip_encode(*frame)) {
      if (auto f = slip_decode(fresh, b)) again.push_back(std::move(*f));
    }
    fuzz::check(again.size() == 1 && again[0] == *frame, "SLIP round trip");
  }
  return 0;
}

// SMP bodies: the CBOR a bootloader answers with. A value read and written again must read back the
// same, with nothing left over.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/firmware/smp/cbor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware::smp;
  auto decoded = cbor_decode(fuzz::bytes(data, size));
  if (!decoded) return 0;
  fuzz::check(decoded->rest.size() < size, "a value takes at least one byte");
  (void)decoded->value.find("rc");
  std::vector<uint8_t> written;
  cbor_encode(written, decoded->value);
  auto again = cbor_decode(written);
  fuzz::check(again.has_value(), "a written value reads back");
  fuzz::check(again->value == decoded->value, "a written value reads back the same");
  fuzz::check(again->rest.empty(), "a written value is read whole");
  return 0;
}

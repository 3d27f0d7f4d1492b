// Downloaded firmware images, before any byte reaches a device. The first byte picks the format: UF2,
// Intel HEX or MCUboot; the rest is the file.
#include "fuzz/fuzz_check.h"
#include "server/firmware/image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware;
  if (size == 0) return 0;
  const auto file = fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto total = check_uf2_image(file);
      if (!total) {
        (void)describe_uf2_error(total.error());
        break;
      }
      fuzz::check(file.size() % 512 == 0, "an accepted UF2 image is whole blocks");
      fuzz::check(*total <= file.size() / 512 * 476, "the payload fits the blocks");
      break;
    }
    case 1: {
      auto image = parse_intel_hex(fuzz::text(data + 1, size - 1));
      if (!image) {
        (void)describe_hex_error(image.error());
        break;
      }
      fuzz::check(!image->empty(), "an accepted HEX file holds firmware");
      fuzz::check(image->size() <= 0xE0000 - 0x1000, "the image stays inside the application");
      break;
    }
    default:
      if (auto checked = check_mcuboot_image(file); !checked) {
        fuzz::check(!checked.error().empty(), "a refusal says why");
      }
      break;
  }
  return 0;
}

// The published firmware list ("versions.json") as downloaded from the release server, and what it then
// says for each kind of device.
#include "fuzz/fuzz_check.h"
#include "server/firmware/published.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware;
  auto manifest = parse_manifest(fuzz::bytes(data, size));
  if (!manifest) return 0;
  fuzz::check(manifest->tracker || manifest->receiver, "an accepted list names a version");
  for (auto file : {FirmwareFile::tracker_lsm6dsv, FirmwareFile::tracker_icm45686, FirmwareFile::receiver_promicro,
                    FirmwareFile::receiver_holyiot, FirmwareFile::tracker_nano, FirmwareFile::receiver_dock}) {
    auto version = published_version_for_kind(*manifest, file);
    fuzz::check(!version || version == manifest->tracker || version == manifest->receiver,
                "a published version comes from the list");
  }
  return 0;
}

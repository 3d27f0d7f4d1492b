// The four JSON stores as read from disk. The first byte picks the store; the rest is the file. A file
// that is accepted and written again must read back.
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/model/calibration.h"
#include "server/model/learned.h"
#include "server/model/profiles.h"
#include "server/model/settings_json.h"

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto parsed = parse(text);
  if (!parsed) return;
  korvane::Result<std::string> again(write(*parsed));
  if (!again) return;  // a value that has no file form (a number that is not finite) is refused on save
  korvane::fuzz::check(parse(*again).has_value(), "a written store reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size == 0) return 0;
  const std::string_view file = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      round_trip(file, model::parse_settings_json, model::settings_file_text);
      break;
    case 1:
      round_trip(file, model::parse_calibration_json, model::calibration_file_text);
      break;
    case 2:
      round_trip(file, model::parse_learned_json, model::learned_file_text);
      break;
    default:
      round_trip(file, model::parse_profiles_json, model::profiles_file_text);
      break;
  }
  return 0;
}

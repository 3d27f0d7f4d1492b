/*
 * Wall-clock Unix seconds, with a clock reading before 1970 clamped to zero.
 */
#include "common/time.h"

namespace korvane {

uint64_t unix_seconds_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

}  // namespace korvane

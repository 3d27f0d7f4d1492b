#include "driver/stream_clock.h"

#include <algorithm>

namespace korvane {

double StreamClock::on_datagram(const PosesHeader& header, double local_time) {
  if (!header.has_timestamp) {
    lag = 0;
    mapped = false;
    return local_time;
  }
  // The step modulo 2^32, read as signed: a wrap of the server's counter is a small forward step.
  const auto step = static_cast<int32_t>(header.timestamp - last_timestamp);
  double bound;
  if (mapped && step >= -1'000'000) {
    server_time += step / 1'000'000.0;
    bound = lag;
  } else {
    mapped = true;
    server_time = local_time;
    bound = 0;
  }
  last_timestamp = header.timestamp;
  lag = std::min(local_time - server_time, bound);
  return server_time;
}

}  // namespace korvane

// The server's stream on the driver's clock.
//
// The server stamps version-4 datagrams with its own microsecond clock. The first stamp maps the
// server's clock onto the driver's local time (seconds since load) at arrival; later stamps advance
// the mapped server time by the server's own steps, so network jitter does not reach the samples.
// The lag is the smallest arrival-minus-server-time seen since the mapping: each datagram can only
// lower it, and it grows by 1 ms per second of frame time so a slower path is adopted in time.
// Datagrams without a stamp (versions 1 to 3) are taken at their arrival time.
#pragma once

#include <cstdint>

#include "driver/poses.h"

namespace korvane {

// The options of the latest valid datagram, read by the devices and their filters.
struct StreamOptions {
  bool fluid = true;
  double smoothing = 0;  // seconds
  bool adaptive = false;

  static StreamOptions from_header(const PosesHeader& header) {
    return {header.fluid, header.smoothing / 1000.0, header.adaptive};
  }
};

struct StreamClock {
  bool mapped = false;
  uint32_t last_timestamp = 0;  // microseconds, server clock
  double server_time = 0;       // seconds, local clock
  double lag = 0;               // seconds

  // Takes one valid datagram's header, arrived at `local_time` (seconds since load), and returns
  // the datagram's sample time. A stamp more than one second behind the previous one maps the clock
  // again; a forward step of any size is taken as it is.
  double on_datagram(const PosesHeader& header, double local_time);

  // Once per frame: the lag grows by 1 ms per second of frame time `dt`.
  void advance(double dt) { lag += 0.001 * dt; }

  // The stream time at `local_time`: what the filters predict for.
  double stream_time(double local_time) const { return local_time - lag; }
};

}  // namespace korvane

// The transports' links over real serial ports.
#pragma once

#include <functional>
#include <memory>

#include "common/time.h"
#include "server/firmware/hardware.h"
#include "server/platform/serial.h"

namespace korvane::firmware {

using ClockFn = std::function<Instant()>;

// A dock cradle's or the dock receiver's port. `reset` drops request-to-send for 100 ms with both
// buffers emptied; `read` repeats the port's own short reads until data or the time-out, making at
// least one. The port closes with the link, and `lease` (when given) is let go after it, so its
// owner can tell from any thread whether the link still lives. Once `stop` is requested every
// operation throws `StopRequested`: at its start, between the port's short reads, and from a sleep.
std::unique_ptr<SerialLink> make_serial_link(std::unique_ptr<platform::SerialPort> port, ClockFn clock,
                                             std::stop_token stop, std::shared_ptr<void> lease = {});

// A Nordic bootloader's port: `write` and `read` as above.
std::unique_ptr<DfuLink> make_dfu_link(std::unique_ptr<platform::SerialPort> port, ClockFn clock,
                                       std::stop_token stop);

}  // namespace korvane::firmware

// The main loop's OSC output on the OSC sender: opened away from the loop, used on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "server/app/main_loop.h"

namespace korvane::app {

// Opens an OSC output towards (`address`, `port`), waiting for a host-name lookup to end: call it
// away from the loop. The port's target text is the first address the name resolved to (the
// address itself for an IP literal) with the port: "127.0.0.1:9000", "[::1]:9000".
Result<std::unique_ptr<OscPort>> open_osc_port(const std::string& address, uint16_t port);

}  // namespace korvane::app

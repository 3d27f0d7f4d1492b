// The tracking server's entry point: start-up in its fixed order, then the main loop on one strand
// of a multi-threaded Boost.Asio runtime.
#pragma once

#include "common/error.h"
#include "server/app/server_config.h"

namespace korvane::app {

struct RunOptions {
  // Worker threads of the runtime; 0: one per processor core, at least two.
  unsigned threads = 0;
  // End on SIGINT or SIGTERM, after finishing a running recording. Without it the server runs
  // until the process ends.
  bool stop_on_signals = false;
};

// Starts the server from `config` and runs it. Start-up fails, and nothing else does, when the
// recording file cannot be opened, a thread cannot be started ("failed to spawn ..."), the UI port
// cannot be bound ("Port <port> is busy. Is another Korvane server running?" over the system's
// text) or the SteamVR link socket cannot be bound ("Failed to open SteamVR socket" over the
// system's text). Threads already started are stopped and joined. Returns only with that error, or after
// a stop signal when `options.stop_on_signals`.
Status run_server(ServerConfig config, RunOptions options = {});

}  // namespace korvane::app

// The UI port: one TCP listener whose connections are either WebSocket clients (the page) or plain HTTP
// requests for the page's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/error.h"

namespace boost::asio {
class io_context;
}

namespace korvane::protocols::ui {

class UiHub;

// Binds the UI port on 127.0.0.1 (on 0.0.0.0 when `listen_all`), logs "UI / WebSocket listening on
// http://<host>:<port>" and starts the accept loop on `io`, which then runs for the life of `io`; every
// connection becomes its own task holding a reference to `hub`. Returns the bound port (the system's
// choice when `port` is 0). Any bind failure returns the system's error text, for the caller to put under
// "Port {} is busy. Is another Korvane server running?".
// A connection that has not finished its HTTP request or WebSocket upgrade this long after it was accepted
// is closed: idle connections would otherwise hold descriptors for ever.
inline constexpr std::chrono::milliseconds kUiHandshakeTimeout = std::chrono::seconds(30);

Result<std::uint16_t> start_ui_server(boost::asio::io_context& io, std::uint16_t port, bool listen_all,
                                      std::shared_ptr<UiHub> hub,
                                      std::chrono::milliseconds handshake_timeout = kUiHandshakeTimeout);

}  // namespace korvane::protocols::ui

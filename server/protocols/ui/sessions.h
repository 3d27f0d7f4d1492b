// What the listener hands a connection to once it has peeked at its first bytes. Internal to this folder:
// only the network sources include it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <boost/asio/ip/tcp.hpp>

#include "common/time.h"

namespace korvane::protocols::ui {

class UiHub;

namespace detail {

// The log of the UI port ("motion_tracker_server::protocols::websocket").
spdlog::logger& ui_log();

// The end of a connection that failed: debug "Connection {} closed: {}".
void log_connection_closed(std::string_view peer, std::string_view error);

// Builds the whole answer to a request from the web root; runs on a blocking-work thread.
using HttpAnswerFn =
    std::function<std::string(const std::optional<std::filesystem::path>& web_root, std::string_view request_text)>;

// Answers one plain HTTP request and closes. `request_text` is the peeked request as UTF-8 text; its bytes
// are still waiting in the socket. `answer` defaults to `http_answer` (tests hold the blocking step with
// their own).
void run_http_session(boost::asio::ip::tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub,
                      std::string request_text, HttpAnswerFn answer = nullptr);

// Completes the WebSocket handshake (with the Origin check) and serves the client until it ends. A handshake
// not done by `deadline` closes the connection.
void run_ws_session(boost::asio::ip::tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub,
                    Instant deadline);

}  // namespace detail
}  // namespace korvane::protocols::ui

// The main loop's OSC output on the Asio runtime: the name lookup and the socket live on the
// executor they are given (the loop's strand), so the outcome of an open arrives there and nothing
// waits on the network.
//
// Opening (address, port): an IP literal is taken as it is, anything else is looked up by the
// system resolver on Asio's resolver thread. The first address is the target; the socket is a
// non-blocking UDP socket of the target's family bound to that family's wildcard address with a
// port of the system's choice. When the first address's family cannot be used on this machine (no
// IPv6, say), the next resolved address is tried.
//
// Errors of an open: "Invalid OSC address" (the resolver's text as cause), "OSC address did not
// resolve", "Failed to bind OSC socket" (the system's text as cause). Of a send: "Failed to encode
// OSC bundle", "Failed to send OSC" (with causes); a send that would wait or is refused is silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.h"
#include "server/app/main_loop.h"

namespace korvane::app {

// Gets the outcome of an open, on the executor the open was started with.
using OscOpened = std::function<void(Result<std::unique_ptr<OscPort>>)>;

// Starts opening an OSC output towards (`address`, `port`) and returns at once. The target text of
// the port is the first address the name resolved to with the port ("127.0.0.1:9000",
// "[::1]:9000"); for an IP literal, the literal as given.
void async_open_osc_port(const boost::asio::any_io_executor& executor, std::string address, uint16_t port,
                         OscOpened done);

// The socket step of an open, for `endpoints` in the resolver's order: the first endpoint whose
// family can be used is the target.
Result<std::unique_ptr<OscPort>> open_osc_socket(const boost::asio::any_io_executor& executor,
                                                 std::span<const boost::asio::ip::udp::endpoint> endpoints,
                                                 std::string target_text);

// The text of a resolver's error as the system resolver words it ("Name or service not known").
std::string resolver_error_text(const boost::system::error_code& error);

}  // namespace korvane::app

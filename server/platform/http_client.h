// HTTPS GET with TLS, for downloads from the release servers.
//
// Only https is spoken, for the request and for every redirect, with the peer's certificate and
// host name checked: a redirect can never turn a download into plain http. The body arrives in
// pieces through a callable, so callers can refuse an announced length before any body byte and
// stop as soon as a cap is passed. One implementation (libcurl), used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"

namespace korvane::platform {

struct HttpOptions {
  std::string user_agent;
  Duration timeout = std::chrono::seconds(90);  // the whole request, from connecting to the last byte
  // A request that stalls ends early: when connecting (TLS included) takes longer than this, or
  // when less than one byte a second arrives for this long, as when nothing comes at all (counted
  // in whole seconds, at least one). None: only `timeout` ends a request.
  std::optional<Duration> stall_timeout{};
  long max_redirects = 10;
  // Extra request headers, each "Name: value" (an "Accept" here replaces the client's own).
  std::vector<std::string> headers;
  // Test seam: a PEM file of certificate authorities trusted in place of the system's bundle.
  std::optional<std::string> ca_file;
};

// The final response's head, once its headers are complete.
struct HttpHead {
  long status = 0;
  // The "content-length" header when it is one: an optional "+" and decimal digits that fit in 64
  // bits, every byte visible ASCII or tab. Anything else, or no header, is no length.
  std::optional<uint64_t> content_length;
};

// What a callable gives to go on (nothing) or to stop the transfer (the text becomes the result).
using HttpVerdict = std::optional<std::string>;

struct HttpHandler {
  // Once per request, before any byte of the final response's body.
  std::function<HttpVerdict(const HttpHead&)> on_head;
  // Each piece of the body, at most 16384 bytes.
  std::function<HttpVerdict(std::span<const uint8_t>)> on_body;
  // Often while the transfer goes on, and about once a second while it waits (for a name, a
  // connection or the next byte): a stop for a reason of the caller's own, such as its shutdown.
  std::function<HttpVerdict()> on_wait;
};

struct HttpFailure {
  // The text a callable stopped with, or the client's own text (no connection, a certificate
  // refused, the time limit, a stall, a status of 400 or above, a redirect to anything but https, too many
  // redirects, a body cut short).
  std::string message;
  // The connection ended before the announced length had arrived.
  bool cut_short = false;
  // The final response's status when the failure is that status (400 or above); 0 otherwise.
  long status = 0;
};

// GETs `url`. Gives nothing when the whole body arrived, else why not.
std::optional<HttpFailure> http_get(std::string_view url, const HttpOptions& options, const HttpHandler& handler);

// The content-length rule of `HttpHead`, for one header value (surrounding blanks already cut).
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace korvane::platform

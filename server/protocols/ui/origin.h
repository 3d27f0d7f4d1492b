// Origin check of the UI port's WebSocket handshakes.
//
// A browser tab on any site can open a WebSocket to 127.0.0.1; the Origin header is what tells the
// desktop window's page, a page served by this server and a foreign page apart. `origin_allowed` is the
// pure rule; the handshake code (ws_session.cpp) reads the headers, logs a refusal and writes
// `kOriginRefusalAnswer` in place of the 101 answer.
#pragma once

#include <optional>
#include <string_view>

namespace korvane::protocols::ui {

// The custom URL scheme under which the desktop window loads its embedded page ("korvane://localhost/").
// The desktop program registers the same scheme.
inline constexpr std::string_view kDesktopPageScheme = "korvane";

// What a refused peer receives instead of the 101 answer, byte for byte: a bare status line, no header
// lines, and an 18-byte body.
inline constexpr std::string_view kOriginRefusalAnswer = "HTTP/1.1 403 Forbidden\r\n\r\nOrigin not allowed";

// The header value as text when every byte is a tab or visible ASCII (0x20..0x7E); otherwise none, so a
// value that cannot be read counts as a missing header.
std::optional<std::string_view> readable_header_value(std::string_view raw);

// True when a WebSocket handshake with these header values may proceed. `origin` and `host` are the
// readable values of the first "Origin" and "Host" headers (none when missing or unreadable).
// Allowed: no Origin; the desktop page scheme; a host of localhost or *.localhost; a loopback IP literal
// (127.x.x.x, ::1); any other IP literal only when the Origin's text after "://" equals the Host header
// (ASCII case ignored), that is, a page served by this very server on another interface. Everything else,
// including "null" and every other DNS name, is refused.
bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host);

}  // namespace korvane::protocols::ui

// The plain-HTTP side of the UI port: every connection that does not ask for a WebSocket gets exactly one
// answer and is closed. With a web root the built page is served from it (unknown routes fall back to its
// index.html); without one every request gets a short page saying the web UI is not installed.
//
// No method, header, percent-decoding, range or keep-alive handling: the page needs none, and a server that
// interprets less has less to get wrong. Everything here is free of sockets; http_session.cpp does the I/O.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::protocols::ui {

// The answer's body when the server has no web root (the desktop window shows its embedded page instead).
inline constexpr std::string_view kFallbackPage =
    "<h1>Korvane server</h1><p>The web UI is not installed. Build it with <code>npm run build</code> in the "
    "ui folder and start the server with <code>--static-dir ui/dist</code>, or use the desktop app instead.</p>";

// True when the first bytes of a connection ask for a WebSocket: they hold "upgrade: websocket" (ASCII
// letter case ignored, exactly one space) anywhere.
bool wants_websocket(std::string_view peeked);

// The path of a request: the second white-space separated word of its first line, up to the first "?" or
// "#"; "/" when the first line has fewer than two words. `request_text` is the request as UTF-8 text.
std::string request_path(std::string_view request_text);

// The file to serve for `path` under `root`, or none. Components are separated by "/" or "\"; a path that
// could leave the root (a ".." component, a drive prefix such as "c:", a leading "\" or a leading ".") gives
// none. A path naming no regular file falls back to root/index.html unless its last component has an
// extension (a dot after its first character). Touches the file system only to ask for regular files.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view path);

// The content type for a file by its extension (exact, case-sensitive); "application/octet-stream" for an
// unknown or missing extension.
std::string_view mime_type_for(const std::filesystem::path& file);

// The complete answer bytes: status line, Content-Type, Content-Length, "Cache-Control: no-cache",
// "Connection: close", an empty line and the body.
std::string write_http_answer(std::string_view status, std::string_view content_type, std::string_view body);

// The whole answer to `request_text`: the fallback page without a web root, else the resolved file or the
// 404 answer. Reads the file system (blocking): run it off the network threads.
std::string http_answer(const std::optional<std::filesystem::path>& web_root, std::string_view request_text);

}  // namespace korvane::protocols::ui

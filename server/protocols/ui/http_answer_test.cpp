/*
 * Checks the socket-free HTTP helpers against tables of exact inputs and outputs. Request paths
 * come from request text and the WebSocket test works on raw bytes. Static paths are resolved
 * against a real temporary folder that the StaticFiles fixture builds. Content types and answer
 * bytes are compared byte for byte.
 */
#include "server/protocols/ui/http_answer.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace korvane::protocols::ui {
namespace {

using korvane::testing::TempDir;
namespace fs = std::filesystem;


TEST(RequestPath, SecondWordOfTheFirstLineWithoutQueryOrFragment) {
  // Each case pairs a whole request text with its path. The query and fragment are cut at
  // whichever of "?" and "#" comes first, and any Unicode white space separates words. There is no
  // percent-decoding, and a first line such as "   \r\n" with fewer than two words gives "/".
  const struct {
    std::string_view request;
    std::string_view path;
  } cases[] = {
      {"GET /assets/app.js?v=1#top HTTP/1.1\r\nHost: x\r\n\r\n", "/assets/app.js"},
      {"GET /a#b?c HTTP/1.1\r\n", "/a"},
      {"POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nz", "/x"},
      {"  GET\t/p   HTTP/1.1\n", "/p"},
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n", "/nbsp"},   // any Unicode white space separates
      {"GET /%2e%2e/x HTTP/1.1\r\n", "/%2e%2e/x"},  // no percent-decoding
      {"GET", "/"},
      {"", "/"},
      {"   \r\nGET /x HTTP/1.1\r\n", "/"},
      {"GET /no-line-end", "/no-line-end"},
  };
  // Streaming the request text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(request_path(c.request), c.path) << c.request;
}

TEST(WantsWebsocket, ExactMarkerAnywhereInAnyCase) {
  EXPECT_TRUE(wants_websocket("GET / HTTP/1.1\r\nUpgrade: websocket\r\n"));
  EXPECT_TRUE(wants_websocket("GET / HTTP/1.1\r\nUPGRADE: WebSocket\r\n"));
  // The marker counts anywhere, even inside the request target.
  EXPECT_TRUE(wants_websocket("GET /?x=upgrade: websocket HTTP/1.1\r\n"));
  // Exactly one space must follow the colon: none or two do not match.
  EXPECT_FALSE(wants_websocket("GET / HTTP/1.1\r\nUpgrade:websocket\r\n"));
  EXPECT_FALSE(wants_websocket("GET / HTTP/1.1\r\nUpgrade:  websocket\r\n"));
  EXPECT_FALSE(wants_websocket(""));
}

// Builds a root folder for the web root with secret.txt beside it, so any escape from the root
// would reach a real file.
class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() {
    dir.write("secret.txt", "secret");
    dir.write("root/index.html", "<p>index</p>");
    dir.write("root/assets/app.js", "app()");
    dir.write("root/c:/x", "drive?");
    // A name with a leading dot; it is served, because only a "." component standing alone is
    // refused.
    dir.write("root/.hidden", "hidden");
  }
  fs::path root() const { return dir / "root"; }

  TempDir dir;
};

TEST_F(StaticFiles, ResolvesFilesFallsBackToIndexAndRefusesEscapes) {
  const fs::path index = root() / "index.html";
  const fs::path app = root() / "assets" / "app.js";
  // Covers plain files, both separators, index fallbacks for routes, folders and the empty path,
  // and refusals. "/a/../index.html" is refused though it would stay inside the root, because any
  // ".." component is.
  const struct {
    std::string_view path;
    std::optional<fs::path> file;
  } cases[] = {
      {"/", index},
      {"", index},
      {"/assets/app.js", app},
      {"///assets//./app.js", app},
      {"/assets\\app.js", app},  // "\" separates components too
      {"/settings", index},      // a route of the page
      {"/assets", index},        // a folder is no file
      {"/assets/", index},
      {"/.hidden", root() / ".hidden"},
      {"/missing.png", std::nullopt},
      {"/file.", std::nullopt},  // an empty extension is still an extension
      {"/assets%2Fapp.js", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/a/../index.html", std::nullopt},
      {"/assets/..", std::nullopt},
      {"\\..\\secret.txt", std::nullopt},
      {"/assets\\..\\index.html", std::nullopt},
      {"/\\root", std::nullopt},
      {"//c:/x", std::nullopt},  // names a drive, even though root/c:/x exists here
      {"/C:x", std::nullopt},
      {"/./index.html", std::nullopt},
      {std::string_view("/index.html\0.js", 15), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_static_path(root(), c.path), c.file) << c.path;
}

// Without index.html every fallback gives none, even for "/", since the root is a folder and never
// a regular file.
TEST_F(StaticFiles, WithoutIndexUnknownRoutesAreNotFound) {
  fs::remove(root() / "index.html");
  EXPECT_EQ(resolve_static_path(root(), "/settings"), std::nullopt);
  EXPECT_EQ(resolve_static_path(root(), "/"), std::nullopt);
}

// Only the file name is looked at: "dir.js/file" has no extension, ".js" has only a leading dot,
// and the case must match exactly.
TEST(MimeTypeFor, ExactCaseSensitiveExtensions) {
  const struct {
    std::string_view file;
    std::string_view type;
  } cases[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.html", "text/html; charset=utf-8"},
      {"a.json", "application/json"},
      {"site.webmanifest", "application/json"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"a.webp", "image/webp"},
      {"a.woff2", "font/woff2"},
      {"a.glb", "model/gltf-binary"},
      {"avatar.vrm", "model/gltf-binary"},
      {"a.JS", "application/octet-stream"},
      {"a.htm", "application/octet-stream"},
      {"a.map", "application/octet-stream"},
      {"a.wasm", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"a.\xFF", "application/octet-stream"},
      {"index.HTML", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(fs::path(std::string(c.file))), c.type) << c.file;
}

TEST(WriteHttpAnswer, ExactBytes) {
  // The 9 is the byte count of "Not found".
  EXPECT_EQ(write_http_answer("404 Not Found", "text/plain", "Not found"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Cache-Control: no-cache\r\nConnection: close\r\n\r\nNot found");
  // An empty body still gets Content-Length 0 and the blank line that ends the headers.
  EXPECT_EQ(write_http_answer("200 OK", "text/css", ""),
            "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 0\r\n"
            "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace korvane::protocols::ui

/*
 * Turns the raw text of a plain HTTP request into one complete answer. request_path takes the
 * target from the first line, resolve_static_path maps it to a regular file under the web root or
 * to root/index.html, mime_type_for picks the type by extension, and write_http_answer frames the
 * bytes. http_answer runs these in that order and turns every refusal, missing file or thrown
 * exception into the same 404 answer. Only the resolver and the file read touch the file system.
 */
#include "server/protocols/ui/http_answer.h"

#include <array>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace korvane::protocols::ui {
namespace {

constexpr std::string_view kNotFoundStatus = "404 Not Found";

// The code point at `text[i]` of valid UTF-8, and the index after it.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, i + 1};
  // The lead byte alone sets the length: 0xF0 and up gives four bytes, 0xE0 and up three, anything
  // else two; continuation bytes are not checked.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Keeps the lead byte's payload bits. For a two-byte lead the mask 0x7F >> 2 is 0x1F, so
  // "\xC2\xA0" starts with 0x02, and the loop gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t cp = lead & (0x7F >> length);
  // A sequence cut short by the end of the text stops early, and the returned index may then pass
  // text.size(), which ends the caller's loop.
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  return {cp, i + length};
}

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The second word of `line`, split at runs of white space; none when there are fewer than two.
std::optional<std::string_view> second_word(std::string_view line) {
  // Counts the words begun so far minus one, so 1 means the word in progress is the second.
  int word = -1;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size();) {
    auto [cp, next] = next_code_point(line, i);
    if (is_white_space(cp)) {
      // The second word ends at the first white space after it; later words are never scanned.
      if (in_word && word == 1) return line.substr(start, i - start);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++word;
      start = i;
    }
    i = next;
  }
  // A second word that runs to the end of the line, as in "GET /no-line-end".
  if (in_word && word == 1) return line.substr(start);
  return std::nullopt;
}

// The search starts at index 1, so a leading dot as in ".hidden" is no extension, while any later
// dot is one, even a trailing one as in "file.".
bool has_extension(std::string_view name) { return name.find('.', 1) != std::string_view::npos; }

bool names_regular_file(const std::filesystem::path& p) {
  // The error_code overload keeps a failing query from throwing; such a failure counts as no
  // regular file.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() marks a read error part way through; reaching the end of the file does not set it.
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

bool wants_websocket(std::string_view peeked) {
  constexpr std::string_view kMarker = "upgrade: websocket";
  // Matching on a lowercased copy ignores letter case, and the marker counts anywhere, even inside
  // the request target.
  return ascii_lowercase(peeked).find(kMarker) != std::string::npos;
}

std::string request_path(std::string_view request_text) {
  std::string_view line = request_text;
  // Only the text before the first LF is the request line; without an LF the whole text is used.
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto target = second_word(line);
  // "GET", an empty request and a blank first line all give "/".
  if (!target) return "/";
  return std::string(target->substr(0, target->find_first_of("?#")));
}

std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view path) {
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // A root or network share ("\x", "\\server\share") or a drive ("c:", "c:\x") is never a name below the root.
  if (rest.starts_with('\\')) return std::nullopt;
  // A letter followed by ':' at the start, as in "C:x" or "c:/x", is refused even when such a
  // folder exists under the root.
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')))
    return std::nullopt;

  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The "<=" lets an empty rest make one pass; its empty part is skipped, no components remain,
  // and the root itself is tried.
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    // True only for the part that begins the rest once the leading slashes are stripped.
    bool first = start == 0;
    start = end + 1;
    // Empty parts from doubled or trailing separators, as in "///assets//app.js", are dropped.
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return std::nullopt;  // "./x" names the current folder; later dots are skipped
      continue;
    }
    // ".." climbs out; a NUL would cut the name short inside the operating system.
    if (part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    components.push_back(part);
  }

  std::filesystem::path candidate = root;
  for (auto part : components) candidate /= std::filesystem::path(std::string(part));
  if (names_regular_file(candidate)) return candidate;
  // A missing name with an extension, such as "missing.png", gets no index fallback, so a missing
  // asset is not served as the page.
  if (!components.empty() && has_extension(components.back())) return std::nullopt;
  // A folder such as "/assets" and the empty path also end up here.
  std::filesystem::path index = root / "index.html";
  if (names_regular_file(index)) return index;
  return std::nullopt;
}

std::string_view mime_type_for(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"glb", "model/gltf-binary"},
      {"vrm", "model/gltf-binary"},
  }};
  constexpr std::string_view kDefault = "application/octet-stream";
  std::string name = file.filename().string();
  std::size_t dot = name.rfind('.');
  // No dot, or only a leading one as in ".js", means no extension.
  if (dot == std::string::npos || dot == 0) return kDefault;
  std::string extension = name.substr(dot + 1);
  // An extension that is not valid UTF-8 is changed by the lossy conversion, so it is not compared
  // against the table.
  if (utf8_lossy(extension) != extension) return kDefault;
  // Linear, case-sensitive search: "a.JS" and "index.HTML" fall through to the default.
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return kDefault;
}

std::string write_http_answer(std::string_view status, std::string_view content_type, std::string_view body) {
  std::string answer;
  answer.reserve(128 + body.size());
  answer.append("HTTP/1.1 ").append(status).append("\r\n");
  answer.append("Content-Type: ").append(content_type).append("\r\n");
  // Counts the body's bytes, so "Not found" gives 9.
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  answer.append("Cache-Control: no-cache\r\n");
  answer.append("Connection: close\r\n");
  answer.append("\r\n");
  answer.append(body);
  return answer;
}

std::string http_answer(const std::optional<std::filesystem::path>& web_root, std::string_view request_text) {
  // Without a web root, every request gets the fallback page with 200, whatever its path.
  if (!web_root) return write_http_answer("200 OK", "text/html; charset=utf-8", kFallbackPage);
  auto not_found = [] { return write_http_answer(kNotFoundStatus, "text/plain", "Not found"); };
  try {
    auto file = resolve_static_path(*web_root, request_path(request_text));
    // A refused path and a missing file both give 404, and the answer does not say which.
    if (!file) return not_found();
    auto content = read_whole_file(*file);
    if (!content) return not_found();
    return write_http_answer("200 OK", mime_type_for(*file), *content);
  } catch (const std::exception&) {
    // A file that cannot be read (even one too large to hold) is answered like a missing one.
    return not_found();
  }
}

}  // namespace korvane::protocols::ui

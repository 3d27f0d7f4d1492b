// The HTTPS client over libcurl (easy interface, one handle per request).
#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <mutex>

#include "server/platform/http_client.h"

namespace korvane::platform {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// One request's state, reached from curl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHandler* handler = nullptr;
  std::optional<std::string> content_length{};  // of the response whose headers are arriving
  bool head_given = false;
  std::optional<std::string> stopped{};  // why a callable stopped the transfer

  // Gives false to stop the transfer.
  bool give_head() {
    head_given = true;
    HttpHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (content_length) head.content_length = parse_content_length(*content_length);
    if (handler->on_head) stopped = handler->on_head(head);
    return !stopped;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.content_length.reset();  // a new response (after a redirect or an interim answer)
    return n;
  }
  if (trim(line).empty()) {
    // The end of one response's headers. Redirects (curl follows them) and interim answers carry no
    // body of ours; an error status is curl's to report.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300 && !t.head_given && !t.give_head()) return 0;
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "content-length"))
    t.content_length = std::string(trim(line.substr(colon + 1)));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.head_given && !t.give_head()) return 0;
  if (t.handler->on_body) t.stopped = t.handler->on_body({reinterpret_cast<const uint8_t*>(data), n});
  return t.stopped ? 0 : n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A reason given by another callable stays the reason.
  if (!t.stopped) t.stopped = t.handler->on_wait();
  return t.stopped ? 1 : 0;
}

// curl opens its sockets without close-on-exec; a program started meanwhile must not get them.
int on_socket(void*, curl_socket_t fd, curlsocktype) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

}  // namespace

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

std::optional<HttpFailure> http_get(std::string_view url, const HttpOptions& options, const HttpHandler& handler) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return HttpFailure{"the HTTP client could not be started"};
  Transfer t{.curl = curl, .handler = &handler};
  char error[CURL_ERROR_SIZE] = {};
  const std::string target(url);
  const long timeout_ms = static_cast<long>(
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count()));

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_slist* headers = nullptr;
  for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (options.stall_timeout) {
    const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(*options.stall_timeout);
    // The connection phase moves no body bytes, so the low-speed rule below does not see a server
    // that accepts and then never finishes its TLS handshake; the connect limit does.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, stall.count())));
    // Less than one byte a second for that many seconds: nothing arrived.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<int64_t>(1, (stall.count() + 999) / 1000)));
  }
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (handler.on_wait) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(curl);
  // A body-less answer (length 0, or a HEAD-like reply) still passes through the head check.
  if (rc == CURLE_OK && !t.head_given) t.give_head();
  long error_status = 0;
  if (rc == CURLE_HTTP_RETURNED_ERROR) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &error_status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (t.stopped) return HttpFailure{std::move(*t.stopped)};
  if (rc != CURLE_OK)
    return HttpFailure{error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)), rc == CURLE_PARTIAL_FILE,
                       error_status};
  return std::nullopt;
}

}  // namespace korvane::platform

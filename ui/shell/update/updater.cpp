/*
 * Implements the release lookup, the page's check and the install. find_release tries the manifest
 * endpoints in order, stops at the first readable manifest and compares versions to decide what is
 * offered. check_update turns that offer into an UpdateInfo with the stored skip. install_update
 * first claims the phase in UpdateState under its mutex. It then downloads through
 * download_release, which writes progress into the shared state per piece and checks the signature
 * while streaming. After that it records the attempt, verifies again, unpacks and starts the
 * installer. Every failure after the claim goes through fail_install, which clears the pending
 * attempt and returns the phase to idle.
 */
#include "ui/shell/update/updater.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "server/platform/http_client.h"
#include "ui/shell/update/manifest.h"
#include "ui/shell/update/minisign.h"
#include "ui/shell/update/release_files.h"
#include "ui/shell/update/system.h"

namespace korvane::shell::update {
namespace {

// Lookup and download messages log under the updater target; install outcomes log under the update
// target.
constexpr std::string_view kUpdaterTarget = "korvane_ui_lib::updater";
constexpr std::string_view kUpdateTarget = "korvane_ui_lib::update";
// A manifest is a few hundred bytes; a release a few tens of megabytes. Anything far beyond is
// refused rather than held in memory.
constexpr uint64_t kManifestCap = 1u << 20;
// The caps are 1 MiB and 1 GiB. Both are applied to the announced Content-Length and again to the
// bytes actually received, since a response may announce no length.
constexpr uint64_t kReleaseCap = 1ull << 30;

// Gives the standard reason phrase for the download failure detail, e.g. 404 gives "Download
// request failed with status: 404 Not Found". Unlisted statuses give "<unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

// Shared request options. Only the Accept header differs: application/json for manifests,
// application/octet-stream for releases. The stall limit applies to both.
platform::HttpOptions options_for(const UpdaterConfig& config, Duration timeout, std::string accept) {
  platform::HttpOptions options;
  options.user_agent = config.user_agent;
  options.timeout = timeout;
  options.stall_timeout = config.stall_timeout;
  options.ca_file = config.ca_file;
  options.headers.push_back("Accept: " + std::move(accept));
  return options;
}

// One manifest request: its status and body, or the client's failure (with the status when the
// server answered with an error status).
struct Fetched {
  // Set from the response head, so it stays 0 only if no head arrived.
  long status = 0;
  std::string body;
};

std::expected<Fetched, platform::HttpFailure> fetch_manifest(const UpdaterConfig& config, const std::string& url) {
  Fetched out;
  platform::HttpHandler handler;
  // Refuses an oversized manifest from its announced length alone, before any body is read.
  handler.on_head = [&](const platform::HttpHead& head) -> platform::HttpVerdict {
    out.status = head.status;
    if (head.content_length && *head.content_length > kManifestCap)
      return fmt::format("the release manifest of {} bytes is larger than any manifest", *head.content_length);
    return std::nullopt;
  };
  handler.on_body = [&](std::span<const uint8_t> piece) -> platform::HttpVerdict {
    // Checks the running total before appending, so the body never exceeds the cap even when no
    // length was announced.
    if (out.body.size() + piece.size() > kManifestCap)
      return std::string("the release manifest is larger than any manifest");
    out.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return std::nullopt;
  };
  auto failure = platform::http_get(url, options_for(config, config.manifest_timeout, "application/json"), handler);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes count as one visible character.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Counts continuation bytes from the lead byte: 0xxxxxxx gives 0, 110xxxxx gives 1, 1110xxxx
  // gives 2 and 11110xxx gives 3. A stray continuation byte or 0xF8 and above gives -1.
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
  // A multi-byte sequence needs i+extra < size. For example, with size 2, i 0 and lead 0xE3 (extra
  // 2), 0+2 >= 2, so the result is U+FFFD and only one byte is consumed. For extra 0, the added 1
  // keeps the test from ever firing.
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for extra 1, 0x0F for 2, 0x07 for 3. For
  // example, C3 A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9.
  char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the next call restarts at the byte that broke the
      // sequence.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space set. U+FFFD from invalid bytes is not in it, so such bytes count as
  // visible.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Logs the failure, persists a cleared pending attempt, then resets the phase under the lock. It
// returns the error so callers can `return fail_install(...)`.
UpdateError fail_install(UpdateState& state, UpdateError error) {
  log::get(kUpdateTarget)->warn("Update not installed ({}): {}", error.code, error.detail);
  record_pending_attempt(state, std::nullopt);
  std::lock_guard lock(state.mutex);
  state.guarded.phase = UpdatePhase::idle;
  return error;
}

}  // namespace

bool has_visible_text(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (!is_white_space(next_code_point(text, i))) return true;
  return false;
}

LookupResult find_release(const UpdaterConfig& config, bool rollback) {
  auto logger = log::get(kUpdaterTarget);
  std::vector<std::string> endpoints = config.endpoints;
  if (rollback) {
    // In rollback mode the normal endpoints are replaced entirely. An unusable rollback URL yields
    // code "install" directly, without classify_update_error.
    if (auto ok = check_url(config.rollback_endpoint); !ok) return UpdateError{"install", ok.error().text()};
    endpoints = {config.rollback_endpoint};
  }
  // Refused before any request, as is the scheme check below.
  if (endpoints.empty()) return classify_update_error({FailureKind::install, "no update endpoints were configured"});
  for (const auto& endpoint : endpoints) {
    // Every endpoint is checked before any request, so a single non-https entry refuses the whole
    // list.
    if (url_scheme(endpoint) != "https")
      return classify_update_error(
          {FailureKind::insecure_endpoint, "The configured updater endpoint must use a secure protocol like `https`."});
  }
  // The running version must parse, since the offer decision compares against it.
  auto running = parse_semver(config.current_version);
  if (!running)
    return classify_update_error(
        {FailureKind::install,
         fmt::format("the running version \"{}\" is not a semantic version", config.current_version)});

  std::optional<ReleaseManifest> manifest;
  std::optional<UpdaterFailure> last;
  for (const auto& endpoint : endpoints) {
    logger->debug("checking for updates {}", endpoint);
    auto fetched = fetch_manifest(config, endpoint);
    // The server answered with an error status. The next endpoint is tried without setting `last`,
    // so if all do this, the generic no_release_json failure is reported; the tests see it as
    // "network".
    if (!fetched && fetched.error().status != 0) {
      logger->error("update endpoint did not respond with a successful status code");
      continue;
    }
    // A transport failure with no status is remembered, and the next endpoint is tried. The last
    // such failure is reported if no manifest is found.
    if (!fetched) {
      logger->error("failed to check for updates: {}", fetched.error().message);
      last = UpdaterFailure{FailureKind::http, fetched.error().message};
      continue;
    }
    // 204 means nothing to offer, and it ends the lookup without asking later endpoints.
    if (fetched->status == 204) {
      logger->debug("update endpoint returned 204 No Content");
      return std::monostate{};
    }
    if (fetched->status < 200 || fetched->status > 299) {
      logger->error("update endpoint did not respond with a successful status code");
      continue;
    }
    // Parsed without exceptions. A body that is not JSON ends the lookup at once, unlike an
    // unreadable manifest, which moves on to the next endpoint.
    auto json = nlohmann::json::parse(fetched->body, nullptr, false);
    if (json.is_discarded())
      return classify_update_error(
          {FailureKind::http, "error decoding response body: the release manifest is not JSON"});
    logger->debug("update response: {}", fetched->body);
    auto read = read_release_manifest(json);
    if (!read) {
      logger->error("failed to deserialize update response: {}", read.error().text());
      last = UpdaterFailure{FailureKind::manifest, read.error().text()};
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  // Reports the last remembered transport or manifest failure, or else the generic one.
  if (!manifest) {
    return classify_update_error(
        last ? std::move(*last)
             : UpdaterFailure{FailureKind::no_release_json, "Could not fetch a valid release JSON from the remote"});
  }
  logger->debug("parsed release manifest: version {}", manifest->version_text);

  // The running version itself is never offered in either mode. For example, from 0.18.2, rollback
  // offers 0.18.1 or 0.18.2-beta.1, but never 0.19.0.
  const bool offered =
      rollback ? is_older_release(*running, manifest->version) : is_newer_release(*running, manifest->version);
  if (!offered) return std::monostate{};
  // A platform entry is required only once a version is offered, so an older manifest without
  // entries yields nothing rather than an error.
  auto entry = pick_platform_entry(*manifest);
  if (!entry) return classify_update_error({FailureKind::unsupported, entry.error().text()});
  return FoundRelease{manifest->version_text, config.current_version, manifest->notes, std::move(entry->url),
                      std::move(entry->signature)};
}

// Lookup errors pass through unchanged. Nothing offered becomes an empty optional, which the page
// sees as null.
CheckResult check_update(const UpdaterConfig& config, UpdateState& state, bool rollback) {
  auto found = find_release(config, rollback);
  if (auto* error = std::get_if<UpdateError>(&found)) return std::unexpected(std::move(*error));
  auto* release = std::get_if<FoundRelease>(&found);
  if (!release) return std::optional<UpdateInfo>();
  std::optional<std::string> skipped;
  {
    // Only the stored skip is read under the lock; the comparison happens after release.
    std::lock_guard lock(state.mutex);
    skipped = state.guarded.persisted.skipped;
  }
  UpdateInfo info;
  info.version = release->version;
  info.current = release->current;
  // Notes holding only white space are dropped so the page shows none; other notes are kept
  // exactly, with their surrounding newlines.
  if (release->notes && has_visible_text(*release->notes)) info.notes = release->notes;
  // Compares exact version text, so a stored "v0.19.0" does not mark "0.19.0" as skipped.
  info.skipped = skipped && *skipped == release->version;
  return info;
}

std::expected<std::vector<uint8_t>, UpdaterFailure> download_release(const UpdaterConfig& config,
                                                                     const FoundRelease& release, UpdateState& state) {
  // The key, signature and streaming check are all prepared before any request. A decoding failure
  // reports "signature" without touching the network.
  auto key = decode_public_key(config.public_key);
  if (!key) return std::unexpected(UpdaterFailure{FailureKind::signature, key.error().text()});
  auto signature = decode_signature(release.signature);
  if (!signature) return std::unexpected(UpdaterFailure{FailureKind::signature, signature.error().text()});
  auto check = SignatureCheck::start(*key, std::move(*signature));
  if (!check) return std::unexpected(UpdaterFailure{FailureKind::signature, check.error().text()});

  // Only a warning: download URLs may use another scheme, unlike manifest endpoints, which must
  // use https.
  if (url_scheme(release.url) != "https")
    log::get(kUpdaterTarget)->warn("the update download URL {} does not use the `https` protocol", release.url);

  std::vector<uint8_t> body;
  std::optional<uint64_t> total;
  platform::HttpHandler handler;
  // Keeps the announced length as the progress total and reserves room for it. Lengths above the
  // cap are refused before any data arrives.
  handler.on_head = [&](const platform::HttpHead& head) -> platform::HttpVerdict {
    total = head.content_length;
    if (total && *total > kReleaseCap) return fmt::format("a release of {} bytes is larger than any release", *total);
    if (total) body.reserve(static_cast<size_t>(*total));
    return std::nullopt;
  };
  handler.on_body = [&](std::span<const uint8_t> piece) -> platform::HttpVerdict {
    {
      std::lock_guard lock(state.mutex);
      state.guarded.downloaded += piece.size();
      state.guarded.total = total;
    }
    if (body.size() + piece.size() > kReleaseCap) return std::string("the release is larger than any release");
    body.insert(body.end(), piece.begin(), piece.end());
    // Each stored piece feeds the streaming signature check in arrival order. finish() then judges
    // the whole stream.
    check->update(piece);
    return std::nullopt;
  };
  auto failure = platform::http_get(release.url,
                                    options_for(config, config.download_timeout, "application/octet-stream"), handler);
  // An HTTP error status becomes a download failure with its reason phrase. Other client failures,
  // such as a cut or stalled transfer, keep the client's message as an http failure.
  if (failure && failure->status != 0)
    return std::unexpected(UpdaterFailure{
        FailureKind::download,
        fmt::format("Download request failed with status: {} {}", failure->status, reason_phrase(failure->status))});
  if (failure) return std::unexpected(UpdaterFailure{FailureKind::http, std::move(failure->message)});
  // The body is returned only after the signature over every received byte verified.
  if (auto ok = check->finish(); !ok) return std::unexpected(UpdaterFailure{FailureKind::signature, ok.error().text()});
  return body;
}

std::optional<UpdateError> install_update(const UpdaterConfig& config, UpdateState& state, bool rollback) {
  {
    std::lock_guard lock(state.mutex);
    // The busy and is_steamvr_running refusals happen under the same lock as the claim, so of two
    // concurrent calls only one proceeds. These refusals bypass fail_install: nothing is logged or
    // persisted, and the phase is left alone.
    if (state.guarded.phase != UpdatePhase::idle) return UpdateError{"busy", std::string(kBusyDetail)};
    if (is_steamvr_running(config.proc_root)) return UpdateError{"steamvr_running", std::string(kSteamVrDetail)};
    // Resets the progress counters left by any earlier attempt.
    state.guarded.phase = UpdatePhase::downloading;
    state.guarded.downloaded = 0;
    state.guarded.total.reset();
  }

  auto found = find_release(config, rollback);
  if (auto* error = std::get_if<UpdateError>(&found)) return fail_install(state, std::move(*error));
  auto* release = std::get_if<FoundRelease>(&found);
  // Nothing offered is an install failure, "unavailable", unlike check_update, which answers null.
  if (!release) return fail_install(state, {"unavailable", std::string(kUnavailableDetail)});

  auto bytes = download_release(config, *release, state);
  if (!bytes) return fail_install(state, classify_update_error(std::move(bytes.error())));

  {
    std::lock_guard lock(state.mutex);
    state.guarded.phase = UpdatePhase::installing;
  }
  // The attempt (running version to target) is persisted before anything is unpacked. Any later
  // failure clears it again through fail_install.
  record_pending_attempt(state, Attempt{release->current, release->version});

  // The install: the bytes are checked once more before anything of them reaches the disk.
  if (auto ok = verify_minisign(*bytes, config.public_key, release->signature); !ok)
    return fail_install(state, classify_update_error({FailureKind::signature, ok.error().text()}));
  auto folder = prepare_release(*bytes, config.install_tree);
  if (!folder) return fail_install(state, classify_update_error({FailureKind::install, folder.error().text()}));
  // The archive buffer, up to the 1 GiB cap, is freed once unpacked rather than held while the
  // installer starts.
  bytes->clear();
  bytes->shrink_to_fit();
  // The installer receives the unpacked folder, the install tree and this process id. If it cannot
  // start, the unpacked folder is removed (result ignored) so no stray folder remains.
  if (auto started = start_installer(*folder, config.install_tree, ::getpid()); !started) {
    (void)remove_tree(*folder);
    return fail_install(state, classify_update_error({FailureKind::install, started.error().text()}));
  }
  log::get(kUpdateTarget)->info("Installing {}; the program ends now", release->version);
  // If exit_program returns, as in tests, or none is set, the phase stays "installing" and no
  // failure is answered.
  if (config.exit_program) config.exit_program();
  return std::nullopt;
}

}  // namespace korvane::shell::update

/*
 * Streams one HTTP GET into a single growing buffer through the platform client's callbacks. The
 * head callback records the announced length and refuses it above the cap, the body callback
 * appends pieces under the cap and reports progress, and an optional wait callback polls the stop
 * token. After the transfer, a client failure or a body shorter than its announced length becomes
 * a TextError.
 */
#include "server/firmware/system/fetch.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/version.h"

namespace korvane::firmware {

std::string server_user_agent() { return "Korvane-server/" + std::string(kVersion); }

std::expected<std::vector<uint8_t>, TextError> fetch_within(std::string_view url, uint64_t cap,
                                                            const ProgressFn& progress,
                                                            const platform::HttpOptions& options,
                                                            const std::stop_token& stop) {
  std::vector<uint8_t> body;
  std::optional<uint64_t> length;
  platform::HttpHandler handler;
  handler.on_head = [&](const platform::HttpHead& head) -> platform::HttpVerdict {
    length = head.content_length;
    if (length && *length > cap) return fmt::format("{} bytes is more than any firmware", *length);
    // Reserving cannot take an oversized amount, because any length above the cap was refused on
    // the line before.
    if (length) body.reserve(static_cast<size_t>(*length));
    return std::nullopt;
  };
  handler.on_body = [&](std::span<const uint8_t> piece) -> platform::HttpVerdict {
    if (body.size() + piece.size() > cap) return std::string("more data than any firmware");
    body.insert(body.end(), piece.begin(), piece.end());
    // A length of 0 is skipped, so progress never divides by zero; the fraction is clamped to 1 in
    // case more arrives than announced.
    if (length && *length != 0 && progress)
      progress(std::min(1.0f, static_cast<float>(static_cast<double>(body.size()) / static_cast<double>(*length))));
    return std::nullopt;
  };
  // The wait callback is installed only when the token can ever be stopped, so a default token
  // adds no polling.
  if (stop.stop_possible())
    handler.on_wait = [&]() -> platform::HttpVerdict {
      if (stop.stop_requested()) return std::string("the download was stopped");
      return std::nullopt;
    };
  auto failure = platform::http_get(url, options, handler);
  // A transfer cut short after a length was announced is not reported by the client's message; the
  // length check below describes it instead, e.g. "stopped at 400 of 1000 bytes".
  if (failure && !(failure->cut_short && length)) return std::unexpected(TextError{std::move(failure->message)});
  if (length && body.size() != *length)
    return std::unexpected(TextError{fmt::format("the download stopped at {} of {} bytes", body.size(), *length)});
  return body;
}

}  // namespace korvane::firmware

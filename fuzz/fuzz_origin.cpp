// The Origin and Host headers of a WebSocket upgrade, as raw header values: the input up to its first
// newline is the Origin, the rest the Host.
#include "fuzz/fuzz_check.h"
#include "server/protocols/ui/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::protocols::ui;
  const std::string_view input = fuzz::text(data, size);
  const size_t newline = input.find('\n');
  const std::string_view origin = input.substr(0, newline);
  const std::string_view host = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const bool allowed = origin_allowed(readable_header_value(origin), readable_header_value(host));
  if (!readable_header_value(origin)) {
    fuzz::check(allowed == origin_allowed(std::nullopt, readable_header_value(host)),
                "an unreadable Origin counts as a missing one");
  }
  return 0;
}

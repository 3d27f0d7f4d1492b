// A device console's reply, as the firmware manager reads it after "info" and "list". Every value the
// reading keeps must already be in its normal form, and the version order must never hold both ways.
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/firmware/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::firmware;
  const std::string_view reply = fuzz::text(data, size);

  const ConsoleInfo info = parse_console_info(reply);
  if (info.version) fuzz::check(normalize_version(*info.version) == info.version, "a kept version is normal");
  for (const auto* address : {&info.device_address, &info.receiver_address}) {
    if (*address) fuzz::check(normalize_address(**address) == *address, "a kept address is normal");
  }
  if (info.title) fuzz::check(!info.title->empty() && info.title->size() <= 79, "a banner title is 1 to 79 bytes");
  for (const auto& word : info.commands) fuzz::check(!word.empty(), "a command word is never empty");
  (void)info.mentions_product_word();

  if (auto stored = parse_stored_devices(reply)) {
    for (const auto& address : *stored) {
      fuzz::check(normalize_address(address) == address, "a stored address is normal");
    }
  }

  // Two versions: the reply's first line against the rest.
  const size_t cut = reply.find('\n');
  const std::string_view a = reply.substr(0, cut), b = cut == std::string_view::npos ? "" : reply.substr(cut + 1);
  fuzz::check(!(compare_versions(a, b) && compare_versions(b, a)), "the version order never holds both ways");
  fuzz::check(!compare_versions(a, a), "no version is newer than itself");
  const std::string_view trimmed = trim_console_value(reply);
  fuzz::check(trim_console_value(trimmed) == trimmed, "a trimmed value stays as it is");
  return 0;
}

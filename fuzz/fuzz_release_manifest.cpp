// The desktop updater's release lookup: the release server's answer, read as JSON and then as a
// release manifest, the installer picked for this platform and the release compared with itself.
#include <compare>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "ui/shell/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::shell;
  const std::string_view body = fuzz::text(data, size);
  (void)update::check_rfc3339(body);
  (void)update::url_scheme(body);
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return 0;
  auto manifest = update::read_release_manifest(json);
  if (!manifest) return 0;
  auto reread = parse_semver(manifest->version_text);
  fuzz::check(reread.has_value(), "an accepted version is a semantic version");
  fuzz::check(compare_semver(*reread, manifest->version) == std::strong_ordering::equal, "the version reads the same");
  fuzz::check(!update::is_newer_release(manifest->version, manifest->version) &&
                  !update::is_older_release(manifest->version, manifest->version),
              "a release is never offered over itself");
  if (auto entry = update::pick_platform_entry(*manifest)) {
    fuzz::check(update::check_url(entry->url).has_value(), "a picked address is valid");
    (void)update::url_scheme(entry->url);
  }
  return 0;
}

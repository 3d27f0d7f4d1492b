/*
 * Tests the manifest reader, the platform choice and the version rules as tables of cases. Each
 * JSON text is parsed and read into a manifest. Then either its version text is compared, or the
 * error is checked by its beginning only, so the detail after a prefix such as "invalid value for
 * `pub_date`: " can change without breaking a case.
 */
#include "ui/shell/update/manifest.h"

#include <gtest/gtest.h>

namespace korvane::shell::update {
namespace {

// nlohmann::json::parse throws on malformed text by default, so every case text must be valid
// JSON; only the manifest checks are under test here.
Result<ReleaseManifest> read(std::string_view text) { return read_release_manifest(nlohmann::json::parse(text)); }

TEST(ReleaseManifest, ReadsOrRefuses) {
  const std::string entry = R"({"url": "https://h.example/r.tar.gz", "signature": "c2ln"})";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    // Refusing cases leave this empty. Reading cases give the expected version text, with the
    // leading "v"s already dropped, as in "vv0.19.0" read as "0.19.0".
    std::string version = "";
  } cases[] = {
      {R"({"version": "0.19.0", "platforms": {"linux-x86_64-tar": )" + entry + "}}", "", "0.19.0"},
      {R"({"version": "vv0.19.0", "platforms": {}})", "", "0.19.0"},
      {R"({"name": "0.19.0-beta.1", "platforms": {}})", "", "0.19.0-beta.1"},
      {R"({"version": "0.19.0", "pub_date": "2024-02-29T23:59:60.25+05:30", "url": "https://h.example/r", "signature": "s"})",
       "", "0.19.0"},
      {R"({"version": "0.19.0", "notes": null, "pub_date": null, "platforms": {}})", "", "0.19.0"},
      {R"({"platforms": {}})", "missing field `version`"},
      {R"({"version": "0.19", "platforms": {}})", "invalid value for `version`"},
      {R"({"version": 19, "platforms": {}})", "invalid type for `version`"},
      {R"({"version": "0.19.0", "pub_date": "2023-02-29T00:00:00Z", "platforms": {}})",
       "invalid value for `pub_date`: "},
      {R"({"version": "0.19.0", "pub_date": "2024-05-01 12:00", "platforms": {}})", "invalid value for `pub_date`: "},
      {R"({"version": "0.19.0", "pub_date": "2024-05-01T12:00:00", "platforms": {}})",
       "invalid value for `pub_date`: "},
      {R"({"version": "0.19.0", "url": "https://h.example/r"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.19.0", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.19.0", "platforms": {"linux-x86_64": {"url": "https://h.example/r"}}})",
       "the `signature` field was not set on the platform entry"},
      {R"({"version": "0.19.0", "platforms": {"linux-x86_64": {"url": "::", "signature": "s"}}})",
       "invalid value for `url`"},
      {R"([1, 2])", "invalid type: expected a release manifest object"},
  };
  for (const auto& c : cases) {
    auto m = read(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().text();
      EXPECT_EQ(m->version_text, c.version);
    } else {
      ASSERT_FALSE(m) << c.text;
      // These are prefix matches: an impossible date "2023-02-29", a space instead of "T" and a
      // missing zone offset all share one prefix, whatever reason follows it.
      EXPECT_TRUE(m.error().text().starts_with(c.error)) << c.text << ": " << m.error().text();
    }
  }
}

// In "both", "linux-x86_64" comes first in the JSON, yet the tar entry is picked, so the choice
// follows platform_keys() order, not the order in the text. A manifest with only other keys gets
// the fallback error, which names both keys.
TEST(ReleaseManifest, PlatformEntryByKeyOrder) {
  auto entry = [](const char* url) {
    return fmt::format(R"({{"url": "https://h.example/{}", "signature": "s"}})", url);
  };
  auto both = read(fmt::format(R"({{"version": "1.0.0", "platforms": {{"linux-x86_64": {}, "linux-x86_64-tar": {}}}}})",
                               entry("plain"), entry("tar")));
  EXPECT_EQ(pick_platform_entry(*both)->url, "https://h.example/tar");
  auto plain = read(fmt::format(R"({{"version": "1.0.0", "platforms": {{"linux-x86_64": {}}}}})", entry("plain")));
  EXPECT_EQ(pick_platform_entry(*plain)->url, "https://h.example/plain");
  auto top = read(R"({"version": "1.0.0", "url": "https://h.example/top", "signature": "s"})");
  EXPECT_EQ(pick_platform_entry(*top)->url, "https://h.example/top");
  auto other = read(fmt::format(R"({{"version": "1.0.0", "platforms": {{"windows-x86_64": {}}}}})", entry("w")));
  EXPECT_EQ(pick_platform_entry(*other).error().text(),
            "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

// parse_semver results are dereferenced unchecked, so every text here must parse. A pre-release of
// the running version ("0.18.2-beta.1") counts as older, build metadata ("0.18.2+1") as newer, and
// equal versions as neither.
TEST(ReleaseManifest, VersionRules) {
  auto v = [](const char* t) { return *parse_semver(t); };
  struct Case {
    const char* running;
    const char* release;
    bool newer;
    bool older;
  } cases[] = {
      {"0.18.2", "0.19.0", true, false},        {"0.18.2", "0.18.1", false, true},   {"0.18.2", "0.18.2", false, false},
      {"0.18.2", "0.18.2-beta.1", false, true}, {"0.18.2", "0.18.2+1", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_release(v(c.running), v(c.release)), c.newer) << c.release;
    EXPECT_EQ(is_older_release(v(c.running), v(c.release)), c.older) << c.release;
  }
}

}  // namespace
}  // namespace korvane::shell::update

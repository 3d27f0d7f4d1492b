/*
 * Checks the generated page table against the fixture folder it was built from: the same number of
 * files and byte-for-byte contents, lookups that fall back to the page document, types chosen by
 * extension, and damaged entries treated as missing.
 */
#include "ui/shell/asset_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

std::string source_file(const std::string& path) {
  // substr(1) drops the leading slash; an absolute path would replace the fixture folder in
  // operator/ instead of joining it.
  std::ifstream in(std::filesystem::path(KORVANE_FIXTURE_PAGE) / path.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageAssets, EveryEntryDecodesToItsFile) {
  const auto& table = page_assets();
  AssetIndex index(table);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KORVANE_FIXTURE_PAGE))
    files += entry.is_regular_file();
  // Counting regular files shows the generator left none out and added none.
  ASSERT_EQ(table.entries.size(), files);
  for (const auto& entry : table.entries) {
    auto bytes = index.decode(entry.path);
    ASSERT_TRUE(bytes) << entry.path;
    EXPECT_EQ(*bytes, source_file(std::string(entry.path))) << entry.path;
  }
}

TEST(PageAssets, LookupAndContentType) {
  AssetIndex index(page_assets());
  struct Case {
    std::string_view request, answered_by, type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/favicon/site.webmanifest", "/favicon/site.webmanifest", "application/manifest+json"},
      {"/favicon/favicon.svg", "/favicon/favicon.svg", "image/svg+xml"},
      {"/assets/fixture.js", "/assets/fixture.js", "text/javascript"},
      {"/assets/empty.js", "/assets/empty.js", "text/javascript"},
      {"/models/tracker.glb", "/models/tracker.glb", "model/gltf-binary"},
      {"/models/trackr.glb", "/index.html", "text/html"},  // mistyped: the page, never "not found"
      {"/assets", "/index.html", "text/html"},
      {"/ASSETS/fixture.js", "/index.html", "text/html"},  // keys are exact
  };
  for (const auto& c : cases) {
    auto asset = lookup_asset(index, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.answered_by) << c.request;
    EXPECT_EQ(asset->content_type, c.type) << c.request;
    EXPECT_EQ(asset->bytes, source_file(std::string(c.answered_by))) << c.request;
  }
  // This file holds a single newline, so a one-byte file survives compression too.
  EXPECT_EQ(lookup_asset(index, "/assets/empty.js")->bytes, "\n");
}

TEST(PageAssets, ContentTypesByExtension) {
  for (auto [path, type] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/a/avatar.vrm", "model/gltf-binary"},
           {"/f.woff2", "font/woff2"},
           {"/f.woff", "font/woff"},
           {"/x.CSS", "text/css"},
           {"/p.webp", "image/webp"},
           {"/favicon.ico", "image/x-icon"},
           {"/no_extension", "application/octet-stream"},
           {"/dir.v2/file", "application/octet-stream"},
       })
    EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PageAssets, CorruptOrOutOfRangeEntriesCountAsMissing) {
  const auto& original = page_assets();
  std::vector<uint8_t> blob(original.blob.begin(), original.blob.end());
  std::vector<AssetEntry> entries(original.entries.begin(), original.entries.end());
  for (auto& entry : entries) {
    // One byte changed in the middle of the compressed data must make the entry fail to decode to
    // its file.
    if (entry.path == "/favicon/site.webmanifest") blob[entry.offset + entry.size / 2] ^= 0x5a;
    // An offset equal to the blob's size passes the first bound but not the size check, so the
    // entry is never indexed.
    if (entry.path == "/models/tracker.glb") entry.offset = blob.size();  // beyond the blob
    // The buffer is one byte longer than the output, so the size comparison fails.
    if (entry.path == "/assets/fixture.css") entry.decoded_size += 1;     // decodes short
  }
  AssetIndex index(AssetTable{entries, blob});
  for (std::string_view path : {"/favicon/site.webmanifest", "/models/tracker.glb", "/assets/fixture.css"}) {
    EXPECT_FALSE(index.decode(path)) << path;
    // Each damaged entry falls through the candidates to the page document.
    EXPECT_EQ(lookup_asset(index, path)->path, "/index.html") << path;
  }

  // Without a usable page document nothing answers.
  for (auto& entry : entries)
    if (entry.path == "/index.html") entry.size = 0;
  AssetIndex broken(AssetTable{entries, blob});
  EXPECT_FALSE(lookup_asset(broken, "/"));
  // An empty table has neither entries nor blob, so no candidate is found.
  EXPECT_FALSE(lookup_asset(AssetIndex(AssetTable{}), "/index.html"));
}

}  // namespace
}  // namespace korvane::shell

// Files embedded into the program at build time, Brotli-compressed, and their lookup.
//
// The build's generator (assets/generate_assets.cpp) compresses every file of a folder into one
// blob, linked into the program through an assembler .incbin, and writes the table of entries
// below as a small source file. Nothing is decompressed ahead of time or cached: each answer
// decodes its entry anew.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::shell {

struct AssetEntry {
  std::string_view path;  // "/favicon/site.webmanifest": forward slashes, a leading slash
  uint64_t offset;        // of the compressed bytes in the blob
  uint64_t size;          // compressed size
  uint64_t decoded_size;  // the original file's size
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const uint8_t> blob;
};

// The generated tables; each program links exactly one library that defines each of them.
const AssetTable& page_assets();
const AssetTable& icon_assets();

// The table with its lookup structure: the entries by path (entries outside the blob are left out).
class AssetIndex {
 public:
  explicit AssetIndex(const AssetTable& table);
  // The entry's original bytes; none when it is not in the table or does not decode to its size.
  std::optional<std::string> decode(std::string_view path) const;

 private:
  AssetTable table_;  // spans: the entries and blob must outlive the index
  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

struct Asset {
  std::string path;  // the entry that answered
  std::string bytes;
  std::string_view content_type;
};

// A request path as the page asks for it: the path itself, then with ".html" appended, then
// followed by "/index.html", and finally the page document "/index.html", so that any path the
// table lacks (a mistyped model, a client-side route) gets the page. An entry that does not decode
// counts as missing. None only when the page document itself is missing or broken.
std::optional<Asset> lookup_asset(const AssetIndex& index, std::string_view path);

// The content type for a path's extension; web views refuse module scripts of any type but a
// script one, and model loaders expect the glTF binary type.
std::string_view content_type_for(std::string_view path);

}  // namespace korvane::shell

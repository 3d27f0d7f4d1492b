/*
 * Serves files embedded in the program. AssetIndex maps each entry lying inside the blob to its
 * path, decode() Brotli-decompresses one entry on every call into a buffer of its recorded size,
 * and lookup_asset tries fallback paths in order, giving the first that decodes a content type
 * taken from its extension.
 */
#include "ui/shell/asset_table.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "common/utf8.h"

namespace korvane::shell {

AssetIndex::AssetIndex(const AssetTable& table) : table_(table) {
  for (const auto& entry : table.entries)
    if (entry.offset <= table.blob.size() && entry.size <= table.blob.size() - entry.offset)
      by_path_.emplace(entry.path, &entry);
}

std::optional<std::string> AssetIndex::decode(std::string_view path) const {
  auto found = by_path_.find(path);
  if (found == by_path_.end()) return std::nullopt;
  const AssetEntry& entry = *found->second;
  // The buffer is exactly the recorded size: a longer output makes the decoder fail, a shorter one
  // fails the size comparison.
  std::string out(entry.decoded_size, '\0');
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(entry.size, table_.blob.data() + entry.offset, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.decoded_size) return std::nullopt;
  return out;
}

std::optional<Asset> lookup_asset(const AssetIndex& index, std::string_view path) {
  std::string request(path);
  // E.g. "/index" is answered by "/index.html", and "/" by the last candidate, since "/", "/.html"
  // and "//index.html" are absent.
  const std::array<std::string, 4> candidates = {request, request + ".html", request + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = index.decode(candidate)) return Asset{candidate, std::move(*bytes), content_type_for(candidate)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".webp", "image/webp"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".ico", "image/x-icon"},      {".glb", "model/gltf-binary"},
      {".vrm", "model/gltf-binary"}, {".gltf", "model/gltf+json"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // Only a dot after the last slash marks an extension, so "/dir.v2/file" has none; lowercasing
  // lets ".CSS" match.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = ascii_lowercase(path.substr(dot));
    for (auto [suffix, type] : kTypes)
      if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvane::shell

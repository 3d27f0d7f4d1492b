#include "server/firmware/published.h"

#include <sodium.h>

#include <array>
#include <chrono>

#include "common/json_reader.h"
#include "common/utf8.h"

namespace korvane::firmware {
namespace {

constexpr std::array<std::string_view, 6> kFileNames{"Korvane-tracker-LSM6DSV.uf2",   "Korvane-tracker-ICM45686.uf2",
                                                     "Korvane-receiver-ProMicro.uf2", "Korvane-receiver-HolyIoT.hex",
                                                     "Korvane-tracker-nano.bin",      "Korvane-receiver-dock.bin"};

Result<std::optional<std::string>> read_optional_string(json::Reader& r) {
  if (KORVANE_TRY(r.read_null())) return std::optional<std::string>{};
  return std::optional<std::string>(KORVANE_TRY(r.read_string("a string")));
}

Result<FileEntry> read_file_entry(json::Reader& r) {
  static constexpr std::array<std::string_view, 2> kFields{"sha256", "size"};
  FileEntry entry;
  const auto read = json::read_record(r, "struct FileEntry", kFields, [&](size_t i) -> Status {
    if (i == 0) {
      entry.sha256 = KORVANE_TRY(read_optional_string(r));
    } else if (!KORVANE_TRY(r.read_null())) {
      entry.size = KORVANE_TRY(r.read_uint(UINT64_MAX, "u64"));
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (read->array && read->count != kFields.size())
    return std::unexpected(r.error(json::invalid_length(read->count, "struct FileEntry with 2 elements")));
  return entry;
}

Status read_files(json::Reader& r, std::map<std::string, FileEntry>& files) {
  KORVANE_TRY(r.begin_object("a map"));
  for (;;) {
    auto key = KORVANE_TRY(r.next_key());
    if (!key) return {};
    // A file name given twice keeps its last entry.
    files.insert_or_assign(std::move(*key), KORVANE_TRY(read_file_entry(r)));
  }
}

}  // namespace

std::string_view firmware_file_name(FirmwareFile file) { return kFileNames[static_cast<size_t>(file)]; }

Result<Manifest> parse_manifest(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  json::Reader r(text);
  static constexpr std::array<std::string_view, 3> kFields{"tracker", "receiver", "files"};
  Manifest manifest;
  const auto read = json::read_record(r, "struct Manifest", kFields, [&](size_t i) -> Status {
    if (i == 0) {
      manifest.tracker = KORVANE_TRY(read_optional_string(r));
    } else if (i == 1) {
      manifest.receiver = KORVANE_TRY(read_optional_string(r));
    } else {
      KORVANE_TRY(read_files(r, manifest.files));
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (read->array && read->count < 2)
    return std::unexpected(r.error(json::invalid_length(read->count, "struct Manifest with 2 or 3 elements")));
  KORVANE_TRY(r.finish());
  if (!manifest.tracker && !manifest.receiver) return fail("no firmware versions in the list");
  return manifest;
}

std::optional<std::string> published_version_for_kind(const Manifest& manifest, FirmwareFile file) {
  switch (file) {
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
      return manifest.tracker;
    case FirmwareFile::receiver_promicro:
    case FirmwareFile::receiver_holyiot:
      return manifest.receiver;
    case FirmwareFile::tracker_nano:
      if (!manifest.files.contains(std::string(firmware_file_name(file)))) return std::nullopt;
      return manifest.tracker;
    case FirmwareFile::receiver_dock:
      if (!manifest.files.contains(std::string(firmware_file_name(file)))) return std::nullopt;
      return manifest.receiver;
  }
  return std::nullopt;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0f]);
  }
  return hex;
}

Status check_image_integrity(const std::map<std::string, FileEntry>& files, FirmwareFile file,
                             std::span<const uint8_t> image) {
  const auto entry = files.find(std::string(firmware_file_name(file)));
  if (entry == files.end()) return {};
  if (entry->second.size && *entry->second.size != image.size())
    return fail("{} bytes, the list says {}", image.size(), *entry->second.size);
  if (entry->second.sha256) {
    const std::string published = ascii_lowercase(trim_white_space(*entry->second.sha256));
    if (published != sha256_hex(image)) return fail("the checksum does not match the published one");
  }
  return {};
}

bool refresh_due(OptInstant last_refresh, bool last_refresh_ok, Instant now, bool force) {
  if (force || !last_refresh) return true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(since(now, *last_refresh)).count();
  return elapsed >= (last_refresh_ok ? 21600 : 300);
}

std::string optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(\"" + *text + "\")";
}

}  // namespace korvane::firmware

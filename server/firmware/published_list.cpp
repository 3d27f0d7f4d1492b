// The published firmware list ("versions.json"): reading it and what it says for each kind of device.
// Kept apart from the download and refresh steps, so the reader builds without the manager, the network
// or libsodium.
#include <array>

#include "common/json_reader.h"
#include "server/firmware/published.h"

namespace korvane::firmware {
namespace {

// firmware_file_name indexes this array by the FirmwareFile's numeric value, so the order here
// must match the enumerators'.
constexpr std::array<std::string_view, 6> kFileNames{"Korvane-tracker-LSM6DSV.uf2",   "Korvane-tracker-ICM45686.uf2",
                                                     "Korvane-receiver-ProMicro.uf2", "Korvane-receiver-HolyIoT.hex",
                                                     "Korvane-tracker-nano.bin",      "Korvane-receiver-dock.bin"};

// A JSON null yields an absent value; anything else must be a string, and "a string" is the
// expected-text of the error.
Result<std::optional<std::string>> read_optional_string(json::Reader& r) {
  if (KORVANE_TRY(r.read_null())) return std::optional<std::string>{};
  return std::optional<std::string>(KORVANE_TRY(r.read_string("a string")));
}

Result<FileEntry> read_file_entry(json::Reader& r) {
  static constexpr std::array<std::string_view, 2> kFields{"sha256", "size"};
  FileEntry entry;
  // Fields come by name or, in array form, by position: 0 is sha256 (null or a string), 1 is size
  // (null or any u64).
  const auto read = json::read_record(r, "struct FileEntry", kFields, [&](size_t i) -> Status {
    if (i == 0) {
      entry.sha256 = KORVANE_TRY(read_optional_string(r));
    } else if (!KORVANE_TRY(r.read_null())) {
      entry.size = KORVANE_TRY(r.read_uint(UINT64_MAX, "u64"));
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // An array form must hold exactly two elements.
  if (read->array && read->count != kFields.size())
    return std::unexpected(r.error(json::invalid_length(read->count, "struct FileEntry with 2 elements")));
  return entry;
}

Status read_files(json::Reader& r, std::map<std::string, FileEntry>& files) {
  KORVANE_TRY(r.begin_object("a map"));
  for (;;) {
    auto key = KORVANE_TRY(r.next_key());
    // Returns once there is no further key in the object.
    if (!key) return {};
    // A file name given twice keeps its last entry.
    files.insert_or_assign(std::move(*key), KORVANE_TRY(read_file_entry(r)));
  }
}

}  // namespace

std::string_view firmware_file_name(FirmwareFile file) { return kFileNames[static_cast<size_t>(file)]; }

std::optional<std::string> published_version_for_kind(const Manifest& manifest, FirmwareFile file) {
  switch (file) {
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
      return manifest.tracker;
    case FirmwareFile::receiver_promicro:
    case FirmwareFile::receiver_holyiot:
      return manifest.receiver;
    case FirmwareFile::tracker_nano:
      // Having the file name as a key is enough, even when its entry has no digest.
      if (!manifest.files.contains(std::string(firmware_file_name(file)))) return std::nullopt;
      return manifest.tracker;
    case FirmwareFile::receiver_dock:
      if (!manifest.files.contains(std::string(firmware_file_name(file)))) return std::nullopt;
      return manifest.receiver;
  }
  return std::nullopt;
}

Result<Manifest> parse_manifest(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  json::Reader r(text);
  static constexpr std::array<std::string_view, 3> kFields{"tracker", "receiver", "files"};
  Manifest manifest;
  // Index 2 fills the files map. A manifest in array form may stop after the two versions, and
  // then files stays empty.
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
  // When neither version is set, the list fails even if files are present.
  if (!manifest.tracker && !manifest.receiver) return fail("no firmware versions in the list");
  return manifest;
}

}  // namespace korvane::firmware

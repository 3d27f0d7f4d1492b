// The list of published firmware ("versions.json" on the release server) and the checks a downloaded image
// must pass before any byte of it reaches a device.
//
// The list names the current tracker and receiver versions and describes each image file by its SHA-256
// digest and length. It is read at most every 6 hours (every 5 minutes after a failed attempt) unless forced.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "server/firmware/console_info.h"
#include "server/firmware/firmware_command.h"
#include "server/firmware/hardware.h"
#include "server/firmware/job_stage.h"
#include "server/firmware/records.h"

namespace korvane::firmware {

struct FirmwareManager;

inline constexpr std::string_view kManifestFileName = "versions.json";
inline constexpr uint64_t kManifestCap = 65536;
inline constexpr uint64_t kImageCap = 2 * 1024 * 1024;

// The image's file name on the release server.
std::string_view firmware_file_name(FirmwareFile file);

// Reads "versions.json": the reader's own error text for syntax and type errors, "no firmware versions in the
// list" when neither version is given.
Result<Manifest> parse_manifest(std::span<const uint8_t> bytes);

// The version the list publishes for `file`: the tracker version for tracker kinds and the receiver version
// for receiver kinds, except that the small tracker and the dock receiver count only when the list describes
// their image.
std::optional<std::string> published_version_for_kind(const Manifest& manifest, FirmwareFile file);

// Checks `image` against the list's entry for `file`: the size first, then the digest (published text trimmed,
// compared without regard to ASCII case). No entry, or a field missing from it, skips that check.
Status check_image_integrity(const std::map<std::string, FileEntry>& files, FirmwareFile file,
                             std::span<const uint8_t> image);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);

// Whether the list is to be read now: always when forced or never tried; otherwise once the whole seconds since
// the last attempt reach 21,600 after a success or 300 after a failure.
bool refresh_due(OptInstant last_refresh, bool last_refresh_ok, Instant now, bool force);

// The optional texts of the log lines: Some("0.5.3") or None. Quotes, backslashes and control
// characters inside are escaped, so a device's own text cannot break the line it is shown in.
std::string optional_text(const std::optional<std::string>& text);

// `text` (empty when absent) with A-Z lower-cased and every '-' removed.
std::string normalize_hardware_text(const std::optional<std::string>& text);

// The kind of supported hardware that runs another maker's firmware: a receiver by its target's first part
// (or its board), a tracker by its IMU. Only the UF2 and Nordic kinds come out of it.
std::optional<FirmwareFile> foreign_firmware_kind(DeviceKind kind, const ConsoleInfo& info);

// What a write hands to the device: the downloaded file, or for an Intel HEX file the application image built
// from it.
using FirmwareImage = std::vector<uint8_t>;

// Why an image cannot be written, and the text shown with it.
struct ImageFailure {
  JobFailure failure = JobFailure::download;
  std::string detail;
  friend bool operator==(const ImageFailure&, const ImageFailure&) = default;
};

// Downloads the image of `file` and checks it against the list and its format. Nothing is downloaded while no
// list was ever read or the list gives no digest for the file: downloaded code is never written unchecked.
std::expected<FirmwareImage, ImageFailure> fetch_firmware_image(FirmwareManager& m, FirmwareFile file);

// The progress reporter of one download: steps of at least 0.02 move the job and every batch row and resend
// the last view with them at once.
ProgressFn report_download_progress(FirmwareManager& m);

}  // namespace korvane::firmware

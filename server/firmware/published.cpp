/*
 * Keeps the manager's copy of the published firmware list fresh and turns a published file into a
 * checked image that is ready to write. refresh_published_firmware fetches and parses the list
 * through m.hardware and records the attempt's time and outcome in m.last_refresh and
 * m.last_refresh_ok, which refresh_due reads to space out the next try; it replaces m.published
 * only when the read succeeds. fetch_firmware_image depends on that stored list: it refuses any
 * file the list gives no digest for, then downloads the file, checks its size and digest with
 * check_image_integrity, and finally checks the format of the file's kind. The board helpers map a
 * device's console info onto a FirmwareFile.
 */
#include "server/firmware/published.h"

#include <sodium.h>

#include <array>
#include <chrono>

#include "common/log.h"
#include "common/utf8.h"
#include "server/firmware/base_url.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/manager.h"

namespace korvane::firmware {
namespace {

spdlog::logger& firmware_log() {
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

std::string release_url(std::string_view file_name) {
  std::string url(firmware_base_url);
  url.push_back('/');
  url.append(file_name);
  return url;
}

// The board's first and last '/'-separated parts, lower-cased.
struct BoardParts {
  std::string board;
  std::optional<std::string> variant;  // absent when the text has no '/'
};

// Example: "Korvane_UF2/nRF52840/CLK" gives board "korvane_uf2" and variant "clk". Middle parts
// are dropped, and a trailing '/' gives an empty variant rather than none.
BoardParts split_board(std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  const size_t first = lower.find('/');
  if (first == std::string::npos) return {lower, std::nullopt};
  return {lower.substr(0, first), lower.substr(lower.rfind('/') + 1)};
}

std::optional<FirmwareFile> receiver_by_board_name(std::string_view name) {
  if (name == "holyiot_21017") return FirmwareFile::receiver_holyiot;
  if (name == "promicro_uf2") return FirmwareFile::receiver_promicro;
  return std::nullopt;
}

}  // namespace

// Each digest byte becomes the digit of its high nibble, then that of its low nibble, so 0x0f
// gives "0f" and the text is twice the digest's length.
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
    // The local digest is lower-case hex, so lower-casing the published text is enough for a
    // case-free comparison. A size mismatch reads, for example, "1000 bytes, the list says 1024".
    const std::string published = ascii_lowercase(trim_white_space(*entry->second.sha256));
    if (published != sha256_hex(image)) return fail("the checksum does not match the published one");
  }
  return {};
}

bool refresh_due(OptInstant last_refresh, bool last_refresh_ok, Instant now, bool force) {
  if (force || !last_refresh) return true;
  // duration_cast truncates to whole seconds: 299.9 s after a failed read gives 299, so the list
  // is not yet due.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(since(now, *last_refresh)).count();
  return elapsed >= (last_refresh_ok ? 21600 : 300);
}

std::string optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char c : *text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

std::string normalize_hardware_text(const std::optional<std::string>& text) {
  std::string out;
  for (char ch : text.value_or("")) {
    if (ch == '-') continue;
    // Only ASCII A-Z are lower-cased: "ICM-45686" becomes "icm45686".
    out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return out;
}

std::optional<FirmwareFile> firmware_kind_for_board(DeviceKind kind, const ConsoleInfo& info) {
  if (!info.mentions_product_word()) return std::nullopt;
  // The target wins over the board when both are present. Any kind other than receiver is read as
  // a tracker: "korvane_uf2/nrf52840/clk" gives tracker_icm45686, while "korvane_uf2" with no '/'
  // has no variant and gives nothing.
  const std::optional<std::string>& text = info.target ? info.target : info.board;
  if (!text) return std::nullopt;
  const BoardParts parts = split_board(*text);
  if (kind == DeviceKind::receiver) {
    if (parts.board == "korvane_dock_rx") return FirmwareFile::receiver_dock;
    if (parts.board == "holyiot_21017") return FirmwareFile::receiver_holyiot;
    if (parts.board == "promicro_uf2") return FirmwareFile::receiver_promicro;
    return std::nullopt;
  }
  if (parts.board == "korvane_nano") return FirmwareFile::tracker_nano;
  if (parts.board == "korvane_uf2" && parts.variant) {
    if (*parts.variant == "clk") return FirmwareFile::tracker_icm45686;
    if (*parts.variant == "noclk") return FirmwareFile::tracker_lsm6dsv;
  }
  return std::nullopt;
}

std::optional<FirmwareFile> foreign_firmware_kind(DeviceKind kind, const ConsoleInfo& info) {
  if (kind == DeviceKind::receiver) {
    const std::string target = normalize_hardware_text(info.target);
    const std::string first = target.substr(0, target.find('/'));
    // A non-empty first part decides alone, even when it names no known board. The board is
    // consulted only when the normalized target is empty or starts with '/'.
    if (!first.empty()) return receiver_by_board_name(first);
    return receiver_by_board_name(normalize_hardware_text(info.board));
  }
  const std::string imu = normalize_hardware_text(info.imu);
  if (imu == "icm45686") return FirmwareFile::tracker_icm45686;
  if (imu == "lsm6dsv") return FirmwareFile::tracker_lsm6dsv;
  return std::nullopt;
}

void refresh_published_firmware(FirmwareManager& m, bool force) {
  if (!refresh_due(m.last_refresh, m.last_refresh_ok, m.monotonic_now(), force)) return;
  auto bytes = m.hardware->fetch(release_url(kManifestFileName), kManifestCap, [](float) {});
  // The fetch error's text seeds the failure; after a successful fetch it is overwritten by the
  // parse result.
  Result<Manifest> list = fail(Error(bytes ? std::string() : bytes.error().message));
  if (bytes) list = parse_manifest(*bytes);
  // The time is recorded whether or not the read worked, so a failure waits 300 s before the next
  // try. A failed read leaves the previous m.published in place.
  m.last_refresh = m.monotonic_now();
  m.last_refresh_ok = list.has_value();
  if (!list) {
    firmware_log().warn("Could not read the list of published firmware: {}", list.error().text());
    return;
  }
  // Logged only for the first list or a changed one.
  if (!m.published || *m.published != *list)
    firmware_log().info("Published firmware: tracker {}, receiver {}", optional_text(list->tracker),
                        optional_text(list->receiver));
  m.published = std::move(*list);
}

std::expected<FirmwareImage, ImageFailure> fetch_firmware_image(FirmwareManager& m, FirmwareFile file) {
  const auto refuse = [](JobFailure failure, std::string detail) {
    return std::unexpected(ImageFailure{failure, std::move(detail)});
  };
  // Every image is checked against its published digest before any byte of it is written, so nothing is
  // fetched that could not be checked.
  if (!m.published)
    return refuse(JobFailure::integrity,
                  "the list of published firmware could not be read, so the image cannot be checked");
  const auto entry = m.published->files.find(std::string(firmware_file_name(file)));
  if (entry == m.published->files.end() || !entry->second.sha256)
    return refuse(JobFailure::integrity, "the list of published firmware gives no checksum for this file");

  auto bytes = m.hardware->fetch(release_url(firmware_file_name(file)), kImageCap, report_download_progress(m));
  if (!bytes) return refuse(JobFailure::download, std::move(bytes.error().message));
  if (auto checked = check_image_integrity(m.published->files, file, *bytes); !checked)
    return refuse(JobFailure::integrity, checked.error().text());

  // Each kind gets its format check only after the digest has matched. For an Intel HEX file, the
  // image parsed from it is returned instead of the downloaded bytes.
  switch (file) {
    case FirmwareFile::tracker_nano:
    case FirmwareFile::receiver_dock:
      if (auto checked = check_mcuboot_image(*bytes); !checked) return refuse(JobFailure::integrity, checked.error());
      return std::move(*bytes);
    case FirmwareFile::receiver_holyiot: {
      // The text must be valid UTF-8 before it is viewed as characters and parsed.
      if (!is_valid_utf8(*bytes)) return refuse(JobFailure::integrity, "not a .hex file");
      auto image = parse_intel_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!image) return refuse(JobFailure::integrity, describe_hex_error(image.error()));
      return std::move(*image);
    }
    case FirmwareFile::tracker_lsm6dsv:
    case FirmwareFile::tracker_icm45686:
    case FirmwareFile::receiver_promicro:
      if (auto checked = check_uf2_image(*bytes); !checked)
        return refuse(JobFailure::integrity, describe_uf2_error(checked.error()));
      return std::move(*bytes);
  }
  // Reached only if `file` holds a value outside the cases above.
  return refuse(JobFailure::integrity, "unknown firmware kind");
}

ProgressFn report_download_progress(FirmwareManager& m) {
  // Captures `m` by reference, so the reporter must not outlive the manager. `last` starts at 0
  // for each reporter.
  return [&m, last = 0.0f](float fraction) mutable {
    // Example: after 0.10 was reported, 0.11 is skipped and 0.12 is sent; a lower fraction is
    // skipped too.
    if (!(fraction - last >= 0.02f)) return;  // also a fraction that is not a number
    last = fraction;
    // `last` has already moved on, so a step dropped here is not resent later.
    if (!m.last_view || (!m.job && m.batch.empty())) return;
    if (m.job) {
      m.job->progress = fraction;
      m.last_view->job = *m.job;
    }
    for (FirmwareJob& row : m.batch) row.progress = fraction;
    m.last_view->batch = m.batch;
    m.sink(*m.last_view);
  };
}

}  // namespace korvane::firmware

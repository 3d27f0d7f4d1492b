/*
 * Checks and builds the firmware image formats the manager handles. check_uf2_image walks fixed
 * 512-byte UF2 blocks and sums their payload sizes. parse_intel_hex turns Intel HEX text into one
 * flat image that starts at the application's first address. check_mcuboot_image reads just enough
 * of an MCUboot header to find the start of its TLV area. Each failure comes back as a kind with
 * one number, which the describe functions turn into text, and build_uf2_image and
 * build_mcuboot_image produce images that pass these checks, as the dock batch tests use.
 */
#include "server/firmware/image_checks.h"

#include <sodium.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "server/firmware/console.h"

namespace korvane::firmware {
namespace {

// Reads a little-endian value; the caller makes sure that enough bytes follow p.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

constexpr size_t kUf2Block = 512;
constexpr uint32_t kUf2Magic0 = 0x0A324655, kUf2Magic1 = 0x9E5D5157, kUf2MagicEnd = 0x0AB16F30;
constexpr uint32_t kUf2NotMainFlash = 0x00000001, kUf2FamilyPresent = 0x00002000;
constexpr uint32_t kNrf52840Family = 0xADA52840;
// A main-flash UF2 block may write only from kUf2FlashStart up to, but not including,
// kUf2FlashEnd.
constexpr uint64_t kUf2FlashStart = 0x1000, kUf2FlashEnd = 0xF4000;
constexpr uint32_t kUf2MaxPayload = 476;

// The range that HEX data records may fill; byte 0 of the parsed image is kHexStart.
constexpr uint64_t kHexStart = 0x1000, kHexEnd = 0xE0000;

constexpr uint32_t kMcubootMagic = 0x96F3B83D;
constexpr uint16_t kMcubootHeaderSize = 512;
// The TLV area begins with the protected TLVs' info header when there are any, else with the others'.
constexpr uint16_t kMcubootTlvInfoMagic = 0x6907, kMcubootProtectedTlvInfoMagic = 0x6908;
constexpr uint16_t kMcubootTlvSha256 = 0x0010;
// The info header and one TLV (type and length, then the 32-byte digest).
constexpr uint16_t kMcubootTlvAreaSize = 4 + 4 + crypto_hash_sha256_BYTES;

// Hexadecimal digit values; 0xFF for any other byte.
constexpr std::array<uint8_t, 256> kHexDigit = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int i = 0; i < 10; ++i) t['0' + i] = uint8_t(i);
  // Upper- and lowercase letters give the same values, and every other byte keeps 0xFF, so a
  // single high-nibble test rejects it.
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = uint8_t(10 + i);
  return t;
}();

}  // namespace

std::expected<uint64_t, Uf2Error> check_uf2_image(std::span<const uint8_t> image) {
  using K = Uf2Error::Kind;
  // An empty image or a trailing partial block fails first and reports the size: 1000 bytes is
  // rejected, 1024 is two blocks.
  if (image.empty() || image.size() % kUf2Block != 0) return std::unexpected(Uf2Error{K::PartialBlock, image.size()});
  const uint64_t blocks = image.size() / kUf2Block;
  uint64_t total = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint8_t* b = image.data() + i * kUf2Block;
    // Each block must carry the three magic words at offsets 0, 4 and 508; a failure reports the
    // block's index.
    if (le32(b) != kUf2Magic0 || le32(b + 4) != kUf2Magic1 || le32(b + 508) != kUf2MagicEnd) {
      return std::unexpected(Uf2Error{K::NotUf2, i});
    }
    const uint32_t flags = le32(b + 8);
    // Blocks flagged as not for main flash are skipped entirely: they get no family, order or
    // address check and add no size.
    if (flags & kUf2NotMainFlash) continue;
    // Without the family flag the family reads as 0, which fails like any other chip.
    const uint32_t family = (flags & kUf2FamilyPresent) ? le32(b + 28) : 0;
    if (family != kNrf52840Family) return std::unexpected(Uf2Error{K::OtherChip, family});
    // Block numbers must run 0, 1, 2 and so on, and each block must state the total count, which
    // includes skipped blocks.
    if (le32(b + 24) != blocks || le32(b + 20) != i) return std::unexpected(Uf2Error{K::OutOfOrder, i});
    // Widened to 64 bits, so target + size cannot overflow.
    const uint64_t target = le32(b + 12), size = le32(b + 16);
    // The sum is the number of payload bytes: build_uf2_image(3) gives 3 × 256 = 768.
    total += size;
    // A payload must hold 1 to 476 bytes and lie wholly in the flash range; 256 bytes at 0xF3F00
    // end exactly at the limit and pass.
    if (target + size > kUf2FlashEnd || target < kUf2FlashStart || size == 0 || size > kUf2MaxPayload) {
      return std::unexpected(Uf2Error{K::OutsideApplication, target});
    }
  }
  return total;
}

std::string describe_uf2_error(const Uf2Error& e) {
  switch (e.kind) {
    case Uf2Error::Kind::PartialBlock:
      return fmt::format("{} bytes is not a whole number of UF2 blocks", e.value);
    case Uf2Error::Kind::NotUf2:
      return fmt::format("block {} is not a UF2 block", e.value);
    case Uf2Error::Kind::OtherChip:
      // {:#010x} prints 0x followed by eight hex digits.
      return fmt::format("built for another chip (family {:#010x})", e.value);
    case Uf2Error::Kind::OutOfOrder:
      return fmt::format("block {} is out of order", e.value);
    case Uf2Error::Kind::OutsideApplication:
      return fmt::format("writes outside the application ({:#x})", e.value);
  }
  // Reached only for a kind value outside the enum.
  return {};
}

std::vector<uint8_t> build_uf2_image(uint32_t blocks) {
  std::vector<uint8_t> image(size_t(blocks) * kUf2Block, 0);
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* b = image.data() + size_t(i) * kUf2Block;
    put_le32(b, kUf2Magic0);
    put_le32(b + 4, kUf2Magic1);
    put_le32(b + 8, kUf2FamilyPresent);
    // The 256-byte payloads follow each other from 0x1000, so the order and range checks pass;
    // each payload is filled with its block index mod 256.
    put_le32(b + 12, 0x1000 + 256 * i);
    put_le32(b + 16, 256);
    put_le32(b + 20, i);
    put_le32(b + 24, blocks);
    put_le32(b + 28, kNrf52840Family);
    std::memset(b + 32, int(i % 256), 256);
    put_le32(b + 508, kUf2MagicEnd);
  }
  return image;
}

std::expected<std::vector<uint8_t>, HexError> parse_intel_hex(std::string_view text) {
  using K = HexError::Kind;
  std::vector<uint8_t> image;
  uint64_t base = 0, line_number = 0;
  std::array<uint8_t, 260> bytes;  // the most a record can hold: 255 data bytes and five others
  for (bool more = true; more;) {
    const size_t end = text.find('\n');
    // A last line without a newline is still parsed, and the loop then ends.
    more = end != std::string_view::npos;
    std::string_view line = trim_white_space(text.substr(0, end));  // also takes a carriage return
    if (more) text.remove_prefix(end + 1);
    // Line numbers count blank lines too, so an error points at the text's own line.
    ++line_number;
    if (line.empty()) continue;
    // Built for each line, so every bad-record error carries that line's number.
    const auto bad = std::unexpected(HexError{K::BadRecord, line_number});
    if (line[0] != ':') return bad;
    std::string_view hex = line.substr(1);
    // A record needs at least 10 hex digits (the count, two address bytes, the type and the
    // checksum) and at most the 260 bytes the buffer holds.
    if (hex.size() < 10 || hex.size() % 2 != 0 || hex.size() > 2 * bytes.size()) return bad;
    const size_t count = hex.size() / 2;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      uint8_t hi = kHexDigit[uint8_t(hex[2 * i])], lo = kHexDigit[uint8_t(hex[2 * i + 1])];
      // An invalid digit maps to 0xFF, so a high bit in either nibble rejects the pair.
      if ((hi | lo) & 0xF0) return bad;
      bytes[i] = uint8_t(hi << 4 | lo);
      // The sum of every byte, checksum included, must wrap to 0.
      sum = uint8_t(sum + bytes[i]);
    }
    const size_t data_count = bytes[0];
    // The count byte must match the line's length: 16 data bytes need 21 bytes, which is 42 hex
    // digits.
    if (count != data_count + 5 || sum != 0) return bad;
    const uint64_t offset = uint64_t(bytes[1]) << 8 | bytes[2];
    const uint8_t* data = bytes.data() + 4;
    switch (bytes[3]) {
      case 0x00: {
        // With base 0x10000 and offset 0x20 the data goes to 0x10020, which is image index 0xF020.
        const uint64_t start = base + offset;
        if (start < kHexStart || start + data_count > kHexEnd) {
          return std::unexpected(HexError{K::OutsideApplication, start});
        }
        const size_t at = size_t(start - kHexStart);
        // Gaps between records are filled with 0xFF, and a later record over an earlier one
        // overwrites it.
        if (image.size() < at + data_count) image.resize(at + data_count, 0xFF);
        std::memcpy(image.data() + at, data, data_count);
        break;
      }
      case 0x01:
        // The end-of-file record stops parsing at once, so later lines are never read.
        if (image.empty()) return std::unexpected(HexError{K::NoFirmware, 0});
        return image;
      case 0x02:
        if (data_count != 2) return bad;
        // Extended segment address: later addresses add this value times 16.
        base = (uint64_t(data[0]) << 8 | data[1]) * 16;
        break;
      case 0x04:
        if (data_count != 2) return bad;
        // Extended linear address: this value becomes the upper 16 bits of later addresses.
        base = (uint64_t(data[0]) << 8 | data[1]) << 16;
        break;
      // Start-address records are accepted and ignored.
      case 0x03:
      case 0x05:
        break;
      default:
        return bad;
    }
  }
  // Text without an end-of-file record is still accepted when it held data.
  if (image.empty()) return std::unexpected(HexError{K::NoFirmware, 0});
  return image;
}

std::string describe_hex_error(const HexError& e) {
  switch (e.kind) {
    case HexError::Kind::BadRecord:
      return fmt::format("line {} is not a valid Intel HEX record", e.value);
    case HexError::Kind::NoFirmware:
      return "no firmware in the file";
    case HexError::Kind::OutsideApplication:
      return fmt::format("writes outside the application ({:#x})", e.value);
  }
  return {};
}

std::expected<void, std::string> check_mcuboot_image(std::span<const uint8_t> image) {
  if (image.size() < 4 || le32(image.data()) != kMcubootMagic) return std::unexpected("not an MCUboot image");
  // The 16-bit header size at offset 8 must be at least 32, and the 32-bit body size at offset 12
  // must not be 0.
  if (image.size() < 16 || le16(image.data() + 8) < 32 || le32(image.data() + 12) == 0) {
    return std::unexpected("an MCUboot image with an empty header");
  }
  // The TLV area starts right after the header and body; for build_mcuboot_image(2000, 3) that is
  // 512 + 2000 = 2512.
  const uint64_t tlv = uint64_t(le16(image.data() + 8)) + le32(image.data() + 12);
  // Two bytes must exist at that offset for its magic to be read.
  if (image.size() < tlv + 2) {
    return std::unexpected(
        fmt::format("an MCUboot image cut short: {} bytes, its header says more than {}", image.size(), tlv));
  }
  const uint16_t magic = le16(image.data() + tlv);
  if (magic != kMcubootTlvInfoMagic && magic != kMcubootProtectedTlvInfoMagic)
    return std::unexpected("an MCUboot image without its signatures");
  return {};
}

std::vector<uint8_t> build_mcuboot_image(uint32_t size, uint8_t seed) {
  const size_t body_end = kMcubootHeaderSize + size_t(size);
  // Room for the header, the body and the 40-byte TLV area, all zero to start.
  std::vector<uint8_t> image(body_end + kMcubootTlvAreaSize, 0);
  put_le32(image.data(), kMcubootMagic);
  put_le16(image.data() + 8, kMcubootHeaderSize);
  put_le32(image.data() + 12, size);  // no protected TLVs (offset 10), no flags, version 0.0.0
  // Body bytes repeat every 251 positions from seed: with seed 3, bytes 0 and 251 are both 3.
  for (uint32_t i = 0; i < size; ++i) image[kMcubootHeaderSize + i] = uint8_t(seed + i % 251);
  // The unprotected TLV area of an unsigned image: its info header (magic, the area's length with the
  // header), then the one TLV a bootloader needs to boot it, the SHA-256 of the header and the body.
  uint8_t* tlv = image.data() + body_end;
  put_le16(tlv, kMcubootTlvInfoMagic);
  put_le16(tlv + 2, kMcubootTlvAreaSize);
  put_le16(tlv + 4, kMcubootTlvSha256);
  put_le16(tlv + 6, crypto_hash_sha256_BYTES);
  // The digest covers the header and body, bytes 0 up to body_end, and is written right after the
  // TLV's type and length.
  crypto_hash_sha256(tlv + 8, image.data(), body_end);
  return image;
}

}  // namespace korvane::firmware

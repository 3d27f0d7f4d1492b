// Checks of downloaded firmware images before any byte reaches a device, and the synthetic images
// the simulated release server hands out.
//
// UF2: 512-byte blocks for the nRF52840 (family 0xADA52840) that must write inside the application
// range 0x1000..0xF4000. Intel HEX: turned into one flat application image from 0x1000, gaps 0xFF.
// MCUboot: the header magic, a non-empty header and the TLV area's magic after the body. The checks read
// the given buffer in place; only the HEX reader builds a buffer (the image it returns).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::firmware {

struct Uf2Error {
  enum class Kind : uint8_t { PartialBlock, NotUf2, OtherChip, OutOfOrder, OutsideApplication };
  Kind kind = Kind::PartialBlock;
  // The length (PartialBlock), the block index (NotUf2, OutOfOrder), the family (OtherChip, 0 when
  // the block has no family) or the target address (OutsideApplication).
  uint64_t value = 0;
  friend bool operator==(const Uf2Error&, const Uf2Error&) = default;
};

// The total payload of the blocks meant for the main flash, or why the image is refused.
std::expected<uint64_t, Uf2Error> check_uf2_image(std::span<const uint8_t> image);
std::string describe_uf2_error(const Uf2Error& error);
// A valid image of `blocks` blocks of 256 payload bytes from 0x1000 (block i holds bytes i mod 256).
std::vector<uint8_t> build_uf2_image(uint32_t blocks);

struct HexError {
  enum class Kind : uint8_t { BadRecord, NoFirmware, OutsideApplication };
  Kind kind = Kind::NoFirmware;
  uint64_t value = 0;  // the line number from 1 (BadRecord) or the record's start address
  friend bool operator==(const HexError&, const HexError&) = default;
};

// The application image (index i holds address 0x1000 + i) described by an Intel HEX text.
std::expected<std::vector<uint8_t>, HexError> parse_intel_hex(std::string_view text);
std::string describe_hex_error(const HexError& error);

// Accepts an MCUboot image, or gives the text that says why not.
std::expected<void, std::string> check_mcuboot_image(std::span<const uint8_t> image);
// A 512-byte header, `size` body bytes derived from `seed`, and a 40-byte TLV area holding the
// SHA-256 of header and body (TLV type 0x10), as the image tool writes an unsigned image.
std::vector<uint8_t> build_mcuboot_image(uint32_t size, uint8_t seed);

}  // namespace korvane::firmware

// SMP messages on a serial line, shared with the device's text console.
//
// A message (8-byte header, CBOR body) is prefixed with its length and followed by its
// CRC-16/XMODEM, Base64-encoded and cut into lines of at most 127 bytes: the first starts with the
// bytes 06 09, every further one with 04 14, each ends with a line feed. Any other line on the same
// port is console text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::firmware::smp {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t crc16_xmodem(std::span<const uint8_t> bytes);

// Standard Base64 with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);
// Strict: the length is a multiple of 4, "=" only ends the last group, nothing outside the alphabet.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// The frame lines of one message, ready to be written.
std::vector<uint8_t> smp_send(uint8_t op, uint16_t group, uint8_t sequence, uint8_t id, std::span<const uint8_t> body);

struct SmpPacket {
  std::vector<uint8_t> body;
  uint16_t group = 0;
  uint8_t op = 0;  // the low three bits of the first header byte
  uint8_t sequence = 0;
  uint8_t id = 0;
  friend bool operator==(const SmpPacket&, const SmpPacket&) = default;
};

// What the receiver keeps between blocks of input.
struct SmpReceiveState {
  static constexpr size_t kLineLimit = 4096;   // longer lines keep their first 4096 bytes
  std::vector<uint8_t> line;                   // the unfinished input line
  std::string console_text;                    // lines that were not frame lines, each with a line feed
  std::optional<std::vector<uint8_t>> packet;  // the frame being assembled
};

// Takes a block of received bytes; gives the complete, valid packets in it, in order.
std::vector<SmpPacket> smp_receive(SmpReceiveState& state, std::span<const uint8_t> bytes);

}  // namespace korvane::firmware::smp

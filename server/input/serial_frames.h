// The dock receiver's serial framing.
//
// The byte stream is a sequence of COBS-encoded frames, each ended by one 0x00 and at most 210
// encoded bytes long. Decoded, a frame is a type byte, a payload and a CRC-16/CCITT-FALSE of type and
// payload in little-endian order. Types: 1 tracker packets (16 bytes each), 2 console text, 3 hello;
// other types are read only as signs of life.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/input/packet.h"

namespace korvane::input {

inline constexpr size_t kMaxEncodedFrame = 210;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
uint16_t crc16_ccitt_false(std::span<const uint8_t> bytes);

// COBS decoding of one frame without its 0x00; none when the code bytes do not fit the input.
std::optional<std::vector<uint8_t>> cobs_decode(std::span<const uint8_t> encoded);
// COBS encoding (without the final 0x00), for whatever writes frames: simulated docks, tests.
std::vector<uint8_t> cobs_encode(std::span<const uint8_t> bytes);
// A whole wire frame: type, payload and CRC, COBS-encoded and ended by 0x00.
std::vector<uint8_t> encode_serial_frame(uint8_t type, std::span<const uint8_t> payload);

// What a dock receiver says about itself.
struct DockHello {
  std::string firmware;  // "major.minor.patch"
  std::string address;   // 12 upper-case hex digits, most significant byte first
  std::string name;
  uint8_t kind = 0;
  uint8_t count = 0;  // passed on as it comes
  friend bool operator==(const DockHello&, const DockHello&) = default;
};

struct PacketsFrame {
  std::vector<TrackerPacket> packets;
  friend bool operator==(const PacketsFrame&, const PacketsFrame&) = default;
};
struct ConsoleFrame {
  std::string text;  // invalid UTF-8 replaced by U+FFFD
  friend bool operator==(const ConsoleFrame&, const ConsoleFrame&) = default;
};
struct HelloFrame {
  DockHello hello;
  friend bool operator==(const HelloFrame&, const HelloFrame&) = default;
};
struct OtherFrame {
  uint8_t type = 0;
  friend bool operator==(const OtherFrame&, const OtherFrame&) = default;
};
using SerialFrame = std::variant<PacketsFrame, ConsoleFrame, HelloFrame, OtherFrame>;

// The bytes of an unfinished frame between two reads; never more than one frame's worth.
struct FrameAccumulator {
  std::array<uint8_t, kMaxEncodedFrame> bytes{};
  size_t size = 0;
  bool overflow = false;  // the frame grew too long: it is dropped at its 0x00
};

// Feeds `bytes` to the accumulator and appends the valid frames completed by them to `out`.
void split_serial_frames(FrameAccumulator& acc, std::span<const uint8_t> bytes, std::vector<SerialFrame>& out);

// One encoded frame without its 0x00: none when COBS, length, CRC or the type's payload is invalid.
std::optional<SerialFrame> decode_serial_frame(std::span<const uint8_t> encoded);

// The hello payload: kind (not 0), version (1), firmware major/minor/patch, count, 6 address bytes
// (least significant first), then the name in UTF-8.
std::optional<DockHello> parse_dock_hello(std::span<const uint8_t> payload);

// Appends `bytes`, last first, as two upper-case hex digits each.
void push_hex_reversed(std::string& out, std::span<const uint8_t> bytes);

}  // namespace korvane::input

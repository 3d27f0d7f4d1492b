/*
 * Frames the dock's serial link. A frame is a type byte, payload and CRC-16/CCITT-FALSE stored low
 * byte first, COBS-encoded and ended by a zero byte. split_serial_frames cuts the incoming byte
 * stream at zeros into a caller-held accumulator; decode_serial_frame reverses the encoding,
 * checks the CRC and turns the type into packets, console text, a dock hello or an opaque frame.
 * encode_serial_frame builds the outgoing form.
 */
#include "server/input/serial_frames.h"

#include <cstring>

#include <fmt/format.h>

#include "common/utf8.h"

namespace korvane::input {

uint16_t crc16_ccitt_false(std::span<const uint8_t> bytes) {
  // Initial 0xFFFF, polynomial 0x1021, most significant bit first, no final xor.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

std::optional<std::vector<uint8_t>> cobs_decode(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(in.size());
  size_t p = 0;
  while (p < in.size()) {
    const uint8_t c = in[p];
    // A zero code or a run past the end rejects the whole frame.
    if (c == 0 || p + c > in.size()) return std::nullopt;
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(p + 1), in.begin() + static_cast<ptrdiff_t>(p + c));
    // A code below 255 stands for a zero after its run, except at the very end of the frame.
    if (c != 255 && p + c < in.size()) out.push_back(0);
    p += c;
  }
  return out;
}

std::vector<uint8_t> cobs_encode(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + bytes.size() / 254 + 2);
  size_t code_at = out.size();
  // The code byte counts itself and rises with each data byte: {0x11, 0x00, 0x22} encodes as 02 11
  // 02 22.
  out.push_back(1);
  for (uint8_t b : bytes) {
    if (b == 0) {
      code_at = out.size();
      out.push_back(1);
      continue;
    }
    out.push_back(b);
    // After 254 data bytes the code reaches 255 and a new block starts without an implied zero.
    if (++out[code_at] == 255) {
      code_at = out.size();
      out.push_back(1);
    }
  }
  return out;
}

std::vector<uint8_t> encode_serial_frame(uint8_t type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> raw;
  raw.reserve(payload.size() + 3);
  raw.push_back(type);
  raw.insert(raw.end(), payload.begin(), payload.end());
  const uint16_t crc = crc16_ccitt_false(raw);
  raw.push_back(static_cast<uint8_t>(crc & 0xFF));
  raw.push_back(static_cast<uint8_t>(crc >> 8));
  auto out = cobs_encode(raw);
  out.push_back(0);
  return out;
}

void split_serial_frames(FrameAccumulator& acc, std::span<const uint8_t> bytes, std::vector<SerialFrame>& out) {
  for (uint8_t b : bytes) {
    if (b != 0) {
      // Bytes beyond capacity mark the frame as overflowed, so the next zero discards it instead
      // of decoding a truncated copy.
      if (acc.size == acc.bytes.size())
        acc.overflow = true;
      else
        acc.bytes[acc.size++] = b;
      continue;
    }
    if (!acc.overflow)
      if (auto frame = decode_serial_frame(std::span(acc.bytes).first(acc.size))) out.push_back(std::move(*frame));
    acc.overflow = false;
    acc.size = 0;
  }
}

std::optional<SerialFrame> decode_serial_frame(std::span<const uint8_t> encoded) {
  if (encoded.empty()) return std::nullopt;
  auto raw = cobs_decode(encoded);
  // Needs at least the type byte and the two CRC bytes.
  if (!raw || raw->size() < 3) return std::nullopt;
  const size_t body = raw->size() - 2;
  const uint16_t crc = static_cast<uint16_t>((*raw)[body] | ((*raw)[body + 1] << 8));
  if (crc16_ccitt_false(std::span(*raw).first(body)) != crc) return std::nullopt;
  const auto payload = std::span<const uint8_t>(*raw).subspan(1, body - 1);
  switch ((*raw)[0]) {
    case 1: {
      // One or more whole packets of kPacketSize bytes; a partial packet rejects the whole frame.
      if (payload.empty() || payload.size() % kPacketSize != 0) return std::nullopt;
      PacketsFrame frame;
      frame.packets.resize(payload.size() / kPacketSize);
      std::memcpy(frame.packets.data(), payload.data(), payload.size());
      return frame;
    }
    case 2:
      return ConsoleFrame{utf8_lossy(payload)};
    case 3: {
      auto hello = parse_dock_hello(payload);
      if (!hello) return std::nullopt;
      return HelloFrame{std::move(*hello)};
    }
    default:
      // Unknown types keep only their type byte.
      return OtherFrame{(*raw)[0]};
  }
}

std::optional<DockHello> parse_dock_hello(std::span<const uint8_t> p) {
  // 12 header bytes: nonzero kind, byte 1 equal to 1, firmware at bytes 2 to 4, count at 5 and
  // address at 6 to 11; the rest is the name, which must be valid UTF-8.
  if (p.size() < 12 || p[0] == 0 || p[1] != 1) return std::nullopt;
  auto name = p.subspan(12);
  if (!is_valid_utf8(name)) return std::nullopt;
  DockHello hello;
  hello.kind = p[0];
  hello.firmware = fmt::format("{}.{}.{}", p[2], p[3], p[4]);
  hello.count = p[5];
  push_hex_reversed(hello.address, p.subspan(6, 6));
  hello.name.assign(name.begin(), name.end());
  return hello;
}

// Appends the bytes last first as uppercase hex pairs: {0x01, 0xAB} appends "AB01".
void push_hex_reversed(std::string& out, std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 0x0F];
  }
}

}  // namespace korvane::input

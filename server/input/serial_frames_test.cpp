/*
 * Tests the serial framing from the wire upward. Most cases build a stream with
 * encode_serial_frame or by hand, run it through split_serial_frames with a fresh accumulator, and
 * compare the frames that come out. An invalid frame is expected to vanish, so an empty expected
 * list means the frame was dropped. Other tests check the CRC check value, COBS round trips around
 * the longest run one code byte covers, the longest accepted frame, frames cut across reads, and
 * the reversed hex address.
 */
#include "server/input/serial_frames.h"

#include <string>

#include <gtest/gtest.h>

namespace korvane::input {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> hello_payload(uint8_t kind, uint8_t version, std::string_view name) {
  // Twelve fixed bytes: kind, version, firmware 0.7.12, count 3, then address bytes 1 to 6 least
  // significant first, which the hello case expects back as "060504030201"; the name follows.
  std::string p = {static_cast<char>(kind), static_cast<char>(version), 0, 7, 12, 3, 1, 2, 3, 4, 5, 6};
  return bytes(p.append(name));
}

// A fresh accumulator for each stream, so a leftover tail from one case cannot leak into the next.
std::vector<SerialFrame> split(std::vector<uint8_t> stream) {
  FrameAccumulator acc;
  std::vector<SerialFrame> out;
  split_serial_frames(acc, stream, out);
  return out;
}

// 0x29B1 is the published check value of CRC-16/CCITT-FALSE over the ASCII digits 1 to 9.
TEST(SerialFrames, CrcCheckValue) { EXPECT_EQ(crc16_ccitt_false(bytes("123456789")), 0x29B1); }

TEST(SerialFrames, CobsRoundTripsZerosAndRuns) {
  // 253 and 254 bytes sit on either side of the longest run one COBS code byte can cover, and 600
  // needs several code bytes.
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0},
      {0, 0},
      {1, 0, 2},
      {1, 2, 3, 0},
      std::vector<uint8_t>(253, 7),
      std::vector<uint8_t>(254, 7),
      std::vector<uint8_t>(600, 9),
  };
  for (const auto& c : cases) {
    auto encoded = cobs_encode(c);
    // 0x00 ends a frame on the wire, so the encoding itself must hold none.
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), 0), 0);
    EXPECT_EQ(cobs_decode(encoded), c) << c.size();
  }
  EXPECT_EQ(cobs_decode(std::vector<uint8_t>{3, 1}), std::nullopt);  // the code runs past the end
  // After code 2 and its one data byte the next code byte is 0, which cannot occur inside an
  // encoded frame.
  EXPECT_EQ(cobs_decode(std::vector<uint8_t>{2, 1, 0, 5}), std::nullopt);
}

TEST(SerialFrames, FrameTable) {
  const TrackerPacket a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const TrackerPacket b = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> two(a.begin(), a.end());
  two.insert(two.end(), b.begin(), b.end());
  const DockHello hello{"0.7.12", "060504030201", "Dock", 2, 3};

  // The CRC goes out big-endian here while frames carry it little-endian, so the frame must fail
  // its check.
  auto swapped_crc = [] {
    std::vector<uint8_t> raw = {2, 'h', 'i'};
    uint16_t crc = crc16_ccitt_false(raw);
    raw.push_back(static_cast<uint8_t>(crc >> 8));  // big-endian: wrong order
    raw.push_back(static_cast<uint8_t>(crc & 0xFF));
    auto out = cobs_encode(raw);
    out.push_back(0);
    return out;
  }();

  struct Case {
    std::string name;
    std::vector<uint8_t> stream;
    std::vector<SerialFrame> frames;
  };
  // Packet payloads must be a non-zero multiple of 16 bytes, a hello needs its 12 fixed bytes and
  // a valid UTF-8 name, and {2, 5, 0} decodes to one byte, too short for a type and a CRC.
  const std::vector<Case> cases = {
      {"two packets", encode_serial_frame(1, two), {PacketsFrame{{a, b}}}},
      {"20-byte packets payload", encode_serial_frame(1, std::vector<uint8_t>(20, 1)), {}},
      {"empty packets payload", encode_serial_frame(1, {}), {}},
      {"console text, invalid bytes replaced",
       encode_serial_frame(2, bytes("ok \xFF")),
       {ConsoleFrame{"ok \xEF\xBF\xBD"}}},
      {"hello", encode_serial_frame(3, hello_payload(2, 1, "Dock")), {HelloFrame{hello}}},
      {"hello of version 2", encode_serial_frame(3, hello_payload(2, 2, "Dock")), {}},
      {"hello of kind 0", encode_serial_frame(3, hello_payload(0, 1, "Dock")), {}},
      {"hello of 11 bytes", encode_serial_frame(3, std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5}), {}},
      {"hello with an invalid name", encode_serial_frame(3, hello_payload(2, 1, "\xC3")), {}},
      {"other type", encode_serial_frame(9, bytes("x")), {OtherFrame{9}}},
      {"two zeros in a row", {0, 0}, {}},
      {"swapped crc", swapped_crc, {}},
      {"fewer than 3 decoded bytes", {2, 5, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.stream), c.frames) << c.name;
}

TEST(SerialFrames, LongestFrameAndOverflow) {
  // No zero and no long run in the raw frame: the encoding is one byte longer than it.
  auto console = [](size_t text) { return encode_serial_frame(2, std::vector<uint8_t>(text, 'a')); };
  // 206 text bytes plus type and two CRC bytes make 209 raw bytes, 210 encoded, exactly
  // kMaxEncodedFrame.
  auto longest = console(206);
  ASSERT_EQ(longest.size(), kMaxEncodedFrame + 1);  // with its 0x00
  EXPECT_EQ(split(longest), std::vector<SerialFrame>{ConsoleFrame{std::string(206, 'a')}});

  auto too_long = console(207);
  ASSERT_EQ(too_long.size(), kMaxEncodedFrame + 2);
  auto next = encode_serial_frame(2, bytes("next"));
  too_long.insert(too_long.end(), next.begin(), next.end());
  // The 211-byte frame is dropped at its 0x00, and the frame right after it still decodes, so the
  // overflow state is cleared there.
  EXPECT_EQ(split(too_long), std::vector<SerialFrame>{ConsoleFrame{"next"}});
}

TEST(SerialFrames, FramesSplitAcrossReads) {
  auto stream = encode_serial_frame(2, bytes("first"));
  auto second = encode_serial_frame(2, bytes("second"));
  stream.insert(stream.end(), second.begin(), second.end());
  FrameAccumulator acc;
  std::vector<SerialFrame> out;
  // Three bytes per read puts frame ends in the middle of reads; the stream ends on a 0x00, so the
  // accumulator is left empty.
  for (size_t at = 0; at < stream.size(); at += 3)
    split_serial_frames(acc, std::span(stream).subspan(at, std::min<size_t>(3, stream.size() - at)), out);
  EXPECT_EQ(out, (std::vector<SerialFrame>{ConsoleFrame{"first"}, ConsoleFrame{"second"}}));
  EXPECT_EQ(acc.size, 0u);
}

TEST(SerialFrames, AddressTextIsReversedHex) {
  std::string out = "dock:";
  // The six bytes come least significant first, so the text starts with the last one, F6.
  push_hex_reversed(out, std::vector<uint8_t>{0x01, 0x02, 0xAB, 0x04, 0x05, 0xF6});
  EXPECT_EQ(out, "dock:F60504AB0201");
}

}  // namespace
}  // namespace korvane::input

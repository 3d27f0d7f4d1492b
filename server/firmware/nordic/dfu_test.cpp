/*
 * Tests the SLIP framing, the CRC-32 and the init packet directly, then run the DFU client against
 * modelled bootloaders. A NordicDevice plays the bootloader's side of a transfer,
 * FunctionResponders answer every write with one fixed frame, and a pseudo-terminal covers the
 * real serial path. ScriptedPeer carries the bytes and reads time from a TestClock, so the tests
 * can check exactly how long a request waited. Each DfuTest begins with the peer answering through
 * `device`; a test that installs its own responder does so before preparing.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "server/firmware/nordic/dfu_client.h"
#include "server/firmware/testing/bootloader_models.h"
#include "server/firmware/testing/pty_device.h"

namespace korvane::firmware::nordic {
namespace {

using namespace std::chrono_literals;
using testing::FunctionResponder;
using testing::NordicDevice;
using testing::PeerDfuLink;
using testing::ScriptedPeer;
using testing::TestClock;
using Bytes = std::vector<uint8_t>;

TEST(Slip, EncodeAndDecode) {
  // 0xC0 becomes DB DC and 0xDB becomes DB DD; other bytes pass unchanged, and the frame gets a
  // single trailing C0 with none before it.
  EXPECT_EQ(slip_encode(Bytes{0x01, 0xC0, 0xDB, 0x02}), (Bytes{0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
  struct Case {
    Bytes input;
    std::vector<Bytes> frames;
  };
  // Back-to-back end bytes make only empty frames, which are not reported. After an escape byte, a
  // byte other than DC or DD is kept as it is, so DB C0 decodes to C0 instead of ending the frame.
  const std::vector<Case> cases = {
      {{0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}, {{0x01, 0xC0, 0xDB, 0x02}}},
      {{0xC0, 0xC0}, {}},
      {{0xDB, 0xC0, 0xC0}, {{0xC0}}},
      {{0xDB, 0xDB, 0xDC, 0xC0}, {{0xDB, 0xC0}}},  // a second escape byte stays escaped
      {{0xDB, 0x05, 0xC0, 0x07, 0xC0}, {{0x05}, {0x07}}},
  };
  for (const auto& c : cases) {
    SlipDecoder d;
    std::vector<Bytes> frames;
    size_t last = 0;  // the index of the byte that ended the last frame
    for (size_t i = 0; i < c.input.size(); ++i) {
      if (auto f = slip_decode(d, c.input[i])) {
        frames.push_back(*f);
        last = i;
      }
    }
    EXPECT_EQ(frames, c.frames);
    // Checks that every frame is handed out on the byte that ends it, not later.
    if (!frames.empty()) {
      EXPECT_EQ(last, c.input.size() - 1);
    }
  }
}

TEST(Slip, AFrameOverTheLimitIsDroppedAndTheNextOneRead) {
  SlipDecoder d;
  // The first 1024 bytes fill the buffer, the 1025th sets overflow and empties it, and the rest
  // are skipped, so the buffer ends empty.
  for (size_t i = 0; i < 5000; ++i) EXPECT_FALSE(slip_decode(d, 0x11));
  EXPECT_LE(d.buffer.size(), SlipDecoder::kFrameLimit);
  // The end byte of the overlong frame gives nothing and clears the overflow, so the next frame
  // decodes normally.
  EXPECT_FALSE(slip_decode(d, 0xC0));
  for (uint8_t b : {0x60, 0x09, 0x01}) slip_decode(d, b);
  EXPECT_EQ(slip_decode(d, 0xC0), (Bytes{0x60, 0x09, 0x01}));
  // Exactly at the limit is still a frame.
  for (size_t i = 0; i < SlipDecoder::kFrameLimit; ++i) slip_decode(d, 0x22);
  // Only a byte arriving at a full buffer is refused, so exactly 1024 bytes still fit.
  EXPECT_EQ(slip_decode(d, 0xC0)->size(), SlipDecoder::kFrameLimit);
}

TEST(Crc32, StandardValueAndContinuation) {
  const std::string digits = "123456789";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
  // 0xCBF43926 is the standard check value of this CRC for the ASCII digits 1 to 9.
  EXPECT_EQ(crc32(0, bytes), 0xCBF43926u);
  // Splitting after five bytes and feeding the first result back in gives the same value.
  EXPECT_EQ(crc32(crc32(0, bytes.first(5)), bytes.subspan(5)), 0xCBF43926u);
  // With no bytes, the two complements cancel and the start value comes back unchanged.
  EXPECT_EQ(crc32(0x1234, {}), 0x1234u);
}

TEST(InitPacket, LayoutOfA100000ByteImage) {
  const Bytes image(100000, 0x5A);
  const Bytes packet = build_init_packet(image);
  // 66 bytes for an image of this size, the digest alone taking 32 of them.
  ASSERT_EQ(packet.size(), 66u);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 14),
            (Bytes{0x0A, 0x40, 0x08, 0x01, 0x12, 0x3C, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x10, 0x34}));
  EXPECT_EQ(Bytes(packet.end() - 2, packet.end()), (Bytes{0x48, 0x01}));
  // app_size 100000 as a varint, then the hash message with the reversed digest.
  EXPECT_EQ(Bytes(packet.begin() + 22, packet.begin() + 26), (Bytes{0x38, 0xA0, 0x8D, 0x06}));
  // 100000 is 0x186A0; as a varint, its low 7 bits 0x20 with the continuation bit give 0xA0, then
  // 100000 >> 7 = 781, whose low 7 bits 0x0D give 0x8D, then 781 >> 7 = 6, matching A0 8D 06.
  uint8_t digest[32];
  crypto_hash_sha256(digest, image.data(), image.size());
  EXPECT_EQ(Bytes(packet.begin() + 26, packet.begin() + 32), (Bytes{0x42, 0x24, 0x08, 0x03, 0x12, 0x20}));
  // The 32-byte digest fills offsets 32 to 63 in reverse, its last byte first.
  EXPECT_EQ(packet[32], digest[31]);
  EXPECT_EQ(packet[63], digest[0]);
}

class DfuTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture, so a responder a test installs does not outlive it.
  DfuTest() { peer.responder = &device; }
  TestClock clock;
  ScriptedPeer peer{clock, 7};
  NordicDevice device;

  // Real preparation over the peer with the test clock, so it performs the opening requests
  // against whatever responder is in place.
  DfuResult<DfuSession> prepare() { return nordic_dfu_prepare(std::make_unique<PeerDfuLink>(peer), clock.fn()); }
  // A session over a link whose every request is answered with `answer` (hex frame content).
  DfuResult<Bytes> ask(Bytes request, Bytes answer) {
    FunctionResponder r([answer](std::span<const uint8_t>) { return slip_encode(answer); });
    peer.responder = &r;
    // A session built by hand skips preparation, so its chunk stays 0; a single request does not
    // need it.
    DfuSession s;
    s.link = std::make_unique<PeerDfuLink>(peer);
    s.now = clock.fn();
    auto result = nordic_dfu_request(s, request);
    // Puts the bootloader model back so later uses of the fixture are unaffected.
    peer.responder = &device;
    return result;
  }
};

TEST_F(DfuTest, PrepareSizesWritePacketsByTheMtu) {
  struct Case {
    uint16_t mtu;
    std::string result;  // the chunk, or the error text
  };
  // MTU 35 is the smallest that yields a chunk (16) and 131 yields 64; 34 and 0 are refused after
  // the MTU answer arrives.
  const std::vector<Case> cases = {
      {34, "unexpected answer from the bootloader: mtu too small"},
      {35, "16"},
      {131, "64"},
      {0, "unexpected answer from the bootloader: mtu too small"},
  };
  for (const auto& c : cases) {
    device.mtu = c.mtu;
    auto s = prepare();
    EXPECT_EQ(s ? std::to_string(s->chunk) : describe_dfu_error(s.error()), c.result) << c.mtu;
  }
  // Each of the four preparations sent 0x09, 0x02, 0x07, the refused ones too, so the MTU check
  // comes after the MTU request and nothing is sent after it.
  EXPECT_EQ(device.opcodes, (Bytes{0x09, 0x02, 0x07, 0x09, 0x02, 0x07, 0x09, 0x02, 0x07, 0x09, 0x02, 0x07}));
}

TEST_F(DfuTest, AnswersAndTheirErrors) {
  struct Case {
    Bytes request, answer;
    std::string result;  // the payload in hex, or the error text
  };
  // Answers are 0x60, the echoed opcode, a result byte, then payload. Result 0x01 is success; 0x0B
  // carries an extended code in the next byte when present; any other result is a plain refusal. A
  // wrong first byte, a wrong opcode or a missing result all read as a foreign answer.
  const std::vector<Case> cases = {
      {{0x09, 0xA5}, {0x60, 0x09, 0x01, 0xA5}, "A5"},
      {{0x04}, {0x60, 0x04, 0x01}, ""},
      {{0x09, 0xA5}, {0x60, 0x07, 0x01}, "unexpected answer from the bootloader: not the answer to the request"},
      {{0x09, 0xA5}, {0x61, 0x09, 0x01}, "unexpected answer from the bootloader: not the answer to the request"},
      {{0x09, 0xA5}, {0x60, 0x09}, "unexpected answer from the bootloader: not the answer to the request"},
      {{0x04},
       {0x60, 0x04, 0x0B, 0x0C},
       "the bootloader refused request 0x04 (extended error 0x0c: the firmware does not match its hash)"},
      {{0x04},
       {0x60, 0x04, 0x0B, 0x04},
       "the bootloader refused request 0x04 (extended error 0x04: init packet not valid)"},
      {{0x04}, {0x60, 0x04, 0x0B, 0x33}, "the bootloader refused request 0x04 (extended error 0x33)"},
      {{0x04}, {0x60, 0x04, 0x0B}, "the bootloader refused request 0x04 (result 0x0b)"},
      {{0x01, 1, 0, 0, 0, 0}, {0x60, 0x01, 0x08}, "the bootloader refused request 0x01 (result 0x08)"},
  };
  for (const auto& c : cases) {
    auto r = ask(c.request, c.answer);
    std::string got;
    if (r) {
      for (uint8_t b : *r) got += fmt::format("{:02X}", b);
    } else {
      got = describe_dfu_error(r.error());
    }
    EXPECT_EQ(got, c.result);
  }
  // The refusal keeps opcode, result and extended code as separate fields, not just as text.
  EXPECT_EQ(ask({0x04}, {0x60, 0x04, 0x0B, 0x0C}).error(), DfuError::refused(0x04, 0x0B, 0x0C));
}

TEST_F(DfuTest, PrepareRefusesABadPingAnswer) {
  // The ping sends 0xA5 and must get it back: a different byte, or none, fails preparation.
  for (Bytes answer : {Bytes{0x60, 0x09, 0x01, 0xA6}, Bytes{0x60, 0x09, 0x01}}) {
    FunctionResponder r([answer](std::span<const uint8_t>) { return slip_encode(answer); });
    peer.responder = &r;
    auto s = prepare();
    EXPECT_EQ(s.error(), DfuError::unexpected("ping"));
  }
}

TEST_F(DfuTest, SilenceAndEndlessBytesEndWithNoAnswer) {
  // With no responder nothing ever arrives, so the request waits one read time-out of 5 s and
  // gives up.
  peer.responder = nullptr;
  DfuSession s;
  s.link = std::make_unique<PeerDfuLink>(peer);
  s.now = clock.fn();
  auto r = nordic_dfu_request(s, Bytes{0x09, 0xA5});
  EXPECT_EQ(r.error(), DfuError::no_answer(0x09));
  EXPECT_EQ(describe_dfu_error(r.error()), "the bootloader did not answer request 0x09");
  EXPECT_EQ(clock.time, 5s);

  // Bytes that never end a frame, and end bytes alone: both give up after 30 s, with bounded memory.
  for (uint8_t byte : {uint8_t(0x11), uint8_t(0xC0)}) {
    // The same session, decoder included, is reused, so the clock is reset for each byte.
    clock.time = {};
    peer.read_cost = 10ms;
    // Seven more bytes arrive each time the link is idle: 0x11 never ends a frame, and a lone 0xC0
    // ends only empty ones, which are dropped, so no answer ever completes.
    peer.on_idle = [byte](ScriptedPeer& p) { p.answer(Bytes(7, byte)); };
    auto endless = nordic_dfu_request(s, Bytes{0x04});
    EXPECT_EQ(endless.error(), DfuError::no_answer(0x04));
    // Arriving bytes keep the read time-out from firing, so only the 30 s request limit stops the
    // request, at most one 10 ms read late.
    EXPECT_GE(clock.time, 30s);
    EXPECT_LE(clock.time, 30s + 10ms);
    EXPECT_LE(s.decoder.buffer.size(), SlipDecoder::kFrameLimit);
  }
  peer.on_idle = nullptr;
  // A read failure surfaces as an Io error, described with the port's message.
  peer.read_error = IoError{IoErrorKind::other, "unplugged"};
  EXPECT_EQ(describe_dfu_error(nordic_dfu_request(s, Bytes{0x04}).error()), "serial port: unplugged");
}

TEST_F(DfuTest, SendTransfersTheImage) {
  struct Case {
    size_t length;
    std::vector<size_t> objects;
  };
  // With the model's defaults, objects are at most 4096 bytes, and an empty image sends the init
  // packet but no data object.
  const std::vector<Case> cases = {
      {8192, {4096, 4096}},  // exact multiples: no empty object at the end
      {1, {1}},
      {5000, {4096, 904}},
      {0, {}},
  };
  for (const auto& c : cases) {
    NordicDevice d;
    peer.responder = &d;
    Bytes image(c.length);
    // Byte 0 is 0xC0 and escaped values recur, so frames grow by escaping, yet longest_write_frame
    // must still stay within the MTU.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 0xC0);  // plenty of bytes to escape
    auto s = prepare();
    ASSERT_TRUE(s);
    std::vector<float> progress;
    auto r = nordic_dfu_send(*s, image, [&](float f) { progress.push_back(f); });
    ASSERT_TRUE(r) << describe_dfu_error(r.error());
    EXPECT_EQ(d.image, image);
    EXPECT_EQ(d.init_packet, build_init_packet(image));
    EXPECT_EQ(d.data_object_sizes, c.objects);
    EXPECT_LE(d.longest_write_frame, d.mtu);
    if (c.length == 1) {
      // (n + 63) / 64 is n divided by 64 rounded up: at 64 bytes per packet the 66-byte init
      // packet takes 2 packets and the one-byte image 1 more, 3 in all.
      EXPECT_EQ(d.write_packets, (d.init_packet.size() + 63) / 64 + 1);  // the image's is one packet
    }
    if (c.length > 0) {
      // Progress ends at exactly 1; for an empty image nothing is required of it.
      EXPECT_EQ(progress.back(), 1.0f);
    }
  }
}

TEST_F(DfuTest, AChecksumOffsetOneShortIsAMismatchAndNothingIsExecuted) {
  // The model reports an offset one less than it received, which the client must catch in the
  // checksum answer.
  device.checksum_offset_shift = -1;
  auto s = prepare();
  ASSERT_TRUE(s);
  auto r = nordic_dfu_send(*s, Bytes(100, 1), {});
  EXPECT_EQ(describe_dfu_error(r.error()), "the bootloader received something different from what was sent");
  // The mismatch comes on the init packet's object: the last request was the checksum, and the
  // model never took the init packet.
  EXPECT_EQ(device.opcodes.back(), 0x03);  // no execute after the checksum
  EXPECT_TRUE(device.init_packet.empty());
}

TEST_F(DfuTest, SelectAnswersThatCannotBeUsed) {
  struct Case {
    uint32_t command_max, data_max;
    std::string result;
  };
  // The 66-byte init packet needs a command object maximum of at least 66; a data object maximum
  // of 0 cannot carry any image.
  const std::vector<Case> cases = {
      {65, 4096, "unexpected answer from the bootloader: init packet too large"},
      {66, 4096, ""},
      {256, 0, "unexpected answer from the bootloader: object size"},
  };
  for (const auto& c : cases) {
    NordicDevice d;
    d.command_max = c.command_max;
    d.data_max = c.data_max;
    peer.responder = &d;
    auto s = prepare();
    ASSERT_TRUE(s);
    auto r = nordic_dfu_send(*s, Bytes(100000, 3), {});
    EXPECT_EQ(r ? "" : describe_dfu_error(r.error()), c.result);
  }
  // Select (0x06) gets a success with only one payload byte. Every other request gets one shared
  // answer whose first payload byte 0xA5 passes the ping, so preparation succeeds and the failure
  // comes from select.
  FunctionResponder short_select([](std::span<const uint8_t> w) {
    return slip_encode(w[0] == 0x06 ? Bytes{0x60, 0x06, 0x01, 0x00} : Bytes{0x60, w[0], 0x01, 0xA5, 0x83, 0});
  });
  peer.responder = &short_select;
  auto s = prepare();
  ASSERT_TRUE(s);
  EXPECT_EQ(nordic_dfu_send(*s, Bytes(10, 3), {}).error(), DfuError::unexpected("too short"));
}

// The same transfer over a pseudo-terminal, through a real port and the default steady clock.
TEST(DfuOverPty, SendsAnImage) {
  NordicDevice device;
  testing::PtyDevice pty(device);
  auto port = testing::open_test_port(pty.port_name());
  ASSERT_TRUE(port) << port.error().message;
  Bytes image(10000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13);
  auto s = nordic_dfu_prepare(std::make_unique<testing::PortDfuLink>(std::move(*port)));
  ASSERT_TRUE(s) << describe_dfu_error(s.error());
  auto r = nordic_dfu_send(*s, image, {});
  // The device is stopped before its received image is read.
  pty.stop();
  ASSERT_TRUE(r) << describe_dfu_error(r.error());
  EXPECT_EQ(device.image, image);
}

}  // namespace
}  // namespace korvane::firmware::nordic

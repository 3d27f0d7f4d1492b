/*
 * Tests the serial SMP framing and the bootloader work built on it. The framing tests call
 * crc16_xmodem, the Base64 pair, smp_send and smp_receive directly. SmpLinkTest drives
 * smp_transaction through an SmpPort over a scripted peer whose answers come from a responder that
 * decodes each write with its own receive state. SmpDeviceTest and the pseudo-terminal test put a
 * bootloader device model behind the link and check uploads, entering the bootloader, cradle
 * tracker updates and console queries. Time passes on a test clock, so deadlines are checked
 * without real waiting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/firmware/image_checks.h"
#include "server/firmware/smp/smp_client.h"
#include "server/firmware/testing/bootloader_models.h"
#include "server/firmware/testing/pty_device.h"

namespace korvane::firmware::smp {
namespace {

using namespace std::chrono_literals;
using testing::McubootDevice;
using testing::PeerSerialLink;
using testing::ScriptedPeer;
using testing::TestClock;
using Bytes = std::vector<uint8_t>;

// Views the characters as bytes without copying, so the string must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The lines of `text`, each with its line feed.
std::vector<std::string> lines_of(const Bytes& text) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t b : text) {
    // Every byte, line feed included, joins the current line, which is moved out at its line feed.
    // An unfinished remainder fails the test.
    line += char(b);
    if (b == '\n') lines.push_back(std::exchange(line, {}));
  }
  EXPECT_TRUE(line.empty()) << "unfinished line";
  return lines;
}

TEST(SmpFrame, CrcAndBase64) {
  // This is the well-known check value for the nine digits.
  EXPECT_EQ(crc16_xmodem(bytes_of("123456789")), 0x31C3);
  EXPECT_EQ(base64_encode(bytes_of("korvane")), "a29ydmFuZQ==");
  // Valid texts decode, the empty one included. A length not a multiple of four, '=' before the
  // last group, three '=', a character outside the alphabet, or '=' inside a group all give
  // nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> decode = {
      {"", ""},
      {"a29ydmFuZQ==", "korvane"},
      {"a29y", "kor"},
      {"a28=", "ko"},
      {"a2", std::nullopt},
      {"a2==a29y", std::nullopt},
      {"a===", std::nullopt},
      {"a2-y", std::nullopt},
      {"a2=y", std::nullopt},
  };
  for (const auto& [text, want] : decode) {
    auto got = base64_decode(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *want) << text;
    }
  }
}

TEST(SmpFrame, SendCutsLinesAndReceiveReassemblesThem) {
  Bytes echo_body;
  cbor_encode(echo_body, CborValue(CborValue::Map{{"d", "korvane"}}));
  // A small echo body fits one line, marked as a start line.
  auto echo = lines_of(smp_send(2, 0, 1, 0, echo_body));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].substr(0, 2), "\x06\x09");

  // 639 body bytes make a 651-byte packet and 868 Base64 characters, which is seven lines of 124.
  Bytes body(639, 0xC3);
  const Bytes sent = smp_send(2, 1, 200, 1, body);
  auto lines = lines_of(sent);
  ASSERT_EQ(lines.size(), 7u);  // the largest upload request
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 127u);
    EXPECT_EQ(lines[i].substr(0, 2), i == 0 ? "\x06\x09" : "\x04\x14");
  }
  // Byte by byte, with carriage returns before the line feeds.
  SmpReceiveState s;
  std::vector<SmpPacket> got;
  for (const auto& line : lines) {
    // Turning each line feed into CRLF and feeding one byte per call exercises the line buffer
    // across calls and the carriage-return stripping.
    std::string crlf = line.substr(0, line.size() - 1) + "\r\n";
    for (char c : crlf) {
      auto packets = smp_receive(s, bytes_of(std::string_view(&c, 1)));
      got.insert(got.end(), packets.begin(), packets.end());
    }
  }
  ASSERT_EQ(got.size(), 1u);
  // Field order in SmpPacket is body, group, op, sequence, id. Op 2 comes back unchanged since
  // only the low three bits are kept.
  EXPECT_EQ(got[0], (SmpPacket{body, 1, 2, 200, 1}));
  EXPECT_EQ(s.console_text, "");
}

TEST(SmpFrame, ConsoleTextAndBrokenFrames) {
  const auto lines = lines_of(smp_send(2, 1, 5, 1, Bytes(300, 7)));
  ASSERT_GE(lines.size(), 2u);
  auto receive = [](const std::string& text, SmpReceiveState& s) { return smp_receive(s, bytes_of(text)); };
  {
    SmpReceiveState s;  // a console line between the frame's lines discards it
    // The console line resets the frame after its first line. The continuation lines then find no
    // frame and become console text too.
    EXPECT_TRUE(receive(lines[0] + "log line\n" + lines[1] + lines[2], s).empty());
    EXPECT_EQ(s.console_text.substr(0, 9), "log line\n");
  }
  {
    SmpReceiveState s;  // a continuation without a start is console text
    EXPECT_TRUE(receive(lines[1], s).empty());
    EXPECT_EQ(s.console_text, lines[1]);
  }
  {
    SmpReceiveState s;  // a bad CRC, a bad Base64 line and non-UTF-8 text are dropped; the next frame is read
    std::string bad_crc = lines[0];
    // Changing one Base64 character past the length prefix alters the header, so the first copy
    // fails its CRC once complete. The second copy yields the one packet.
    bad_crc[10] = bad_crc[10] == 'A' ? 'B' : 'A';
    std::string all = "\xff\n\x06\x09@@@@\n";
    for (size_t i = 0; i < lines.size(); ++i) all += i == 0 ? bad_crc : lines[i];
    for (const auto& l : lines) all += l;
    EXPECT_EQ(receive(all, s).size(), 1u);
    // Only the non-UTF-8 line reaches the console text, in its lossy form. The invalid Base64
    // start line leaves nothing.
    EXPECT_EQ(s.console_text, "\xef\xbf\xbd\n");
  }
  {
    SmpReceiveState s;  // an endless line keeps its first 4096 bytes
    // With no line feed in 10000 bytes, the line stops growing at the limit and stays pending. The
    // line feed then adds it plus its own line feed, 4097 characters.
    EXPECT_TRUE(receive(std::string(10000, 'x'), s).empty());
    EXPECT_EQ(s.line.size(), 4096u);
    receive("\n", s);
    EXPECT_EQ(s.console_text.size(), 4097u);
  }
}

// A link whose device answers each request with the given bodies (sequence, group, id of its own).
struct Answer {
  uint8_t sequence_shift = 0;  // answer with the request's sequence minus this
  uint16_t group = 0xFFFF;     // 0xFFFF: the request's
  int id = -1;                 // -1: the request's
  Bytes body;
};

class SmpLinkTest : public ::testing::Test {
 protected:
  TestClock clock;
  // Peer and port share the test clock, so read time-outs and deadlines advance it instead of real
  // time.
  ScriptedPeer peer{clock, 61};
  PeerSerialLink link{peer};
  SmpPort port{link, clock.fn()};

  // Answers every request with `answers` in order.
  void answer_with(std::vector<Answer> answers) {
    // The responder keeps device_side_ across writes, so a request split over several writes is
    // still reassembled. Every decoded request is answered with all of `answers`, each as a
    // separate frame with op 3.
    responder_ = std::make_unique<testing::FunctionResponder>([this, answers](std::span<const uint8_t> written) {
      Bytes out;
      for (const auto& p : smp_receive(device_side_, written)) {
        for (const auto& a : answers) {
          // uint8_t arithmetic lets a shift of 1 on sequence 0 wrap to 255.
          auto lines = smp_send(3, a.group == 0xFFFF ? p.group : a.group, uint8_t(p.sequence - a.sequence_shift),
                                a.id < 0 ? p.id : uint8_t(a.id), a.body);
          out.insert(out.end(), lines.begin(), lines.end());
        }
      }
      return out;
    });
    // The peer holds only a raw pointer. responder_ keeps the responder alive until the next
    // answer_with or the end of the test.
    peer.responder = responder_.get();
  }
  static Bytes map(const CborValue::Map& m) {
    Bytes out;
    cbor_encode(out, CborValue(m));
    return out;
  }

 private:
  std::unique_ptr<testing::FunctionResponder> responder_;
  SmpReceiveState device_side_;
};

TEST_F(SmpLinkTest, TransactionSkipsOtherAnswersAndTheFirstRcDecides) {
  // The first three answers each miss on sequence, group or id, and the test expects them to be
  // skipped. The fourth matches and carries "rc" twice, 3 then 0, and the test expects the first
  // to decide.
  answer_with({{1, 0xFFFF, -1, map({{"rc", int64_t(9)}})},
               {0, 7, -1, map({{"rc", int64_t(9)}})},
               {0, 0xFFFF, 9, map({{"rc", int64_t(9)}})},
               {0, 0xFFFF, -1, map({{"rc", int64_t(3)}, {"rc", int64_t(0)}})}});
  auto r = smp_transaction(port, 1, 1, map({}), 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SmpError::refused(3));
  EXPECT_EQ(describe_smp_error(r.error()), "the bootloader refused (rc 3)");
  // Four answers arrive, yet the test expects one sequence number used.
  EXPECT_EQ(port.sequence, 1);

  answer_with({{0, 0xFFFF, -1, map({{"rc", int64_t(0)}, {"off", int64_t(512)}})}});
  auto ok = smp_transaction(port, 1, 1, map({}), 100ms);
  ASSERT_TRUE(ok);
  // A matching answer with rc 0 is expected to return its whole map.
  EXPECT_EQ(*ok->find("off"), CborValue(int64_t(512)));

  // The answer is a one-byte body that the test expects to fail CBOR decoding.
  answer_with({{0, 0xFFFF, -1, {0xFF}}});
  EXPECT_EQ(smp_transaction(port, 1, 1, map({}), 100ms).error(), SmpError::unexpected("not CBOR"));
  EXPECT_EQ(describe_smp_error(SmpError::unexpected("not CBOR")), "unexpected answer from the bootloader: not CBOR");
}

TEST_F(SmpLinkTest, TransactionEndsAtItsDeadlineAndOnLinkErrors) {
  // A device that only talks on its console: each read takes 50 ms.
  peer.read_cost = 50ms;
  // Whenever the peer has nothing queued it produces a console line. Reads therefore never come
  // back empty, and only the deadline can end the wait.
  peer.on_idle = [](ScriptedPeer& p) { p.answer("log\n"); };
  auto r = smp_transaction(port, 0, 0, map({}), 100ms);
  EXPECT_EQ(r.error().kind, SmpError::Kind::NoAnswer);
  EXPECT_EQ(describe_smp_error(r.error()), "the bootloader did not answer");
  EXPECT_GT(clock.time, 500ms);
  EXPECT_LE(clock.time, 550ms);  // three time-outs and 0.2 s, plus the read that found it late

  peer.on_idle = nullptr;
  const Duration before = clock.time;
  EXPECT_EQ(smp_transaction(port, 0, 0, map({}), 100ms).error().kind, SmpError::Kind::NoAnswer);
  EXPECT_EQ(clock.time - before, 100ms);  // silence: one read's time-out

  peer.read_error = IoError{IoErrorKind::other, "device gone"};
  auto io = smp_transaction(port, 0, 0, map({}), 100ms);
  EXPECT_EQ(describe_smp_error(io.error()), "device gone");
  // The read error is still set, yet the test expects the write's error, not the read's.
  peer.write_error = IoError{IoErrorKind::other, "write failed"};
  EXPECT_EQ(smp_transaction(port, 0, 0, map({}), 100ms).error(), SmpError::io_failure(*peer.write_error));
}

class SmpDeviceTest : public ::testing::Test {
 protected:
  SmpDeviceTest() {
    // The model reports info_text now and new_info_text after an install. The end-to-end test
    // expects the version from the latter.
    device.info_text = "Korvane Tracker Nano\r\nKorvane-Tracker-nRF 0.5.0\r\nTarget: korvane_nano/nrf54l15/cpuapp\r\n";
    device.new_info_text =
        "Korvane Tracker Nano\r\nKorvane-Tracker-nRF 0.7.0\r\nTarget: korvane_nano/nrf54l15/cpuapp\r\n";
    peer.responder = &device;
  }
  TestClock clock;
  ScriptedPeer peer{clock, 61};
  PeerSerialLink link{peer};
  SmpPort port{link, clock.fn()};
  McubootDevice device;

  // The bodies of every upload request written, decoded.
  std::vector<CborValue> upload_bodies() const {
    SmpReceiveState s;
    std::vector<CborValue> bodies;
    for (const auto& w : peer.writes) {
      // A fresh receive state reassembles every recorded write. Packets with group 1 and id 1 are
      // the upload requests, and their bodies are decoded.
      for (const auto& p : smp_receive(s, w)) {
        if (p.group == 1 && p.id == 1) bodies.push_back(cbor_decode(p.body)->value);
      }
    }
    return bodies;
  }
};

TEST_F(SmpDeviceTest, UploadWritesTheWholeImageInPiecesOfAtMost639Bytes) {
  device.in_bootloader = true;
  const Bytes image = build_mcuboot_image(5000, 7);
  std::vector<float> progress;
  ASSERT_TRUE(upload_image(port, image, [&](float f) { progress.push_back(f); }));
  EXPECT_EQ(device.image, image);
  ASSERT_FALSE(progress.empty());
  // Progress is expected to end at exactly 1.0.
  EXPECT_EQ(progress.back(), 1.0f);
  SmpReceiveState s;
  for (const auto& w : peer.writes) {
    for (const auto& line : lines_of(w)) EXPECT_LE(line.size(), 127u);
    // Every written line stays within 127 bytes and every request body within 639, the largest
    // body whose frame fits seven lines.
    for (const auto& p : smp_receive(s, w)) EXPECT_LE(p.body.size(), 639u);
  }
  auto bodies = upload_bodies();
  ASSERT_EQ(bodies.size(), size_t(device.upload_requests));
  // Only the first request carries the image length.
  EXPECT_TRUE(bodies[0].find("len"));
  EXPECT_FALSE(bodies[1].find("len"));
}

TEST_F(SmpDeviceTest, AShortImageIsOneRequestWithItsLength) {
  device.in_bootloader = true;
  const Bytes image(100, 0x42);
  ASSERT_TRUE(upload_image(port, image, {}));
  auto bodies = upload_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], CborValue(CborValue::Map{{"data", image}, {"len", int64_t(100)}, {"off", int64_t(0)}}));
  // encode_upload_request must produce the same bytes as re-encoding the decoded request, so the
  // key order is fixed.
  EXPECT_EQ(encode_upload_request(0, 100, image), [&] {
    Bytes b;
    cbor_encode(b, bodies[0]);
    return b;
  }());
}

TEST_F(SmpDeviceTest, UploadFailures) {
  device.in_bootloader = true;
  const Bytes image(2000, 1);
  struct Case {
    std::string name;
    std::function<void(McubootDevice&)> setup;
    std::string result;  // empty: success
    int requests;
  };
  // Each case gets a fresh model but reuses the fixture's port. The counts are requests the model
  // received, silent ones included.
  const std::vector<Case> cases = {
      {"four answers at the same offset", [](McubootDevice& d) { d.stuck_offset = 0; },
       "unexpected answer from the bootloader: stuck at byte 0", 4},
      {"an offset past the end", [](McubootDevice& d) { d.stuck_offset = 2001; },
       "unexpected answer from the bootloader: at byte 2001 of an image of 2000", 1},
      {"a negative offset", [](McubootDevice& d) { d.stuck_offset = -1; },
       "unexpected answer from the bootloader: no offset in the answer to a piece of image", 1},
      {"two silent attempts are retried", [](McubootDevice& d) { d.silent_uploads = 2; }, "", 6},
      {"three silent attempts fail", [](McubootDevice& d) { d.silent_uploads = 3; }, "the bootloader did not answer",
       3},
  };
  for (const auto& c : cases) {
    McubootDevice d;
    d.in_bootloader = true;
    c.setup(d);
    peer.responder = &d;
    auto r = upload_image(port, image, {});
    EXPECT_EQ(r ? "" : describe_smp_error(r.error()), c.result) << c.name;
    EXPECT_EQ(d.upload_requests, c.requests) << c.name;
  }
}

TEST_F(SmpDeviceTest, ThreeStallsInARowAreAllowed) {
  // Answers 0, 0, 0 (three stalls), then the device takes pieces again.
  int answered = 0;
  testing::FunctionResponder stalling([&](std::span<const uint8_t> w) {
    // The first three calls pin the model at offset 0 and later calls release it. Three stalls
    // therefore pass here, while the four-stall case above fails.
    if (++answered <= 3) {
      device.stuck_offset = 0;
    } else {
      device.stuck_offset.reset();
    }
    return device.handle(w);
  });
  device.in_bootloader = true;
  peer.responder = &stalling;
  // The first three requests all start at offset 0 and carry "len"; the device keeps the data of the
  // fourth.
  EXPECT_TRUE(upload_image(port, Bytes(1500, 2), {}));
  EXPECT_EQ(device.image, Bytes(1500, 2));
}

TEST_F(SmpDeviceTest, EnterBootloader) {
  // Already waiting in its bootloader: the first probe after the reset answers and no "dfu" is sent.
  device.in_bootloader = true;
  ASSERT_TRUE(enter_bootloader(port));
  EXPECT_EQ(device.echo_requests, 1);
  EXPECT_EQ(peer.resets, 1);
  // The dfu command is searched for as a whole line in everything written.
  EXPECT_EQ(peer.written_text().find("\ndfu\n"), std::string::npos);

  // In its application: the console line first keeps it there, then "dfu" takes it into the bootloader.
  // (The wrapper does not pass the reset on: an application that has booted before the probes arrive.)
  McubootDevice app;
  testing::FunctionResponder console_first([&](std::span<const uint8_t> w) { return app.handle(w); });
  peer.responder = &console_first;
  ASSERT_TRUE(enter_bootloader(port));
  EXPECT_NE(peer.written_text().find("\ndfu\n"), std::string::npos);
  EXPECT_TRUE(app.in_bootloader);

  // A device that never enters: 12 + 20 probes, then NoAnswer.
  McubootDevice stubborn;
  stubborn.answer_dfu = false;
  testing::FunctionResponder never([&](std::span<const uint8_t> w) { return stubborn.handle(w); });
  peer.responder = &never;
  // Clearing writes makes the count cover only this attempt.
  peer.writes.clear();
  auto r = enter_bootloader(port);
  EXPECT_EQ(r.error().kind, SmpError::Kind::NoAnswer);
  EXPECT_EQ(peer.writes.size(), 33u);  // 32 probes and the "dfu" line

  peer.reset_error = IoError{IoErrorKind::other, "no RTS"};
  // A failed reset is expected to come back as an io_failure carrying the same error.
  EXPECT_EQ(enter_bootloader(port).error(), SmpError::io_failure(*peer.reset_error));
}

TEST_F(SmpDeviceTest, CradleTrackerUpdateEndToEnd) {
  const Bytes image = build_mcuboot_image(3000, 9);
  std::vector<std::pair<Stage, float>> stages;
  auto r = update_cradle_tracker(
      link, image, [&](Stage s, float f) { stages.emplace_back(s, f); }, clock.fn());
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->version, std::optional<std::string>("0.7.0"));
  EXPECT_TRUE(device.installed);
  // Stages arrive as (stage, fraction) pairs: bootloader first, writing from 0 to 1, and
  // restarting last.
  ASSERT_GE(stages.size(), 4u);
  EXPECT_EQ(stages.front(), std::pair(Stage::bootloader, 0.0f));
  EXPECT_EQ(stages[1], std::pair(Stage::writing, 0.0f));
  EXPECT_EQ(stages[stages.size() - 2], std::pair(Stage::writing, 1.0f));
  EXPECT_EQ(stages.back(), std::pair(Stage::restarting, 0.0f));
  EXPECT_EQ(peer.sleeps.back(), 700ms);
}

TEST_F(SmpDeviceTest, CradleTrackerUpdateFailures) {
  const Bytes image = build_mcuboot_image(1000, 9);
  struct Case {
    std::string name;
    std::function<void(ScriptedPeer&, McubootDevice&)> setup;
    CradleFailure failure;
  };
  const std::vector<Case> cases = {
      {"reset fails",
       [](ScriptedPeer& p, McubootDevice&) {
         p.reset_error = IoError{IoErrorKind::other, "gone"};
       },
       {JobFailure::console, "gone"}},
      {"no bootloader",
       [](ScriptedPeer& p, McubootDevice&) { p.responder = nullptr; },
       {JobFailure::bootloader, "the bootloader did not answer"}},
      {"write stalls",
       [](ScriptedPeer&, McubootDevice& d) { d.stuck_offset = 0; },
       {JobFailure::write, "unexpected answer from the bootloader: stuck at byte 0"}},
      {"not back",
       [](ScriptedPeer&, McubootDevice& d) { d.new_info_text = "booting\r\n"; },
       {JobFailure::not_back, "written, but the application does not answer on the dock"}},
  };
  for (const auto& c : cases) {
    TestClock t;
    ScriptedPeer p(t, 61);
    PeerSerialLink l(p);
    // Each case gets its own clock, peer, link and a copy of the fixture's device, so no state
    // carries between cases.
    McubootDevice d = device;
    p.responder = &d;
    c.setup(p, d);
    auto r = update_cradle_tracker(l, image, {}, t.fn());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
  }
}

TEST_F(SmpDeviceTest, ConsoleQueryRetriesAndStopsAnEndlessReply) {
  int asked = 0;
  testing::FunctionResponder late([&](std::span<const uint8_t>) {
    // The first two replies lack the version lines and the third is the full info text, so the
    // query is expected to ask exactly three times.
    const std::string reply = ++asked < 3 ? "booting\r\n" : device.info_text;
    return Bytes(reply.begin(), reply.end());
  });
  peer.responder = &late;
  auto info = query_console_info(link, clock.fn());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, std::optional<std::string>("0.5.0"));
  EXPECT_EQ(asked, 3);

  // A device that talks without end: every attempt stops after 2.1 s, ten attempts, no result.
  peer.responder = nullptr;
  peer.read_cost = 10ms;
  // Reads cost 10 ms and always bring 61 characters, so each attempt runs until its own time
  // limit. The bounds allow ten attempts of 2.11 s with about 212 reads each.
  peer.on_idle = [](ScriptedPeer& p) { p.answer(std::string(61, 'x')); };
  const Duration start = clock.time;
  EXPECT_FALSE(query_console_info(link, clock.fn()));
  EXPECT_LE(clock.time - start, 10 * 2110ms);
  EXPECT_LE(peer.reads, 10u * 212u + 100u);
}

TEST(SmpOverPty, CradleTrackerUpdate) {
  // The same update runs over a pseudo-terminal and a real port without the test clock, with the
  // model waiting in its bootloader from the start.
  McubootDevice device;
  device.in_bootloader = true;
  device.new_info_text =
      "Korvane Tracker Nano\r\nKorvane-Tracker-nRF 0.7.0\r\nTarget: korvane_nano/nrf54l15/cpuapp\r\n";
  testing::PtyDevice pty(device);
  auto port = testing::open_test_port(pty.port_name());
  ASSERT_TRUE(port) << port.error().message;
  testing::PortLink link(std::move(*port), false);
  const Bytes image = build_mcuboot_image(3000, 9);
  auto r = update_cradle_tracker(link, image, {});
  pty.stop();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->version, std::optional<std::string>("0.7.0"));
  EXPECT_TRUE(device.installed);
}

}  // namespace
}  // namespace korvane::firmware::smp

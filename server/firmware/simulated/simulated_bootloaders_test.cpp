/*
 * Drives the two simulated bootloaders byte by byte: the Nordic DFU side through hand-built SLIP
 * requests and protobuf init packets, and the SMP side through CBOR requests from a fixture. Both
 * sides also run once through the real clients against published images. Helpers encode requests,
 * drain every queued answer with zero-timeout reads and decode the frames. Each fixture owns a
 * SimulatedHardware whose device records the tests inspect through copies. Requests within a test
 * share one link and one bootloader state, so their order matters.
 */
#include "server/firmware/simulated/simulated_bootloaders.h"

#include <sodium.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/firmware/base_url.h"
#include "server/firmware/console.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/nordic/dfu_client.h"
#include "server/firmware/simulated/simulated_hardware.h"
#include "server/firmware/smp/smp_client.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using smp::CborValue;

// Time scale passed to each SimulatedHardware of these tests.
constexpr double kFast = 0.001;

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Everything the link has queued, read in as many pieces as it hands out; the largest piece too.
Bytes drain(auto& link, size_t* largest = nullptr) {
  Bytes out;
  std::array<uint8_t, 256> buffer{};
  for (;;) {
    // A zero timeout is enough because the links never wait, and a read of 0 bytes means the queue
    // is empty. `*largest` is only ever raised, so callers start it at 0.
    const size_t n = link.read(buffer, 0s).value();
    if (n == 0) return out;
    if (largest) *largest = std::max(*largest, n);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
}

// Returns a copy taken from devices(), which locks the shared state, so later changes made by a
// link are not seen in it. A missing name throws, which fails the test.
SimulatedDevice device_named(SimulatedHardware& hw, std::string_view name) {
  for (const auto& d : hw.devices()) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no device");
}

// ---- Nordic serial DFU ----

// One request in, its decoded answer frames out.
std::vector<Bytes> request(DfuLink& link, const Bytes& frame) {
  EXPECT_TRUE(link.write(nordic::slip_encode(frame)).has_value());
  std::vector<Bytes> frames;
  nordic::SlipDecoder decoder;
  // The cast requires a link opened by this simulation's open_dfu_port. The decoder is fed one
  // byte at a time and every frame it completes is kept.
  for (uint8_t b : drain(static_cast<SimulatedDfuBootloader&>(link))) {
    if (auto f = nordic::slip_decode(decoder, b)) frames.push_back(*f);
  }
  return frames;
}

Bytes answer_of(DfuLink& link, const Bytes& frame) {
  auto frames = request(link, frame);
  // Exactly one answer frame is expected. Returning an empty result rather than indexing keeps a
  // missing answer from crashing the remaining checks.
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? Bytes{} : frames[0];
}

// Protocol-buffer varint: seven bits per byte, lowest bits first, with bit 7 set while more bytes
// follow. 150 becomes 0x96 0x01, and 0 still writes one byte because of the do-while.
void varint(Bytes& out, uint64_t v) {
  do {
    out.push_back(static_cast<uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
    v >>= 7;
  } while (v);
}
void field_varint(Bytes& out, uint8_t number, uint64_t v) {
  // One-byte key: the field number shifted left by three, with wire type 0. This only works for
  // numbers below 16, matching the one-byte keys read_protobuf_fields reads.
  out.push_back(static_cast<uint8_t>(number * 8));
  varint(out, v);
}
void field_bytes(Bytes& out, uint8_t number, const Bytes& bytes) {
  // Wire type 2: the key, then the length as a varint, then the bytes themselves.
  out.push_back(static_cast<uint8_t>(number * 8 + 2));
  varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

struct InitFields {
  // The defaults give the packet the simulated bootloader accepts; each case below changes one of
  // them.
  uint64_t hw_version = 52, type = 0, hash_type = 3;
  bool app_size = true;
};

Bytes init_packet(const InitFields& f, uint64_t size) {
  // Built from the innermost message outwards, because each enclosing field needs the finished
  // length of the one inside it. The hash message goes into command field 8, the command into
  // field 2 of the signed part, and that into field 1 of the packet.
  Bytes hash_message, command, signed_part, packet;
  field_varint(hash_message, 1, f.hash_type);
  field_bytes(hash_message, 2, Bytes(32, 0xAB));
  field_varint(command, 2, f.hw_version);
  field_varint(command, 4, f.type);
  if (f.app_size) field_varint(command, 7, size);
  field_bytes(command, 8, hash_message);
  field_bytes(signed_part, 2, command);
  field_bytes(packet, 1, signed_part);
  return packet;
}

Bytes create(uint8_t type, uint32_t size) {
  // Create request: opcode 0x01, the object type, then the size little-endian, so 4096 gives 00 10
  // 00 00.
  return {0x01,
          type,
          static_cast<uint8_t>(size),
          static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 24)};
}

Bytes write_object(const Bytes& data) {
  Bytes frame{0x08};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// Creates, fills and executes one command object; gives the execute's answer.
Bytes send_init(DfuLink& link, const Bytes& packet) {
  EXPECT_EQ(answer_of(link, create(1, static_cast<uint32_t>(packet.size()))), (Bytes{0x60, 0x01, 0x01}));
  // A write gets no answer, so only the create and the execute produce frames.
  EXPECT_TRUE(request(link, write_object(packet)).empty());
  return answer_of(link, {0x04});
}

struct DfuFixture : ::testing::Test {
  SimulatedHardware hw{kFast};
  std::unique_ptr<DfuLink> link;
  void SetUp() override {
    // The console command puts the receiver into its bootloader, which makes the -BOOT port appear
    // in dfu_ports and so lets it be opened.
    ASSERT_TRUE(hw.console("SIM-HOLYIOT", "dfu\n", 0s).has_value());
    link = std::move(hw.open_dfu_port("SIM-HOLYIOT-BOOT").value());
  }
  Bytes published_app() {
    // Fetches the published Intel hex through the simulated release server and turns it into the
    // raw application bytes.
    const auto hex = hw.fetch(std::string(firmware_base_url) + "/Korvane-receiver-HolyIoT.hex", 0, {});
    return parse_intel_hex(text_of(hex.value())).value();
  }
};

TEST_F(DfuFixture, AnswerVectors) {
  struct Case {
    const char* what;
    Bytes request, answer;
  };
  // The little-endian bytes 00 10 00 00 give a 4096-byte maximum object size for data; the command
  // select below gives 00 01 00 00, that is 256.
  const Bytes select_4096{0x60, 0x06, 0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"ping with a byte", {0x09, 0xA5}, {0x60, 0x09, 0x01, 0xA5}},
      {"ping alone", {0x09}, {0x60, 0x09, 0x01}},
      {"receipts", {0x02, 0x00, 0x00}, {0x60, 0x02, 0x01}},
      {"mtu", {0x07}, {0x60, 0x07, 0x01, 0x83, 0x00}},
      {"select data", {0x06, 0x02}, select_4096},
      {"select without a type", {0x06}, select_4096},
      {"select command", {0x06, 0x01}, {0x60, 0x06, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"create of five bytes", {0x01, 0x01, 0x10, 0x00, 0x00}, {0x60, 0x01, 0x03}},
      {"data before an init packet", create(2, 4096), {0x60, 0x01, 0x08}},
      {"command object of 257", create(1, 257), {0x60, 0x01, 0x08}},
      {"object of size 0", create(1, 0), {0x60, 0x01, 0x08}},
      {"execute without create", {0x04}, {0x60, 0x04, 0x08}},
      {"unlisted opcode", {0x05}, {0x60, 0x05, 0x03}},
      {"opcode 0", {0x00}, {0x60, 0x00, 0x03}},
  };
  // All cases run in this order on one bootloader, so the data create meets a state in which no
  // init packet has been executed yet.
  for (const auto& c : cases) EXPECT_EQ(answer_of(*link, c.request), c.answer) << c.what;

  // Fewer bytes than announced, and an execute after the object was already executed.
  EXPECT_EQ(answer_of(*link, create(1, 10)), (Bytes{0x60, 0x01, 0x01}));
  request(*link, write_object(Bytes(9, 0)));
  // The answer gives the 9 bytes received as a little-endian offset, followed by four more bytes.
  EXPECT_EQ(answer_of(*link, {0x03}), (Bytes{0x60, 0x03, 0x01, 9, 0, 0, 0, 0xAE, 0x14, 0x09, 0xE6}));
  EXPECT_EQ(answer_of(*link, {0x04}), (Bytes{0x60, 0x04, 0x08}));

  // Answers are read in pieces of at most 7 bytes.
  link->write(nordic::slip_encode(Bytes{0x06, 0x02}));
  size_t largest = 0;
  // The select answer with its SLIP framing is longer than 7 bytes, so the largest piece shows the
  // cap.
  drain(static_cast<SimulatedDfuBootloader&>(*link), &largest);
  EXPECT_EQ(largest, 7u);
}

TEST_F(DfuFixture, InitPacketCheck) {
  struct Case {
    const char* what;
    InitFields fields;
    Bytes answer;
  };
  const Bytes refused{0x60, 0x04, 0x0B, 0x04};
  const Case cases[] = {
      {"hardware version 51", {.hw_version = 51}, refused},
      {"type 1", {.type = 1}, refused},
      {"hash type 2", {.hash_type = 2}, refused},
      {"no app_size", {.app_size = false}, refused},
      {"valid", {}, {0x60, 0x04, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(send_init(*link, init_packet(c.fields, 100)), c.answer) << c.what;
  // 0x0A is field 1 with wire type 2, announcing 5 bytes where only one follows. Parsing fails and
  // the packet is refused just like the invalid fields.
  EXPECT_EQ(send_init(*link, {0x0A, 0x05, 0x01}), refused) << "a length past the end";
}

TEST_F(DfuFixture, ThePublishedImageInstallsTheReceiver) {
  const Bytes app = published_app();
  // The link is moved into the real client's session, so the fixture's pointer is empty
  // afterwards.
  auto session = nordic::nordic_dfu_prepare(std::move(link));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->chunk, 64u);
  float last = 0;
  ASSERT_TRUE(nordic::nordic_dfu_send(*session, app, [&](float f) { last = f; }).has_value());
  EXPECT_EQ(last, 1.0f);
  const auto d = device_named(hw, "SIM-HOLYIOT");
  EXPECT_FALSE(d.in_bootloader || d.broken);
  EXPECT_EQ(d.version, "0.11.0");
  // Once the receiver has left its bootloader, it no longer shows a DFU port.
  EXPECT_TRUE(hw.dfu_ports().empty());
}

TEST_F(DfuFixture, OtherDataAreRefusedAtTheLastExecute) {
  Bytes app = published_app();
  // The init packet describes the unchanged image, so flipping one bit afterwards lets every
  // object through until the final execute checks the whole image.
  const Bytes packet = nordic::build_init_packet(app);
  app[5000] ^= 0x01;
  EXPECT_EQ(send_init(*link, packet), (Bytes{0x60, 0x04, 0x01}));
  // Objects are at most 4096 bytes, the maximum the data select reports; the last one is shorter.
  for (size_t at = 0; at < app.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, app.size() - at);
    EXPECT_EQ(answer_of(*link, create(2, static_cast<uint32_t>(n))), (Bytes{0x60, 0x01, 0x01}));
    // The transfer has started: the old application is gone.
    EXPECT_TRUE(device_named(hw, "SIM-HOLYIOT").broken);
    for (size_t piece = at; piece < at + n; piece += 64) {  // write packets within the MTU
      request(*link, write_object(Bytes(app.begin() + piece, app.begin() + std::min(piece + 64, at + n))));
    }
    // Only the final execute is refused; every earlier one answers success.
    const Bytes expected = at + n < app.size() ? Bytes{0x60, 0x04, 0x01} : Bytes{0x60, 0x04, 0x0B, 0x0C};
    EXPECT_EQ(answer_of(*link, {0x04}), expected) << at;
  }
  // A refused image leaves the receiver in its bootloader, so its DFU port stays listed.
  EXPECT_TRUE(device_named(hw, "SIM-HOLYIOT").in_bootloader);
  EXPECT_EQ(hw.dfu_ports(), std::vector<std::string>{"SIM-HOLYIOT-BOOT"});
}

TEST(ProtobufFields, ReadsKeysVarintsAndLengths) {
  // Field 1 as a varint of 150 (0x96 0x01), then field 2 with wire type 2 and length 2.
  const Bytes input{0x08, 0x96, 0x01, 0x12, 0x02, 0xAA, 0xBB};
  auto fields = read_protobuf_fields(input);
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].value, 150u);
  EXPECT_EQ((*fields)[1].number, 2u);
  EXPECT_EQ(Bytes((*fields)[1].bytes.begin(), (*fields)[1].bytes.end()), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(read_protobuf_fields(Bytes{})->size(), 0u);
  EXPECT_FALSE(read_protobuf_fields(Bytes{0x08, 0x96}).has_value());        // varint past the end
  EXPECT_FALSE(read_protobuf_fields(Bytes{0x12, 0x03, 0xAA}).has_value());  // length past the rest
  EXPECT_FALSE(read_protobuf_fields(Bytes{0x08}).has_value());
  // An endless run of continuation bytes keeps its first 64 bits and still ends.
  Bytes long_varint{0x08};
  long_varint.insert(long_varint.end(), 20, 0xFF);
  long_varint.push_back(0x01);
  EXPECT_TRUE(read_protobuf_fields(long_varint).has_value());
}

// ---- MCUboot over SMP ----

TEST(SimulatedSmpBody, IsAnIndefiniteLengthMap) {
  const std::pair<std::string, CborValue> entries[] = {{"rc", int64_t{0}}, {"off", int64_t{512}}};
  // 0x62 starts a two-byte text string and 0x00 is the integer 0. 0x19 introduces a two-byte
  // integer, 0x0200 = 512.
  EXPECT_EQ(simulated_smp_body(entries),
            (Bytes{0xBF, 0x62, 0x72, 0x63, 0x00, 0x63, 0x6F, 0x66, 0x66, 0x19, 0x02, 0x00, 0xFF}));
  EXPECT_EQ(simulated_smp_body({}), (Bytes{0xBF, 0xFF}));
  // Decoding the produced bytes with the client's decoder shows that both sides agree on the
  // format.
  const auto decoded = smp::cbor_decode(simulated_smp_body(entries));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded->value.find("off"), CborValue(int64_t{512}));
}

CborValue map(std::vector<smp::CborPair> pairs) { return CborValue(std::move(pairs)); }

struct SmpFixture : ::testing::Test {
  SimulatedHardware hw{kFast};
  // A tracker's cradle port, opened before any reset, so its application is still running.
  std::unique_ptr<SerialLink> link = std::move(hw.open_cradle_port("SIM-DOCK-1").value());
  uint8_t sequence = 0;

  // One request; the answer bodies (decoded) and any console text that came back.
  std::vector<CborValue> ask(uint16_t group, uint8_t id, const CborValue& body, std::string* console = nullptr) {
    Bytes encoded;
    smp::cbor_encode(encoded, body);
    // The sequence is raised for each request, and every answer must carry it back.
    link->write(smp::smp_send(2, group, ++sequence, id, encoded));
    smp::SmpReceiveState state;
    size_t largest = 0;
    std::vector<CborValue> answers;
    // smp_receive separates any console text that arrives with the answers into
    // state.console_text.
    for (const auto& packet : smp::smp_receive(state, drain(static_cast<SimulatedSmpBootloader&>(*link), &largest))) {
      EXPECT_EQ(packet.op, 3);
      EXPECT_EQ(packet.sequence, sequence);
      EXPECT_EQ(packet.body.front(), 0xBF);
      answers.push_back(smp::cbor_decode(packet.body)->value);
    }
    // Each read handed out at most 61 bytes.
    EXPECT_LE(largest, 61u);
    if (console) *console = state.console_text;
    return answers;
  }
  // An upload request (group 1, id 1). `len` is only added when given, since the request at offset
  // 0 needs it.
  std::vector<CborValue> upload(int64_t off, Bytes data, std::optional<int64_t> len = std::nullopt) {
    std::vector<smp::CborPair> pairs{{"off", off}, {"data", std::move(data)}};
    if (len) pairs.push_back({"len", *len});
    return ask(1, 1, map(std::move(pairs)));
  }
  static CborValue rc_off(int64_t off) { return map({{"rc", int64_t{0}}, {"off", off}}); }
};

TEST_F(SmpFixture, EchoOnlyInTheBootloaderAfterAReset) {
  const CborValue echo = map({{"d", "hello"}});
  // Before a reset the application is running, so the SMP echo gets no answer.
  EXPECT_TRUE(ask(0, 0, echo).empty());
  EXPECT_FALSE(device_named(hw, "SIM-DOCK-1").in_bootloader);
  link->reset();
  EXPECT_EQ(ask(0, 0, echo), std::vector<CborValue>{map({{"r", "hello"}})});
  EXPECT_TRUE(device_named(hw, "SIM-DOCK-1").in_bootloader);
  // An echo without "d" answers with an empty string.
  EXPECT_EQ(ask(0, 0, map({})), std::vector<CborValue>{map({{"r", ""}})});
  // Both of these group and id pairs answer with rc 8.
  for (auto [group, id] : {std::pair{1, 2}, std::pair{0, 1}}) {
    EXPECT_EQ(ask(static_cast<uint16_t>(group), static_cast<uint8_t>(id), map({})),
              std::vector<CborValue>{map({{"rc", int64_t{8}}})});
  }
}

TEST_F(SmpFixture, AConsoleLineAfterAResetKeepsTheApplication) {
  link->reset();
  // After the reset the console line arrives first, so the application stays and answers on its
  // console.
  link->write(std::span(reinterpret_cast<const uint8_t*>("\ninfo\n"), 6));
  const std::string text = text_of(drain(static_cast<SimulatedSmpBootloader&>(*link)));
  EXPECT_EQ(parse_console_info(text).version, "0.5.0");
  EXPECT_TRUE(ask(0, 0, map({})).empty());
  EXPECT_FALSE(device_named(hw, "SIM-DOCK-1").in_bootloader);
  // "dfu" on the console enters the bootloader.
  link->write(std::span(reinterpret_cast<const uint8_t*>("dfu\n"), 4));
  EXPECT_EQ(ask(0, 0, map({})).size(), 1u);
}

TEST_F(SmpFixture, UploadOffsetsAndLimits) {
  link->reset();
  // As shown above, the first SMP request after the reset puts the device in the bootloader; the
  // uploads below rely on that.
  ask(0, 0, map({}));
  const CborValue rc3 = map({{"rc", int64_t{3}}});
  EXPECT_EQ(upload(0, Bytes(10, 1)), std::vector<CborValue>{rc3});  // no "len" at offset 0
  // Without data, with a negative offset, or with a body that is not a map, the upload is refused
  // with rc 3 as well.
  EXPECT_EQ(ask(1, 1, map({{"off", int64_t{0}}})), std::vector<CborValue>{rc3});
  EXPECT_EQ(ask(1, 1, map({{"off", int64_t{-1}}, {"data", Bytes{1}}})), std::vector<CborValue>{rc3});
  EXPECT_EQ(ask(1, 1, CborValue(int64_t{5})), std::vector<CborValue>{rc3});

  // The first accepted chunk sets the expected total to 25 and answers with the next offset, 10.
  // From then on the old application is gone.
  EXPECT_EQ(upload(0, Bytes(10, 1), 25), std::vector<CborValue>{rc_off(10)});
  EXPECT_TRUE(device_named(hw, "SIM-DOCK-1").broken);
  EXPECT_EQ(upload(5, Bytes(10, 1)), std::vector<CborValue>{rc_off(10)});   // out of place
  EXPECT_EQ(upload(10, Bytes(16, 1)), std::vector<CborValue>{rc_off(10)});  // past "len"
  // 10 + 15 reaches exactly the announced 25, so this chunk is taken.
  EXPECT_EQ(upload(10, Bytes(15, 1)), std::vector<CborValue>{rc_off(25)});
}

TEST_F(SmpFixture, ResetAfterACompleteAndAfterHalfAnUpload) {
  const Bytes image = build_mcuboot_image(20000, 247);  // the published small-tracker image
  // The half upload runs first, so the complete one starts from a broken device that is still in
  // the bootloader.
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "half");
    link->reset();
    ask(0, 0, map({}));
    const size_t sent = complete ? image.size() : image.size() / 2;
    // Chunks of up to 4096 bytes, each carrying the full length.
    for (size_t at = 0; at < sent; at += 4096) {
      const size_t n = std::min<size_t>(4096, sent - at);
      upload(static_cast<int64_t>(at), Bytes(image.begin() + at, image.begin() + at + n),
             static_cast<int64_t>(image.size()));
    }
    // Group 0, id 5 is answered with an empty map. Afterwards the device runs the new image only
    // if the upload was complete.
    EXPECT_EQ(ask(0, 5, map({})), std::vector<CborValue>{map({})});
    const auto d = device_named(hw, "SIM-DOCK-1");
    EXPECT_EQ(d.in_bootloader, !complete);
    EXPECT_EQ(d.broken, !complete);
    EXPECT_EQ(d.version, complete ? "0.7.0" : "0.5.0");
  }
}

TEST(SimulatedSmp, CradleUpdateAndRescueEndToEnd) {
  SimulatedHardware hw(kFast);
  const auto image = hw.fetch(std::string(firmware_base_url) + "/Korvane-tracker-nano.bin", 0, {}).value();
  for (std::string_view port : {"SIM-DOCK-1", "SIM-DOCK-7"}) {
    SCOPED_TRACE(port);
    auto link = std::move(hw.open_cradle_port(port).value());
    // The real client runs the whole update and returns the info of the tracker afterwards.
    auto info = smp::update_cradle_tracker(*link, image, {}, [&hw] { return hw.now(); });
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version, "0.7.0");
  }
  auto silent = std::move(hw.open_cradle_port("SIM-DOCK-8").value());
  // On SIM-DOCK-8 the same update fails.
  EXPECT_FALSE(smp::update_cradle_tracker(*silent, image, {}, [&hw] { return hw.now(); }).has_value());
}

TEST(SimulatedSmp, TheDockReceiverLinkIgnoresConsoleLines) {
  SimulatedHardware hw(kFast);
  auto link = std::move(hw.open_dock_port("SIM-DOCK-RX-1").value());
  link->write(std::span(reinterpret_cast<const uint8_t*>("dfu\ninfo\n"), 9));
  // A zero-timeout read returns no bytes because neither console line is answered on this link.
  Bytes answer(64);
  EXPECT_EQ(link->read(answer, 0s), 0u);
  EXPECT_FALSE(device_named(hw, "SIM-DOCK-RX-1").in_bootloader);
  // The device still answers console commands through the hardware.
  EXPECT_TRUE(hw.console("SIM-DOCK-RX-1", "info\n", 0s).has_value());
}

}  // namespace
}  // namespace korvane::firmware

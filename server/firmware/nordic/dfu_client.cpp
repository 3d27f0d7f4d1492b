/*
 * Speaks a Nordic-style DFU protocol over a serial link: each request is SLIP-framed, and the
 * answer must echo the request's opcode with a result code. nordic_dfu_prepare pings the
 * bootloader and derives the largest write chunk from its MTU. nordic_dfu_send then sends an init
 * packet holding the image's SHA-256 as a command object, followed by the image in data objects no
 * larger than the bootloader allows. Each object is created, written in chunks, checked against
 * the offset and CRC-32 the bootloader reports back, and then executed; the CRC carries over from
 * one object to the next.
 */
#include "server/firmware/nordic/dfu_client.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <sodium.h>

namespace korvane::firmware::nordic {
namespace {

constexpr uint8_t kAnswer = 0x60;
constexpr uint8_t kOpCreate = 0x01, kOpReceipts = 0x02, kOpChecksum = 0x03, kOpExecute = 0x04, kOpSelect = 0x06,
                  kOpMtu = 0x07, kOpWrite = 0x08, kOpPing = 0x09;
constexpr uint8_t kResultSuccess = 0x01, kResultExtended = 0x0B;
constexpr uint8_t kPingId = 0xA5;
constexpr uint8_t kCommandObject = 1, kDataObject = 2;
// Chunks smaller than this are refused when preparing a session.
constexpr size_t kMinChunk = 16;

std::unexpected<DfuError> unexpected(std::string text) {
  return std::unexpected(DfuError::unexpected(std::move(text)));
}
std::unexpected<DfuError> io_error(IoError e) { return std::unexpected(DfuError::io_failure(std::move(e))); }
std::unexpected<DfuError> mismatch() { return std::unexpected(DfuError::make(DfuError::Kind::Mismatch)); }

// Reads four little-endian bytes starting at `at`; callers check the size first.
uint32_t le32(std::span<const uint8_t> p, size_t at) {
  return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes seven bits per byte, least significant group first, with the high bit set on every byte
// but the last: 300 becomes 0xAC 0x02.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

// Appends `tag`, the length of `message` and the message.
void put_message(std::vector<uint8_t>& out, uint8_t tag, std::span<const uint8_t> message) {
  out.push_back(tag);
  put_varint(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
}

// Appended to a refusal message after the extended error code; unknown codes add nothing.
std::string_view extended_reason(uint8_t code) {
  switch (code) {
    case 0x04:
      return ": init packet not valid";
    case 0x06:
      return ": wrong hardware version";
    case 0x07:
      return ": wrong SoftDevice";
    case 0x0C:
      return ": the firmware does not match its hash";
    case 0x0D:
      return ": not enough room";
    default:
      return "";
  }
}

DfuResult<std::vector<uint8_t>> request(DfuSession& s, std::initializer_list<uint8_t> bytes) {
  return nordic_dfu_request(s, std::span(bytes.begin(), bytes.size()));
}

}  // namespace

std::string describe_dfu_error(const DfuError& e) {
  switch (e.kind) {
    case DfuError::Kind::Io:
      return "serial port: " + e.io.message;
    case DfuError::Kind::NoAnswer:
      // {:#04x} prints the opcode as 0x followed by two hex digits, for example 0x06.
      return fmt::format("the bootloader did not answer request {:#04x}", e.opcode);
    case DfuError::Kind::Refused:
      if (e.ext) {
        return fmt::format("the bootloader refused request {:#04x} (extended error {:#04x}{})", e.opcode, *e.ext,
                           extended_reason(*e.ext));
      }
      return fmt::format("the bootloader refused request {:#04x} (result {:#04x})", e.opcode, e.result);
    case DfuError::Kind::Unexpected:
      return "unexpected answer from the bootloader: " + e.text;
    case DfuError::Kind::Mismatch:
      return "the bootloader received something different from what was sent";
  }
  return {};
}

DfuResult<std::vector<uint8_t>> nordic_dfu_request(DfuSession& s, std::span<const uint8_t> req) {
  // An empty request is reported as opcode 0; its answer can only be checked against that.
  const uint8_t opcode = req.empty() ? 0 : req[0];
  if (auto w = s.link->write(slip_encode(req)); !w) return io_error(std::move(w.error()));
  // Besides the per-read timeout, an overall limit stops a link that keeps sending bytes but never
  // completes a frame.
  const Duration give_up = s.now() + DfuSession::kRequestLimit;
  const auto no_answer = std::unexpected(DfuError::no_answer(opcode));
  std::array<uint8_t, 256> buffer;
  std::optional<std::vector<uint8_t>> frame;
  while (!frame) {
    auto n = s.link->read(buffer, DfuSession::kReadTimeout);
    if (!n) return io_error(std::move(n.error()));
    // A read that times out with no bytes ends the request at once.
    if (*n == 0) return no_answer;
    // Feeds the bytes one at a time into the session's decoder, which keeps a partial frame across
    // reads, and stops at the first complete frame.
    for (size_t i = 0; i < *n && !frame; ++i) frame = slip_decode(s.decoder, buffer[i]);
    if (!frame && s.now() >= give_up) return no_answer;
  }
  const auto& f = *frame;
  // An answer is the answer code, the echoed opcode and a result byte; anything shorter or
  // different is rejected.
  if (f.size() < 3 || f[0] != kAnswer || f[1] != opcode) return unexpected("not the answer to the request");
  if (f[2] == kResultSuccess) return std::vector<uint8_t>(f.begin() + 3, f.end());
  // The extended error byte is passed on only when the frame holds a fourth byte.
  const bool extended = f[2] == kResultExtended && f.size() >= 4;
  return std::unexpected(DfuError::refused(opcode, f[2], extended ? std::optional(f[3]) : std::nullopt));
}

DfuResult<DfuSession> nordic_dfu_prepare(std::unique_ptr<DfuLink> link, LinkClock now) {
  DfuSession s;
  s.link = std::move(link);
  s.now = std::move(now);
  // The ping must come back with the same id byte, which proves the bootloader is answering this
  // session.
  auto ping = request(s, {kOpPing, kPingId});
  if (!ping) return std::unexpected(std::move(ping.error()));
  if (ping->empty() || (*ping)[0] != kPingId) return unexpected("ping");
  if (auto r = request(s, {kOpReceipts, 0, 0}); !r) return std::unexpected(std::move(r.error()));
  auto mtu_answer = request(s, {kOpMtu});
  if (!mtu_answer) return std::unexpected(std::move(mtu_answer.error()));
  if (mtu_answer->size() < 2) return unexpected("mtu");
  // The MTU comes as two little-endian bytes.
  const size_t mtu = size_t((*mtu_answer)[0]) | size_t((*mtu_answer)[1]) << 8;
  const size_t half = mtu >= 1 ? (mtu - 1) / 2 : 0;
  // Halved because SLIP may double each byte; one byte goes to the write opcode and one more to
  // the frame end. For an MTU of 131: half is 65, chunk is 64, and a 65-byte packet encodes to at
  // most 131 bytes. An MTU of 34 gives a chunk of 15, which is refused.
  s.chunk = half >= 1 ? half - 1 : 0;
  if (s.chunk < kMinChunk) return unexpected("mtu too small");
  return s;
}

DfuResult<uint32_t> nordic_dfu_write_object(DfuSession& s, uint8_t type, std::span<const uint8_t> data, uint32_t offset,
                                            uint32_t crc, const std::function<void(uint64_t)>& progress) {
  std::vector<uint8_t> create{kOpCreate, type};
  // Announces the object type and its full size before any data.
  put_le32(create, uint32_t(data.size()));
  if (auto r = nordic_dfu_request(s, create); !r) return std::unexpected(std::move(r.error()));

  std::vector<uint8_t> packet, frame;
  packet.reserve(s.chunk + 1);
  frame.reserve(2 * (s.chunk + 1) + 1);
  // Chunks are written one after another without waiting for an answer; only the checksum request
  // below confirms them.
  for (size_t at = 0; at < data.size(); at += s.chunk) {
    auto piece = data.subspan(at, std::min(s.chunk, data.size() - at));
    packet.assign(1, kOpWrite);
    packet.insert(packet.end(), piece.begin(), piece.end());
    frame.clear();
    slip_encode_into(frame, packet);
    if (auto w = s.link->write(frame); !w) return io_error(std::move(w.error()));
    // Progress counts bytes of the whole image, from the object's offset, not of this object.
    if (progress) progress(uint64_t(offset) + at + piece.size());
  }

  // Continues the CRC of the objects already sent, so it covers the image from its start.
  const uint32_t expected_crc = crc32(crc, data);
  auto sum = request(s, {kOpChecksum});
  if (!sum) return std::unexpected(std::move(sum.error()));
  if (sum->size() < 4) return unexpected("too short");
  // The reported offset must equal everything sent so far, compared in 64 bits so the sum cannot
  // wrap.
  if (le32(*sum, 0) != uint64_t(offset) + data.size()) return mismatch();
  if (sum->size() < 8) return unexpected("too short");
  if (le32(*sum, 4) != expected_crc) return mismatch();
  if (auto r = request(s, {kOpExecute}); !r) return std::unexpected(std::move(r.error()));
  // Returned so that the next object can continue from it.
  return expected_crc;
}

DfuResult<void> nordic_dfu_send(DfuSession& s, std::span<const uint8_t> image, const ProgressFn& progress) {
  const auto init = build_init_packet(image);
  auto command = request(s, {kOpSelect, kCommandObject});
  if (!command) return std::unexpected(std::move(command.error()));
  if (command->size() < 4) return unexpected("too short");
  // The select answer starts with the largest command object the bootloader accepts.
  if (init.size() > le32(*command, 0)) return unexpected("init packet too large");
  // The init packet starts at offset 0 with a fresh CRC and reports no progress.
  if (auto r = nordic_dfu_write_object(s, kCommandObject, init, 0, 0, {}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto data = request(s, {kOpSelect, kDataObject});
  if (!data) return std::unexpected(std::move(data.error()));
  if (data->size() < 4) return unexpected("too short");
  // The largest data object; a zero would make the loop below never advance.
  const size_t max_size = le32(*data, 0);
  if (max_size == 0) return unexpected("object size");
  const float length = float(image.size());
  uint32_t crc = 0;
  // Splits the image into objects; 10000 bytes with a maximum of 4096 go as objects of 4096, 4096
  // and 1808 at offsets 0, 4096 and 8192.
  for (size_t at = 0; at < image.size(); at += max_size) {
    auto object = image.subspan(at, std::min(max_size, image.size() - at));
    auto r = nordic_dfu_write_object(s, kDataObject, object, uint32_t(at), crc, [&](uint64_t sent) {
      // Reports the fraction of the whole image sent, from 0 to 1.
      if (progress) progress(float(sent) / length);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    crc = *r;
  }
  return {};
}

std::vector<uint8_t> build_init_packet(std::span<const uint8_t> image) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();  // idempotent and thread-safe
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), image.data(), image.size());
  // The digest goes into the packet in reversed byte order.
  std::reverse(digest.begin(), digest.end());

  std::vector<uint8_t> hash{0x08, 0x03};
  // Each message is written as a tag byte, a varint length and the bytes, and each one is nested
  // inside the next.
  put_message(hash, 0x12, digest);

  std::vector<uint8_t> init{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x10, 0x34, 0x18,
                            0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00, 0x38};
  put_varint(init, image.size());
  put_message(init, 0x42, hash);
  init.push_back(0x48);
  init.push_back(0x01);

  std::vector<uint8_t> command{0x08, 0x01};
  put_message(command, 0x12, init);

  std::vector<uint8_t> packet;
  put_message(packet, 0x0A, command);
  return packet;
}

}  // namespace korvane::firmware::nordic

/*
 * Turns SMP messages into Base64 frame lines for a serial port, and pulls them back out of a byte
 * stream that also carries console text. smp_send builds the length prefix, header, body and CRC,
 * encodes them with base64_encode and cuts the text into marked lines. smp_receive splits incoming
 * bytes into lines kept in SmpReceiveState and passes each finished line to take_line. take_line
 * either appends the line to the console text or adds its decoded bytes to the frame being
 * assembled. A frame is checked with crc16_xmodem once its length prefix is met, and it is dropped
 * silently when any check fails.
 */
#include "server/firmware/smp/smp_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/utf8.h"

namespace korvane::firmware::smp {
namespace {

// Slicing tables: kCrc16Tables[k][x] is the CRC register after the byte x followed by k zero bytes,
// so four bytes are folded in with four independent look-ups.
constexpr std::array<std::array<uint16_t, 256>, 4> kCrc16Tables = [] {
  std::array<std::array<uint16_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    // Eight shift-and-XOR steps give the CRC of the single byte i placed in the top of a zero
    // register, which makes t[0] the plain one-byte table.
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t(c << 1 ^ 0x1021) : uint16_t(c << 1);
    t[0][i] = c;
  }
  for (size_t k = 1; k < 4; ++k) {
    // Each further zero byte shifts the register by one byte and folds its outgoing high byte back
    // in through t[0].
    for (int i = 0; i < 256; ++i) t[k][i] = uint16_t(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
  }
  return t;
}();

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> kBase64Value = [] {
  std::array<uint8_t, 256> t{};
  // Any byte outside the alphabet stays 0xFF, and so does '='. Padding is therefore accepted only
  // by its position in base64_decode.
  t.fill(0xFF);
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[uint8_t(kAlphabet[i])] = uint8_t(i);
  return t;
}();

// 124 Base64 characters, two marker bytes and a line feed make 127 bytes. Because take_line
// decodes each line on its own, the piece length must be a multiple of 4.
constexpr size_t kPieceLength = 124;
constexpr uint8_t kStart0 = 0x06, kStart1 = 0x09, kMore0 = 0x04, kMore1 = 0x14;

// Handles one complete input line.
void take_line(SmpReceiveState& s, std::span<const uint8_t> line, std::vector<SmpPacket>& out) {
  const bool start = line.size() >= 2 && line[0] == kStart0 && line[1] == kStart1;
  // A continuation line counts only while a frame is being assembled. Without one, the line falls
  // through to console text.
  const bool more = line.size() >= 2 && line[0] == kMore0 && line[1] == kMore1 && s.packet;
  if (!start && !more) {
    // Any console line abandons a half-built frame, so the lines of one frame must follow each
    // other directly.
    s.packet.reset();
    s.console_text += utf8_lossy(line);
    s.console_text += '\n';
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(line.data()) + 2, line.size() - 2);
  auto decoded = base64_decode(text);
  if (!decoded) {
    // A frame line that is not valid Base64 drops the frame and is not kept as console text
    // either.
    s.packet.reset();
    return;
  }
  if (start) {
    // A new start line replaces any unfinished frame.
    s.packet = std::move(*decoded);
  } else {
    s.packet->insert(s.packet->end(), decoded->begin(), decoded->end());
  }
  const auto& p = *s.packet;
  if (p.size() < 2) return;
  const size_t length = size_t(p[0]) << 8 | p[1];
  // Not all declared bytes have arrived yet, so the partial frame is kept for the next
  // continuation line.
  if (p.size() - 2 < length) return;
  auto frame = std::span(p).subspan(2, length);
  // The CRC over the message plus its stored CRC comes out zero when they agree. The message must
  // also hold its 8 header bytes and the body length it declares. Bytes past the declared length
  // are ignored.
  if (length >= 2 && crc16_xmodem(frame) == 0 && length - 2 >= 8) {
    const size_t body_length = size_t(frame[2]) << 8 | frame[3];
    if (body_length + 8 <= length - 2) {
      SmpPacket packet;
      packet.op = frame[0] & 0x07;
      packet.group = uint16_t(frame[4] << 8 | frame[5]);
      packet.sequence = frame[6];
      packet.id = frame[7];
      packet.body.assign(frame.begin() + 8, frame.begin() + 8 + body_length);
      out.push_back(std::move(packet));
    }
  }
  // A frame that has reached its length ends here whether valid or not, so a bad CRC costs only
  // that frame.
  s.packet.reset();
}

}  // namespace

uint16_t crc16_xmodem(std::span<const uint8_t> bytes) {
  const auto& t = kCrc16Tables;
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    // The register's two bytes fold into the first two input bytes. Each lookup table accounts for
    // how many bytes still follow its byte.
    crc = uint16_t(t[3][(crc >> 8) ^ bytes[i]] ^ t[2][(crc & 0xFF) ^ bytes[i + 1]] ^ t[1][bytes[i + 2]] ^
                   t[0][bytes[i + 3]]);
  }
  // The 0 to 3 bytes left over take the one-table step.
  for (; i < bytes.size(); ++i) crc = uint16_t(crc << 8 ^ t[0][(crc >> 8 ^ bytes[i]) & 0xFF]);
  return crc;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  // Output is 4 characters per started 3-byte group, prefilled with '=' so the unwritten tail is
  // already padding. For example, "korvane" (7 bytes) gives 12 characters, and its last group
  // writes two and keeps "==".
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 0x3F];
    o[2] = kAlphabet[v >> 6 & 0x3F];
    o[3] = kAlphabet[v & 0x3F];
  }
  if (const size_t left = bytes.size() - i) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 0x3F];
    if (left == 2) o[2] = kAlphabet[v >> 6 & 0x3F];
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // Counting trailing '=' needs at least two characters, which the multiple-of-4 check guarantees
  // for non-empty text.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out(text.size() / 4 * 3 - pad);
  uint8_t* o = out.data();
  for (size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Only in the final group are the padded positions read as zero digits. A '=' anywhere else
      // maps to 0xFF and fails.
      const uint8_t d = last && k >= 4 - pad ? 0 : kBase64Value[uint8_t(text[g + k])];
      if (d == 0xFF) return std::nullopt;
      v = v << 6 | d;
    }
    // The last group yields 3 - pad bytes.
    const size_t n = last ? 3 - pad : 3;
    o[0] = uint8_t(v >> 16);
    if (n > 1) o[1] = uint8_t(v >> 8);
    if (n > 2) o[2] = uint8_t(v);
    o += n;
  }
  return out;
}

std::vector<uint8_t> smp_send(uint8_t op, uint16_t group, uint8_t sequence, uint8_t id, std::span<const uint8_t> body) {
  std::vector<uint8_t> packet;
  packet.reserve(body.size() + 12);
  const size_t message_length = 8 + body.size();
  // The prefix counts the message and its CRC but not itself, so 639 body bytes give 649.
  const size_t length = message_length + 2;
  packet.push_back(uint8_t(length >> 8));
  packet.push_back(uint8_t(length));
  packet.push_back(op);
  packet.push_back(0);
  packet.push_back(uint8_t(body.size() >> 8));
  packet.push_back(uint8_t(body.size()));
  packet.push_back(uint8_t(group >> 8));
  packet.push_back(uint8_t(group));
  packet.push_back(sequence);
  packet.push_back(id);
  packet.insert(packet.end(), body.begin(), body.end());
  // The CRC covers header and body but not the length prefix, matching the span take_line checks.
  const uint16_t crc = crc16_xmodem(std::span(packet).subspan(2, message_length));
  packet.push_back(uint8_t(crc >> 8));
  packet.push_back(uint8_t(crc));

  const std::string text = base64_encode(packet);
  std::vector<uint8_t> lines;
  // Each line adds two marker bytes and a line feed to its piece.
  lines.reserve(text.size() + (text.size() / kPieceLength + 1) * 3);
  // A 639-byte body makes 651 packet bytes and 868 characters, which is exactly seven pieces of
  // 124.
  for (size_t at = 0; at < text.size() || at == 0; at += kPieceLength) {
    lines.push_back(at == 0 ? kStart0 : kMore0);
    lines.push_back(at == 0 ? kStart1 : kMore1);
    std::string_view piece = std::string_view(text).substr(at, kPieceLength);
    lines.insert(lines.end(), piece.begin(), piece.end());
    lines.push_back('\n');
  }
  return lines;
}

std::vector<SmpPacket> smp_receive(SmpReceiveState& s, std::span<const uint8_t> bytes) {
  std::vector<SmpPacket> out;
  while (!bytes.empty()) {
    // Everything up to the next line feed joins the line, up to its limit.
    const auto* lf = static_cast<const uint8_t*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const size_t run = lf ? size_t(lf - bytes.data()) : bytes.size();
    // This is the room left on the line, clamped at zero. Bytes past kLineLimit are consumed and
    // lost, so an overlong line keeps only its start.
    const size_t kept =
        std::min(run, SmpReceiveState::kLineLimit - std::min(s.line.size(), SmpReceiveState::kLineLimit));
    s.line.insert(s.line.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    bytes = bytes.subspan(lf ? run + 1 : run);
    // With no line feed, the partial line stays in s.line for the next call.
    if (!lf) break;
    std::span<const uint8_t> line = s.line;
    // A carriage return before the line feed is stripped, so CRLF input reads like LF.
    if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
    take_line(s, line, out);  // leaves `line` alone
    s.line.clear();
  }
  return out;
}

}  // namespace korvane::firmware::smp

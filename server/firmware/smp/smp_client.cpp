/*
 * Drives a device's MCUboot bootloader with SMP requests over a SerialLink and reads the
 * application's console. smp_transaction is the single request/answer step: it bumps the port's
 * sequence, writes the framed request and reads until a packet with the same sequence, group and
 * id arrives. enter_bootloader, upload_image and smp_reset build on it. update_cradle_tracker runs
 * them in that order, then query_console_info, and maps each failure to a JobFailure. The sequence
 * number and receive state live in the caller's SmpPort and carry over between transactions.
 */
#include "server/firmware/smp/smp_client.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "common/utf8.h"
#include "server/firmware/console.h"

namespace korvane::firmware::smp {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kOpWrite = 2;
constexpr uint16_t kGroupOs = 0, kGroupImage = 1;
constexpr uint8_t kIdEcho = 0, kIdReset = 5, kIdUpload = 1;
// The overhead is measured with an empty piece, whose bytes head takes one byte. A real piece of
// 256 to 637 bytes needs a three-byte head, so the body grows by two. For the first piece of a
// 100000-byte image, the overhead is 21 bytes, the piece 616 bytes and the body 639 bytes.
constexpr size_t kBodyBudget = 637;  // an upload body stays within 639 bytes with the piece's own head
constexpr int kUploadAttempts = 3;
// Answers that do not move the offset forward are counted; the fourth in a row ends the upload.
constexpr int kMaxStalls = 3;

std::unexpected<SmpError> io_error(IoError e) { return std::unexpected(SmpError::io_failure(std::move(e))); }
std::unexpected<SmpError> no_answer() { return std::unexpected(SmpError::make(SmpError::Kind::NoAnswer)); }
std::unexpected<SmpError> unexpected(std::string text) {
  return std::unexpected(SmpError::unexpected(std::move(text)));
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

std::string describe_smp_error(const SmpError& e) {
  switch (e.kind) {
    case SmpError::Kind::Io:
      return e.io.message;
    case SmpError::Kind::NoAnswer:
      return "the bootloader did not answer";
    case SmpError::Kind::Unexpected:
      return "unexpected answer from the bootloader: " + e.text;
    case SmpError::Kind::Refused:
      return fmt::format("the bootloader refused (rc {})", e.rc);
  }
  return {};
}

SmpResult<CborValue> smp_transaction(SmpPort& port, uint16_t group, uint8_t id, std::span<const uint8_t> body,
                                     Duration timeout) {
  // uint8_t arithmetic wraps, so after 255 the next request carries 0. A fresh port's first
  // request carries 1.
  port.sequence = uint8_t(port.sequence + 1);
  auto lines = smp_send(kOpWrite, group, port.sequence, id, body);
  if (auto w = port.link->write(lines); !w) return io_error(std::move(w.error()));
  // With a 100 ms time-out the deadline is 500 ms. It ends the exchange even while unrelated
  // packets keep arriving.
  const Duration deadline = port.now() + 3 * timeout + 200ms;
  std::array<uint8_t, 1024> buffer;
  for (;;) {
    auto n = port.link->read(buffer, timeout);
    if (!n) return io_error(std::move(n.error()));
    // A read that returns nothing within the time-out ends the exchange. Data read after the
    // deadline is dropped unexamined.
    if (*n == 0 || port.now() > deadline) return no_answer();
    // Only the first matching packet is used; any later packets from the same read are dropped.
    for (auto& packet : smp_receive(port, std::span(buffer).first(*n))) {
      if (packet.sequence != port.sequence || packet.group != group || packet.id != id) continue;
      auto decoded = cbor_decode(packet.body, 0);
      if (!decoded) return unexpected("not CBOR");
      // Only a non-zero integer rc refuses. A missing rc, or one of another type, counts as
      // success; with duplicates, the first rc decides.
      if (const CborValue* rc = decoded->value.find("rc")) {
        if (const int64_t* code = rc->as_int(); code && *code != 0) {
          return std::unexpected(SmpError::refused(*code));
        }
      }
      return std::move(decoded->value);
    }
  }
}

bool smp_echo_probe(SmpPort& port, Duration timeout) {
  std::vector<uint8_t> body;
  cbor_encode(body, CborValue(CborValue::Map{{"d", "korvane"}}));
  auto answer = smp_transaction(port, kGroupOs, kIdEcho, body, timeout);
  // Any failed transaction, a refusal included, reads as false.
  if (!answer) return false;
  const CborValue* r = answer->find("r");
  return r && r->as_text() && *r->as_text() == "korvane";
}

SmpResult<void> enter_bootloader(SmpPort& port) {
  if (auto r = port.link->reset(); !r) return io_error(std::move(r.error()));
  // Twelve probes, each bounded by its 500 ms transaction deadline, give a device already in its
  // bootloader time to answer.
  for (int i = 0; i < 12; ++i) {
    if (smp_echo_probe(port, 100ms)) return {};
  }
  // Only when no probe answered is the console asked to enter the bootloader; after a 300 ms pause
  // come twenty probes of 150 ms.
  if (auto w = port.link->write(as_bytes("\ndfu\n")); !w) return io_error(std::move(w.error()));
  port.link->sleep(300ms);
  for (int i = 0; i < 20; ++i) {
    if (smp_echo_probe(port, 150ms)) return {};
  }
  return no_answer();
}

std::vector<uint8_t> encode_upload_request(uint64_t offset, uint64_t image_length, std::span<const uint8_t> piece) {
  // Written head by head: the piece is copied once, straight into the body.
  std::vector<uint8_t> out;
  out.reserve(piece.size() + 32);
  auto text = [&](std::string_view s) {
    cbor_write_head(out, 3, s.size());
    out.insert(out.end(), s.begin(), s.end());
  };
  // Three pairs on the first piece (with "len"), two after it, written in the order data, len,
  // off.
  cbor_write_head(out, 5, offset == 0 ? 3 : 2);
  text("data");
  cbor_write_head(out, 2, piece.size());
  out.insert(out.end(), piece.begin(), piece.end());
  if (offset == 0) {
    text("len");
    cbor_encode(out, CborValue(int64_t(image_length)));
  }
  text("off");
  cbor_encode(out, CborValue(int64_t(offset)));
  return out;
}

SmpResult<void> upload_image(SmpPort& port, std::span<const uint8_t> image, const ProgressFn& progress) {
  const uint64_t length = image.size();
  uint64_t offset = 0;
  int stalls = 0;
  while (offset < length) {
    // Recomputed for each piece because the encoded size of "off" grows with the offset. The inner
    // min stops the subtraction from wrapping if the overhead ever exceeds the budget.
    const size_t overhead = encode_upload_request(offset, length, {}).size();
    const uint64_t piece_size = std::min<uint64_t>(kBodyBudget - std::min(overhead, kBodyBudget), length - offset);
    const auto body = encode_upload_request(offset, length, image.subspan(offset, piece_size));
    // The first piece gets 12 s per attempt; later pieces get 2.5 s.
    const Duration timeout = offset == 0 ? Duration(12s) : Duration(2500ms);
    SmpResult<CborValue> answer = no_answer();
    // Only NoAnswer is retried: up to three attempts with the same body, each with a new sequence
    // number. A refusal, an I/O error or a malformed answer ends the upload at once.
    for (int attempt = 0; attempt < kUploadAttempts; ++attempt) {
      answer = smp_transaction(port, kGroupImage, kIdUpload, body, timeout);
      if (answer || answer.error().kind != SmpError::Kind::NoAnswer) break;
    }
    if (!answer) return std::unexpected(std::move(answer.error()));
    const CborValue* off = answer->find("off");
    const int64_t* answered_ptr = off ? off->as_int() : nullptr;
    if (!answered_ptr || *answered_ptr < 0) return unexpected("no offset in the answer to a piece of image");
    const uint64_t answered = uint64_t(*answered_ptr);
    if (answered > length) return unexpected(fmt::format("at byte {} of an image of {}", answered, length));
    // The device's offset is taken as it is, even when lower than the one sent. An equal or lower
    // offset counts as a stall, and the next piece starts from that offset.
    stalls = answered > offset ? 0 : stalls + 1;
    if (stalls > kMaxStalls) return unexpected(fmt::format("stuck at byte {}", answered));
    // With length 0 the loop never runs, so this division never sees a zero length.
    if (progress) progress(float(answered) / float(length));
    offset = answered;
  }
  return {};
}

void smp_reset(SmpPort& port) {
  // 0xA0 is an empty CBOR map, written directly without cbor_encode.
  const uint8_t empty_map = 0xA0;
  (void)smp_transaction(port, kGroupOs, kIdReset, std::span(&empty_map, 1), 500ms);
}

std::optional<ConsoleInfo> query_console_info(SerialLink& link, const LinkClock& now) {
  constexpr size_t kReplyLimit = 65536;
  std::array<uint8_t, 512> buffer;
  // Up to ten attempts. A failed write or read gives up at once, while a reply without the needed
  // fields only starts the next attempt.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!link.write(as_bytes("\ninfo\n"))) return std::nullopt;
    const Duration end = now() + 2100ms;
    std::vector<uint8_t> reply;
    for (;;) {
      auto n = link.read(buffer, 700ms);
      if (!n) return std::nullopt;
      if (*n == 0) break;
      reply.insert(reply.end(), buffer.begin(), buffer.begin() + *n);
      // A reply ends at the first 700 ms read with no data, after 2.1 s, or once it exceeds 64
      // KiB.
      if (now() >= end || reply.size() > kReplyLimit) break;
    }
    // Lossy decoding lets a reply with invalid UTF-8 still be parsed.
    ConsoleInfo info = parse_console_info(utf8_lossy(reply));
    if (info.version && (info.board || info.target)) return info;
  }
  return std::nullopt;
}

std::expected<ConsoleInfo, CradleFailure> update_cradle_tracker(SerialLink& link, std::span<const uint8_t> image,
                                                                const CradleProgressFn& progress,
                                                                const LinkClock& now) {
  auto report = [&](Stage stage, float fraction) {
    if (progress) progress(stage, fraction);
  };
  auto failure = [](JobFailure f, std::string detail) { return std::unexpected(CradleFailure{f, std::move(detail)}); };
  report(Stage::bootloader, 0);
  SmpPort port(link, now);
  if (auto r = enter_bootloader(port); !r) {
    // An I/O error is reported as a console failure; no answer or any other error is reported as a
    // bootloader failure.
    const bool io = r.error().kind == SmpError::Kind::Io;
    return failure(io ? JobFailure::console : JobFailure::bootloader, describe_smp_error(r.error()));
  }
  report(Stage::writing, 0);
  auto written = upload_image(port, image, [&](float f) { report(Stage::writing, f); });
  if (!written) return failure(JobFailure::write, describe_smp_error(written.error()));
  report(Stage::restarting, 0);
  smp_reset(port);
  // The device gets 700 ms after the reset request before its console is queried, and the query
  // itself retries up to ten times.
  link.sleep(700ms);
  if (auto info = query_console_info(link, now)) return std::move(*info);
  return failure(JobFailure::not_back, "written, but the application does not answer on the dock");
}

}  // namespace korvane::firmware::smp

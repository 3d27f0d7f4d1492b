// The client of the Nordic serial bootloader: Secure DFU requests in SLIP frames, the init packet
// (a protocol-buffer command object naming the image's SHA-256), and the whole transfer of an
// application image.
//
// Calling order: open the port, `nordic_dfu_prepare`, `nordic_dfu_send`. Every failure ends the
// transfer at once; nothing is retried. Everything blocks the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/firmware/hardware.h"
#include "server/firmware/link_clock.h"
#include "server/firmware/nordic/slip.h"

namespace korvane::firmware::nordic {

struct DfuError {
  enum class Kind : uint8_t { Io, NoAnswer, Refused, Unexpected, Mismatch };
  Kind kind = Kind::NoAnswer;
  IoError io;                  // Io
  uint8_t opcode = 0;          // NoAnswer, Refused
  uint8_t result = 0;          // Refused without an extended code
  std::optional<uint8_t> ext;  // Refused with an extended code
  std::string text;            // Unexpected: "ping", "mtu", "too short", ...

  static DfuError make(Kind kind) {
    DfuError e;
    e.kind = kind;
    return e;
  }
  static DfuError io_failure(IoError io) {
    DfuError e = make(Kind::Io);
    e.io = std::move(io);
    return e;
  }
  static DfuError no_answer(uint8_t opcode) {
    DfuError e = make(Kind::NoAnswer);
    e.opcode = opcode;
    return e;
  }
  static DfuError refused(uint8_t opcode, uint8_t result, std::optional<uint8_t> ext = std::nullopt) {
    DfuError e = make(Kind::Refused);
    e.opcode = opcode, e.result = result, e.ext = ext;
    return e;
  }
  static DfuError unexpected(std::string text) {
    DfuError e = make(Kind::Unexpected);
    e.text = std::move(text);
    return e;
  }
  friend bool operator==(const DfuError&, const DfuError&) = default;
};
std::string describe_dfu_error(const DfuError& error);

template <class T>
using DfuResult = std::expected<T, DfuError>;

struct DfuSession {
  // A bootloader that keeps sending without ever ending an answer frame is given up on after this
  // long for one request, even while bytes keep arriving.
  static constexpr Duration kRequestLimit = std::chrono::seconds(30);
  static constexpr Duration kReadTimeout = std::chrono::seconds(5);

  SlipDecoder decoder;
  std::unique_ptr<DfuLink> link;
  size_t chunk = 0;  // data bytes per write packet, from the bootloader's MTU
  LinkClock now = steady_now;
};

// Greets the bootloader, switches receipts off and sizes write packets by its MTU.
DfuResult<DfuSession> nordic_dfu_prepare(std::unique_ptr<DfuLink> link, LinkClock now = steady_now);

// One request (its first byte is the opcode); gives the answer's payload.
DfuResult<std::vector<uint8_t>> nordic_dfu_request(DfuSession& session, std::span<const uint8_t> request);

// One object from creation to execution. `offset` and `crc` cover the bytes of this type sent before;
// `progress` gets the number of bytes of this type sent so far. Gives the CRC-32 including this object.
DfuResult<uint32_t> nordic_dfu_write_object(DfuSession& session, uint8_t type, std::span<const uint8_t> data,
                                            uint32_t offset, uint32_t crc,
                                            const std::function<void(uint64_t)>& progress);

// The whole transfer: the init packet, then the image in objects as large as the bootloader allows.
DfuResult<void> nordic_dfu_send(DfuSession& session, std::span<const uint8_t> image, const ProgressFn& progress);

// The init packet of `image`: SHA-256 (bytes reversed), hardware version 52, application type.
std::vector<uint8_t> build_init_packet(std::span<const uint8_t> image);

}  // namespace korvane::firmware::nordic

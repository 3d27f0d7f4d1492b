// The SMP client that takes a device behind a dock port into its MCUboot bootloader, writes an
// image and restarts it, and the complete update of one tracker in a dock cradle.
//
// Everything blocks the calling thread (the firmware thread for the dock receiver, one worker per
// cradle) and keeps no state outside the `SmpPort` its caller owns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/firmware/console_info.h"
#include "server/firmware/hardware.h"
#include "server/firmware/job_stage.h"
#include "server/firmware/link_clock.h"
#include "server/firmware/smp/cbor.h"
#include "server/firmware/smp/smp_frame.h"

namespace korvane::firmware::smp {

// The client on one open link, for the duration of one update.
struct SmpPort : SmpReceiveState {
  explicit SmpPort(SerialLink& link, LinkClock now = steady_now) : link(&link), now(std::move(now)) {}
  SerialLink* link;      // borrowed
  uint8_t sequence = 0;  // of the last request; the first request carries 1
  LinkClock now;
};

struct SmpError {
  enum class Kind : uint8_t { Io, NoAnswer, Unexpected, Refused };
  Kind kind = Kind::NoAnswer;
  IoError io;        // Io
  std::string text;  // Unexpected
  int64_t rc = 0;    // Refused

  static SmpError make(Kind kind) {
    SmpError e;
    e.kind = kind;
    return e;
  }
  static SmpError io_failure(IoError io) {
    SmpError e = make(Kind::Io);
    e.io = std::move(io);
    return e;
  }
  static SmpError unexpected(std::string text) {
    SmpError e = make(Kind::Unexpected);
    e.text = std::move(text);
    return e;
  }
  static SmpError refused(int64_t rc) {
    SmpError e = make(Kind::Refused);
    e.rc = rc;
    return e;
  }
  friend bool operator==(const SmpError&, const SmpError&) = default;
};
std::string describe_smp_error(const SmpError& error);

template <class T>
using SmpResult = std::expected<T, SmpError>;

// One request and its answer: the answer body, or why there is none. Other packets (an old
// sequence number, another group or id) are skipped; the whole exchange ends three time-outs and
// 0.2 s after the request.
SmpResult<CborValue> smp_transaction(SmpPort& port, uint16_t group, uint8_t id, std::span<const uint8_t> body,
                                     Duration timeout);

// True when the bootloader echoes "korvane" within the time-out.
bool smp_echo_probe(SmpPort& port, Duration timeout);

// Resets the device and brings it into its bootloader (the console command "dfu" when it does not
// answer there at once).
SmpResult<void> enter_bootloader(SmpPort& port);

// The body of one upload request: {"data": piece, "len": length (first piece only), "off": offset}.
std::vector<uint8_t> encode_upload_request(uint64_t offset, uint64_t image_length, std::span<const uint8_t> piece);

// Writes the image piece by piece; `progress` gets the fraction the device confirmed.
SmpResult<void> upload_image(SmpPort& port, std::span<const uint8_t> image, const ProgressFn& progress);

// Asks the bootloader to restart the device; the outcome is not looked at.
void smp_reset(SmpPort& port);

// Asks the application's console for "info" until it answers with a version and a board or target.
std::optional<ConsoleInfo> query_console_info(SerialLink& link, const LinkClock& now = steady_now);

struct CradleFailure {
  JobFailure failure = JobFailure::write;
  std::string detail;
  friend bool operator==(const CradleFailure&, const CradleFailure&) = default;
};
using CradleProgressFn = std::function<void(Stage, float)>;

// The whole update of one tracker in a dock cradle: bootloader, write, restart, and its new info.
std::expected<ConsoleInfo, CradleFailure> update_cradle_tracker(SerialLink& link, std::span<const uint8_t> image,
                                                                const CradleProgressFn& progress,
                                                                const LinkClock& now = steady_now);

}  // namespace korvane::firmware::smp

// In-memory serial links for the transport tests: a scripted peer answers what is written to it,
// reads hand out its answers in short pieces, and every wait advances an injected clock instead of
// the real one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "server/firmware/hardware.h"
#include "server/firmware/link_clock.h"

namespace korvane::firmware::testing {

// Time that passes only when a link waits.
struct TestClock {
  Duration time{};
  LinkClock fn() {
    return [this] { return time; };
  }
};

// Something that answers bytes written to it: a device model, or a lambda of a test.
class Responder {
 public:
  virtual ~Responder() = default;
  // Handles written bytes; gives the answer bytes they cause.
  virtual std::vector<uint8_t> handle(std::span<const uint8_t> written) = 0;
  // The device behind a serial link is reset.
  virtual void reset() {}
};

// The far end of one link. Reads give at most `max_read` bytes at a time; a read that finds nothing
// waits its whole time-out on the test clock and gives 0; a read with data costs `read_cost`.
class ScriptedPeer {
 public:
  ScriptedPeer(TestClock& clock, size_t max_read) : clock(clock), max_read(max_read) {}

  TestClock& clock;
  size_t max_read;
  Duration read_cost{};
  Responder* responder = nullptr;
  // Called by a read that finds nothing queued; it may queue answers (a chatty or endless device).
  std::function<void(ScriptedPeer&)> on_idle;
  std::optional<IoError> write_error, read_error, reset_error;

  bool record_writes = true;
  std::vector<std::vector<uint8_t>> writes;  // every write, in order (when recorded)
  std::vector<Duration> sleeps;
  int resets = 0;
  size_t reads = 0;

  void answer(std::span<const uint8_t> bytes) { queue.insert(queue.end(), bytes.begin(), bytes.end()); }
  void answer(std::string_view text) { queue.insert(queue.end(), text.begin(), text.end()); }
  // Every written byte so far, as one text.
  std::string written_text() const;

  IoStatus write(std::span<const uint8_t> bytes);
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout);
  IoStatus reset();
  void sleep(Duration d);

  std::deque<uint8_t> queue;
};

// A `SerialLink` onto a peer the test keeps.
class PeerSerialLink final : public SerialLink {
 public:
  explicit PeerSerialLink(ScriptedPeer& peer) : peer_(peer) {}
  IoStatus reset() override { return peer_.reset(); }
  IoStatus write(std::span<const uint8_t> bytes) override { return peer_.write(bytes); }
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override { return peer_.read(buffer, timeout); }
  void sleep(Duration d) override { peer_.sleep(d); }

 private:
  ScriptedPeer& peer_;
};

// A `DfuLink` onto a peer the test keeps.
class PeerDfuLink final : public DfuLink {
 public:
  explicit PeerDfuLink(ScriptedPeer& peer) : peer_(peer) {}
  IoStatus write(std::span<const uint8_t> bytes) override { return peer_.write(bytes); }
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override { return peer_.read(buffer, timeout); }

 private:
  ScriptedPeer& peer_;
};

// A responder made of a function.
class FunctionResponder final : public Responder {
 public:
  explicit FunctionResponder(std::function<std::vector<uint8_t>(std::span<const uint8_t>)> f) : f_(std::move(f)) {}
  std::vector<uint8_t> handle(std::span<const uint8_t> written) override { return f_(written); }

 private:
  std::function<std::vector<uint8_t>(std::span<const uint8_t>)> f_;
};

}  // namespace korvane::firmware::testing

// The firmware manager's one window onto the machine.
//
// The manager never touches a clock, a serial port, a drive, the network or the driver installer
// itself: it is written once against `Hardware` and runs over the system backend (the real machine)
// or the simulated backend (receivers, trackers, a dock, bootloaders and a release server in memory).
// Every operation is called from the thread "firmware" only, one at a time, so a backend needs no
// locking against its caller. The serial transports (SMP for the dock, Nordic serial DFU) are
// written against the two link interfaces the backend hands out.
//
// Stopping: the thread that runs a backend hands it its stop token before the first operation, and
// the backend gives it to every link it opens. Once the stop is requested, every operation that can
// wait (a sleep, a console exchange, a UF2 write, the driver installer, a download, and a link's
// reset, write, read and sleep) throws `StopRequested` at its start, and within `kStopBound` when
// it is already waiting: sleeps wake on the stop, serial reads are short (10 to 100 ms) and the
// stop is checked between them, a UF2 write checks it between its 16 KiB pieces, and a download's
// progress check aborts the transfer. The listing and opening operations never wait and never throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::firmware {

using Duration = std::chrono::nanoseconds;

// How long an operation that is already waiting takes at most to notice a stop request. The slowest
// check is a download's, whose progress callback a stalled transfer still gets about once a second;
// a serial write to a device that takes nothing gives up after a second too. Not cut short: the
// final flush of a UF2 write to its drive.
inline constexpr Duration kStopBound = std::chrono::seconds(1);

// Thrown by a backend's or a link's operation once the stop of its thread was requested. It is no
// `std::exception` on purpose: no failure handler on the way takes it for a fault, so the step ends
// where it is without a failure view or notice, and the thread's top ends the thread quietly.
struct StopRequested {};

// Throws `StopRequested` when `stop` was requested.
void throw_if_stopped(const std::stop_token& stop);
// Blocks for `d`; throws `StopRequested` as soon as `stop` is requested (at once when it already was).
void sleep_unless_stopped(Duration d, const std::stop_token& stop);

// The kinds of I/O failure the backends report. The manager tells errors apart only by their text
// and by the operation that failed; the kind is kept for the backends and their tests.
enum class IoErrorKind : uint8_t { not_found, busy, timed_out, interrupted, permission_denied, other };

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

// A failure told by its text alone (`install_driver`, `fetch`).
struct TextError {
  std::string message;
  friend bool operator==(const TextError&, const TextError&) = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = std::expected<void, IoError>;

// One serial port found by `serial_ports`. `name` is the key of the port in every later operation.
struct PortEntry {
  std::string name{};
  // Receiver and tracker ports: the USB serial number, when the device reports one. Dock ports:
  // absent, except for the identified dock receiver, whose serial is "dock-" + its radio address.
  std::optional<std::string> serial{};
  bool receiver = false;  // a receiver's console, or the identified dock receiver
  bool dock = false;      // a dock port that is not the identified dock receiver
  bool follows = false;   // the identified dock receiver is the secondary of the active diversity pair
  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// One drive of a device waiting in a UF2 bootloader.
struct Uf2Drive {
  std::string root;   // the drive's root path
  std::string board;  // the board description from the drive's information file; never empty
  friend bool operator==(const Uf2Drive&, const Uf2Drive&) = default;
};

// A fraction of the work done, 0 to 1 (the last call gives 1.0).
using ProgressFn = std::function<void(float)>;

// An owned handle to an open Nordic bootloader port; the port closes when the handle goes. Used by
// one thread at a time.
class DfuLink {
 public:
  virtual ~DfuLink() = default;
  // Writes every byte and flushes the port.
  virtual IoStatus write(std::span<const uint8_t> bytes) = 0;
  // Waits up to `timeout` for input; gives the number of bytes placed at the start of `buffer` as
  // soon as at least one arrived, 0 when the time-out passed with none. A real port makes at least
  // one short read even with a zero time-out.
  virtual IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) = 0;
};

// An owned handle to an open dock cradle or dock receiver port; it may be moved to a worker thread.
class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Resets the device behind the link (on a real port: RTS off, 100 ms, both buffers emptied, RTS on).
  virtual IoStatus reset() = 0;
  virtual IoStatus write(std::span<const uint8_t> bytes) = 0;
  virtual IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) = 0;
  // A pause chosen by the protocol code (between retries, for instance).
  virtual void sleep(Duration d) = 0;
};

// One reply of `console_many`: the text, or why the port could not be asked.
using ConsoleReply = IoResult<std::string>;

class Hardware {
 public:
  virtual ~Hardware() = default;

  // Hands over the stop token of the thread that runs the backend, before its first operation.
  virtual void set_stop(std::stop_token stop) { stop_ = std::move(stop); }
  const std::stop_token& stop_token() const { return stop_; }

  // 1. Monotonic time since the backend was created; never goes backwards. Not wall-clock time.
  virtual Duration now() = 0;
  // 2. Blocks the calling thread for `d`. Every wait of the manager between polls goes through it.
  virtual void sleep(Duration d) = 0;
  // 3. The ports, in the system's enumeration order. Never fails: an empty list when the system
  //    cannot enumerate. The system backend also looks after its dock receiver readers here.
  virtual std::vector<PortEntry> serial_ports() = 0;
  // 4. Sends `command` unchanged to the device's text console and gives what it printed in answer
  //    (invalid UTF-8 replaced). Silence is an empty text. Complete once the device has been quiet
  //    250 ms after printing, or when `deadline` has passed; a zero deadline returns at once.
  //    Fails only when the port cannot be opened or the command cannot be written.
  virtual IoResult<std::string> console(std::string_view port, std::string_view command, Duration deadline) = 0;
  // 5. The same on several ports; exactly one entry per given port, in order. By default `console`
  //    on each port in turn, each with the whole deadline.
  virtual std::vector<ConsoleReply> console_many(std::span<const std::string> ports, std::string_view command,
                                                 Duration deadline) {
    std::vector<ConsoleReply> replies;
    replies.reserve(ports.size());
    for (const auto& port : ports) replies.push_back(console(port, command, deadline));
    return replies;
  }
  // 6. Drives of supported UF2 bootloaders, in drive order. Never fails.
  virtual std::vector<Uf2Drive> uf2_drives() = 0;
  // 7. Copies `image` to the drive as "firmware.uf2"; `progress` after each piece, rising to 1.0.
  virtual IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) = 0;
  // 8. Ports of devices waiting in the Nordic serial bootloader (USB 1915:521F). Never fails.
  virtual std::vector<std::string> dfu_ports() = 0;
  // 9-11. Open a port for a transport; the caller owns it until it releases the link, and no other
  //    operation uses that port meanwhile. `open_cradle_port` takes only dock ports that are not the
  //    dock receiver; `open_dock_port` takes the port over from the dock receiver's reader, which
  //    resumes once the link is released.
  virtual IoResult<std::unique_ptr<DfuLink>> open_dfu_port(std::string_view port) = 0;
  virtual IoResult<std::unique_ptr<SerialLink>> open_cradle_port(std::string_view port) = 0;
  virtual IoResult<std::unique_ptr<SerialLink>> open_dock_port(std::string_view port) = 0;
  // 12. After the user switched the dock off: no dock port stays open in the backend.
  virtual void close_dock_listeners() {}
  // 13. Installs the Nordic bootloader's driver; blocks until done.
  virtual std::expected<void, TextError> install_driver() = 0;
  // 14. HTTP GET of `url`. Refused when the announced or received length exceeds `cap`. `progress`
  //     gets the fraction received (clamped to 1) after each piece, only when a length other than 0
  //     was announced.
  virtual std::expected<std::vector<uint8_t>, TextError> fetch(std::string_view url, uint64_t cap,
                                                               const ProgressFn& progress) = 0;

 protected:
  std::stop_token stop_;
};

}  // namespace korvane::firmware

// The dock receiver's reader: one thread per dock receiver port.
//
// The firmware side finds dock receiver ports, opens them and starts a reader with
// `start_dock_reader`. While the reader runs it alone reads and writes the port: it registers the
// receiver with the registry after its hello, feeds tracker packets through the diversity filter,
// keeps the console text for the firmware side, writes the console commands the firmware side
// queues, and tells the secondary receiver of a diversity pair which receiver to follow. To use the
// port itself the firmware side takes it back (`take_port`): the thread notices its stop flag within
// one pass (a read waits at most `kDockReadTimeout`) and hands the port back open. Dropping the
// handle stops the thread the same way and waits for it; the port then closes with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/time.h"
#include "server/input/registry.h"
#include "server/input/serial_frames.h"
#include "server/platform/serial.h"

namespace korvane::input {

inline constexpr std::string_view kDockReceiverName = "Korvane Dock Receiver";
// The longest one read of the reader waits (the port's read time-out is set to it).
inline constexpr Duration kDockReadTimeout = std::chrono::milliseconds(10);

enum class DockStatus : uint8_t { started = 0, hello = 1, no_hello = 2, ended = 3 };

// What the reader shares with the firmware side, behind its own mutex.
struct DockShared {
  // Console text is appended with a newline only while the buffer stays within this size before the
  // newline; the reader never empties it, the firmware side does.
  static constexpr size_t kConsoleLimit = 0xFFFF;

  mutable std::mutex mutex;
  std::string console;
  OptInstant last_text;  // the last console frame, even one whose text was dropped
  std::optional<DockHello> hello;
  DockStatus status = DockStatus::started;
};

using Bytes = std::vector<uint8_t>;
using ClockFn = std::function<Instant()>;

struct DockOptions {
  Duration silence = std::chrono::seconds(5);        // no frame this long after the hello ends the reader
  Duration follow_repeat = std::chrono::seconds(5);  // the follow command is repeated this often
  ClockFn clock;                                     // the steady clock when empty
};

// The handle the firmware side keeps for one running reader. Dropping it stops the thread and waits
// for it (one pass); the port closes with the thread.
class DockReader {
 public:
  DockReader(DockReader&& other) noexcept = default;
  DockReader& operator=(DockReader&& other) noexcept;
  ~DockReader();

  // The last hello, or none before the first.
  std::optional<DockHello> hello_info() const;
  // Queues `bytes` for the reader to write before its next read; dropped once the reader has ended.
  void send(std::span<const uint8_t> bytes) const;
  // True when console text has arrived and nothing more for at least `quiet`.
  bool quiet_for(Duration quiet, Instant now = Clock::now()) const;
  DockStatus status() const;
  // The console text collected so far; empties the buffer and forgets when text last came.
  std::string take_console();
  // Stops the thread, waits for it and gives back the still open port (none if the thread is gone).
  std::unique_ptr<platform::SerialPort> take_port();

  const std::shared_ptr<DockShared>& shared() const { return shared_; }

 private:
  friend Result<DockReader> start_dock_reader(std::unique_ptr<platform::SerialPort>, std::string,
                                              std::shared_ptr<ReceiverRegistry>, Duration, DockOptions);
  DockReader() = default;
  void release();

  ChannelSender<Bytes> commands_;
  std::shared_ptr<DockShared> shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::unique_ptr<platform::SerialPort>> result_;  // filled when the thread ends
  std::jthread thread_;
};

// Starts the thread "dock-receiver-" + `port_name` over an open port, whose read time-out it sets to
// `kDockReadTimeout`. When the thread cannot start the error holds the system's text and the port
// is closed.
Result<DockReader> start_dock_reader(std::unique_ptr<platform::SerialPort> port, std::string port_name,
                                     std::shared_ptr<ReceiverRegistry> registry, Duration hello_timeout,
                                     DockOptions options = {});

// How a reader ended: status no_hello (empty reason) or ended with the reason.
struct DockEnd {
  DockStatus status;
  std::string reason;
  friend bool operator==(const DockEnd&, const DockEnd&) = default;
};

// The reader thread's state; the thread runs `pass` until it gives an end, then `finish`.
class DockSession {
 public:
  DockSession(platform::SerialPort& port, std::string port_name, std::shared_ptr<DockShared> shared,
              std::atomic<bool>& stop, ChannelReceiver<Bytes>& commands, std::shared_ptr<ReceiverRegistry> registry,
              Duration hello_timeout, DockOptions options = {});

  // One turn: stop flag, queued commands, follow command, one read, its frames, the time limits.
  std::optional<DockEnd> pass();
  // Unlists a registered receiver and records the final status.
  void finish(const DockEnd& end);

 private:
  Instant now() const { return clock_ ? clock_() : Clock::now(); }
  Status write_line(std::span<const uint8_t> bytes);
  Status follow();
  void handle(SerialFrame& frame, Instant at);
  void register_receiver(const DockHello& hello);

  platform::SerialPort& port_;
  std::string port_name_;
  std::shared_ptr<DockShared> shared_;
  std::atomic<bool>& stop_;
  ChannelReceiver<Bytes>& commands_;
  std::shared_ptr<ReceiverRegistry> registry_;
  Duration hello_timeout_;
  Duration silence_;
  Duration follow_repeat_;
  ClockFn clock_;

  std::array<uint8_t, 1024> buffer_{};
  FrameAccumulator accumulator_;
  std::vector<SerialFrame> frames_;
  Instant started_at_;
  Instant last_frame_at_;
  bool registered_ = false;
  std::optional<uint8_t> slot_;  // registered without a slot: the ninth receiver
  std::string key_;
  std::optional<std::string> follow_target_;
  Instant follow_sent_at_;
};

// The thread body: runs a session over the port until it ends and returns the port.
std::unique_ptr<platform::SerialPort> dock_reader_thread(std::unique_ptr<platform::SerialPort> port,
                                                         std::string port_name, std::shared_ptr<DockShared> shared,
                                                         std::atomic<bool>& stop, ChannelReceiver<Bytes> commands,
                                                         std::shared_ptr<ReceiverRegistry> registry,
                                                         Duration hello_timeout, DockOptions options = {});

}  // namespace korvane::input

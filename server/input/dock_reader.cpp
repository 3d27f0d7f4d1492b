/*
 * Runs one thread per dock receiver port and gives the firmware side a handle to it.
 * start_dock_reader bounds the port's read time, then builds the shared record, stop flag, result
 * slot and command channel and hands them to a thread running dock_reader_thread; the handle keeps
 * the other ends. The thread repeats DockSession::pass until that yields a DockEnd, then finish
 * unlists the receiver and stores the status. The port goes back through the result slot. The
 * record's mutex guards hello, console, status and text time between the two sides.
 */
#include "server/input/dock_reader.h"

#include "common/log.h"
#include "server/platform/thread.h"

namespace korvane::input {
namespace {

auto logger() { return log::get("motion_tracker_server::platform::serial"); }

// The reason given whenever the stop flag ends a session: take_port, a dropped handle, or an
// ingest the registry refused.
constexpr std::string_view kTaken = "the port was taken to do something else";
constexpr std::string_view kSilent = "the dock receiver went silent";

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// --- DockReader ---

DockReader& DockReader::operator=(DockReader&& other) noexcept {
  // The old thread watches its own stop flag, not the jthread's stop token, so release must set
  // that flag and join before the thread member is replaced.
  if (this != &other) {
    release();
    commands_ = std::move(other.commands_);
    shared_ = std::move(other.shared_);
    stop_ = std::move(other.stop_);
    result_ = std::move(other.result_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

DockReader::~DockReader() { release(); }

// Joining here is safe from the firmware thread, which is where readers are let go: the reader
// takes only the registry's lock and its own record's, never while waiting for its owner, and it
// notices the flag within one pass (its short read, plus the writes of what was queued).
void DockReader::release() {
  // A moved-from handle has no flag and no joinable thread, so release does nothing on it.
  if (stop_) stop_->store(true);
  commands_ = {};
  if (thread_.joinable()) thread_.join();
}

std::optional<DockHello> DockReader::hello_info() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hello;
}

void DockReader::send(std::span<const uint8_t> bytes) const { commands_.send(Bytes(bytes.begin(), bytes.end())); }

bool DockReader::quiet_for(Duration quiet, Instant now) const {
  std::lock_guard lock(shared_->mutex);
  // False before any console text arrives. Dropped text still counts, since handle sets last_text
  // anyway.
  return shared_->last_text && since(now, *shared_->last_text) >= quiet;
}

DockStatus DockReader::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

std::string DockReader::take_console() {
  std::lock_guard lock(shared_->mutex);
  shared_->last_text.reset();
  return std::exchange(shared_->console, {});
}

std::unique_ptr<platform::SerialPort> DockReader::take_port() {
  // A second call finds no joinable thread and returns null.
  if (!thread_.joinable()) return nullptr;
  stop_->store(true);
  thread_.join();
  // The thread body fills the slot before it exits, so after the join the slot holds the port.
  return std::move(*result_);
}

Result<DockReader> start_dock_reader(std::unique_ptr<platform::SerialPort> port, std::string port_name,
                                     std::shared_ptr<ReceiverRegistry> registry, Duration hello_timeout,
                                     DockOptions options) {
  // The thread must notice its stop flag soon: a read waits at most this long.
  if (auto bounded = port->set_read_timeout(kDockReadTimeout); !bounded) return fail(std::move(bounded.error()));
  DockReader reader;
  reader.shared_ = std::make_shared<DockShared>();
  reader.stop_ = std::make_shared<std::atomic<bool>>(false);
  reader.result_ = std::make_shared<std::unique_ptr<platform::SerialPort>>();
  auto [tx, rx] = make_channel<Bytes>();
  reader.commands_ = tx;
  // The thread owns the port and the channel's receiving end. The record, flag and result slot are
  // shared, so both sides can reach them whichever ends first.
  auto body = [port = std::move(port), port_name, shared = reader.shared_, stop = reader.stop_, result = reader.result_,
               rx = std::move(rx), registry = std::move(registry), hello_timeout,
               options = std::move(options)]() mutable {
    *result = dock_reader_thread(std::move(port), std::move(port_name), std::move(shared), *stop, std::move(rx),
                                 std::move(registry), hello_timeout, std::move(options));
  };
  auto thread = platform::start_named_thread("dock-receiver-" + port_name, std::move(body));
  if (!thread) return fail(std::move(thread.error()));
  reader.thread_ = std::move(*thread);
  return reader;
}

// --- the reader thread ---

DockSession::DockSession(platform::SerialPort& port, std::string port_name, std::shared_ptr<DockShared> shared,
                         std::atomic<bool>& stop, ChannelReceiver<Bytes>& commands,
                         std::shared_ptr<ReceiverRegistry> registry, Duration hello_timeout, DockOptions options)
    : port_(port),
      port_name_(std::move(port_name)),
      shared_(std::move(shared)),
      stop_(stop),
      commands_(commands),
      registry_(std::move(registry)),
      hello_timeout_(hello_timeout),
      silence_(options.silence),
      follow_repeat_(options.follow_repeat),
      clock_(std::move(options.clock)) {
  // All three timers start now: the hello time-out counts from the thread's start, and a repeat
  // follow is due only after follow_repeat.
  started_at_ = last_frame_at_ = follow_sent_at_ = now();
}

std::optional<DockEnd> DockSession::pass() {
  // Checked first, so a flag that handle set during the previous pass ends the session before
  // another read.
  if (stop_.load()) return DockEnd{DockStatus::ended, std::string(kTaken)};
  // Every queued command is written before the read; the first failed write ends the session with
  // its error text.
  while (auto command = commands_.try_pop())
    if (auto written = write_line(*command); !written) return DockEnd{DockStatus::ended, written.error().text()};
  if (auto followed = follow(); !followed) return DockEnd{DockStatus::ended, followed.error().text()};

  auto n = port_.read(buffer_);
  if (!n) return DockEnd{DockStatus::ended, n.error().text()};
  frames_.clear();
  // accumulator_ lives across passes and takes every read's bytes, while frames_ is cleared and
  // refilled.
  split_serial_frames(accumulator_, std::span(buffer_).first(*n), frames_);
  for (auto& frame : frames_) handle(frame, now());

  const Instant t = now();
  // Only one limit applies at a time: the hello time-out before registration, the silence limit
  // after it. With the default 5 s silence, a last frame at 10 s ends the session on the first
  // pass at or after 15 s.
  if (!registered_ && since(t, started_at_) >= hello_timeout_) return DockEnd{DockStatus::no_hello, {}};
  if (registered_ && since(t, last_frame_at_) >= silence_) return DockEnd{DockStatus::ended, std::string(kSilent)};
  return std::nullopt;
}

void DockSession::finish(const DockEnd& end) {
  // A receiver that never sent a hello was never added, so there is nothing to remove.
  if (registered_) {
    logger()->info("Dock receiver on {} no longer read: {}", port_name_, end.reason);
    registry_->remove(key_, end.reason);
  }
  std::lock_guard lock(shared_->mutex);
  shared_->status = end.status;
}

Status DockSession::write_line(std::span<const uint8_t> bytes) {
  KORVANE_TRY(port_.write_all(bytes));
  return port_.flush();
}

// The secondary of a diversity pair is told which receiver to follow, again every few seconds in
// case it restarted; when the pair dissolves it is told once to stop following.
Status DockSession::follow() {
  // Before registration the target is empty, like follow_target_ at start, so nothing is written.
  std::optional<std::string> target = registered_ ? registry_->diversity_partner(key_) : std::nullopt;
  const Instant t = now();
  const bool changed = target != follow_target_;
  // With partner X, the first pass after it appears writes follow X, and a pass 3 s later writes
  // nothing. Once 5 s have passed since the last send, the line is repeated. When X goes away,
  // follow off is written once, and an empty target never repeats.
  const bool repeat = target && !changed && since(t, follow_sent_at_) >= follow_repeat_;
  if (!changed && !repeat) return {};
  const std::string line = target ? "follow " + *target + "\n" : "follow off\n";
  KORVANE_TRY(write_line(as_bytes(line)));
  follow_target_ = std::move(target);
  follow_sent_at_ = t;
  return {};
}

void DockSession::handle(SerialFrame& frame, Instant at) {
  // Any frame, whatever its kind, resets the silence timer.
  last_frame_at_ = at;
  if (auto* packets = std::get_if<PacketsFrame>(&frame)) {
    if (!slot_) return;  // before the hello, or without a slot
    for (const auto& packet : packets->packets) {
      if (!registry_->ingest(key_, *slot_, packet, at)) {
        stop_.store(true);  // the engine is gone: end at the next pass
        return;
      }
    }
  } else if (auto* console = std::get_if<ConsoleFrame>(&frame)) {
    std::lock_guard lock(shared_->mutex);
    // Worked: with 65530 bytes stored, a 5-byte text fits (65535), and the newline grows the
    // buffer to 65536. After that, every text is dropped until the firmware side empties the
    // buffer.
    if (shared_->console.size() + console->text.size() <= DockShared::kConsoleLimit) {
      shared_->console += console->text;
      shared_->console += '\n';
    }
    shared_->last_text = at;
  } else if (auto* hello = std::get_if<HelloFrame>(&frame)) {
    // Only the first hello registers, so the key keeps that hello's address; later hellos only
    // update the stored hello and status.
    if (!registered_) register_receiver(hello->hello);
    std::lock_guard lock(shared_->mutex);
    shared_->status = DockStatus::hello;
    shared_->hello = std::move(hello->hello);
  }
}

void DockSession::register_receiver(const DockHello& hello) {
  key_ = "dock:" + hello.address;
  // With no slot the receiver is still listed, but handle ignores its packets.
  slot_ = registry_->slot_of(key_);
  if (slot_)
    logger()->info("Dock receiver on {}: firmware {}, address {} (trackers from {})", port_name_, hello.firmware,
                   hello.address, *slot_ * kTrackersPerSlot);
  else
    logger()->warn("Dock receiver on {}: too many receivers, its trackers are not read", port_name_);
  registry_->add(key_, kDockReceiverName);
  registry_->set_address(key_, hello.address);
  // Set last: from the next pass on, follow asks the registry for a partner and the silence limit
  // applies.
  registered_ = true;
}

std::unique_ptr<platform::SerialPort> dock_reader_thread(std::unique_ptr<platform::SerialPort> port,
                                                         std::string port_name, std::shared_ptr<DockShared> shared,
                                                         std::atomic<bool>& stop, ChannelReceiver<Bytes> commands,
                                                         std::shared_ptr<ReceiverRegistry> registry,
                                                         Duration hello_timeout, DockOptions options) {
  DockSession session(*port, std::move(port_name), std::move(shared), stop, commands, std::move(registry),
                      hello_timeout, std::move(options));
  std::optional<DockEnd> end;
  // Each pass is bounded by the port's read time-out, so the empty loop still sees the stop flag
  // often.
  while (!(end = session.pass())) {
  }
  session.finish(*end);
  // The port comes back still open for take_port's caller, or it closes once the handle and the
  // result slot go away.
  return port;
}

}  // namespace korvane::input

/*
 * Implements the two link kinds over a platform serial port. Both hand writing and timed reading
 * to a shared PortIo, which holds the port, the clock and the stop token. The serial link adds a
 * reset pulse on request-to-send, sleeping that the stop can end, and an optional lease that is
 * released after the port closes. The two factory functions at the end are the only places the
 * links are built.
 */
#include "server/firmware/system/serial_links.h"

#include "server/firmware/system/io_errors.h"

namespace korvane::firmware {
namespace {

// What both kinds of link do with their port.
class PortIo {
 public:
  PortIo(std::unique_ptr<platform::SerialPort> port, ClockFn clock, std::stop_token stop)
      : port_(std::move(port)), clock_(std::move(clock)), stop_(std::move(stop)) {}

  // Writes everything and then flushes; a failure in either step becomes an IoError of kind other
  // through io_error.
  IoStatus write(std::span<const uint8_t> bytes) {
    throw_if_stopped(stop_);
    if (auto w = port_->write_all(bytes); !w) return std::unexpected(io_error(w.error()));
    if (auto f = port_->flush(); !f) return std::unexpected(io_error(f.error()));
    return {};
  }

  // The port's own read returns 0 when its short time-out passes, so this loops until bytes arrive
  // or `timeout` has passed. The time-out is checked after each read, so even a zero time-out
  // makes one read.
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) {
    const Instant start = clock_();
    for (;;) {
      throw_if_stopped(stop_);  // between the port's own reads of at most 100 ms
      auto n = port_->read(buffer);
      if (!n) return std::unexpected(io_error(n.error()));
      if (*n > 0) return *n;
      // Elapsed time comes from the supplied clock, not the system clock.
      if (since(clock_(), start) >= timeout) {
        throw_if_stopped(stop_);  // a silence that ends after the stop is no answer to act on
        return 0;
      }
    }
  }

  platform::SerialPort& port() { return *port_; }
  const std::stop_token& stop() const { return stop_; }
  void close() { port_.reset(); }

 private:
  std::unique_ptr<platform::SerialPort> port_;
  ClockFn clock_;
  std::stop_token stop_;
};

// Turns a platform Status into an IoStatus, keeping only the error text.
IoStatus status_of(const Status& s) {
  if (!s) return std::unexpected(io_error(s.error()));
  return {};
}

class PortSerialLink : public SerialLink {
 public:
  PortSerialLink(std::unique_ptr<platform::SerialPort> port, ClockFn clock, std::stop_token stop,
                 std::shared_ptr<void> lease)
      : io_(std::move(port), std::move(clock), std::move(stop)), lease_(std::move(lease)) {}
  // The port closes before the lease is dropped, so by the time an owner sees the lease expire,
  // the port is already free to reopen.
  ~PortSerialLink() override {
    io_.close();
    lease_.reset();
  }

  IoStatus reset() override {
    throw_if_stopped(io_.stop());
    if (auto s = status_of(io_.port().set_rts(false)); !s) return s;
    // Sleeps through the link's own sleep, so a stop during the 100 ms low phase throws and leaves
    // request-to-send low.
    sleep(std::chrono::milliseconds(100));
    // Stale bytes in both directions are discarded while request-to-send is low, before it is
    // raised again.
    if (auto s = status_of(io_.port().clear_input()); !s) return s;
    if (auto s = status_of(io_.port().clear_output()); !s) return s;
    return status_of(io_.port().set_rts(true));
  }
  IoStatus write(std::span<const uint8_t> bytes) override { return io_.write(bytes); }
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override { return io_.read(buffer, timeout); }
  void sleep(Duration d) override { sleep_unless_stopped(d, io_.stop()); }

 private:
  PortIo io_;
  std::shared_ptr<void> lease_;
};

// Unlike the serial link, it has no reset, no sleep of its own and no lease.
class PortDfuLink : public DfuLink {
 public:
  PortDfuLink(std::unique_ptr<platform::SerialPort> port, ClockFn clock, std::stop_token stop)
      : io_(std::move(port), std::move(clock), std::move(stop)) {}
  IoStatus write(std::span<const uint8_t> bytes) override { return io_.write(bytes); }
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override { return io_.read(buffer, timeout); }

 private:
  PortIo io_;
};

}  // namespace

std::unique_ptr<SerialLink> make_serial_link(std::unique_ptr<platform::SerialPort> port, ClockFn clock,
                                             std::stop_token stop, std::shared_ptr<void> lease) {
  return std::make_unique<PortSerialLink>(std::move(port), std::move(clock), std::move(stop), std::move(lease));
}

std::unique_ptr<DfuLink> make_dfu_link(std::unique_ptr<platform::SerialPort> port, ClockFn clock,
                                       std::stop_token stop) {
  return std::make_unique<PortDfuLink>(std::move(port), std::move(clock), std::move(stop));
}

}  // namespace korvane::firmware

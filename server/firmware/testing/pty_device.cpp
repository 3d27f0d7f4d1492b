/*
 * Serves a Responder over the master side of a pseudo-terminal on its own thread. It also wraps a
 * platform serial port as a link that waits in real time, turning each platform error into an
 * IoError of kind other.
 */
#include "server/firmware/testing/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace korvane::firmware::testing {
namespace {

IoError io_error(const Error& e) { return IoError{IoErrorKind::other, e.text()}; }

}  // namespace

PtyDevice::PtyDevice(Responder& responder) : responder_(responder) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The slave's name is kept only when opening, granting and unlocking all succeed; otherwise
  // port_name stays empty.
  if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  thread_ = std::thread([this] { serve(); });
}

PtyDevice::~PtyDevice() {
  // The thread is joined before the master is closed, so serve never reads a closed descriptor.
  stop();
  if (master_ >= 0) ::close(master_);
}

void PtyDevice::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PtyDevice::serve() {
  std::vector<uint8_t> buffer(4096);
  while (!stop_ && master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    // A 10 ms poll keeps the loop checking stop_ at least that often while the device is quiet.
    if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n <= 0) continue;
    // Each read is handed over as it arrived, so one request may reach the responder in several
    // pieces.
    auto answer = responder_.handle(std::span(buffer).first(size_t(n)));
    for (size_t at = 0; at < answer.size();) {
      ssize_t w = ::write(master_, answer.data() + at, answer.size() - at);
      // A failed write drops the rest of this answer.
      if (w <= 0) break;
      at += size_t(w);
    }
  }
}

IoStatus PortLink::reset() {
  using namespace std::chrono_literals;
  // With modem lines, RTS is held low for 100 ms of real time before the buffers are cleared, and
  // raised again after.
  if (modem_lines_) {
    if (auto r = port_->set_rts(false); !r) return std::unexpected(io_error(r.error()));
    sleep(100ms);
  }
  if (auto r = port_->clear_input(); !r) return std::unexpected(io_error(r.error()));
  if (auto r = port_->clear_output(); !r) return std::unexpected(io_error(r.error()));
  if (modem_lines_) {
    if (auto r = port_->set_rts(true); !r) return std::unexpected(io_error(r.error()));
  }
  return {};
}

IoStatus PortLink::write(std::span<const uint8_t> bytes) {
  if (auto r = port_->write_all(bytes); !r) return std::unexpected(io_error(r.error()));
  if (auto r = port_->flush(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

IoResult<size_t> PortLink::read(std::span<uint8_t> buffer, Duration timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Each port read returns within its short timeout. The loop retries until bytes arrive or the
  // deadline passes, and it reads at least once even with a zero timeout.
  do {
    auto n = port_->read(buffer);
    if (!n) return std::unexpected(io_error(n.error()));
    if (*n > 0) return *n;
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}

void PortLink::sleep(Duration d) { std::this_thread::sleep_for(d); }

IoResult<std::unique_ptr<platform::SerialPort>> open_test_port(const std::string& name) {
  auto port = platform::open_serial_port(name, 115200, std::chrono::milliseconds(10));
  if (!port) return std::unexpected(io_error(port.error()));
  return std::move(*port);
}

}  // namespace korvane::firmware::testing

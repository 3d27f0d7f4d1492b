// Serial ports on Linux: termios for the port itself (it also serves pseudo-terminals, which the
// tests use), libserialport for the list of ports and their USB identity.
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "server/platform/serial.h"

namespace korvane::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Maps a rate to its termios speed constant. A rate not listed gives nothing, so set_baud_rate
// rejects it, as with 12345 in the tests.
std::optional<speed_t> speed_of(uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    default:
      return std::nullopt;
  }
}

// Rounds up to whole milliseconds for poll and clamps to poll's int range: 1.5 ms waits 2 ms, and
// a negative time waits 0, so poll returns at once.
int millis_of(Duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

// Owns a descriptor that open_serial_port opened non-blocking. Reads and writes wait in poll,
// never inside read or write.
class LinuxSerialPort : public SerialPort {
 public:
  LinuxSerialPort(std::string name, int fd, Duration read_timeout)
      : name_(std::move(name)), fd_(fd), read_timeout_(read_timeout) {}
  ~LinuxSerialPort() override { ::close(fd_); }

  const std::string& name() const override { return name_; }

  Result<size_t> read(std::span<uint8_t> buffer) override {
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, millis_of(read_timeout_));
    // A time-out and an interrupting signal both give an empty read.
    if (rc == 0 || (rc < 0 && errno == EINTR)) return 0;
    if (rc < 0) return fail(Error(errno_text(errno)));
    if (p.revents & POLLIN) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return static_cast<size_t>(n);
      // A read of 0 bytes, EAGAIN or EINTR falls through to the hang-up check below.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(Error(errno_text(errno)));
    }
    // A hang-up or error without data: the device is gone (unplugged, or the other end of a pty closed).
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(Error(errno_text(EIO)));
    return 0;
  }

  Status write_all(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      // The descriptor is non-blocking, so write may take only part of the span or fail with
      // EAGAIN. A partial write drops the sent bytes and loops.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return fail(Error(errno_text(errno)));
      // The output buffer is full: a device that takes nothing for a second counts as stuck.
      pollfd p{fd_, POLLOUT, 0};
      // Each wait restarts the one-second limit, so a slow device that takes a few bytes now and
      // then is not timed out.
      int rc = ::poll(&p, 1, 1000);
      if (rc == 0) return fail(Error(errno_text(ETIMEDOUT)));
      if (rc < 0 && errno != EINTR) return fail(Error(errno_text(errno)));
    }
    return {};
  }

  Status flush() override { return check(::tcdrain(fd_)); }

  // An unsupported rate fails before the port is touched. A supported rate sets input and output
  // speed together and takes effect at once (TCSANOW).
  Status set_baud_rate(uint32_t baud) override {
    auto speed = speed_of(baud);
    if (!speed) return fail("unsupported baud rate {}", baud);
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return fail(Error(errno_text(errno)));
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    return check(::tcsetattr(fd_, TCSANOW, &t));
  }

  Status set_read_timeout(Duration timeout) override {
    read_timeout_ = timeout;
    return {};
  }
  Status clear_input() override { return check(::tcflush(fd_, TCIFLUSH)); }
  Status clear_output() override { return check(::tcflush(fd_, TCOFLUSH)); }
  Status set_dtr(bool on) override { return modem_line(TIOCM_DTR, on); }
  Status set_rts(bool on) override { return modem_line(TIOCM_RTS, on); }

  // Raw 8N1 without flow control; reads never block (poll waits instead).
  Status configure(uint32_t baud) {
    // cfmakeraw turns off echo, line editing and byte translation. CLOCAL ignores the modem status
    // lines, and CREAD enables the receiver.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return fail(Error(errno_text(errno)));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0, read returns at once with whatever is queued, so poll alone
    // decides how long a read waits.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return fail(Error(errno_text(errno)));
    return set_baud_rate(baud);
  }

 private:
  static Status check(int rc) {
    if (rc != 0) return fail(Error(errno_text(errno)));
    return {};
  }
  // TIOCMBIS raises and TIOCMBIC lowers only the named line, leaving the others as they are.
  Status modem_line(int line, bool on) { return check(::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line)); }

  std::string name_;
  int fd_;
  Duration read_timeout_;
};

}  // namespace

Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, uint32_t baud, Duration read_timeout) {
  // O_NONBLOCK keeps open from waiting on modem lines and lets poll govern the waits. O_NOCTTY
  // keeps the port from becoming the process's controlling terminal.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("{}: {}", name, errno_text(errno));
  // Another program opening the port meanwhile would steal bytes of the stream.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    int e = errno;
    ::close(fd);
    return fail("{}: {}", name, errno_text(e));
  }
  // From here the port owns the descriptor, so if configuring fails, destroying the port closes
  // it. The error then gets the port's name as context.
  auto port = std::make_unique<LinuxSerialPort>(name, fd, read_timeout);
  if (auto configured = port->configure(baud); !configured) return fail(std::move(configured.error()).context(name));
  return port;
}

Result<std::vector<SerialPortInfo>> list_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    Error error(message ? message : "cannot list serial ports");
    sp_free_error_message(message);
    return fail(std::move(error));
  }
  std::vector<SerialPortInfo> out;
  for (sp_port** p = ports; *p; ++p) {
    SerialPortInfo info;
    // Names and serial numbers are copied into strings here, before sp_free_port_list releases the
    // memory they point into.
    info.name = sp_get_port_name(*p);
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
      info.usb = true;
      int vid = 0, pid = 0;
      // A USB port whose IDs cannot be read is still listed, with usb set but no vendor or
      // product.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        info.vendor_id = static_cast<uint16_t>(vid);
        info.product_id = static_cast<uint16_t>(pid);
      }
      if (const char* serial = sp_get_port_usb_serial(*p)) info.serial_number = serial;
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return out;
}

}  // namespace korvane::platform

/*
 * Exercises the Linux serial port against a pseudo-terminal. The test holds the master end, and
 * the port opens the slave's path as if it were a device. The test covers reads, writes, flushing,
 * baud rates, clearing input, the error after the master closes, and the open error's text.
 */
#include "server/platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

// The master side of a pseudo-terminal; its slave stands in for a device's serial port.
class Pty {
 public:
  Pty() {
    // A pseudo-terminal needs grantpt and unlockpt before its slave can be opened. ptsname then
    // gives the slave's path.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = ptsname(master_);
  }
  ~Pty() { close(); }
  void close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  const std::string& slave() const { return slave_; }
  void send(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string receive() {
    std::string out;
    char buf[256];
    pollfd p{master_, POLLIN, 0};
    // Collects bytes until nothing more arrives for 50 ms, which gathers everything the port has
    // written.
    while (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

std::string read_text(SerialPort& port) {
  uint8_t buf[64];
  auto n = port.read(buf);
  // Errors come back as text in angle brackets, so one string comparison can check either data or
  // a failure.
  return n ? std::string(reinterpret_cast<char*>(buf), *n) : "<" + n.error().text() + ">";
}

TEST(SerialPort, ReadsWritesAndNoticesTheOtherEndGoing) {
  Pty pty;
  auto port = open_serial_port(pty.slave(), 1000000, 10ms);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  EXPECT_EQ(read_text(**port), "");  // a time-out is an empty read
  pty.send("hello");
  EXPECT_EQ(read_text(**port), "hello");
  const std::string command = "follow off\n";
  ASSERT_TRUE((*port)->write_all(std::span(reinterpret_cast<const uint8_t*>(command.data()), command.size())));
  ASSERT_TRUE((*port)->flush());
  EXPECT_EQ(pty.receive(), command);
  EXPECT_TRUE((*port)->set_baud_rate(230400));
  EXPECT_FALSE((*port)->set_baud_rate(12345));
  EXPECT_TRUE((*port)->clear_input());
  pty.close();
  // Closing the master hangs up the slave, so the next read fails with EIO's text instead of
  // timing out empty.
  EXPECT_EQ(read_text(**port), "<Input/output error>");
}

TEST(SerialPort, OpenErrorNamesThePort) {
  auto port = open_serial_port("/dev/does-not-exist", 115200, 10ms);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text(), "/dev/does-not-exist: No such file or directory");
}

}  // namespace
}  // namespace korvane::platform

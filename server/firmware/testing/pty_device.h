// A device model behind a pseudo-terminal, and links over the termios serial port, so that the
// transport clients run once over a real file descriptor with its short reads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/firmware/hardware.h"
#include "server/firmware/testing/scripted_links.h"
#include "server/platform/serial.h"

namespace korvane::firmware::testing {

// Serves `responder` on the master side of a new pty until destroyed; the slave is the "device's"
// port. The responder is used on the pty's own thread: look at it only after `stop`.
class PtyDevice {
 public:
  explicit PtyDevice(Responder& responder);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  const std::string& port_name() const { return slave_; }
  void stop();

 private:
  void serve();
  Responder& responder_;
  int master_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The link operations over a platform serial port. A pty has no modem lines, so `reset` only empties
// the buffers when `modem_lines` is off.
class PortLink final : public SerialLink {
 public:
  PortLink(std::unique_ptr<platform::SerialPort> port, bool modem_lines)
      : port_(std::move(port)), modem_lines_(modem_lines) {}
  IoStatus reset() override;
  IoStatus write(std::span<const uint8_t> bytes) override;
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override;
  void sleep(Duration d) override;

 private:
  std::unique_ptr<platform::SerialPort> port_;
  bool modem_lines_;
};

// The same as a `DfuLink`.
class PortDfuLink final : public DfuLink {
 public:
  explicit PortDfuLink(std::unique_ptr<platform::SerialPort> port) : link_(std::move(port), false) {}
  IoStatus write(std::span<const uint8_t> bytes) override { return link_.write(bytes); }
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override { return link_.read(buffer, timeout); }

 private:
  PortLink link_;
};

// Opens `name` through the termios port with short reads of 10 ms.
IoResult<std::unique_ptr<platform::SerialPort>> open_test_port(const std::string& name);

}  // namespace korvane::firmware::testing

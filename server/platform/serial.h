// Serial ports: opening by name, timed reads, writes, and the line controls the devices need.
//
// One implementation per OS (serial_linux.cpp); tests use the scripted port of fake_serial.h. A
// port belongs to one thread at a time: whoever holds the object reads and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace korvane::platform {

class SerialPort {
 public:
  virtual ~SerialPort() = default;  // closes the port

  virtual const std::string& name() const = 0;
  // Reads what has arrived, waiting at most the port's read time-out; a time-out gives 0 bytes.
  // Any other failure (a device that was unplugged) is an error.
  virtual Result<size_t> read(std::span<uint8_t> buffer) = 0;
  // Writes every byte, continuing after partial writes.
  virtual Status write_all(std::span<const uint8_t> bytes) = 0;
  // Waits until the written bytes have left.
  virtual Status flush() = 0;
  virtual Status set_baud_rate(uint32_t baud) = 0;
  virtual Status set_read_timeout(Duration timeout) = 0;
  virtual Status clear_input() = 0;
  virtual Status clear_output() = 0;
  virtual Status set_dtr(bool on) = 0;
  virtual Status set_rts(bool on) = 0;
};

// Opens `name` (8 data bits, no parity, one stop bit, no flow control, raw bytes) for exclusive use.
Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, uint32_t baud, Duration read_timeout);

struct SerialPortInfo {
  std::string name;
  bool usb = false;
  std::optional<uint16_t> vendor_id, product_id;  // USB only
  std::optional<std::string> serial_number;       // USB only, when the device has one
};

// The system's serial ports with their USB identity.
Result<std::vector<SerialPortInfo>> list_serial_ports();

}  // namespace korvane::platform

// Pseudo-terminals standing in for USB serial devices in tests of the system backend.
//
// The backend opens the slave side like any serial port; a thread on the master side plays the
// device: it answers what it receives and may send something on its own at a steady pace (a dock
// receiver's frames). Pseudo-terminals have no modem lines, so `RecordingPort` wraps the opened
// port, records the line and buffer calls and the baud rates, and passes reads and writes through.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/platform/serial.h"

namespace korvane::firmware::testing {

// Pieces to send, each after its pause.
using Reply = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

class DevicePty {
 public:
  // `respond` gets each chunk the device receives and gives what it answers. `tick`, when set, is
  // called every `tick_every` and its bytes are sent as they are.
  explicit DevicePty(std::function<Reply(std::string_view)> respond, std::function<std::string()> tick = {},
                     std::chrono::milliseconds tick_every = std::chrono::milliseconds(30));
  ~DevicePty();
  DevicePty(const DevicePty&) = delete;
  DevicePty& operator=(const DevicePty&) = delete;

  const std::string& path() const { return path_; }
  // Everything received so far.
  std::string received() const;

 private:
  void run();
  void send(std::string_view bytes);

  int master_ = -1;
  std::string path_;
  std::function<Reply(std::string_view)> respond_;
  std::function<std::string()> tick_;
  std::chrono::milliseconds tick_every_;
  mutable std::mutex mutex_;
  std::string received_;
  bool stop_ = false;
  std::thread thread_;
};

// The calls made on the ports a test opened, one line each: "open <name> <baud>", "baud <n>",
// "dtr 1", "rts 0", "clear in", "clear out", "close <name>".
struct PortLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  size_t count(std::string_view line) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class RecordingPort : public platform::SerialPort {
 public:
  RecordingPort(std::unique_ptr<platform::SerialPort> inner, std::shared_ptr<PortLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  ~RecordingPort() override { log_->add("close " + inner_->name()); }

  const std::string& name() const override { return inner_->name(); }
  Result<size_t> read(std::span<uint8_t> buffer) override { return inner_->read(buffer); }
  Status write_all(std::span<const uint8_t> bytes) override { return inner_->write_all(bytes); }
  Status flush() override { return inner_->flush(); }
  Status set_baud_rate(uint32_t baud) override {
    log_->add("baud " + std::to_string(baud));
    return inner_->set_baud_rate(baud);
  }
  Status set_read_timeout(Duration timeout) override { return inner_->set_read_timeout(timeout); }
  Status clear_input() override {
    log_->add("clear in");
    return inner_->clear_input();
  }
  Status clear_output() override {
    log_->add("clear out");
    return inner_->clear_output();
  }
  Status set_dtr(bool on) override {
    log_->add(on ? "dtr 1" : "dtr 0");
    return {};
  }
  Status set_rts(bool on) override {
    log_->add(on ? "rts 1" : "rts 0");
    return {};
  }

 private:
  std::unique_ptr<platform::SerialPort> inner_;
  std::shared_ptr<PortLog> log_;
};

}  // namespace korvane::firmware::testing

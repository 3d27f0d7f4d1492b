// A scripted serial port for tests: reads return the chunks the test queued, in order, one chunk
// (or one read error) per read; writes are recorded. Shared state lets the test feed the port while
// another thread reads it.
//
// An empty read calls `on_idle` (a test clock can advance by one read time-out there) and, when
// `idle_wait` is set, waits that long for a chunk first, so a reader thread does not spin.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/platform/serial.h"

namespace korvane::platform {

struct SerialScript {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Result<std::vector<uint8_t>>> reads;
  std::vector<std::vector<uint8_t>> writes;  // one entry per write_all
  std::optional<std::string> write_error;    // every write fails with it while set
  std::function<void()> on_idle;
  Duration idle_wait{};
  uint32_t baud = 0;
  size_t flushes = 0;
  bool closed = false;

  void push(std::vector<uint8_t> bytes) {
    {
      std::lock_guard lock(mutex);
      reads.push_back(std::move(bytes));
    }
    ready.notify_all();
  }
  void push_error(std::string text) {
    {
      std::lock_guard lock(mutex);
      reads.push_back(fail(Error(std::move(text))));
    }
    ready.notify_all();
  }
  // Everything written so far, concatenated.
  std::string written() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& w : writes) out.append(w.begin(), w.end());
    return out;
  }
};

class ScriptedSerialPort : public SerialPort {
 public:
  explicit ScriptedSerialPort(std::shared_ptr<SerialScript> script, std::string name = "COM7")
      : script_(std::move(script)), name_(std::move(name)) {}
  ~ScriptedSerialPort() override {
    std::lock_guard lock(script_->mutex);
    script_->closed = true;
  }

  const std::string& name() const override { return name_; }

  Result<size_t> read(std::span<uint8_t> buffer) override {
    std::function<void()> idle;
    {
      std::unique_lock lock(script_->mutex);
      if (script_->idle_wait > Duration::zero())
        script_->ready.wait_for(lock, script_->idle_wait, [&] { return !script_->reads.empty(); });
      if (!script_->reads.empty()) {
        auto read = std::move(script_->reads.front());
        script_->reads.pop_front();
        if (!read) return fail(read.error());
        size_t n = std::min(buffer.size(), read->size());
        std::copy_n(read->begin(), n, buffer.begin());
        // What did not fit stays for the next read.
        if (n < read->size()) script_->reads.push_front(std::vector<uint8_t>(read->begin() + n, read->end()));
        return n;
      }
      idle = script_->on_idle;
    }
    if (idle) idle();
    return 0;
  }

  Status write_all(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(script_->mutex);
    if (script_->write_error) return fail(Error(*script_->write_error));
    script_->writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  Status flush() override {
    std::lock_guard lock(script_->mutex);
    ++script_->flushes;
    return {};
  }
  Status set_baud_rate(uint32_t baud) override {
    std::lock_guard lock(script_->mutex);
    script_->baud = baud;
    return {};
  }
  Status set_read_timeout(Duration) override { return {}; }
  Status clear_input() override { return {}; }
  Status clear_output() override { return {}; }
  Status set_dtr(bool) override { return {}; }
  Status set_rts(bool) override { return {}; }

 private:
  std::shared_ptr<SerialScript> script_;
  std::string name_;
};

}  // namespace korvane::platform

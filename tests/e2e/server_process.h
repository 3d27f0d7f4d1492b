// Test support for running the built server: a child process with its own settings folder and the
// ports it bound, a WebSocket client that waits for a matching message, and UDP listeners.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/eventually.h"

namespace korvane::e2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A child process whose standard output and error go to `log_path`. Ended with SIGTERM (then SIGKILL)
// when destroyed.
class Process {
 public:
  Process(const std::vector<std::string>& args, std::filesystem::path log_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit code once the process has ended within `timeout`; none while it runs (-1: killed by a
  // signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits for the exit code.
  std::optional<int> terminate(std::chrono::milliseconds timeout = 5000ms);
  std::string output() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path log_path_;
};

// A UDP socket on 127.0.0.1 with a port of the system's choice.
class UdpListener {
 public:
  UdpListener();
  ~UdpListener();
  uint16_t port() const { return port_; }
  // The next datagram within `timeout`.
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The UI port a server started with "--port 0" bound, read from its log line "UI / WebSocket
// listening on http://<host>:<port>"; none when the line has not come within `timeout`.
std::optional<uint16_t> ui_port_from_log(const Process& server, std::chrono::milliseconds timeout = 10000ms);

// One request on a new TCP connection; everything the server sends until it closes (or 5 s pass).
std::string tcp_exchange(uint16_t port, const std::string& request);

// A WebSocket client of the UI port.
class UiClient {
 public:
  UiClient();
  ~UiClient();
  // Connects and completes the handshake within `timeout`; false when the server refuses or is not there.
  bool connect(uint16_t port, std::chrono::milliseconds timeout = 5000ms);
  void send(const std::string& text);
  // The next message within `timeout`.
  std::optional<Json> next(std::chrono::milliseconds timeout);
  // Reads until a message satisfies `match`, skipping the others; none when `timeout` passes first.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using korvane::testing::eventually;

}  // namespace korvane::e2e

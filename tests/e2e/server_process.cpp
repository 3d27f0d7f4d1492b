/*
 * Runs the built server as a child process and talks to it as a page, a SteamVR driver and an OSC
 * receiver would. Process starts the program with posix_spawn, sends its output to a log file and
 * keeps the exit code once the child is reaped, so terminate and the destructor never signal a
 * child that has already ended. ui_port_from_log rereads that log until the bound port shows up.
 * UiClient drives its one io_context a handler at a time through Impl::run, which connect and next
 * both use, and wait_for builds on next under one shared deadline.
 */
#include "tests/e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

extern char** environ;

namespace korvane::e2e {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// --- Process ---

Process::Process(const std::vector<std::string>& args, std::filesystem::path log_path)
    : log_path_(std::move(log_path)) {
  // Standard output is opened onto the log, truncating any earlier run, and must be opened before
  // the dup2 below so standard error can join it in the same file; standard input reads /dev/null
  // so the child never waits on the test's terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Whatever this test process holds stays here: a program's descriptors beyond the standard three
  // are then its own, which the tests look at.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The pointers point into the strings of `args`, which outlive the spawn; posix_spawn needs the
  // closing null, and it does no PATH search, so args[0] must be a path.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
}

// Only a child that is still running is ended: SIGTERM with five seconds to finish, then SIGKILL
// and a blocking waitpid so the child is reaped.
Process::~Process() {
  if (pid_ > 0 && !exit_code_) {
    if (!terminate(5000ms)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

// Polls with WNOHANG every 10 ms instead of blocking, so the timeout holds. The status is cached
// because a child can be reaped only once, and a later call returns it at once; a timeout of 0
// checks a single time.
std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> Process::terminate(std::chrono::milliseconds timeout) {
  // Once the exit is recorded the pid has been reaped and may name another process, so no signal
  // is sent.
  if (!exit_code_) ::kill(pid_, SIGTERM);
  return wait_exit(timeout);
}

// Reads the whole log again on each call, so callers that poll see the text the child has written
// so far.
std::string Process::output() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// --- UDP and TCP helpers ---

UdpListener::UdpListener() {
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
  // back.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind a UDP socket");
  }
  port_ = ntohs(address.sin_port);
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<uint8_t>> UdpListener::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // 65536 bytes hold any UDP datagram; the vector is then shrunk to the size received.
  std::vector<uint8_t> bytes(65536);
  const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

std::optional<uint16_t> ui_port_from_log(const Process& server, std::chrono::milliseconds timeout) {
  static constexpr std::string_view kListening = "UI / WebSocket listening on http://";
  std::optional<uint16_t> port;
  eventually(
      [&] {
        const std::string text = server.output();
        const size_t at = text.find(kListening);
        if (at == std::string::npos) return false;
        const size_t colon = text.find(':', at + kListening.size());
        const size_t end = text.find_first_not_of("0123456789", colon + 1);
        if (colon == std::string::npos || end == std::string::npos || end == colon + 1) return false;
        port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1, end - colon - 1)));
        return true;
      },
      timeout);
  return port;
}

// Connect, write and read chain in completion handlers, and the one expiry covers all three. The
// read ends when the server closes, so `received` holds everything sent until then, or whatever
// arrived before an error or the five seconds ran out.
std::string tcp_exchange(uint16_t port, const std::string& request) {
  net::io_context io;
  beast::tcp_stream stream(io);
  std::string received;
  stream.expires_after(5s);
  stream.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
    if (ec) return;
    net::async_write(stream, net::buffer(request), [&](beast::error_code ec2, size_t) {
      if (ec2) return;
      net::async_read(stream, net::dynamic_buffer(received), [](beast::error_code, size_t) {});
    });
  });
  io.run();
  return received;
}

// --- UiClient ---

struct UiClient::Impl {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;

  // Runs `io` until `done` or the deadline; on timeout closes the socket so the operation ends.
  bool run(const bool& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // restart is needed because an io_context that ran out of work stays stopped until restarted.
    io.restart();
    while (!done) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        beast::get_lowest_layer(ws).cancel();
        io.restart();
        io.run_for(1s);
        return false;
      }
      io.run_one_for(deadline - now);
    }
    return true;
  }
};

UiClient::UiClient() : impl_(std::make_unique<Impl>()) {}
UiClient::~UiClient() = default;

// `done` is set on both the failed connect and the finished handshake, so run stops in either
// case; the result is false on a timeout or on any error.
bool UiClient::connect(uint16_t port, std::chrono::milliseconds timeout) {
  bool done = false;
  beast::error_code error;
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) {
          error = ec;
          done = true;
          return;
        }
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", [&](beast::error_code ec2) {
          error = ec2;
          done = true;
        });
      });
  return impl_->run(done, timeout) && !error;
}

void UiClient::send(const std::string& text) {
  // Sends a text frame synchronously, outside the run loop.
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

std::optional<Json> UiClient::next(std::chrono::milliseconds timeout) {
  bool done = false;
  beast::error_code error;
  // The buffer is cleared so it holds only this message.
  impl_->buffer.clear();
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, size_t) {
    error = ec;
    done = true;
  });
  if (!impl_->run(done, timeout) || error) return std::nullopt;
  // Parsing without exceptions turns text that is not JSON into a discarded value, which is
  // returned instead of throwing.
  return Json::parse(beast::buffers_to_string(impl_->buffer.data()), nullptr, false);
}

std::optional<Json> UiClient::wait_for(const std::function<bool(const Json&)>& match,
                                       std::chrono::milliseconds timeout) {
  // Every read gets only the time left: with 5 s, after 2 s of skipped messages the next read gets
  // 3 s, so a stream of non-matching messages cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!message) return std::nullopt;
    if (match(*message)) return message;
  }
}

}  // namespace korvane::e2e

#include "server/firmware/testing/device_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace korvane::firmware::testing {

DevicePty::DevicePty(std::function<Reply(std::string_view)> respond, std::function<std::string()> tick,
                     std::chrono::milliseconds tick_every)
    : respond_(std::move(respond)), tick_(std::move(tick)), tick_every_(tick_every) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  path_ = ::ptsname(master_);
  // Raw from the start: no echo of what the device sends before the backend first opens the port.
  termios t{};
  ::tcgetattr(master_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master_, TCSANOW, &t);
  thread_ = std::thread([this] { run(); });
}

DevicePty::~DevicePty() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
  ::close(master_);
}

std::string DevicePty::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void DevicePty::send(std::string_view bytes) {
  // Nobody reading (the port is closed) fills the buffer: what does not fit is lost, as on a wire.
  (void)!::write(master_, bytes.data(), bytes.size());
}

void DevicePty::run() {
  using namespace std::chrono;
  auto next_tick = steady_clock::now() + tick_every_;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd p{master_, POLLIN, 0};
    const int rc = ::poll(&p, 1, 5);
    std::string chunk;
    if (rc > 0 && (p.revents & POLLIN)) {
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) chunk.assign(buffer, static_cast<size_t>(n));
    }
    // The slave side is closed: poll reports a hang-up at once, so pause instead of spinning.
    if (chunk.empty() && rc > 0) std::this_thread::sleep_for(5ms);
    if (!chunk.empty()) {
      {
        std::lock_guard lock(mutex_);
        received_ += chunk;
      }
      for (const auto& [pause, piece] : respond_(chunk)) {
        std::this_thread::sleep_for(pause);
        send(piece);
      }
    }
    if (tick_ && steady_clock::now() >= next_tick) {
      send(tick_());
      next_tick = steady_clock::now() + tick_every_;
    }
  }
}

}  // namespace korvane::firmware::testing

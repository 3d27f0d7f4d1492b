// What the bare 5 ms tick costs this machine before any work: a periodic timer wakes the thread
// 200 times a second, and each tick sends the two datagrams the server sends (POSES to the driver's
// port, an OSC bundle), both to loopback ports nobody reads, as in bench/server_cpu.sh's workload.
// It prints the CPU the process used, as a share of one core, next to which the server's own figure
// is read: no program that wakes and sends at this rate costs less here.
//   build/bench/bench_tick_floor [seconds]     (default 10)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wakes every 5 ms for `seconds` and sends `sends` datagrams a tick; gives the share of one core used.
double run(int seconds, int sends) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const itimerspec every_5ms{{0, 5'000'000}, {0, 5'000'000}};
  timerfd_settime(timer, 0, &every_5ms, nullptr);
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::array<uint16_t, 2> ports = {21110, 9000};
  const std::array<size_t, 2> sizes = {420, 560};
  std::array<char, 600> payload{};

  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < seconds * 200; ++tick) {
    uint64_t expirations = 0;
    if (read(timer, &expirations, sizeof expirations) != sizeof expirations) break;
    for (int i = 0; i < sends; ++i) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(ports[static_cast<size_t>(i) % 2]);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sendto(sock, payload.data(), sizes[static_cast<size_t>(i) % 2], 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = cpu_seconds() - cpu_start;
  close(sock);
  close(timer);
  return 100.0 * used / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::printf("tick_floor: 200 wake-ups a second alone: %.2f%% of one core\n", run(seconds, 0));
  std::printf("tick_floor: with two datagrams a tick: %.2f%% of one core\n", run(seconds, 2));
}

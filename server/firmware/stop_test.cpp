// Every backend's waiting operations end on the thread's stop request.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "server/firmware/base_url.h"
#include "server/firmware/published.h"
#include "server/firmware/simulated/simulated_hardware.h"
#include "server/firmware/system/system_hardware.h"
#include "server/firmware/testing/device_pty.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;

// A TCP port on the loopback that takes connections (into its backlog) and never answers.
class SilentServer {
 public:
  // Binds port 0 on the loopback so the kernel picks a free port, then reads the chosen port back
  // with getsockname; any failing step throws. The socket listens but never accepts, so clients
  // finish connecting into the backlog and then wait for bytes that never come.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
  }
  // Every failure in the constructor throws, so any object that reaches its destructor holds a
  // listening descriptor.
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One backend paired with an operation that would block on it; `make` builds a fresh backend for
// each case, so one case's stop never reaches the next.
struct WaitCase {
  std::string name;
  std::function<std::unique_ptr<Hardware>()> make;
  // Waits far longer than any test runs unless the stop ends it.
  std::function<void(Hardware&)> wait;
};

TEST(StopRequest, EveryWaitingOperationOfEveryBackendEndsOnIt) {
  // The pseudo-terminal device answers every write with a default Reply, so console and link reads
  // on it see only silence.
  testing::DevicePty silent_device([](std::string_view) { return testing::Reply{}; });
  SilentServer silent_server;
  testing::FakeHardware fake;
  // Makes fetch on this fake hang; the fake-download case copies this configured fake into each
  // backend it builds.
  fake.hang("fetch");
  const auto system = [] { return std::make_unique<SystemHardware>(); };
  // At this scale each simulated wait lasts a thousand times as long as in the program.
  const auto simulated = [] { return std::make_unique<SimulatedHardware>(1000.0); };
  std::vector<uint8_t> buffer(64);

  const std::vector<WaitCase> cases = {
      {"system sleep", system, [](Hardware& hw) { hw.sleep(1h); }},
      {"system console of a silent device", system,
       [&](Hardware& hw) { (void)hw.console(silent_device.path(), "info\r", 1h); }},
      {"system link read of a silent device", system,
       [&](Hardware& hw) {
         auto link = hw.open_dfu_port(silent_device.path());
         // An ASSERT inside the lambda only returns from the lambda, which then yields "returned"
         // and fails the final check.
         ASSERT_TRUE(link.has_value());
         (void)(*link)->read(buffer, 1h);
       }},
      {"system download from a server that never answers", system,
       [&](Hardware& hw) {
         (void)hw.fetch(fmt::format("https://127.0.0.1:{}/firmware/versions.json", silent_server.port()), 1 << 20,
                        {});
       }},
      {"simulated driver installation", simulated, [](Hardware& hw) { (void)hw.install_driver(); }},
      {"simulated download", simulated,
       [](Hardware& hw) {
         const auto url = fmt::format("{}/{}", firmware_base_url, firmware_file_name(FirmwareFile::tracker_icm45686));
         // The stop must cut the simulated download short, so a value here would mean it was
         // served without waiting.
         ASSERT_FALSE(hw.fetch(url, 1 << 20, {}).has_value()) << "served at once";
       }},
      {"fake download that hangs", [&] { return std::make_unique<testing::FakeHardware>(fake); },
       [](Hardware& hw) { (void)hw.fetch("https://korvane.example/firmware/versions.json", 1 << 20, {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hw = c.make();
    // Each case gets its own stop source, so the token handed to the backend is requested exactly
    // once, by this iteration.
    std::stop_source stop;
    hw->set_stop(stop.get_token());
    // The wait runs on its own thread; the result tells a normal return apart from a StopRequested
    // exception, and any other exception surfaces through get().
    auto ended = std::async(std::launch::async, [&]() -> std::string {
      try {
        c.wait(*hw);
        return "returned";
      } catch (const StopRequested&) {
        return "stopped";
      }
    });
    // Still running after 200 ms proves the operation really blocks, before the stop is asked for.
    EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout) << "it waits";
    stop.request_stop();
    // Generous: the machine may be loaded.
    ASSERT_EQ(ended.wait_for(10 * kStopBound), std::future_status::ready);
    // Only a StopRequested exception gives "stopped"; returning normally after the stop counts as
    // a failure.
    EXPECT_EQ(ended.get(), "stopped");
    // Once stopped, the next operation does not start at all.
    EXPECT_THROW(hw->sleep(0ms), StopRequested);
  }
}

}  // namespace
}  // namespace korvane::firmware

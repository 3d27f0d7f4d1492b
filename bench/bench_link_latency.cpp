// How long a step of a tracker's rotation takes from the server's input queue to the pose that the
// driver publishes.
//
// The server's main loop runs on a thread of its own as the runtime runs it: an input event is taken
// as soon as it lands in the queue, the tick comes every 5 ms on a fixed grid, and the driver's
// feedback is read when it arrives. The built driver library runs in its test host at 90 frames per
// second on another thread; the two meet over the loopback link. The waist tracker tilts by 20
// degrees, forth and back; each step goes into the input queue at a random moment of the tick and
// frame grids, and one sample is the time until the host receives a waist pose that has turned by
// more than half the step. No filter, no latency compensation, no fluid motion and no extra
// smoothing: what remains is the wait for the next tick and for the next host frame.
//
// Counters, in milliseconds: the median, the 99th percentile and the slowest step, and the bound
// of one tick plus one host frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/rotation.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"
#include "server/app/main_loop.h"
#include "server/engine/engine.h"
#include "server/input/input_queue.h"
#include "server/protocols/steamvr_link.h"
#include "server/protocols/ui/hub.h"
#include "tests/e2e/running_host.h"

namespace korvane {
namespace {

using e2e::kHostFrame;
using e2e::SteadyClock;
using namespace std::chrono_literals;

constexpr float kStepDegrees = 20.0f;
constexpr uint8_t kWaistTracker = 0;

class NoIntake final : public protocols::ui::CommandIntake {
 public:
  Status submit(std::string_view, std::function<void()>) override { return {}; }
};

// The server: its main loop with the input queue, the 5 ms tick and the link socket, on one thread.
class ServerThread final : public app::LoopNetwork {
 public:
  explicit ServerThread(uint16_t driver_port) {
    link_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(link_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    auto [sender, receiver] = input::make_input_queue();
    queue = std::move(sender);
    events_ = std::move(receiver);
    events_.set_wake([fd = wake_] {
      const uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });

    engine::StoredRecords records;
    auto& s = records.settings;
    s.filtering.mode = model::FilterMode::none;
    s.latency.compensate = false;
    s.steamvr = {.enabled = true,
                 .driver_port = driver_port,
                 .fluid = false,
                 .extra_smoothing_ms = 0,
                 .adaptive_smoothing = false,
                 .on_body = true};
    s.trackers[kWaistTracker].role = model::TrackerRole::waist;
    records.calibration.get_or_create(kWaistTracker, model::TrackerRole::waist).has_full_reset = true;
    auto engine = engine::make_engine(std::move(records), std::nullopt);

    app::LoopParts parts;
    parts.engine = std::move(engine);
    parts.hub = std::make_shared<protocols::ui::UiHub>(std::nullopt, std::make_unique<NoIntake>());
    parts.start = Clock::now();
    loop_.emplace(std::move(parts), *this);
    thread_ = std::thread([this] { run(); });
  }

  ~ServerThread() override {
    running_ = false;
    thread_.join();
    ::close(link_);
    ::close(wake_);
  }

  input::InputSender queue;

 private:
  void send_link(std::span<const uint8_t> datagram, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(link_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void open_osc(const std::string&, uint16_t) override {}

  void run() {
    const Instant grid = Clock::now();
    Instant next_tick = grid;
    std::vector<input::InputEvent> batch;
    std::array<uint8_t, protocols::kFeedbackBufferSize> datagram{};
    while (running_) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next_tick - Clock::now(), Duration{}));
      std::array<pollfd, 2> ready{{{wake_, POLLIN, 0}, {link_, POLLIN, 0}}};
      ::poll(ready.data(), ready.size(), static_cast<int>(wait.count()));
      if (ready[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
        batch.clear();
        events_.drain(batch);
        for (const auto& event : batch) loop_->on_input_event(event, Clock::now());
      }
      if (ready[1].revents & POLLIN) {
        ssize_t size;
        while ((size = ::recv(link_, datagram.data(), datagram.size(), 0)) >= 0)
          loop_->on_datagram(std::span(datagram.data(), static_cast<size_t>(size)), Clock::now());
      }
      // poll's millisecond wait may wake a little early: the tick waits for its grid step.
      const Instant now = Clock::now();
      if (now < next_tick) continue;
      loop_->on_tick(now);
      next_tick += app::kTickInterval;
      if (next_tick <= now) next_tick = grid + ((now - grid) / app::kTickInterval + 1) * app::kTickInterval;
    }
  }

  int link_ = -1;
  int wake_ = -1;
  input::InputReceiver events_;
  std::optional<app::MainLoop> loop_;
  std::atomic<bool> running_ = true;
  std::thread thread_;
};

double angle_between(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
  const double dot = std::abs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos(std::min(1.0, dot));
}

// Watches the waist's published rotation after every host frame (under the host's lock): once a step
// is armed, the first rotation that has turned by more than half the step from the one before the
// step ends it.
struct WaistWatch {
  std::optional<vr::HmdQuaternion_t> rotation;
  std::optional<vr::HmdQuaternion_t> from;
  std::optional<SteadyClock::time_point> seen_at;

  void after_frame(const testing::TestHost& host, const e2e::PublishedPoses& poses, SteadyClock::time_point now) {
    if (!waist_) {
      const auto ids = e2e::activated_devices(host);
      if (auto id = ids.find("KORVNE-WAIST"); id != ids.end()) waist_ = id->second;
    }
    if (!waist_) return;
    auto published = poses.find(*waist_);
    if (published == poses.end() || !published->second.pose.poseIsValid) return;
    rotation = published->second.pose.qRotation;
    if (from && !seen_at && angle_between(*from, *rotation) > 0.5 * kStepDegrees * kDegToRad) seen_at = now;
  }

 private:
  std::optional<uint32_t> waist_;
};

void BM_StepToPublishedPose(benchmark::State& state) {
  log::set_level(spdlog::level::warn);
  const uint16_t port = testing::free_udp_port();
  WaistWatch watch;
  e2e::RunningHost host([&](const testing::TestHost& h, const e2e::PublishedPoses& poses, SteadyClock::time_point now) {
    watch.after_frame(h, poses, now);
  });
  host.host().raw_poses[0] = testing::tracking_pose({0, 1.7f, 0});
  if (auto started = host.start(port); !started) {
    state.SkipWithError(started.message());
    return;
  }
  ServerThread server(port);

  // The tracker reports at 200 Hz, as a real one does; a step changes what it reports.
  const std::array<Quat, 2> rotations = {Quat::identity(), Quat::from_axis_angle({1, 0, 0}, kStepDegrees * kDegToRad)};
  size_t current = 0;
  auto next_report = SteadyClock::now();
  // Reports on the tracker's rhythm while waiting, in steps of a fifth of a millisecond.
  auto report_while = [&](const std::function<bool()>& waiting, SteadyClock::time_point deadline) {
    while (waiting() && SteadyClock::now() < deadline) {
      if (SteadyClock::now() >= next_report) {
        server.queue.send(input::Rotation{kWaistTracker, rotations[current], std::nullopt});
        next_report += 5ms;
      }
      std::this_thread::sleep_for(200us);
    }
  };
  auto published = [&] { return host.with([&](auto&&...) { return watch.rotation; }); };
  auto seen_at = [&] { return host.with([&](auto&&...) { return watch.seen_at; }); };
  report_while([&] { return !published(); }, SteadyClock::now() + 5s);
  if (!published()) {
    state.SkipWithError("the driver never published the waist");
    return;
  }

  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause_us(40'000, 80'000);
  std::vector<double> millis;
  int missed = 0;
  for (auto _ : state) {
    // The pose settles; the step comes at a random moment, off the tracker's own 5 ms rhythm.
    report_while([] { return true; }, SteadyClock::now() + std::chrono::microseconds(pause_us(random)));
    host.with([&](auto&&...) {
      watch.from = watch.rotation;
      watch.seen_at.reset();
    });
    current = 1 - current;
    const auto stepped = SteadyClock::now();
    server.queue.send(input::Rotation{kWaistTracker, rotations[current], std::nullopt});
    next_report = stepped + 5ms;
    report_while([&] { return !seen_at(); }, stepped + 1s);
    const std::optional<SteadyClock::time_point> seen = seen_at();
    if (!seen) {
      ++missed;
      state.SetIterationTime(1.0);
      continue;
    }
    const double seconds = std::chrono::duration<double>(*seen - stepped).count();
    state.SetIterationTime(seconds);
    millis.push_back(seconds * 1e3);
  }

  std::ranges::sort(millis);
  if (!millis.empty()) {
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    state.counters["max_ms"] = millis.back();
  }
  state.counters["bound_ms"] = std::chrono::duration<double, std::milli>(app::kTickInterval + kHostFrame).count();
  state.counters["missed"] = missed;
}
BENCHMARK(BM_StepToPublishedPose)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

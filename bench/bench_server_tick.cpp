// One whole tick of the server's main loop: the engine update, the output frame with the body
// solve, the POSES datagram sent over a real loopback UDP socket, the OSC bundle, and on every 6th
// tick the "frame" message for one connected page. The engine carries the workload of
// bench_engine_tick: 20 trackers with every feature on, a headset and two controllers.
//
// Between ticks (outside the measured time) the trackers and the driver feedback move, the page
// takes its texts and the datagrams are drained. Each tick is timed on its own; the counters give the
// median, the 99th percentile and the slowest tick in microseconds, over all ticks, over the ticks
// that built a "frame" (frame_) and over the others (plain_).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/engine_workload.h"
#include "common/log.h"
#include "server/app/main_loop.h"
#include "server/app/osc_output.h"
#include "server/protocols/ui/hub.h"

namespace korvane::app {
namespace {

// A UDP socket on 127.0.0.1 that receives the tick's datagrams; drained between ticks.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~Sink() { ::close(fd_); }
  uint16_t port() const { return port_; }
  void drain() {
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The link socket as the runtime has it: non-blocking sends to 127.0.0.1. OSC opens between ticks here.
class BenchNetwork final : public LoopNetwork {
 public:
  BenchNetwork() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {}
  ~BenchNetwork() override { ::close(fd_); }

  void send_link(std::span<const uint8_t> datagram, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void open_osc(const std::string& address, uint16_t port) override { requested.emplace(address, port); }

  std::optional<std::pair<std::string, uint16_t>> requested;

 private:
  int fd_;
};

class NoIntake final : public protocols::ui::CommandIntake {
 public:
  Status submit(std::string_view, std::function<void()>) override { return {}; }
};

struct Percentiles {
  std::vector<double> micros;
  void report(benchmark::State& state, const std::string& prefix) {
    if (micros.empty()) return;
    std::ranges::sort(micros);
    state.counters[prefix + "median_us"] = micros[micros.size() / 2];
    state.counters[prefix + "p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters[prefix + "max_us"] = micros.back();
  }
};

void BM_ServerTick20Trackers(benchmark::State& state) {
  log::set_level(spdlog::level::warn);
  Sink driver, osc;
  BenchNetwork network;
  // The OSC output's socket lives here; the open runs it to the end before the tick.
  boost::asio::io_context osc_io;
  auto records = engine::bench::every_feature_records();
  records.settings.steamvr.driver_port = driver.port();
  records.settings.osc.port = osc.port();
  auto engine = engine::make_engine(std::move(records), std::nullopt);
  engine::Engine& e = *engine;

  auto hub = std::make_shared<protocols::ui::UiHub>(std::nullopt, std::make_unique<NoIntake>());
  auto page = hub->subscribe([] {});
  Instant now = Instant{} + std::chrono::hours(1);
  LoopParts parts;
  parts.engine = std::move(engine);
  parts.hub = hub;
  parts.start = now;
  MainLoop loop(std::move(parts), network);

  auto step = [&](int tick) {
    now += std::chrono::milliseconds(5);
    engine::bench::feed(e, now, static_cast<float>(tick) * 0.005f);
    if (network.requested) {
      auto [address, port] = *std::exchange(network.requested, std::nullopt);
      async_open_osc_port(osc_io.get_executor(), address, port, [&, address, port](auto opened) {
        loop.on_osc_opened(address, port, std::move(opened), now);
      });
      osc_io.restart();
      osc_io.run();
    }
  };
  auto drain = [&] {
    while (!std::holds_alternative<protocols::ui::BroadcastQueue::Empty>(page->try_receive())) {
    }
    driver.drain();
    osc.drain();
  };
  int tick = 0;
  for (; tick < 2000; ++tick) {
    step(tick);
    loop.on_tick(now);
    drain();
  }

  Percentiles all, with_frame, without_frame;
  for (auto _ : state) {
    step(tick++);
    e.take_notices();
    const bool frame = is_every(loop.tick_count() + 1, kFrameEvery);
    auto start = std::chrono::steady_clock::now();
    loop.on_tick(now);
    auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    all.micros.push_back(seconds * 1e6);
    (frame ? with_frame : without_frame).micros.push_back(seconds * 1e6);
    drain();
  }
  all.report(state, "");
  with_frame.report(state, "frame_");
  without_frame.report(state, "plain_");
  state.counters["osc_open"] = loop.osc_open() ? 1 : 0;
}
BENCHMARK(BM_ServerTick20Trackers)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The parts of a frame tick's extra cost: the engine's views, then the "frame" text from them.
void BM_FrameParts(benchmark::State& state) {
  log::set_level(spdlog::level::warn);
  auto engine = engine::bench::every_feature_on();
  engine::Engine& e = *engine;
  Instant now = Instant{} + std::chrono::hours(1);
  body::SkeletonOutput output;
  for (int tick = 0; tick < 2000; ++tick) {
    now += std::chrono::milliseconds(5);
    engine::bench::feed(e, now, static_cast<float>(tick) * 0.005f);
    e.update(now);
    output = e.output_frame(now);
  }
  const bool views_only = state.range(0) == 0;
  for (auto _ : state) {
    auto trackers = e.tracker_views(now);
    auto devices = e.devices_view(now);
    if (views_only) {
      benchmark::DoNotOptimize(trackers);
      benchmark::DoNotOptimize(devices);
    } else {
      benchmark::DoNotOptimize(build_frame_message(trackers, output, devices));
    }
  }
  state.SetLabel(views_only ? "views" : "views + text");
}
BENCHMARK(BM_FrameParts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::app

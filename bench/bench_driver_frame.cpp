// One host frame of the driver: 19 trackers, two POSES datagrams waiting, a tracking headset and two
// controllers. Only RunFrame is timed (the server's sends and the draining of its answers are not).
// The counter "allocations" counts operator new calls inside the timed RunFrame calls after warm-up:
// it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/device_provider.h"
#include "driver/testing/poses_writer.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"

// g++ takes the replaced operators below for a mismatch between new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace korvane;

void BM_DriverRunFrame(benchmark::State& state) {
  int64_t now = 1'000'000'000;
  testing::TestHost host;
  host.keep_pose_updates = false;
  const uint16_t port = testing::free_udp_port();
  host.set_int32("driver_korvane", "port", port);
  host.set_string("driver_korvane", "render_model", "{bench}/model");
  host.raw_poses[0] = testing::tracking_pose({0, 1.7f, 0});
  host.add_controller(1, vr::TrackedControllerRole_LeftHand, {-0.3f, 1.1f, -0.2f});
  host.add_controller(2, vr::TrackedControllerRole_RightHand, {0.3f, 1.1f, -0.2f});
  testing::UdpPeer server;
  DeviceProvider provider([&] { return now; }, [] { return std::string(); });
  if (provider.Init(host.context()) != vr::VRInitError_None) {
    state.SkipWithError("Init failed");
    return;
  }

  testing::PosesMessage message{.version = 4, .smoothing_ms = 10, .timestamp = 0, .flags = 3, .records = {}};
  message.records.push_back(
      {.row = 0, .flags = 1, .battery = 255, .position = {0, 1.7f, 0}, .extra = {0, -0.1f, -0.1f}});
  for (uint8_t row = 1; row <= 19; ++row)
    message.records.push_back({.row = row, .flags = 1 | 4, .battery = 80, .position = {0.01f * row, 1, 0}});
  std::vector<uint8_t> datagram = testing::write_poses(message);
  uint32_t timestamp = 0;
  int frames = 0;

  // Two datagrams 5 ms apart, then a frame 11 ms after the last; returns the frame's duration.
  auto frame = [&](uint64_t* counted) {
    for (int i = 0; i < 2; ++i) {
      timestamp += 5'000;
      for (int b = 0; b < 4; ++b) datagram[8 + b] = static_cast<uint8_t>(timestamp >> (8 * b));
      datagram[20] = static_cast<uint8_t>(frames);  // the head moves a little
      server.send_to(port, datagram);
    }
    now += 11'000'000;
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    provider.RunFrame();
    const auto end = std::chrono::steady_clock::now();
    if (counted) *counted += allocations.load(std::memory_order_relaxed) - before;
    if (++frames % 64 == 0) server.receive_all();  // the driver's answers
    return std::chrono::duration<double>(end - start).count();
  };

  for (int i = 0; i < 200; ++i) {
    frame(nullptr);
    host.activate_all();
  }
  uint64_t counted = 0;
  for (auto _ : state) state.SetIterationTime(frame(&counted));
  state.counters["allocations"] = static_cast<double>(counted);
  state.counters["published_poses"] = benchmark::Counter(static_cast<double>(host.pose_update_count));
}
BENCHMARK(BM_DriverRunFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

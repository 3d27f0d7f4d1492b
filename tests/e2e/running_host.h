// The built driver library in a test host whose frames run on a thread of their own, 90 a second,
// as the host runs them: for the end-to-end tests and the link benchmarks.
//
// Like the host, it activates every device it accepted right after the frame that announced it.
// After each frame it keeps the last pose it received for every device, and calls the optional
// `AfterFrame` hook; the test looks at the host between frames, under the same lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "driver/testing/driver_library.h"
#include "driver/testing/test_host.h"

namespace korvane::e2e {

using SteadyClock = std::chrono::steady_clock;

inline constexpr auto kHostFrame = std::chrono::microseconds(11'111);

// The last pose the host received for one device.
struct Published {
  vr::DriverPose_t pose{};
  // When the device's pose turned invalid after having been valid; none while it is valid.
  std::optional<SteadyClock::time_point> invalid_at;
};

using PublishedPoses = std::map<uint32_t, Published>;  // by object id

// The object ids of the devices the host activated, by serial (the driver writes the serial when it
// is activated).
inline std::map<std::string, uint32_t> activated_devices(const testing::TestHost& host) {
  std::map<std::string, uint32_t> ids;
  for (uint32_t id = 1; id < vr::k_unMaxTrackedDeviceCount; ++id) {
    if (const auto* serial = host.last_write(id, vr::Prop_SerialNumber_String)) ids[serial->text()] = id;
  }
  return ids;
}

class RunningHost {
 public:
  // Called after every frame with the host, the poses and the moment the frame ended.
  using AfterFrame = std::function<void(const testing::TestHost&, const PublishedPoses&, SteadyClock::time_point)>;

  explicit RunningHost(AfterFrame after_frame = {}) : after_frame_(std::move(after_frame)) {}
  ~RunningHost() { stop(); }
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  // Set up before `start`.
  testing::TestHost& host() { return host_; }

  // Inits the provider with the "port" setting and starts the frames.
  ::testing::AssertionResult start(uint16_t port) {
    if (!library_.loaded()) return ::testing::AssertionFailure() << library_.error();
    host_.set_int32("driver_korvane", "port", port);
    provider_ = library_.provider();
    if (const auto error = provider_->Init(host_.context()); error != vr::VRInitError_None)
      return ::testing::AssertionFailure() << "Init answered " << error;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return ::testing::AssertionSuccess();
  }

  void stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    provider_->Cleanup();
  }

  // Calls `look(host, poses)` between two frames.
  template <typename F>
  auto with(F&& look) {
    std::lock_guard lock(mutex_);
    return look(static_cast<const testing::TestHost&>(host_), static_cast<const PublishedPoses&>(poses_));
  }

 private:
  void run() {
    auto next = SteadyClock::now();
    while (running_) {
      {
        std::lock_guard lock(mutex_);
        provider_->RunFrame();
        const auto now = SteadyClock::now();
        host_.activate_all();
        for (const testing::PoseUpdate& update : host_.pose_updates) {
          Published& p = poses_[update.object_id];
          if (!update.pose.poseIsValid && p.pose.poseIsValid) p.invalid_at = now;
          if (update.pose.poseIsValid) p.invalid_at.reset();
          p.pose = update.pose;
        }
        host_.pose_updates.clear();
        if (after_frame_) after_frame_(host_, poses_, now);
      }
      next = std::max(next + kHostFrame, SteadyClock::now());
      std::this_thread::sleep_until(next);
    }
  }

  AfterFrame after_frame_;
  testing::DriverLibrary library_;
  testing::TestHost host_;
  vr::IServerTrackedDeviceProvider* provider_ = nullptr;
  std::mutex mutex_;
  PublishedPoses poses_;
  std::atomic<bool> running_ = false;
  std::thread thread_;
};

}  // namespace korvane::e2e

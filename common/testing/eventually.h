// Waiting in tests for something another thread does, without a fixed sleep: the condition is
// polled every millisecond until it holds or the timeout passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvane::testing {

// True as soon as `condition` holds; false when `timeout` passes first. `condition` runs on the
// calling thread, at least once.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvane::testing

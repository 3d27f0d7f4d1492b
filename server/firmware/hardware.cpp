#include "server/firmware/hardware.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvane::firmware {

void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw StopRequested{};
}

void sleep_unless_stopped(Duration d, const std::stop_token& stop) {
  throw_if_stopped(stop);
  if (d <= Duration::zero()) return;
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return;
  }
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing else wakes it: the wait ends with the time or with the stop.
  woken.wait_for(lock, stop, d, [] { return false; });
  throw_if_stopped(stop);
}

}  // namespace korvane::firmware

/*
 * Checks the named-thread helpers on real threads: the name each body reads back, the log lines
 * left by escaping exceptions, and that destroying the returned owner stops and joins the body.
 */
#include "server/platform/thread.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"

namespace korvane::platform {
namespace {

TEST(NamedThread, LongNamesAreCutToWhatLinuxKeeps) {
  std::string seen_short, seen_long;
  auto a = start_named_thread("simulator", [&] { seen_short = current_thread_name(); });
  ASSERT_TRUE(a.has_value());
  a->join();
  auto b = start_named_thread("dock-receiver-/dev/ttyUSB0", [&] { seen_long = current_thread_name(); });
  ASSERT_TRUE(b.has_value());
  b->join();
  EXPECT_EQ(seen_short, "simulator");
  // The first 15 bytes of "dock-receiver-/dev/ttyUSB0" end at the first slash.
  EXPECT_EQ(seen_long, "dock-receiver-/");
}

TEST(NamedThread, AnEscapingExceptionIsLoggedAndEndsOnlyThatThread) {
  testing::LogCapture logs;
  auto a = start_named_thread("hid-receiver-0", [] { throw std::runtime_error("read past the end"); });
  ASSERT_TRUE(a.has_value());
  a->join();
  // An int is not a std::exception, so this takes the catch-all branch and logs "unknown".
  auto b = start_named_thread("simulator", [] { throw 7; });
  ASSERT_TRUE(b.has_value());
  b->join();
  EXPECT_TRUE(logs.has(spdlog::level::err, "Thread hid-receiver-0 stopped by an exception: read past the end"));
  EXPECT_TRUE(logs.has(spdlog::level::err, "Thread simulator stopped by an exception: unknown"));
}

TEST(NamedThread, DestroyingTheOwnerStopsAndJoins) {
  std::atomic<bool> ended = false;
  {
    auto thread = start_named_thread("waiter", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      ended = true;
    });
    ASSERT_TRUE(thread.has_value());
  }
  // The jthread was destroyed at the closing brace: it requested stop and joined, so the loop has
  // exited and ended is already true.
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace korvane::platform

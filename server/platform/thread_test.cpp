#include "server/platform/thread.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(seen_long, "dock-receiver-/");
}

}  // namespace
}  // namespace korvane::platform

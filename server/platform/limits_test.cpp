#include "server/platform/limits.h"

#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(DescriptorLimit, SoftLimitRisesToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t hard = limit.rlim_max;
  // The soft limit is lowered first so the raise has work to do. A hard limit of 256 or less
  // leaves the two equal.
  limit.rlim_cur = std::min<rlim_t>(hard, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised.has_value()) << raised.error().text();
  EXPECT_EQ(*raised, hard);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, hard);
}

}  // namespace
}  // namespace korvane::platform

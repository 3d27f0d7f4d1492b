/*
 * Exercises both Ring forms: the inline ring dropping its oldest entry when full, and the growing
 * ring keeping order through wrap-around, doubling and clear.
 */
#include "common/ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

template <class R>
std::vector<int> contents(const R& ring) {
  // Copies the entries through the forward iterator, oldest first.
  return {ring.begin(), ring.end()};
}

TEST(Ring, InlineRingDropsTheOldestWhenFull) {
  Ring<int, 3> r;
  for (int i = 1; i <= 5; ++i) r.push_back(i);
  EXPECT_EQ(contents(r), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(r.front(), 3);
  EXPECT_EQ(r.back(), 5);
  r.pop_front();
  r.push_back(6);
  EXPECT_EQ(contents(r), (std::vector<int>{4, 5, 6}));
  r.clear();
  EXPECT_TRUE(r.empty());
}

TEST(Ring, GrowingRingKeepsOrderAcrossWrapAndGrowth) {
  Ring<int> r;
  std::vector<int> expected;
  // Wrap the 16-entry buffer before it must grow, then grow it twice.
  for (int i = 0; i < 10; ++i) r.push_back(i);
  // Now head is 8 with 2 entries; the next 40 pushes wrap the 16-entry buffer, then grow it to 32
  // and to 64.
  for (int i = 0; i < 8; ++i) r.pop_front();
  for (int i = 10; i < 50; ++i) r.push_back(i);
  for (int i = 8; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(contents(r), expected);
  EXPECT_EQ(r.capacity(), 64u);
  // Index 5 counts from the oldest entry, 8, so it reads 13.
  EXPECT_EQ(r[5], 13);
  r.clear();
  r.push_back(7);
  EXPECT_EQ(contents(r), std::vector<int>{7});
  EXPECT_EQ(r.capacity(), 64u);  // a cleared ring keeps its buffer
}

}  // namespace
}  // namespace korvane

/*
 * Checks that RoleMap lists entries in ascending role number whatever the insertion order, that
 * the bound value writes through, and the erase, operator[] and clear paths; RoleSet gets the same
 * order check.
 */
#include "server/model/role_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::model {
namespace {

using R = TrackerRole;

TEST(RoleMap, AscendingIterationWritesThrough) {
  RoleMap<float> m{{R::right_wrist, 3.0f}, {R::generic, 1.0f}, {R::chest, 2.0f}};
  EXPECT_EQ(m.size(), 3u);
  std::vector<R> roles;
  for (auto [role, v] : m) {
    roles.push_back(role);
    v *= 10.0f;
  }
  EXPECT_EQ(roles, (std::vector<R>{R::generic, R::chest, R::right_wrist}));
  EXPECT_EQ(m.get(R::chest), 20.0f);
  m.erase(R::chest);
  EXPECT_FALSE(m.contains(R::chest));
  EXPECT_EQ(m.find(R::chest), nullptr);
  m[R::hip] += 1.0f;  // created from 0
  EXPECT_EQ(m.get(R::hip), 1.0f);
  m.clear();
  EXPECT_TRUE(m.empty());
}

TEST(RoleSet, InsertEraseAndOrder) {
  // waist is inserted twice but stored once, so size is 2.
  RoleSet s{R::right_wrist, R::waist, R::waist};
  EXPECT_EQ(s.size(), 2u);
  s.insert(R::generic);
  std::vector<R> roles(s.begin(), s.end());
  EXPECT_EQ(roles, (std::vector<R>{R::generic, R::waist, R::right_wrist}));
  s.erase(R::waist);
  EXPECT_FALSE(s.contains(R::waist));
  EXPECT_TRUE(s.contains(R::right_wrist));
}

}  // namespace
}  // namespace korvane::model

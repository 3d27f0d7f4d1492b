/*
 * Tests exact name matching, both JSON reader forms for roles, mounting angles and default body
 * proportions. Each table case feeds one JSON text to a fresh reader and checks either the decoded
 * role or a failure; the command cases also check the exact error text.
 */
#include "server/model/roles.h"

#include <gtest/gtest.h>

#include "server/model/settings.h"

namespace korvane::model {
namespace {

TEST(Roles, NamesMatchExactly) {
  EXPECT_EQ(tracker_role_from_name("waist").value(), TrackerRole::waist);
  // Case changes, surrounding spaces and the empty string all fail because matching is exact.
  for (const char* bad : {"Waist", "WAIST", " waist", "waist ", ""})
    EXPECT_FALSE(tracker_role_from_name(bad).has_value()) << bad;
  EXPECT_EQ(mounting_orientation_from_name("Back").error().text(),
            "unknown variant `Back`, expected one of `back`, `front`, `left`, `right`");
  EXPECT_EQ(name(TrackerRole::generic), "generic");
  EXPECT_EQ(name(TrackerRole::right_wrist), "right_wrist");
}

TEST(Roles, StoredForms) {
  const struct {
    const char* text;
    std::optional<TrackerRole> role;
  } cases[] = {
      {R"("left_foot")", TrackerRole::left_foot},
      {R"({"left_foot": null})", TrackerRole::left_foot},
      {R"( { "left_foot" : null } )", TrackerRole::left_foot},
      {R"({"left_foot": 0})", std::nullopt},
      {R"({"left_foot": null, "hip": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(3)", std::nullopt},
      {R"("Left_foot")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  // Whitespace around tokens is accepted, while a non-null value, two entries, an empty object, a
  // number, a wrong-case name or null are each rejected.
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto role = read_tracker_role(r);
    if (c.role) {
      ASSERT_TRUE(role.has_value()) << c.text << ": " << role.error().text();
      EXPECT_EQ(*role, *c.role);
      // A successful read must leave the reader able to finish, so the whole text, closing brace
      // included, was consumed.
      EXPECT_TRUE(r.finish().has_value());
    } else {
      EXPECT_FALSE(role.has_value()) << c.text;
    }
  }
}

TEST(Roles, CommandForms) {
  const struct {
    const char* text;
    const char* error;  // empty: accepted as right_wrist
  } cases[] = {
      {R"("right_wrist")", ""},
      {R"({"right_wrist": null})", ""},
      {R"({"right_wrist": {}})", ""},
      {R"({"right_wrist": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"waist": null, "hip": null})", "invalid value: map, expected map with a single key"},
      {R"(20)", "invalid type: integer `20`, expected string or map"},
      {R"(21)", "invalid type: integer `21`, expected string or map"},
      {R"(-1)", "invalid type: integer `-1`, expected string or map"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    // Positions are off so the error texts compare exactly with the table.
    json::Reader r(c.text, /*positions=*/false);
    auto role = tracker_role_from_command(r);
    // An empty expected error marks a case that must decode to right_wrist.
    if (c.error[0] == '\0') {
      ASSERT_TRUE(role.has_value()) << c.text << ": " << role.error().text();
      EXPECT_EQ(*role, TrackerRole::right_wrist);
    } else {
      ASSERT_FALSE(role.has_value()) << c.text;
      EXPECT_EQ(role.error().text(), c.error) << c.text;
    }
  }
}

TEST(Roles, MountingAngles) {
  EXPECT_EQ(mounting_degrees(MountingOrientation::front), 180.0f);
  EXPECT_EQ(mounting_degrees(MountingOrientation::right), -90.0f);
}

// The expected values are compared exactly as single-precision results, e.g. 0.25500003f rather
// than 0.255.
TEST(BodyProportions, DefaultsAreSinglePrecisionProducts) {
  BodyProportions b;
  EXPECT_EQ(b.lower_spine, 0.19550002f);
  EXPECT_EQ(b.hip_width, 0.25500003f);
  EXPECT_EQ(b.lower_arm, 0.25500003f);
  EXPECT_EQ(b.upper_leg, 0.41650003f);
  EXPECT_EQ(b.lower_leg, 0.41650003f);
  EXPECT_EQ(b.head, 0.102f);
  EXPECT_EQ(b.pelvis, 0.068f);
}

}  // namespace
}  // namespace korvane::model

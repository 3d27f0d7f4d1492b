/*
 * Tests for the profiles JSON forms, run through parse_profiles_json and the generic reader. They
 * check which texts are accepted and the exact error texts of those refused, and how repeated and
 * unusual names land in the map. They also check that the pretty file form and the compact writer
 * form both read back to an equal map, and that a non-finite float stops the file text.
 */
#include "server/model/profiles.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/json_errors.h"

namespace korvane::model {
namespace {

using korvane::testing::without_position;

// A profile given as {} takes both defaults and still has both fields written out; an empty map of
// profiles becomes just {} with no line breaks.
TEST(Profiles, EmptyProfileIsWrittenWhole) {
  auto profiles = parse_profiles_json(R"({"Home": {}})");
  ASSERT_TRUE(profiles.has_value()) << profiles.error().text();
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ(profiles->at("Home"), Profile{});
  EXPECT_EQ(profiles_file_text(*profiles).value(), R"({
  "Home": {
    "trackers": {},
    "calibration": {
      "trackers": {}
    }
  }
})");
  EXPECT_EQ(profiles_file_text({}).value(), "{}");
}

TEST(Profiles, ReadingRules) {
  const struct {
    const char* text;
    const char* error;  // empty: accepted; null: refused with a text checked elsewhere
  } cases[] = {
      {"{}", ""},
      {" {} \n", ""},
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"({"Home": {"calibration": {}}})", "missing field `trackers`"},
      {R"({"Home": {"trackers": {}, "trackers": {}}})", "duplicate field `trackers`"},
      {R"({"Home": {"calibration": {"trackers": {}}, "calibration": {"trackers": {}}}})",
       "duplicate field `calibration`"},
      {R"({"Home": {"trackers": {"300": {}}}})", R"(invalid value: string "300", expected a tracker id from 0 to 255)"},
      {R"({"Home": {"trackers": {"1": {"role": "pelvis"}}}})", nullptr},
      {R"({"Home": 3})", "invalid type: integer `3`, expected struct Profile"},
      {R"({"Home": []})", ""},
      {R"({"Home": [{"1": {"role": "hip"}}]})", ""},
      {R"({"Home": [{}, {"trackers": {}}]})", ""},
      {R"({"Home": [{}, {"trackers": {}}, 1]})", "trailing characters"},
      {R"({"Home": {"notes": [1, {"a": null}]}})", ""},
      {R"({"Home": {}, "Away": {"trackers": 1}})", "invalid type: integer `1`, expected a map"},
      {R"({"Home": {}} x)", "trailing characters"},
  };
  // A profile may also be an array read by position. [] is accepted because neither Profile field
  // is required; the first element is the trackers map and the second is the calibration. A third
  // element is refused as trailing characters, because stored records stop at the first extra
  // element. Unknown keys such as notes are passed over. A calibration without trackers fails
  // because CalibrationStore requires that field.
  for (const auto& c : cases) {
    auto profiles = parse_profiles_json(c.text);
    // c.error is tested for null before its first byte is read; only a non-null empty text means
    // the case must be accepted.
    if (c.error && c.error[0] == '\0') {
      EXPECT_TRUE(profiles.has_value()) << c.text << ": " << profiles.error().text();
    } else {
      ASSERT_FALSE(profiles.has_value()) << c.text;
      // A null error only requires the parse to fail; any other text must equal the error with its
      // position stripped.
      if (c.error) {
        EXPECT_EQ(without_position(profiles.error()), c.error) << c.text;
      }
    }
  }
}

// The later Home replaces the earlier one whole, not merged: each map entry is read into a fresh
// value and then insert_or_assign'ed, so tracker 1 from the first Home is gone.
TEST(Profiles, NamesAndOrder) {
  auto profiles = parse_profiles_json(
      R"({"Home": {"trackers": {"1": {"role": "hip"}}}, "": {}, "Home": {"trackers": {"2": {"role": "neck"}}},)"
      R"( "a\"b\u00e9": {}})");
  ASSERT_TRUE(profiles.has_value()) << profiles.error().text();
  EXPECT_EQ(profiles->size(), 3u);
  // The later of two profiles with one name wins, whole.
  EXPECT_EQ(profiles->at("Home").trackers.size(), 1u);
  EXPECT_EQ(profiles->at("Home").trackers.at(2).role, TrackerRole::neck);
  EXPECT_TRUE(profiles->contains(""));
  EXPECT_TRUE(profiles->contains("a\"b\xc3\xa9"));

  // Names sort by bytes, and uppercase letters come before lowercase, so the text holds Beta, then
  // Zeta, then alpha.
  ProfileMap named{{"alpha", {}}, {"Zeta", {}}, {"Beta", {}}};
  std::string text = profiles_file_text(named).value();
  EXPECT_LT(text.find("\"Beta\""), text.find("\"Zeta\""));
  EXPECT_LT(text.find("\"Zeta\""), text.find("\"alpha\""));
}

// Touches each kind of field: optional name and mac, a quaternion, a float, a parked calibration
// under a text key, and an empty profile with a non-ASCII name.
ProfileMap busy_profiles() {
  Profile p;
  p.trackers[10] = {TrackerRole::left_ankle, "tobillo", "AA:BB:CC:DD:EE:01"};
  p.trackers[2] = {TrackerRole::chest, std::nullopt, std::nullopt};
  TrackerCalibration c = TrackerCalibration::for_role(TrackerRole::right_knee);
  c.heading = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
  c.mounting_angle = 12.0f;
  p.calibration.trackers[2] = c;
  p.calibration.parked["AA:BB:CC:DD:EE:02"] = TrackerCalibration{};
  return {{"Casa", p}, {"Vacío", Profile{}}};
}

TEST(Profiles, FormsReadBackExactly) {
  ProfileMap profiles = busy_profiles();
  std::string file = profiles_file_text(profiles).value();
  std::string compact;
  json::Writer w(compact, json::Style::Compact);
  write_profile_map(w, profiles);
  // Both the pretty file form and the compact form come from the same field tables, and each must
  // read back to an equal map.
  for (const std::string& text : {file, compact}) {
    auto back = parse_profiles_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
    EXPECT_EQ(*back, profiles);
  }
  // Tracker 2 comes before 10 because keys order by number, not text. The absent name is written
  // as null, while the absent mac is left out because that field is kOmitEmpty.
  EXPECT_NE(compact.find(R"("trackers":{"2":{"role":"chest","name":null},"10":)"), std::string::npos) << compact;
  // An empty profile still writes both fields and the calibration's required trackers map; only
  // its empty parked map is left out.
  EXPECT_NE(compact.find(R"("Vacío":{"trackers":{},"calibration":{"trackers":{}}})"), std::string::npos) << compact;

  nlohmann::json v = to_value(profiles);
  EXPECT_EQ(v["Casa"]["trackers"]["10"]["name"], "tobillo");
  // The test expects for_role(right_knee) to give the front mounting, which the value form writes
  // by name.
  EXPECT_EQ(v["Casa"]["calibration"]["trackers"]["2"]["mounting"], "front");
  // The value form drops an empty kOmitEmpty field just as the text forms do.
  EXPECT_FALSE(v["Vacío"]["calibration"].contains("parked"));
}

TEST(Profiles, NonFiniteNumbersNeverReachTheFile) {
  ProfileMap profiles = busy_profiles();
  // The test expects w to be index 3 of heading, so the reported path ends in heading[3].
  profiles["Casa"].calibration.trackers[2].heading.w = std::nanf("");
  auto text = profiles_file_text(profiles);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().text().find("`Casa.calibration.trackers.2.heading[3]`"), std::string::npos)
      << text.error().text();
}

}  // namespace
}  // namespace korvane::model

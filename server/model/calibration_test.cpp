/*
 * Tests the calibration model: the record a new tracker gets by role, get_or_create's reuse of an
 * existing entry, the exact pretty file text, round trips through the file and compact forms, the
 * reader's accepted and refused inputs with their error texts, and the rule that a non-finite
 * number fails the file form while the compact and value forms write null. Most inputs start from
 * kBare, a compact record with no optional member, edited through nlohmann ordered_json so its
 * members keep their written order. Expected errors are compared after without_position strips the
 * place in the text.
 */
#include "server/model/calibration.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/json_errors.h"

namespace korvane::model {
namespace {

using korvane::testing::without_position;

// Returns the compact text of a whole store as a string, starting from empty because the writer
// appends to `out`.
std::string compact(const CalibrationStore& store) {
  std::string out;
  write_calibration_store_compact(store, out);
  return out;
}

// A record with no optional member, written compactly.
constexpr const char* kBare =
    R"({"mounting":"back","attachment":[0,0,0,1],"heading":[0,0,0,1],"mount_fix":[0,0,0,1],)"
    R"("reference":[0,0,0,1],"reset_raw":[0,0,0,1],"has_full_reset":false,"has_mounting_reset":false})";

// Knees must come out front and every other sampled role back; a fresh record also has identity
// quaternions, no flags and no optional member.
TEST(Calibration, NewRecordsByRole) {
  for (TrackerRole role : {TrackerRole::left_knee, TrackerRole::right_knee})
    EXPECT_EQ(TrackerCalibration::for_role(role).mounting, MountingOrientation::front);
  for (TrackerRole role : {TrackerRole::generic, TrackerRole::chest, TrackerRole::left_foot})
    EXPECT_EQ(TrackerCalibration::for_role(role).mounting, MountingOrientation::back);
  TrackerCalibration fresh = TrackerCalibration::for_role(TrackerRole::waist);
  EXPECT_EQ(fresh.attachment, Quat::identity());
  EXPECT_EQ(fresh.reset_raw, Quat::identity());
  EXPECT_FALSE(fresh.mounting_angle || fresh.last_mounting || fresh.detected_angle);
  EXPECT_FALSE(fresh.has_full_reset || fresh.has_mounting_reset);

  CalibrationStore store;
  // Id 4 has no record yet, so this inserts one, and right_knee makes its mounting front.
  TrackerCalibration& knee = store.get_or_create(4, TrackerRole::right_knee);
  EXPECT_EQ(knee.mounting, MountingOrientation::front);
  knee.has_full_reset = true;
  // An existing record is returned as it is, whatever the role now.
  TrackerCalibration& again = CalibrationStore::get_or_create(store.trackers, 4, TrackerRole::chest);
  // The same address shows that no second record was made and that the reference from the first
  // call still names the live map entry; the set flag and front mounting survive a different role.
  EXPECT_EQ(&again, &knee);
  EXPECT_EQ(again.mounting, MountingOrientation::front);
  EXPECT_TRUE(again.has_full_reset);
  EXPECT_EQ(store.trackers.size(), 1u);
}

TEST(Calibration, FileForm) {
  CalibrationStore store;
  // An empty store still writes "trackers" and leaves "parked" out; the file form indents by two
  // spaces and ends without a newline.
  EXPECT_EQ(calibration_file_text(store).value(), "{\n  \"trackers\": {}\n}");

  // Only some optional members are set: the expected text writes the set mounting angle and the
  // pair as a two-element array, writes the unset detected_angle as null rather than leaving it
  // out, and writes integral floats with ".0".
  TrackerCalibration c;
  c.mounting_angle = -90.0f;
  c.heading = {0.0f, 0.70710677f, 0.0f, 0.70710677f};
  c.last_mounting = {{12.5f, -3.0f}};
  store.trackers[7] = c;
  EXPECT_EQ(calibration_file_text(store).value(), R"({
  "trackers": {
    "7": {
      "mounting": "back",
      "mounting_angle": -90.0,
      "attachment": [
        0.0,
        0.0,
        0.0,
        1.0
      ],
      "heading": [
        0.0,
        0.70710677,
        0.0,
        0.70710677
      ],
      "mount_fix": [
        0.0,
        0.0,
        0.0,
        1.0
      ],
      "reference": [
        0.0,
        0.0,
        0.0,
        1.0
      ],
      "reset_raw": [
        0.0,
        0.0,
        0.0,
        1.0
      ],
      "has_full_reset": false,
      "has_mounting_reset": false,
      "last_mounting": [
        12.5,
        -3.0
      ],
      "detected_angle": null
    }
  }
})");
}

// Values sit at the edges of float: negative zero, the smallest denormal, the largest float, tiny
// and huge exponents, and an angle just under 180 that must not round.
TEST(Calibration, FormsReadBackExactly) {
  CalibrationStore store;
  TrackerCalibration a = TrackerCalibration::for_role(TrackerRole::left_knee);
  a.mounting_angle = 179.99998f;
  a.attachment = {-0.0f, 1e-7f, 1.5e13f, std::numeric_limits<float>::denorm_min()};
  a.heading = {0.1f, -0.2f, 0.3f, std::numeric_limits<float>::max()};
  a.has_full_reset = true;
  a.detected_angle = -0.0f;
  TrackerCalibration b;
  b.mounting = MountingOrientation::right;
  b.has_mounting_reset = true;
  b.last_mounting = {{0.33333334f, -1e-30f}};
  // Ids are inserted out of order, and 255 checks the top of the uint8_t range; parked keys are
  // inserted with "BB" before "AA".
  store.trackers = {{10, a}, {2, b}, {0, TrackerCalibration{}}, {255, a}};
  store.parked = {{"BB:00:00:00:00:01", b}, {"AA:00:00:00:00:02", a}};

  // Each form is read back and must equal the store field for field.
  for (const std::string& text : {calibration_file_text(store).value(), compact(store)}) {
    auto back = parse_calibration_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
    EXPECT_EQ(*back, store);
    // operator== finds -0.0 equal to 0.0, so the sign of the negative zeros is checked apart.
    EXPECT_TRUE(std::signbit(back->trackers.at(10).attachment.x));
    EXPECT_TRUE(std::signbit(*back->trackers.at(10).detected_angle));
  }
  // Ids in numeric order, "parked" after "trackers" with its keys in byte order.
  std::string text = compact(store);
  // Numeric id order puts "2" before "10", which plain text order would reverse.
  EXPECT_TRUE(text.starts_with(R"({"trackers":{"0":)")) << text;
  EXPECT_LT(text.find(R"("2":)"), text.find(R"("10":)"));
  EXPECT_LT(text.find(R"("10":)"), text.find(R"("255":)"));
  EXPECT_LT(text.find(R"("255":)"), text.find(R"("parked":{"AA:00:00:00:00:02":)"));
  EXPECT_LT(text.find("AA:00"), text.find("BB:00"));
  // The compact float text uses the shortest form that reads back to the same float: 1.5e13
  // becomes "1.5e+13" and the smallest denormal "1e-45".
  EXPECT_NE(text.find(R"("attachment":[-0.0,1e-7,1.5e+13,1e-45])"), std::string::npos) << text;
}

// Unlike kBare, the compact record writer writes every optional member, null when it has none; the
// value form gives a double 45.0 and a null.
TEST(Calibration, RecordWriters) {
  TrackerCalibration c;
  c.detected_angle = 45.0f;
  std::string out;
  write_tracker_calibration_compact(c, out);
  EXPECT_EQ(out,
            R"({"mounting":"back","mounting_angle":null,"attachment":[0.0,0.0,0.0,1.0],"heading":[0.0,0.0,0.0,1.0],)"
            R"("mount_fix":[0.0,0.0,0.0,1.0],"reference":[0.0,0.0,0.0,1.0],"reset_raw":[0.0,0.0,0.0,1.0],)"
            R"("has_full_reset":false,"has_mounting_reset":false,"last_mounting":null,"detected_angle":45.0})");
  nlohmann::json v = to_value(c);
  EXPECT_EQ(v["detected_angle"], 45.0);
  EXPECT_TRUE(v["mounting_angle"].is_null());
  EXPECT_EQ(v["attachment"].dump(), "[0.0,0.0,0.0,1.0]");
}

// A case is a whole calibration.json text and the error it must fail with, without position.
struct ReadCase {
  std::string text;
  const char* error;  // empty: accepted
};

// Wraps one record as tracker 1 of a store.
std::string one(const std::string& record) { return R"({"trackers": {"1": )" + record + "}}"; }

// kBare with one member replaced or added.
std::string bare_with(const std::string& key, const std::string& value) {
  // ordered_json keeps kBare's member order, so a replaced key stays where it was and a new key
  // goes last; dump() gives compact text.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(kBare);
  j[key] = nlohmann::ordered_json::parse(value);
  return j.dump();
}

// Gives kBare with every named member removed.
std::string bare_without(std::initializer_list<const char*> keys) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(kBare);
  for (const char* key : keys) j.erase(key);
  return j.dump();
}

// Among the rules below: with two required members missing, the first in declared order is named;
// an array one too long reports "trailing characters" rather than a length; unknown members such
// as "comment" are skipped, whatever they hold; a mounting given as a one-key object is accepted;
// the positional record takes 9 to 11 values and the positional store one or two; an id must be
// written as a plain decimal from 0 to 255, so "007" fails though its value is in range.
TEST(Calibration, ReadingRules) {
  const ReadCase cases[] = {
      {one(kBare), ""},
      {one(bare_without({"has_mounting_reset"})), "missing field `has_mounting_reset`"},
      {one(bare_without({"mounting"})), "missing field `mounting`"},
      {one(bare_without({"reset_raw", "attachment"})), "missing field `attachment`"},
      {one(bare_with("attachment", "[0, 0, 1]")), "invalid length 3, expected an array of length 4"},
      {one(bare_with("attachment", "[]")), "invalid length 0, expected an array of length 4"},
      {one(bare_with("attachment", "[0, 0, 0, 1, 0]")), "trailing characters"},
      {one(bare_with("attachment", "null")), "invalid type: null, expected an array of length 4"},
      {one(bare_with("attachment", R"(["0", 0, 0, 1])")), R"(invalid type: string "0", expected f32)"},
      {one(bare_with("attachment", "[0, 0, 0, 1e39]")), "invalid value: floating point `1e+39`, expected f32"},
      {one(bare_with("mounting", R"("Back")")),
       "unknown variant `Back`, expected one of `back`, `front`, `left`, `right`"},
      {one(bare_with("mounting", R"({"front": null})")), ""},
      {one(bare_with("has_full_reset", "0")), "invalid type: integer `0`, expected a boolean"},
      {one(bare_with("mounting_angle", "null")), ""},
      {one(bare_with("mounting_angle", R"("90")")), R"(invalid type: string "90", expected f32)"},
      {one(bare_with("last_mounting", "[1, 2]")), ""},
      {one(bare_with("last_mounting", "[1]")), "invalid length 1, expected a tuple of size 2"},
      {one(bare_with("last_mounting", "[1, 2, 3]")), "trailing characters"},
      {one(bare_with("comment", R"({"any": [1, {}]})")), ""},
      {one(R"({"mounting": "back", "mounting": "back"})"), "duplicate field `mounting`"},
      {one("3"), "invalid type: integer `3`, expected struct TrackerCalibration"},
      // The positional form: at least the nine required values; a short array names the index of
      // the first required value missing, passing over the optional mounting angle.
      {one(R"(["back"])"), "invalid length 2, expected struct TrackerCalibration with 11 elements"},
      {one(R"(["back", null, [0,0,0,1]])"), "invalid length 3, expected struct TrackerCalibration with 11 elements"},
      {one(R"([])"), "invalid length 0, expected struct TrackerCalibration with 11 elements"},
      {one(R"(["back", null, [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], true, false])"), ""},
      {one(R"(["back", 5, [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], true, false, [1,2], 3])"), ""},
      {one(R"(["back", 5, [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], [0,0,0,1], true, false, [1,2], 3, 4])"),
       "trailing characters"},
      // The store.
      {R"({"trackers": {}})", ""},
      {R"({"parked": {}})", "missing field `trackers`"},
      {R"({})", "missing field `trackers`"},
      {R"({"trackers": {}, "trackers": {}})", "duplicate field `trackers`"},
      {R"({"trackers": {}, "parked": {}, "parked": {}})", "duplicate field `parked`"},
      {R"({"trackers": {}, "comment": "x"})", ""},
      {R"([])", "invalid length 0, expected struct CalibrationStore with 2 elements"},
      {R"([{}])", ""},
      {R"([{}, {}])", ""},
      {R"([{}, {}, {}])", "trailing characters"},
      {R"({"trackers": {"256": {}}})", R"(invalid value: string "256", expected a tracker id from 0 to 255)"},
      {R"({"trackers": {"007": {}}})", R"(invalid value: string "007", expected a tracker id from 0 to 255)"},
      {R"({"trackers": {}} [])", "trailing characters"},
      {R"("trackers")", R"(invalid type: string "trackers", expected struct CalibrationStore)"},
      {"", "EOF while parsing a value"},
  };
  // An empty error means the text must parse; otherwise reading must fail with exactly that
  // message once its position is removed.
  for (const auto& c : cases) {
    auto store = parse_calibration_json(c.text);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(store.has_value()) << c.text << ": " << store.error().text();
    } else {
      // ASSERT stops this test before error() is read from a result that holds a value.
      ASSERT_FALSE(store.has_value()) << c.text;
      EXPECT_EQ(without_position(store.error()), c.error) << c.text;
    }
  }
}

TEST(Calibration, ReadValues) {
  // Integers read as floats; missing optional members are none and come back as null.
  auto store = parse_calibration_json(one(bare_with("reference", "[1, 2, 3, 4]")));
  ASSERT_TRUE(store.has_value());
  const TrackerCalibration& c = store->trackers.at(1);
  EXPECT_EQ(c.attachment, Quat::identity());
  EXPECT_EQ(c.reference, (Quat{1, 2, 3, 4}));  // stored as read: not normalised
  EXPECT_FALSE(c.mounting_angle || c.last_mounting || c.detected_angle);
  // Writing the read store back shows that an unset optional is written as null and that an empty
  // parked map is left out entirely.
  std::string text = compact(*store);
  EXPECT_NE(text.find(R"("mounting_angle":null)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("last_mounting":null,"detected_angle":null}}})")) << text;
  EXPECT_EQ(text.find("parked"), std::string::npos);

  // A repeated id keeps the later record; a repeated parked address too.
  store = parse_calibration_json(R"({"trackers": {"3": )" + bare_with("mounting", R"("left")") + R"(, "3": )" +
                                 bare_with("mounting", R"("right")") + R"(}, "parked": {"X": )" + kBare + R"(, "X": )" +
                                 bare_with("has_full_reset", "true") + "}}");
  // Repeated map keys are accepted, unlike repeated struct members, which the reading rules
  // refuse.
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(store->trackers.at(3).mounting, MountingOrientation::right);
  EXPECT_TRUE(store->parked.at("X").has_full_reset);

  // Nesting beyond 128 levels, even inside a skipped member, fails the file.
  std::string deep = R"({"trackers": {}, "comment": )" + std::string(200, '[') + std::string(200, ']') + "}";
  auto refused = parse_calibration_json(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(without_position(refused.error()), "recursion limit exceeded");
}

TEST(Calibration, NonFiniteNumbersNeverReachTheFile) {
  CalibrationStore store;
  // operator[] first inserts tracker 3 with default values; y is the second of the four written
  // numbers, hence index [1] in the path.
  store.trackers[3].attachment.y = std::nanf("");
  auto text = calibration_file_text(store);
  ASSERT_FALSE(text.has_value());
  // The error names the bad number by a dotted path: map name, key, member, then the array index.
  EXPECT_NE(text.error().text().find("`trackers.3.attachment[1]`"), std::string::npos) << text.error().text();

  // The store is cleared so that the next failure can only come from the parked record.
  store = {};
  store.parked["AA"].last_mounting = {{1.0f, -std::numeric_limits<float>::infinity()}};
  text = calibration_file_text(store);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().text().find("`parked.AA.last_mounting[1]`"), std::string::npos) << text.error().text();
  // The compact form (recording, fingerprint) keeps its null.
  EXPECT_NE(compact(store).find("[1.0,null]"), std::string::npos);
  // The value form writes the infinity as null too.
  EXPECT_TRUE(to_value(store)["parked"]["AA"]["last_mounting"][1].is_null());
}

}  // namespace
}  // namespace korvane::model

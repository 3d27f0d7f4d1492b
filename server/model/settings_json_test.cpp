/*
 * Checks the JSON forms of the settings records end to end: the exact default file text, exact
 * read-back of the file and compact forms for a default and a busy record, the reading rules with
 * their error texts, both migration steps, the value form, the refusal of non-finite floats in the
 * file form, and how command-sourced records differ from stored ones. Most read cases go through
 * the ReadCase table and run, which expect either a record to inspect or an error message with its
 * position stripped.
 */
#include "server/model/settings_json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/json_errors.h"

#include "common/float_text.h"

namespace korvane::model {
namespace {

using korvane::testing::without_position;

// A failed conversion fails the calling test but still returns an empty string, so the caller's
// later checks run and report too.
std::string file_text(const Settings& s) {
  auto text = settings_file_text(s);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

// The buffer starts empty, so the result is exactly the record's compact text.
std::string compact_text(const Settings& s) {
  std::string out;
  write_settings_compact(s, out);
  return out;
}

// The expected text pins field order, two-space indent and float spelling: lower_spine shows as
// 0.19550002 because it is the float product of 1.7 and 0.115, and a zero float is written 0.0,
// not 0.
TEST(SettingsJson, DefaultFileForm) {
  EXPECT_EQ(file_text(Settings{}), R"({
  "revision": 2,
  "osc": {
    "enabled": true,
    "address": "127.0.0.1",
    "port": 9000,
    "send_head": true
  },
  "steamvr": {
    "enabled": true,
    "driver_port": 21110,
    "fluid": true,
    "extra_smoothing_ms": 0,
    "adaptive_smoothing": true,
    "on_body": true
  },
  "drift": {
    "enabled": true,
    "hinge": false
  },
  "updates": {
    "check": true,
    "dock": false,
    "diversity": false
  },
  "tap": {
    "enabled": true,
    "taps": 3,
    "threshold": 8.0,
    "window_ms": 1200,
    "debounce_ms": 120,
    "cooldown_ms": 2000
  },
  "latency": {
    "compensate": true
  },
  "filtering": {
    "mode": "none",
    "amount": 0.2
  },
  "feet": {
    "floor_clip": true,
    "plant": false,
    "on_foot": false
  },
  "joint_limits": true,
  "body": {
    "height": 1.7,
    "head": 0.102,
    "upper_spine": 0.323,
    "lower_spine": 0.19550002,
    "pelvis": 0.068,
    "hip_width": 0.25500003,
    "upper_leg": 0.41650003,
    "lower_leg": 0.41650003,
    "foot": 0.238,
    "ankle": 0.068,
    "shoulder_width": 0.374,
    "upper_arm": 0.289,
    "lower_arm": 0.25500003
  },
  "body_fit": {
    "enabled": true,
    "last": null
  },
  "floor_offset": 0.0,
  "trackers": {}
})");
}

// A record with every kind of member set away from its default, and floats that need every
// branch of the float text.
Settings busy_settings() {
  // Each member below is pushed to an edge: integer fields to their type's maximum or minimum,
  // floats that need an exponent, a denormal, the largest magnitudes and negative zero, and
  // strings that must be escaped.
  Settings s;
  // The address holds a space, escaped quotes and a non-ASCII letter, which exercise string
  // escaping and the squeeze step below.
  s.osc = {false, "10.0.0.2 \"quoted\" ñ", 65535, false};
  s.steamvr = {false, 1, false, 255, false, false};
  s.drift = {false, true};
  s.updates = {false, true, true};
  // taps 255 and window_ms 4294967295 are the largest u8 and u32; a threshold of 1e-7 needs
  // exponent digits.
  s.tap = {false, 255, 1e-7f, 4294967295u, 0, 1};
  // Negative zero compares equal to zero, which is why the round-trip test also checks its sign
  // bit.
  s.filtering = {FilterMode::prediction, -0.0f};
  s.feet = {false, true, true};
  s.joint_limits = false;
  s.body.height = 1.5e13f;
  // The smallest denormal and the largest finite floats, of both signs, must come back to the same
  // bits.
  s.body.head = std::numeric_limits<float>::denorm_min();
  s.body.foot = std::numeric_limits<float>::max();
  s.body.ankle = -std::numeric_limits<float>::max();
  // A present report, so the nested "last" object is written instead of null; its previous pelvis
  // differs from the default body.
  s.body_fit = {false, BodyFitReport{BodyProportions{}, 17, 0.0123f}};
  s.body_fit.last->previous.pelvis = 0.1f;
  s.floor_offset = -0.333333343f;
  // Neither name nor mac: the forms write "name": null and leave "mac" out.
  s.trackers[0] = {TrackerRole::generic, std::nullopt, std::nullopt};
  s.trackers[2] = {TrackerRole::left_knee, "knee", "AA:BB:CC:DD:EE:FF"};
  // An empty name is present, so it must stay distinct from an absent one after reading back.
  s.trackers[10] = {TrackerRole::right_wrist, "", std::nullopt};
  s.trackers[255] = {TrackerRole::hip, std::nullopt, "01:02:03:04:05:06"};
  // Inserted out of order: the map sorts "0A:00:00:00:00:00" before "11:22:33:44:55:66" because
  // '0' precedes '1'.
  s.parked["11:22:33:44:55:66"] = {TrackerRole::waist, "old", "11:22:33:44:55:66"};
  s.parked["0A:00:00:00:00:00"] = {TrackerRole::chest, std::nullopt, std::nullopt};
  return s;
}

// Each of the two records is converted to both text forms and read back; operator== compares every
// field, maps and optionals included.
TEST(SettingsJson, FileAndCompactFormsReadBackExactly) {
  for (const Settings& s : {Settings{}, busy_settings()}) {
    for (const std::string& text : {file_text(s), compact_text(s)}) {
      auto back = parse_settings_json(text);
      ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
      EXPECT_EQ(*back, s) << text;
      // EXPECT_EQ cannot tell -0.0f from 0.0f, so the sign is compared on its own.
      EXPECT_EQ(std::signbit(back->filtering.amount), std::signbit(s.filtering.amount));
    }
  }
  // The compact form is the file form without white space.
  std::string squeezed;
  // Walks the file text, toggling in_string at each quote not preceded by a backslash; inside
  // strings every character is kept, outside them spaces and newlines are dropped.
  bool in_string = false;
  for (char c : file_text(busy_settings())) {
    if (c == '"' && (squeezed.empty() || squeezed.back() != '\\')) in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n')) squeezed += c;
  }
  EXPECT_EQ(squeezed, compact_text(busy_settings()));
}

TEST(SettingsJson, MapsAndTrackerEntries) {
  std::string text = compact_text(busy_settings());
  // Ids in numeric order, parked keys in byte order after the trackers.
  EXPECT_NE(text.find(R"("trackers":{"0":{"role":"generic","name":null},"2":{"role":"left_knee","name":"knee",)"
                      R"("mac":"AA:BB:CC:DD:EE:FF"},"10":)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("parked":{"0A:00:00:00:00:00":{"role":"chest","name":null},"11:22:33:44:55:66":)"),
            std::string::npos)
      << text;
  // The last parked entry closes three objects: the entry, "parked" and the record itself.
  EXPECT_TRUE(text.ends_with(R"("name":"old","mac":"11:22:33:44:55:66"}}})")) << text;

  // No "parked" in any form while it is empty; "trackers" always.
  Settings plain;
  EXPECT_EQ(compact_text(plain).find("parked"), std::string::npos);
  EXPECT_EQ(file_text(plain).find("parked"), std::string::npos);
  EXPECT_FALSE(settings_to_value(plain).contains("parked"));
  EXPECT_TRUE(compact_text(plain).ends_with(R"("floor_offset":0.0,"trackers":{}})"));
  EXPECT_EQ(settings_to_value(plain)["trackers"], nlohmann::json::object());

  // A tracker given only its role reads with name and mac absent; written back, its name appears
  // as null and its mac not at all.
  auto one = parse_settings_json(R"({"trackers": {"5": {"role": "waist"}}})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->trackers.at(5), (TrackerSettings{TrackerRole::waist, std::nullopt, std::nullopt}));
  EXPECT_NE(file_text(*one).find(
                "  \"trackers\": {\n    \"5\": {\n      \"role\": \"waist\",\n      \"name\": null\n    }\n  }"),
            std::string::npos);
}

// Every case reads a whole settings.json text; `check` looks at the record, `error` is the
// reader's message without its position.
struct ReadCase {
  const char* text;
  std::function<void(const Settings&)> check;
  const char* error = "";
};

// The first character of error decides the case: non-empty means the read must fail with exactly
// that message, position removed.
void run(const ReadCase& c) {
  auto s = parse_settings_json(c.text);
  if (c.error[0] != '\0') {
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(without_position(s.error()), c.error) << c.text;
    return;
  }
  ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error().text();
  // check may be null when the case only needs the read to succeed.
  if (c.check) c.check(*s);
}

TEST(SettingsJson, ReadingRules) {
  // The table covers white space around the record, repeated keys (refused in records, later entry
  // kept in maps), unknown keys skipped whatever their content, trailing text, the positional
  // array form, integer and float ranges, and unknown enum names.
  const ReadCase cases[] = {
      {"{}", [](const Settings& s) { EXPECT_EQ(s.revision, 1u); }},
      {" \t\r\n{\"revision\": 2}\r\n\t ", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {R"({"osc": {}, "osc": {}})", nullptr, "duplicate field `osc`"},
      {R"({"revision": 2, "revision": 2})", nullptr, "duplicate field `revision`"},
      {R"({"trackers": {"3": {"role": "hip"}, "3": {"role": "neck"}}})",
       [](const Settings& s) { EXPECT_EQ(s.trackers.at(3).role, TrackerRole::neck); }},
      {R"({"parked": {"A": {"name": "x"}, "A": {}}})",
       [](const Settings& s) { EXPECT_EQ(s.parked.at("A"), TrackerSettings{}); }},
      {R"({"Osc": {"port": 1}, "comment": [1, {"a": null}]})",
       [](const Settings& s) { EXPECT_EQ(s.osc, OscSettings{}); }},
      {R"({"osc": {"port": 1}} x)", nullptr, "trailing characters"},
      {R"({"osc": {"port": 1}} {})", nullptr, "trailing characters"},
      {R"({"comment": [1, 2,]})", nullptr, "trailing comma"},
      {"[]", [](const Settings& s) { EXPECT_EQ(s.revision, 1u); }},
      {R"([2, {"port": 7}, {}, [false]])",
       [](const Settings& s) {
         // In the array form position decides the field: 2 is the revision, {"port": 7} the osc
         // record, {} steamvr, and [false] sets drift enabled while hinge keeps its default.
         EXPECT_EQ(s.revision, 2u);
         EXPECT_EQ(s.osc.port, 7);
         EXPECT_EQ(s.drift, (DriftSettings{false, false}));
       }},
      {"[2,{},{},{},{},{},{},{},{},true,{},{},0.0,{},{},1]", nullptr, "trailing characters"},
      {R"(["x"])", nullptr, R"(invalid type: string "x", expected u32)"},
      {R"({"revision": -1})", nullptr, "invalid value: integer `-1`, expected u32"},
      {R"({"revision": 4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"3", nullptr, "invalid type: integer `3`, expected struct Settings"},
      {"null", nullptr, "invalid type: null, expected struct Settings"},
      {R"({"osc": 1})", nullptr, "invalid type: integer `1`, expected struct OscSettings"},
      {R"({"osc": {"address": null}})", nullptr, "invalid type: null, expected a string"},
      {R"({"joint_limits": null})", nullptr, "invalid type: null, expected a boolean"},
      {R"({"floor_offset": null})", nullptr, "invalid type: null, expected f32"},
      {R"({"floor_offset": "0"})", nullptr, R"(invalid type: string "0", expected f32)"},
      {R"({"floor_offset": 1e39})", nullptr, "invalid value: floating point `1e+39`, expected f32"},
      {R"({"floor_offset": -3.5e38})", nullptr, "invalid value: floating point `-3.5e+38`, expected f32"},
      {R"({"floor_offset": 3.4028235e38})",
       [](const Settings& s) { EXPECT_EQ(s.floor_offset, std::numeric_limits<float>::max()); }},
      {R"({"floor_offset": 1e-50})", [](const Settings& s) { EXPECT_EQ(s.floor_offset, 0.0f); }},
      {R"({"trackers": {"7": {"name": null, "mac": null}}})",
       [](const Settings& s) { EXPECT_EQ(s.trackers.at(7), TrackerSettings{}); }},
      {R"({"trackers": {"7": {"role": null}}})", nullptr, "expected value"},
      {R"({"trackers": {"7": {"role": "Waist"}}})", nullptr,
       "unknown variant `Waist`, expected one of `generic`, `waist`, `chest`, `left_foot`, `right_foot`, "
       "`left_knee`, `right_knee`, `left_elbow`, `right_elbow`, `left_ankle`, `right_ankle`, `head`, `left_hand`, "
       "`right_hand`, `neck`, `upper_chest`, `hip`, `left_shoulder`, `right_shoulder`, `left_wrist`, `right_wrist`"},
      {R"({"trackers": {"7": {"role": {"hip": null}, "role": "hip"}}})", nullptr, "duplicate field `role`"},
      {R"({"trackers": {"7": 1}})", nullptr, "invalid type: integer `1`, expected struct TrackerSettings"},
      {R"({"trackers": []})", nullptr, "invalid type: sequence, expected a map"},
      {R"({"trackers": {"0": {}, "255": {}}})", [](const Settings& s) { EXPECT_EQ(s.trackers.size(), 2u); }},
  };
  // Each case fails or passes by itself; ASSERT inside run ends only that call.
  for (const auto& c : cases) run(c);

  // Only the plain decimal spelling of 0 to 255 is a tracker id: leading zeros, signs, spaces,
  // fractions, empty text and values past 255 are all refused with the same message.
  for (const char* key : {"256", "01", "-1", "+1", " 3", "3 ", "", "1.0", "abc"}) {
    std::string text = std::string(R"({"trackers": {")") + key + R"(": {}}})";
    auto s = parse_settings_json(text);
    ASSERT_FALSE(s.has_value()) << key;
    EXPECT_EQ(without_position(s.error()),
              std::string("invalid value: string \"") + key + "\", expected a tracker id from 0 to 255");
  }
}

// With positions on, the error text points at the repeated key on the third line of the input.
TEST(SettingsJson, ErrorsCarryTheirPosition) {
  auto s = parse_settings_json("{\n  \"osc\": {},\n  \"osc\": {}\n}");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "duplicate field `osc` at line 3 column 7");
}

TEST(SettingsJson, SubRecords) {
  // Sub-records keep their own defaults for missing fields and refuse repeated keys, out-of-range
  // integers and floats given for integers, even 2e4, which is whole.
  const ReadCase cases[] = {
      {R"({"steamvr": {}})", [](const Settings& s) { EXPECT_EQ(s.steamvr, SteamVrSettings{}); }},
      {R"({"body": {"height": 1.8}})",
       [](const Settings& s) {
         // Setting height alone does not rescale the other lengths: they stay at the 1.7 m
         // defaults, so lower_spine is still 0.19550002.
         BodyProportions expected;
         expected.height = 1.8f;
         EXPECT_EQ(s.body, expected);
         EXPECT_EQ(format_f32(s.body.lower_spine), "0.19550002");
       }},
      {R"({"feet": [false]})",
       [](const Settings& s) {
         // A one-element array sets floor_clip only; plant and on_foot keep their defaults.
         EXPECT_EQ(s.feet, (FeetSettings{false, false, false}));
       }},
      {R"({"feet": [false, true, true, true]})", nullptr, "trailing characters"},
      {R"({"tap": {"taps": 2, "taps": 2}})", nullptr, "duplicate field `taps`"},
      {R"({"tap": {"enabled": true, "extra": {"taps": [1, {"x": 2}]}, "more": [[], {}]}})",
       [](const Settings& s) { EXPECT_EQ(s.tap, TapSettings{}); }},
      {R"({"tap": {"threshold": 8}})", [](const Settings& s) { EXPECT_EQ(s.tap.threshold, 8.0f); }},
      {R"({"tap": {"taps": 256}})", nullptr, "invalid value: integer `256`, expected u8"},
      {R"({"tap": {"window_ms": 4294967295}})", [](const Settings& s) { EXPECT_EQ(s.tap.window_ms, 4294967295u); }},
      {R"({"steamvr": {"driver_port": 65535}})", [](const Settings& s) { EXPECT_EQ(s.steamvr.driver_port, 65535); }},
      {R"({"steamvr": {"driver_port": 65536}})", nullptr, "invalid value: integer `65536`, expected u16"},
      {R"({"steamvr": {"driver_port": -1}})", nullptr, "invalid value: integer `-1`, expected u16"},
      {R"({"steamvr": {"driver_port": 21110.5}})", nullptr, "invalid type: floating point `21110.5`, expected u16"},
      {R"({"steamvr": {"driver_port": 2e4}})", nullptr, "invalid type: floating point `20000.0`, expected u16"},
      {R"({"steamvr": {"extra_smoothing_ms": 255}})",
       [](const Settings& s) { EXPECT_EQ(s.steamvr.extra_smoothing_ms, 255); }},
      {R"({"steamvr": {"extra_smoothing_ms": 256}})", nullptr, "invalid value: integer `256`, expected u8"},
      {R"({"steamvr": {"enabled": 1}})", nullptr, "invalid type: integer `1`, expected a boolean"},
      {R"({"steamvr": "on"})", nullptr, R"(invalid type: string "on", expected struct SteamVrSettings)"},
      {R"({"filtering": {"amount": 1}})", [](const Settings& s) { EXPECT_EQ(s.filtering.amount, 1.0f); }},
      {R"({"filtering": {"mode": {"smoothing": null}}})",
       [](const Settings& s) { EXPECT_EQ(s.filtering.mode, FilterMode::smoothing); }},
      {R"({"filtering": {"mode": "Prediction"}})", nullptr,
       "unknown variant `Prediction`, expected one of `none`, `smoothing`, `prediction`"},
      {R"({"filtering": {"mode": 2}})", nullptr, "expected value"},
      {R"({"body_fit": {"last": null}})", [](const Settings& s) { EXPECT_EQ(s.body_fit, BodyFitSettings{}); }},
      {R"({"body_fit": {"enabled": false}})",
       [](const Settings& s) {
         // Leaving out "last" reads as no report, the same as null.
         EXPECT_EQ(s.body_fit, (BodyFitSettings{false, std::nullopt}));
       }},
      {R"({"body_fit": {"last": {"samples": 3, "rms": 0.1}}})", nullptr, "missing field `previous`"},
      {R"({"body_fit": {"last": {"previous": {}, "rms": 0.1}}})", nullptr, "missing field `samples`"},
      {R"({"body_fit": {"last": {"previous": {}, "samples": 0, "rms": 0}}})",
       [](const Settings& s) {
         // A report has no defaults: previous, samples and rms must all be given, and these values
         // equal a default-built report.
         EXPECT_EQ(s.body_fit.last, (BodyFitReport{BodyProportions{}, 0, 0.0f}));
       }},
      {R"({"body_fit": {"last": [{"height": 2}, 5, 0.5]}})",
       [](const Settings& s) {
         // The array form of a report needs exactly three elements: the body, the sample count and
         // the rms.
         ASSERT_TRUE(s.body_fit.last.has_value());
         EXPECT_EQ(s.body_fit.last->previous.height, 2.0f);
         EXPECT_EQ(s.body_fit.last->samples, 5u);
       }},
      {R"({"body_fit": {"last": [{}, 5]}})", nullptr,
       "invalid length 2, expected struct BodyFitReport with 3 elements"},
      {R"({"body_fit": {"last": []}})", nullptr, "invalid length 0, expected struct BodyFitReport with 3 elements"},
      {R"({"body_fit": {"last": [{}, 5, 0.5, 1]}})", nullptr, "trailing characters"},
      {R"({"body_fit": {"last": 3}})", nullptr, "invalid type: integer `3`, expected struct BodyFitReport"},
      {R"({"body_fit": {"last": {"previous": null, "samples": 0, "rms": 0}}})", nullptr,
       "invalid type: null, expected struct BodyProportions"},
  };
  for (const auto& c : cases) run(c);
}

TEST(SettingsJson, MigrationOfRevisionOne) {
  // "{}" reads as revision 1; migrating it from a file yields the defaults, since their switches
  // are already off and the revision is then stamped 2.
  auto s = parse_settings_json("{}");
  ASSERT_TRUE(s.has_value());
  migrate_settings(*s, true);
  EXPECT_EQ(*s, Settings{});

  const char* old = R"({"revision": 1, "filtering": {"mode": "prediction", "amount": 0.5},
                        "drift": {"hinge": true}, "feet": {"plant": true, "on_foot": true}})";
  s = parse_settings_json(old);
  ASSERT_TRUE(s.has_value());
  migrate_settings(*s, true);
  // The mode is reset while the stored amount of 0.5 survives.
  EXPECT_EQ(s->filtering, (FilteringSettings{FilterMode::none, 0.5f}));
  EXPECT_FALSE(s->drift.hinge);
  // floor_clip keeps its default of true, plant is reset and on_foot keeps the stored true.
  EXPECT_EQ(s->feet, (FeetSettings{true, false, true}));
  EXPECT_EQ(s->revision, 2u);

  // Revision 2 keeps the switches; so does a record that was not read from a file.
  for (bool from_file : {true, false}) {
    Settings current;
    current.filtering.mode = FilterMode::prediction;
    current.revision = from_file ? 2 : 1;
    migrate_settings(current, from_file);
    EXPECT_EQ(current.filtering.mode, FilterMode::prediction);
    EXPECT_EQ(current.revision, 2u);
  }
}

TEST(SettingsJson, MigrationOfTheOldSpine) {
  // Each case gives stored body fields and the expected spine lengths after migration, spelled as
  // their shortest float text.
  const struct {
    const char* body;
    const char* upper;
    const char* lower;
    const char* pelvis;
  } cases[] = {
      {R"("height": 1.8, "upper_spine": 0.216, "lower_spine": 0.216, "pelvis": 0.189)", "0.34199998", "0.207", "0.072"},
      {R"("height": 0.8, "upper_spine": 0.096, "lower_spine": 0.096, "pelvis": 0.084)", "0.19", "0.115", "0.04"},
      {R"("height": 3.0, "upper_spine": 0.36, "lower_spine": 0.36, "pelvis": 0.315)", "0.475", "0.2875", "0.099999994"},
      // 0.001 or more away in any one length: nothing changes.
      {R"("height": 1.8, "upper_spine": 0.217, "lower_spine": 0.216, "pelvis": 0.189)", "0.217", "0.216", "0.189"},
      {R"("height": 1.8, "upper_spine": 0.216, "lower_spine": 0.2149, "pelvis": 0.189)", "0.216", "0.2149", "0.189"},
      {R"("height": 1.8, "upper_spine": 0.216, "lower_spine": 0.216, "pelvis": 0.1901)", "0.216", "0.216", "0.1901"},
      // Just inside the tolerance.
      {R"("height": 1.8, "upper_spine": 0.2169, "lower_spine": 0.2151, "pelvis": 0.1899)", "0.34199998", "0.207",
       "0.072"},
      // The current defaults never meet the test.
      {R"("height": 1.7)", "0.323", "0.19550002", "0.068"},
  };
  // Each body is read as revision 2, so only the spine step of the migration can act.
  for (const auto& c : cases) {
    auto s = parse_settings_json(std::string(R"({"revision": 2, "body": {)") + c.body + "}}");
    ASSERT_TRUE(s.has_value()) << c.body;
    const float height = s->body.height;
    migrate_settings(*s, true);
    EXPECT_EQ(format_f32(s->body.upper_spine), c.upper) << c.body;
    EXPECT_EQ(format_f32(s->body.lower_spine), c.lower) << c.body;
    EXPECT_EQ(format_f32(s->body.pelvis), c.pelvis) << c.body;
    // The spine step never touches height or the other lengths.
    EXPECT_EQ(s->body.height, height);
    EXPECT_EQ(s->body.head, BodyProportions{}.head);
  }
  // A NaN height fails every tolerance test, so the spine keeps its default lengths.
  Settings broken;
  broken.body.height = std::nanf("");
  migrate_settings(broken, false);
  EXPECT_EQ(broken.body.upper_spine, BodyProportions{}.upper_spine);
}

TEST(SettingsJson, ValueForm) {
  nlohmann::json v = settings_to_value(Settings{});
  EXPECT_EQ(v["steamvr"].dump(),
            R"({"adaptive_smoothing":true,"driver_port":21110,"enabled":true,"extra_smoothing_ms":0,"fluid":true,)"
            R"("on_body":true})");
  // 0.2f widened exactly to double prints all its digits, unlike the shortest text of the file
  // form.
  EXPECT_EQ(v["filtering"].dump(), R"({"amount":0.20000000298023224,"mode":"none"})");
  EXPECT_EQ(v["body"]["height"].dump(), "1.7000000476837158");
  // A whole-valued double is dumped with ".0", so threshold reads as 8.0, not 8.
  EXPECT_EQ(v["tap"]["threshold"].dump(), "8.0");
  EXPECT_EQ(v["body_fit"].dump(), R"({"enabled":true,"last":null})");
  EXPECT_EQ(v["revision"], 2);
  // The revision is held as an unsigned number, not as a signed one or a double.
  EXPECT_TRUE(v["revision"].is_number_unsigned());
  // Members come out sorted by key, so "body" precedes "body_fit" and every other name.
  EXPECT_EQ(v.begin().key(), "body");  // members sorted by key

  Settings s = busy_settings();
  // The value form turns a non-finite float into null instead of failing as the file form does.
  s.floor_offset = std::numeric_limits<float>::infinity();
  v = settings_to_value(s);
  EXPECT_TRUE(v["floor_offset"].is_null());
  EXPECT_EQ(v["trackers"]["2"].dump(), R"({"mac":"AA:BB:CC:DD:EE:FF","name":"knee","role":"left_knee"})");
  EXPECT_EQ(v["trackers"]["0"].dump(), R"({"name":null,"role":"generic"})");
  EXPECT_EQ(v["body_fit"]["last"]["samples"], 17);
  // A sub-record's own value equals the one embedded in the whole record's value.
  EXPECT_EQ(to_value(SteamVrSettings{}), settings_to_value(Settings{})["steamvr"]);
}

// A stored file must never hold what its reader refuses: a non-finite float makes the file form
// fail with the field's name, while the compact and value forms keep their null.
TEST(SettingsJson, NonFiniteFloatsNeverReachTheFile) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::function<void(Settings&)> spoil;
    const char* field;
  } cases[] = {
      {[&](Settings& s) { s.body.height = nan; }, "body.height"},
      {[&](Settings& s) { s.floor_offset = -inf; }, "floor_offset"},
      {[&](Settings& s) { s.tap.threshold = inf; }, "tap.threshold"},
      {[&](Settings& s) { s.filtering.amount = nan; }, "filtering.amount"},
      {[&](Settings& s) {
         // The report must exist before its nested floats can be spoiled.
         s.body_fit.last = BodyFitReport{};
         s.body_fit.last->previous.foot = inf;
       },
       "body_fit.last.previous.foot"},
      {[&](Settings& s) {
         s.body_fit.last = BodyFitReport{};
         s.body_fit.last->rms = nan;
       },
       "body_fit.last.rms"},
  };
  for (const auto& c : cases) {
    Settings s;
    c.spoil(s);
    auto text = settings_file_text(s);
    ASSERT_FALSE(text.has_value()) << c.field;
    // The error names the field path in backticks, with nested records joined by dots.
    EXPECT_NE(text.error().text().find(std::string("`") + c.field + "`"), std::string::npos) << text.error().text();

    std::string compact = compact_text(s);
    // The compact form still writes the value, as null, and its own reader then refuses it.
    EXPECT_NE(compact.find("null"), std::string::npos);
    EXPECT_FALSE(parse_settings_json(compact).has_value());  // which is why the file form refuses it
  }
}

TEST(SettingsJson, CommandSource) {
  // Readers for commands are built without positions, so error texts carry no line and column.
  auto read = [](const char* text, auto reader) {
    json::Reader r(text, /*positions=*/false);
    return reader(r, RecordSource::command);
  };
  auto osc = read(R"({"port": 9001})", read_osc_settings);
  ASSERT_TRUE(osc.has_value());
  EXPECT_EQ(*osc, (OscSettings{true, "127.0.0.1", 9001, true}));
  EXPECT_EQ(read("null", read_osc_settings).error().text(), "invalid type: null, expected struct OscSettings");
  EXPECT_EQ(read(R"({"port": 70000})", read_osc_settings).error().text(),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read(R"({"port": 1, "port": 2})", read_osc_settings).error().text(), "duplicate field `port`");

  // From a command a filter mode may be an object with an empty-object value, and 1e60, beyond
  // float range, reads as positive infinity.
  auto filtering = read(R"({"mode": {"prediction": {}}, "amount": 1e60})", read_filtering_settings);
  ASSERT_TRUE(filtering.has_value()) << filtering.error().text();
  EXPECT_EQ(filtering->mode, FilterMode::prediction);
  EXPECT_EQ(filtering->amount, std::numeric_limits<float>::infinity());
  EXPECT_EQ(read(R"({"mode": 1})", read_filtering_settings).error().text(),
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(read(R"({"mode": "Smoothing"})", read_filtering_settings).error().text(),
            "unknown variant `Smoothing`, expected one of `none`, `smoothing`, `prediction`");

  auto drift = read("[false]", read_drift_settings);
  ASSERT_TRUE(drift.has_value());
  EXPECT_EQ(*drift, (DriftSettings{false, false}));
  // From a command, too many array elements give a length error naming the record's field count;
  // the stored reader below reports trailing characters with a position instead.
  EXPECT_EQ(read("[true, false, true]", read_drift_settings).error().text(),
            "invalid length 3, expected struct DriftSettings with at most 2 elements");
  json::Reader stored("[true, false, true]");
  EXPECT_EQ(read_drift_settings(stored).error().text(), "trailing characters at line 1 column 15");

  // Command reads apply no range check of their own: height 0 and a negative foot length are kept
  // as given.
  auto body = read(R"({"height": 0, "foot": -1})", read_body_proportions);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->height, 0.0f);
  EXPECT_EQ(body->foot, -1.0f);

  // From a file the same number is refused.
  json::Reader file(R"({"amount": 1e60})");
  EXPECT_FALSE(read_filtering_settings(file).has_value());
}

TEST(SettingsJson, SubRecordWritersServeBothStyles) {
  std::string pretty, compact;
  // The same writer function serves both styles; only the json::Writer decides layout.
  json::Writer p(pretty, json::Style::Pretty), c(compact, json::Style::Compact);
  write_tap_settings(p, TapSettings{});
  write_tap_settings(c, TapSettings{});
  EXPECT_EQ(compact,
            R"({"enabled":true,"taps":3,"threshold":8.0,"window_ms":1200,"debounce_ms":120,"cooldown_ms":2000})");
  // The pretty text of a record ends with its closing brace, with no newline after it.
  EXPECT_EQ(pretty,
            "{\n  \"enabled\": true,\n  \"taps\": 3,\n  \"threshold\": 8.0,\n  \"window_ms\": 1200,\n"
            "  \"debounce_ms\": 120,\n  \"cooldown_ms\": 2000\n}");
}

}  // namespace
}  // namespace korvane::model

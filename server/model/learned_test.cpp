/*
 * Exercises learned.h end to end. The tests cover the exact pretty file text and round trips, the
 * reading rules with their error texts, which inputs enter the fingerprint, validation by age and
 * fingerprint, the start-up seeds, the save decision and the save schedule. Error texts are
 * compared through without_position, so only the message matters, not where in the text it arose.
 */
#include "server/model/learned.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/json_errors.h"

namespace korvane::model {
namespace {

using korvane::testing::without_position;

// Non-finite values that the writer and the validation must remove.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Learned, FileForm) {
  // The default state: empty maps as {} and an absent latency as null.
  EXPECT_EQ(learned_file_text(LearnedState{}), R"({
  "saved_at": 0,
  "fingerprint": 0,
  "drift": {},
  "hinge": {},
  "latency": null
})");

  LearnedState s;
  s.saved_at = 1700000000;
  s.fingerprint = 18446744073709551615ull;
  // Written by role number: waist before chest, whatever the insertion order.
  s.drift = {{TrackerRole::chest, -0.25f}, {TrackerRole::waist, 0.5f}, {TrackerRole::head, kNaN}};
  // The left_ankle entry has an infinite heading, so it is dropped whole while right_hand is
  // written.
  s.hinge = {{TrackerRole::right_hand, {0.1f, -0.2f}}, {TrackerRole::left_ankle, {kInf, 0.3f}}};
  s.latency = 0.045f;
  EXPECT_EQ(learned_file_text(s), R"({
  "saved_at": 1700000000,
  "fingerprint": 18446744073709551615,
  "drift": {
    "waist": 0.5,
    "chest": -0.25
  },
  "hinge": {
    "right_hand": {
      "heading": 0.1,
      "around": -0.2
    }
  },
  "latency": 0.045
})");

  // A latency that is not finite has no number form: null, which reads back as absent.
  s.latency = kNaN;
  // The latency is written as null and reads back as absent; the whole text still parses.
  auto back = parse_learned_json(learned_file_text(s));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_FALSE(back->latency.has_value());
  // Only the non-finite entries were left out.
  EXPECT_EQ(back->drift.size(), 2u);
  EXPECT_EQ(back->hinge.size(), 1u);
}

TEST(Learned, FingerprintsRoundTripAboveTwoToThe53) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Reading it back unchanged,
  // like UINT64_MAX and saved_at UINT64_MAX − 1, shows the integers survive as exact u64 text.
  for (uint64_t fp : {uint64_t{9007199254740993}, uint64_t{0xcbf29ce484222325}, UINT64_MAX}) {
    LearnedState s;
    s.saved_at = UINT64_MAX - 1;
    s.fingerprint = fp;
    auto back = parse_learned_json(learned_file_text(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->fingerprint, fp);
    EXPECT_EQ(back->saved_at, UINT64_MAX - 1);
  }
}

// An empty `error` means the text must parse and `check` runs. Otherwise `check` is null and is
// never called.
struct ReadCase {
  const char* text;
  std::function<void(const LearnedState&)> check;
  const char* error = "";
};

TEST(Learned, ReadingRules) {
  // The positional array form takes saved_at, fingerprint, drift, hinge and latency in that order.
  // A shorter array leaves the rest at their defaults, and a sixth element is refused. Hinge
  // values may also be positional pairs. The reader accepts roles that are not hinge joints, such
  // as waist; sorting out roles is left to later stages.
  const ReadCase cases[] = {
      {"{}", [](const LearnedState& s) { EXPECT_EQ(s, LearnedState{}); }},
      {R"({"latency": null})", [](const LearnedState& s) { EXPECT_EQ(s, LearnedState{}); }},
      {R"({"latency": 0, "other": [1, {"x": null}], "saved_at": 5})",
       [](const LearnedState& s) {
         EXPECT_EQ(s.latency, 0.0f);
         EXPECT_EQ(s.saved_at, 5u);
       }},
      // Out of the float range: an infinity for the validation to remove, not a refused file.
      {R"({"drift": {"waist": 1e39, "chest": 1}})",
       [](const LearnedState& s) {
         // 1e39 lies beyond the largest float, about 3.4e38, so it reads as +inf.
         EXPECT_EQ(s.drift.at(TrackerRole::waist), kInf);
         EXPECT_EQ(s.drift.at(TrackerRole::chest), 1.0f);
       }},
      {R"({"drift": {"hip": 1, "hip": 2}})",
       [](const LearnedState& s) { EXPECT_EQ(s.drift.at(TrackerRole::hip), 2.0f); }},
      {R"({"hinge": {"left_hand": [0.5, -0.5], "waist": {"around": 2, "heading": 1, "x": 0}}})",
       [](const LearnedState& s) {
         EXPECT_EQ(s.hinge.at(TrackerRole::left_hand), (HingeOffsets{0.5f, -0.5f}));
         // In object form the key order does not matter, and the unknown key "x" is skipped.
         EXPECT_EQ(s.hinge.at(TrackerRole::waist), (HingeOffsets{1.0f, 2.0f}));
       }},
      {R"([7, 18446744073709551615, {"head": 0.25}])",
       [](const LearnedState& s) {
         EXPECT_EQ(s.saved_at, 7u);
         EXPECT_EQ(s.fingerprint, UINT64_MAX);
         EXPECT_EQ(s.drift.at(TrackerRole::head), 0.25f);
         // The three-element array ends before the latency slot.
         EXPECT_FALSE(s.latency);
       }},
      {"[1, 2, {}, {}, 0.5]", [](const LearnedState& s) { EXPECT_EQ(s.latency, 0.5f); }},
      {"[1, 2, {}, {}, 0.5, 6]", nullptr, "trailing characters"},
      {R"({"drift": {"pelvis": 1}})", nullptr,
       "unknown variant `pelvis`, expected one of `generic`, `waist`, `chest`, `left_foot`, `right_foot`, "
       "`left_knee`, `right_knee`, `left_elbow`, `right_elbow`, `left_ankle`, `right_ankle`, `head`, `left_hand`, "
       "`right_hand`, `neck`, `upper_chest`, `hip`, `left_shoulder`, `right_shoulder`, `left_wrist`, `right_wrist`"},
      {R"({"saved_at": 1, "saved_at": 1})", nullptr, "duplicate field `saved_at`"},
      {R"({"hinge": {"left_hand": {"heading": 1, "heading": 1}}})", nullptr, "duplicate field `heading`"},
      {R"({"hinge": {"left_hand": {"heading": 1}}})", nullptr, "missing field `around`"},
      {R"({"hinge": {"left_hand": [1]}})", nullptr, "invalid length 1, expected struct HingeOffsets with 2 elements"},
      {R"({"hinge": {"left_hand": [1, 2, 3]}})", nullptr, "trailing characters"},
      {R"({"saved_at": 1.5})", nullptr, "invalid type: floating point `1.5`, expected u64"},
      {R"({"fingerprint": -1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"fingerprint": 18446744073709551616})", nullptr,
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"drift": {"waist": null}})", nullptr, "invalid type: null, expected f32"},
      {R"({"drift": {"waist": "0.5"}})", nullptr, R"(invalid type: string "0.5", expected f32)"},
      {R"({"latency": "fast"})", nullptr, R"(invalid type: string "fast", expected f32)"},
      {"{} x", nullptr, "trailing characters"},
      {"", nullptr, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto s = parse_learned_json(c.text);
    // `error` is never null; an empty string marks an expected success.
    if (c.error[0] != '\0') {
      ASSERT_FALSE(s.has_value()) << c.text;
      EXPECT_EQ(without_position(s.error()), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error().text();
    c.check(*s);
  }

  // 200 nested arrays under an unknown key: the value being skipped still counts toward the
  // nesting limit, so the file is refused.
  std::string deep = R"({"other": )" + std::string(200, '[') + std::string(200, ']') + "}";
  auto s = parse_learned_json(deep);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(without_position(s.error()), "recursion limit exceeded");
}

// The pinned hashes tie the fingerprint to the exact compact text of both writers. Changing either
// writer's format changes these values.
TEST(Learned, FingerprintText) {
  // Reference values: FNV-1a 64 of the texts in the comments, computed independently.
  CalibrationStore calibration;
  Settings settings;
  // [{"trackers":{}},[]]
  EXPECT_EQ(learned_fingerprint(calibration, settings), 3559942186760063730ull);
  // Id 40 is inserted before id 0. The pairs still come out in ascending id, and only the role of
  // each entry enters.
  settings.trackers[40] = {.role = TrackerRole::left_hand, .name = "arm", .mac = "AA:BB:CC:DD:EE:FF"};
  settings.trackers[0] = {.role = TrackerRole::waist, .name = std::nullopt, .mac = std::nullopt};
  // [{"trackers":{}},[[0,"waist"],[40,"left_hand"]]]
  const uint64_t base = learned_fingerprint(calibration, settings);
  EXPECT_EQ(base, 2107492424219683363ull);

  // Names, addresses and the other settings do not count; roles, ids and calibrations do.
  Settings renamed = settings;
  // Clearing the name and address, changing the body height and adding a parked settings entry
  // leave the hash unchanged.
  renamed.trackers[40].name.reset();
  renamed.trackers[40].mac.reset();
  renamed.body.height = 1.9f;
  renamed.parked["11:22:33:44:55:66"] = {};
  EXPECT_EQ(learned_fingerprint(calibration, renamed), base);

  Settings role_changed = settings;
  role_changed.trackers[0].role = TrackerRole::hip;
  // A changed role changes the pair text and therefore the hash.
  EXPECT_NE(learned_fingerprint(calibration, role_changed), base);

  CalibrationStore parked = calibration;
  // Calibration entries count, parked ones included.
  parked.parked["11:22:33:44:55:66"] = TrackerCalibration{};
  EXPECT_NE(learned_fingerprint(parked, settings), base);
  CalibrationStore recalibrated = calibration;
  recalibrated.trackers[0].has_full_reset = true;
  EXPECT_NE(learned_fingerprint(recalibrated, settings), base);
}

TEST(Learned, Validation) {
  constexpr uint64_t kFp = 0xfedcba9876543210ull;
  constexpr uint64_t kNow = 1'000'000;
  LearnedState stored;
  stored.fingerprint = kFp;
  stored.drift = {{TrackerRole::waist, 0.5f}, {TrackerRole::chest, kInf}};
  stored.hinge = {{TrackerRole::left_ankle, {0.2f, 0.1f}}, {TrackerRole::right_hand, {kNaN, 0.1f}}};
  stored.latency = 0.03f;

  struct Case {
    uint64_t saved_at;
    uint64_t fingerprint;
    bool drift_kept;
    bool hinge_kept;
    bool hinge_heading_kept;
  };
  const Case cases[] = {
      {kNow - 1800, kFp, true, true, true},         // 1800 s old is still fresh
      {kNow - 1801, kFp, false, true, false},       // stale: hinge kept, heading 0
      {kNow + 500, kFp, true, true, true},          // clock set back: age 0
      {0, kFp, false, true, false},                 // never saved with a clock
      {kNow, kFp + 1, false, false, false},         // another set-up
      {kNow - 5000, kFp + 1, false, false, false},  // another set-up, stale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "saved_at " << c.saved_at << " fingerprint " << c.fingerprint);
    LearnedState in = stored;
    in.saved_at = c.saved_at;
    in.fingerprint = c.fingerprint;
    // The stored fingerprint is kFp and the expected one is kFp, so only the case's overrides
    // decide freshness.
    LearnedState out = validate_learned(in, kFp, kNow);
    EXPECT_EQ(out.saved_at, c.saved_at);
    EXPECT_EQ(out.fingerprint, c.fingerprint);
    // The latency survives every case: it only has to be finite.
    EXPECT_EQ(out.latency, 0.03f);
    // Non-finite entries never survive.
    if (c.drift_kept)
      EXPECT_EQ(out.drift, (std::map<TrackerRole, float>{{TrackerRole::waist, 0.5f}}));
    else
      EXPECT_TRUE(out.drift.empty());
    if (!c.hinge_kept)
      EXPECT_TRUE(out.hinge.empty());
    else if (c.hinge_heading_kept)
      EXPECT_EQ(out.hinge, (std::map<TrackerRole, HingeOffsets>{{TrackerRole::left_ankle, {0.2f, 0.1f}}}));
    else  // headings are zeroed before the finiteness check, so a NaN heading no longer counts
      EXPECT_EQ(out.hinge, (std::map<TrackerRole, HingeOffsets>{{TrackerRole::left_ankle, {0.0f, 0.1f}},
                                                                {TrackerRole::right_hand, {0.0f, 0.1f}}}));
  }

  LearnedState bad_latency = stored;
  // This copy keeps saved_at 0 and so is stale. The infinite latency is still removed by the
  // separate finiteness check.
  bad_latency.latency = -kInf;
  EXPECT_FALSE(validate_learned(bad_latency, kFp, kNow).latency);
}

TEST(Learned, StartUpSeeds) {
  CalibrationStore calibration;
  Settings settings;
  settings.trackers[2].role = TrackerRole::waist;
  constexpr uint64_t kNow = 50'000;
  LearnedState loaded;
  loaded.saved_at = kNow - 10;
  // The state carries the fingerprint of the same inputs and was saved 10 s before kNow, so it is
  // fresh.
  loaded.fingerprint = learned_fingerprint(calibration, settings);
  loaded.drift = {{TrackerRole::waist, 4.0f}, {TrackerRole::chest, -0.5f}};
  loaded.hinge = {{TrackerRole::left_ankle, {1.0f, 0.0f}}, {TrackerRole::waist, {0.1f, 0.1f}}};
  loaded.latency = 0.15f;

  LearnedSeed seed = seed_learned(loaded, calibration, settings, kNow);
  // Every value is finite and the state is fresh, so validation keeps everything, including the
  // waist hinge and the 0.15 s latency.
  EXPECT_EQ(seed.validated, loaded);
  constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  // 4.0 lies beyond π and is wrapped by subtracting 2π.
  EXPECT_EQ(seed.anchor_drift.at(TrackerRole::waist), 4.0f - two_pi);
  EXPECT_EQ(seed.anchor_drift.at(TrackerRole::chest), -0.5f);
  // The hinge learner sorts out roles and clamps; the waist entry stays in the last saved state.
  EXPECT_EQ(seed.hinge, loaded.hinge);
  // 0.15 s is no seed, but stays in the state that is written again.
  EXPECT_FALSE(seed.latency_seed);

  // Both ends of [0, 0.1] are accepted.
  for (float latency : {0.0f, 0.1f, 0.05f}) {
    loaded.latency = latency;
    EXPECT_EQ(seed_learned(loaded, calibration, settings, kNow).latency_seed, latency);
  }
  // Values just outside either end give no seed.
  for (float latency : {-0.001f, 0.10000001f}) {
    loaded.latency = latency;
    EXPECT_FALSE(seed_learned(loaded, calibration, settings, kNow).latency_seed);
  }

  // A role changed since the save: drift and hinge gone, the latency survives.
  loaded.latency = 0.05f;
  // A new role changes the fingerprint, so this is another set-up even though the file is fresh.
  settings.trackers[2].role = TrackerRole::hip;
  LearnedSeed moved = seed_learned(loaded, calibration, settings, kNow);
  EXPECT_TRUE(moved.anchor_drift.empty());
  EXPECT_TRUE(moved.hinge.empty());
  EXPECT_EQ(moved.validated.latency, 0.05f);
}

TEST(Learned, WhatASaveWrites) {
  LearnedState last;
  last.saved_at = 100;
  last.fingerprint = 9;
  last.drift = {{TrackerRole::waist, 0.5f}};
  last.hinge = {{TrackerRole::left_hand, {0.1f, 0.2f}}};
  last.latency = 0.15f;

  auto snapshot = [&] {
    // This snapshot matches `last` except for unix_now and the missing current latency.
    return LearnedSnapshot{.any_tracker_active = true,
                           .unix_now = 200,
                           .fingerprint = 9,
                           .drift = last.drift,
                           .hinge = last.hinge,
                           .current_latency = std::nullopt};
  };

  // Nothing learned since the last save (the latency falls back to the saved one): no write unless forced.
  EXPECT_FALSE(learned_state_to_save(snapshot(), last, false));
  auto forced = learned_state_to_save(snapshot(), last, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->saved_at, 200u);
  EXPECT_EQ(forced->latency, 0.15f);

  // No tracker active since start: nothing, forced or not.
  auto idle = snapshot();
  idle.any_tracker_active = false;
  // Forcing does not override the missing activity.
  EXPECT_FALSE(learned_state_to_save(idle, last, true));
  EXPECT_FALSE(learned_state_to_save(idle, last, false));

  // Each difference apart from saved_at leads to a write.
  const std::function<void(LearnedSnapshot&)> changes[] = {
      [](LearnedSnapshot& s) { s.fingerprint = 10; },  // a role changed
      [](LearnedSnapshot& s) { s.drift[TrackerRole::waist] = std::nextafter(0.5f, 1.0f); },
      [](LearnedSnapshot& s) { s.drift[TrackerRole::chest] = 0.0f; },
      [](LearnedSnapshot& s) { s.hinge[TrackerRole::left_hand].around = 0.0f; },
      [](LearnedSnapshot& s) { s.current_latency = 0.04f; },
      [](LearnedSnapshot& s) { s.drift[TrackerRole::waist] = kNaN; },
  };
  // Each change makes the record differ from `last`. A NaN drift differs even from itself, because
  // the float comparison is false for NaN.
  for (const auto& change : changes) {
    auto s = snapshot();
    change(s);
    auto next = learned_state_to_save(s, last, false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->fingerprint, s.fingerprint);
    // Adding the chest drift grows the map. No entry is filtered when the record is built;
    // filtering happens only in the writer.
    EXPECT_EQ(next->drift.size(), s.drift.size());
  }
  // The estimator's own estimate wins over the saved latency.
  auto measured = snapshot();
  measured.current_latency = 0.04f;
  EXPECT_EQ(learned_state_to_save(measured, last, false)->latency, 0.04f);

  LearnedState nan_state = last;
  nan_state.drift[TrackerRole::waist] = kNaN;
  // A state with NaN is never unchanged, so every save attempt writes it.
  EXPECT_FALSE(learned_unchanged(nan_state, nan_state));
  LearnedState later = last;
  later.saved_at = 999;
  // Only saved_at differs, and it does not count.
  EXPECT_TRUE(learned_unchanged(later, last));
}

TEST(Learned, SaveSchedule) {
  OptInstant last;
  const Instant t0 = Instant{} + std::chrono::hours(1);
  EXPECT_FALSE(learned_save_due(last, t0));  // the first update only starts the clock
  EXPECT_EQ(last, t0);
  // 1 ms short of the interval: not due, and the recorded time stays t0.
  EXPECT_FALSE(learned_save_due(last, t0 + std::chrono::milliseconds(29999)));
  EXPECT_EQ(last, t0);
  // Exactly 30 s is due, because only a shorter gap is refused.
  EXPECT_TRUE(learned_save_due(last, t0 + std::chrono::seconds(30)));
  EXPECT_EQ(last, t0 + std::chrono::seconds(30));
  // Only 29 s after the attempt at t0+30 s.
  EXPECT_FALSE(learned_save_due(last, t0 + std::chrono::seconds(59)));
  // 45 s after the attempt at t0+30 s.
  EXPECT_TRUE(learned_save_due(last, t0 + std::chrono::seconds(75)));
}

}  // namespace
}  // namespace korvane::model

/*
 * Checks what Engine::apply_command does for each command: which of settings, calibration and
 * profiles it rewrites on disk, whether it raises the dirty flag that take_state_changed drains,
 * which notices it queues, and how it clamps or refuses out-of-range input. Most tests build an
 * engine from StoredRecords, apply one or more commands at t0 and compare the in-memory stores
 * with what load_settings, load_calibration and load_profiles read back from the temporary folder.
 * Both take_state_changed and take_notices drain what they report, so tests call them before a
 * command to isolate that command's effect.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using model::Command;
using model::NoticeLevel;
using model::TrackerSettings;
using R = model::TrackerRole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace cmd = model::cmd;

// Non-finite inputs used to check which float fields fall back to a default and which are clamped
// to a bound.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Address carried by the Registration events below.
const std::array<uint8_t, 6> kAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
// Text the engine stores as a tracker's mac after a Registration with kAddress; the role and name
// tests expect this exact string.
const std::string kAddressText = "0A:1B:2C:3D:4E:5F";

// A tracker without settings that a receiver reports.
constexpr uint8_t kOtherTracker = 200;

// An engine saving into `dir` with something for every command to work on: tracker 1 (chest,
// calibrated, registered 10 s ago), a receiver that reported a second ago, a profile "P" and a
// body-fit report.
std::unique_ptr<Engine> set_up(const TempDir& dir) {
  // Tracker 1 gets settings and a pass-through calibration so that role, name, mounting and forget
  // commands all have an existing entry to change.
  StoredRecords records;
  records.settings.trackers[1] = {R::chest, "Pecho", kAddressText};
  records.calibration.trackers[1] = pass_through();
  records.profiles["P"] = {};
  records.settings.body_fit.last = model::BodyFitReport{};
  auto e = engine_from(std::move(records), &dir);
  // Registers tracker 1 ten seconds before t0, giving it a live record.
  e->handle_receiver_event(input::Registration{1, kAddress}, t0 - seconds(10));
  // A receiver report one second before t0 is recent enough for ForgetUnpaired, which refuses a
  // report 3.0 s old.
  e->handle_receiver_event(input::Link{.id = kOtherTracker}, t0 - seconds(1));
  // Drains the flag raised by the setup so that each row's expected dirty value reflects only its
  // own command.
  e->take_state_changed();
  return e;
}

// Which stores a command saves and whether it asks for a new "state".
TEST(Commands, SavedStoresAndDirtyFlag) {
  // The files a row may expect to see written, named as the stores are saved inside the folder.
  const std::set<std::string> none, settings{"settings.json"}, calibration{"calibration.json"},
      both{"settings.json", "calibration.json"}, profiles{"profiles.json"};
  const struct Row {
    Command command;
    std::set<std::string> written;
    bool dirty;
  } rows[] = {
      {cmd::SetRole{1, R::hip}, settings, true},
      {cmd::SetName{1, "Cadera"}, settings, true},
      {cmd::SetMounting{1, model::MountingOrientation::left}, calibration, false},
      {cmd::SetMountingAngle{1, 30.0f}, calibration, false},
      {cmd::Reset{model::ResetKind::full}, none, false},  // no active tracker
      {cmd::ClearCalibration{}, calibration, false},
      {cmd::ForgetTracker{1}, both, true},
      {cmd::ForgetTracker{77}, both, true},
      {cmd::ForgetUnpaired{}, both, true},
      {cmd::SetOsc{}, settings, true},
      {cmd::SetSteamvr{}, settings, true},
      {cmd::SetDrift{}, settings, true},
      {cmd::SetTap{}, settings, true},
      {cmd::SetUpdates{}, settings, true},
      {cmd::SetLatency{}, settings, true},
      {cmd::SetFiltering{}, settings, true},
      {cmd::SetFeet{}, settings, true},
      {cmd::SetJointLimits{false}, settings, true},
      {cmd::SetHeight{1.8f}, settings, true},
      {cmd::SetBody{}, settings, true},
      {cmd::SaveProfile{"Casa"}, profiles, true},
      {cmd::SaveProfile{" \t "}, none, false},
      {cmd::LoadProfile{"P"}, both, true},
      {cmd::LoadProfile{"Nada"}, none, false},
      {cmd::DeleteProfile{"P"}, profiles, true},
      {cmd::DeleteProfile{"Nada"}, none, false},
      {cmd::SetBodyFit{false}, settings, true},
      {cmd::UndoBodyFit{}, settings, true},
  };
  // Each row gets its own folder and engine, so files written by one row cannot be counted for the
  // next.
  for (const Row& row : rows) {
    SCOPED_TRACE(model::describe_command(row.command));
    TempDir dir;
    auto e = set_up(dir);
    // The table shows cases that a reader might not expect: ForgetTracker on the unknown id 77
    // still rewrites both stores and raises the flag, and Reset writes nothing because no tracker
    // is active.
    e->apply_command(row.command, t0);
    EXPECT_EQ(stores_written(dir), row.written);
    EXPECT_EQ(e->take_state_changed(), row.dirty);
    // What was written is what the engine now holds.
    if (row.written.contains("settings.json")) {
      EXPECT_EQ(model::load_settings(dir.path()), e->settings());
    }
    if (row.written.contains("calibration.json")) {
      EXPECT_EQ(model::load_calibration(dir.path()), e->calibration_store());
    }
    if (row.written.contains("profiles.json")) {
      EXPECT_EQ(model::load_profiles(dir.path()), e->profile_store());
    }
  }
}

// A fold over the comma operator builds and runs one immediately invoked lambda for each variant
// alternative from index kEngineTags up to kCount, so each of those commands gets its own fresh
// engine and folder.
template <size_t... I>
void expect_untouched(std::index_sequence<I...>) {
  (
      [] {
        // The alternative is default-constructed; its fields are not chosen, so these commands
        // must leave the engine alone whatever their contents.
        Command command(std::variant_alternative_t<Command::kEngineTags + I, Command::Value>{});
        SCOPED_TRACE(model::describe_command(command));
        TempDir dir;
        auto e = set_up(dir);
        const auto settings = e->settings();
        const auto calibration = e->calibration_store();
        e->apply_command(command, t0);
        EXPECT_FALSE(e->take_state_changed());
        EXPECT_THAT(e->take_notices(), IsEmpty());
        EXPECT_THAT(stores_written(dir), IsEmpty());
        EXPECT_EQ(e->settings(), settings);
        EXPECT_EQ(e->calibration_store(), calibration);
        // Profile "P" from set_up is still the only one.
        EXPECT_EQ(e->profile_store().size(), 1u);
      }(),
      ...);
}

TEST(Commands, RecordingFirmwareAndPairingCommandsLeaveTheEngineAlone) {
  expect_untouched(std::make_index_sequence<Command::kCount - Command::kEngineTags>{});
}

TEST(Commands, ABodyRoleBelongsToOneTrackerAtATime) {
  StoredRecords records;
  records.settings.trackers[9].role = R::chest;
  records.settings.trackers[3].role = R::generic;
  // Seeds learned drift state for the chest role, so the reset of that state can be observed.
  add_learned_state(records, R::chest);
  auto e = engine_from(std::move(records));
  // Tracker 5 has a live record and an address, but no settings entry.
  e->handle_receiver_event(input::Registration{5, kAddress}, t0);  // a new tracker: no settings yet
  // Precondition: tracker 9, the current chest, shows a nonzero drift correction before the role
  // moves.
  ASSERT_NE(drift_shown(*e, 9), 0.0f);
  // Giving chest to tracker 5 demotes tracker 9 to generic instead of leaving two chests.
  e->apply_command(cmd::SetRole{5, R::chest}, t0);
  EXPECT_EQ(e->settings().trackers.at(9).role, R::generic);
  // The new entry for tracker 5 takes its mac from the registration and has no name.
  EXPECT_EQ(e->settings().trackers.at(5), (TrackerSettings{R::chest, std::nullopt, kAddressText}));
  // The drift corrections, and the warnings given for them, start over.
  EXPECT_EQ(drift_shown(*e, 5), 0.0f);

  // Generic may be shared.
  e->apply_command(cmd::SetRole{12, R::generic}, t0);
  // Assigning generic to tracker 12 leaves the other roles untouched, because generic is not
  // unique.
  EXPECT_EQ(e->settings().trackers.at(5).role, R::chest);
  EXPECT_EQ(e->settings().trackers.at(9).role, R::generic);
  EXPECT_THAT(listed_ids(*e, t0 + seconds(10)), ::testing::Contains(12));  // it has a live record
}

TEST(Commands, NamesAreTrimmedOfWhiteSpace) {
  const struct {
    std::string given;
    std::optional<std::string> stored;
  } cases[] = {
      {"  Pie izquierdo  ", "Pie izquierdo"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\u00a0\u3000Pie\u2003\t\n", "Pie"},
      {"Ñandú\u00a0", "Ñandú"},
      {"\u200bPie", "\u200bPie"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    // Each case starts from an engine built without stored records.
    auto e = load_stores(std::nullopt);
    e->handle_receiver_event(input::Registration{2, kAddress}, t0);
    // An existing name is set first, so the blank cases show that a blank name clears it to
    // nullopt instead of being ignored.
    e->apply_command(cmd::SetName{2, "Viejo"}, t0);
    e->apply_command(cmd::SetName{2, c.given}, t0);
    EXPECT_EQ(e->settings().trackers.at(2).name, c.stored) << c.given;
    // Renaming keeps the address that the registration stored.
    EXPECT_EQ(e->settings().trackers.at(2).mac, kAddressText);
  }
  // A tracker without settings gets a generic entry.
  auto e = load_stores(std::nullopt);
  // Tracker 6 was never registered, so its new entry has the generic role and no mac.
  e->apply_command(cmd::SetName{6, "Mano"}, t0);
  EXPECT_EQ(e->settings().trackers.at(6), (TrackerSettings{R::generic, "Mano", std::nullopt}));
}

TEST(Commands, NamesOver64CharactersAreRefusedWithANotice) {
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "\xC3\xA9";  // é: the limit counts characters, not bytes
  const std::string notice = "El nombre no puede tener más de 64 caracteres";
  const struct {
    std::string given;
    bool stored;
  } cases[] = {
      {longest, true},
      {"  " + longest + "\u00a0", true},  // trimmed first
      {longest + "x", false},
      {std::string(4 << 20, 'n'), false},
  };
  // SetName and SaveProfile receive the same string, so one 64-character limit is checked for
  // tracker names and profile names alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.size());
    TempDir dir;
    auto e = engine_in(dir);
    e->apply_command(cmd::SetName{2, c.given}, t0);
    // The profile name goes through the same trimming and length check as the tracker name.
    e->apply_command(cmd::SaveProfile{c.given}, t0);
    EXPECT_EQ(e->settings().trackers.contains(2), c.stored);
    // The oversized cases create neither the tracker entry nor the profile.
    EXPECT_EQ(e->profile_store().size(), c.stored ? 1u : 0u);
    if (c.stored) {
      // The padded case stores the trimmed 64 characters, so trimming happens before the length
      // check.
      EXPECT_EQ(e->settings().trackers.at(2).name, longest);
      EXPECT_EQ(stores_written(dir), (std::set<std::string>{"settings.json", "profiles.json"}));
    } else {
      // One warning for each refused command, with the same text.
      EXPECT_EQ(scenario::notice_texts(e->take_notices(), NoticeLevel::warning),
                (std::vector<std::string>{notice, notice}));
      EXPECT_THAT(stores_written(dir), IsEmpty());
    }
  }
}

TEST(Commands, TapSettingsAreClamped) {
  const struct {
    model::TapSettings given, stored;
  } cases[] = {
      {{false, 0, 1.0f, 100, 10, 10000}, {false, 2, 2.0f, 500, 30, 5000}},
      {{true, 9, 100.0f, 20000, 1000, 100}, {true, 6, 60.0f, 10000, 500, 300}},
      {{true, 4, kInf, 800, 200, 1000}, {true, 4, 8.0f, 800, 200, 1000}},
      {{true, 4, -kInf, 800, 200, 1000}, {true, 4, 8.0f, 800, 200, 1000}},
      {{true, 4, kNaN, 800, 200, 1000}, {true, 4, 8.0f, 800, 200, 1000}},
  };
  // Integer fields are clamped into ranges: the second field 0 becomes 2 and 9 becomes 6. The
  // float threshold is clamped from 1.0 up to 2.0 and from 100 down to 60, but any non-finite
  // value, including +infinity, becomes 8.0 rather than the upper bound.
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    e->apply_command(cmd::SetTap{c.given}, t0);
    EXPECT_EQ(e->settings().tap, c.stored) << c.given.threshold;
  }
}

// The chest tracker at rest (1 g), one sample per 20 ms from `from_ms` to `to_ms`, with a sharp
// spike at each of `spikes_ms`.
void chest_samples(Engine& e, int from_ms, int to_ms, std::initializer_list<int> spikes_ms) {
  // One sample every 20 ms, with both ends included: the span 0 to 500 gives 26 samples.
  for (int ms = from_ms; ms <= to_ms; ms += 20) {
    const bool spike = std::ranges::find(spikes_ms, ms) != spikes_ms.end();
    // Only the vertical axis changes: 9.8 at rest and 30 on a spike, which reads as a tap.
    scenario::give_sample(e, 1, Quat::identity(), scenario::at_ms(ms), Vec3{0.0f, spike ? 30.0f : 9.8f, 0.0f});
  }
}

TEST(Commands, NewTapSettingsForgetASeriesUnderWay) {
  StoredRecords records;
  // Tracker 1 is a calibrated chest tracker, the tracker that the tap samples come from.
  scenario::calibrated(records, 1, R::chest);
  auto e = engine_from(std::move(records));
  // Two taps, new settings, a third tap: the series counted with the old rules is gone.
  chest_samples(*e, 0, 500, {100, 400});
  // Taps at 100 and 400 ms come before the new settings; together with the tap at 700 they would
  // make three.
  e->apply_command(cmd::SetTap{model::TapSettings{}}, scenario::at_ms(500));
  chest_samples(*e, 520, 1000, {700});
  // No realignment, so the two earlier taps were dropped when the settings changed.
  EXPECT_THAT(scenario::notice_texts(e->take_notices(), NoticeLevel::success), IsEmpty());
  // Three taps under the new settings realign the heading.
  chest_samples(*e, 1020, 2000, {1200, 1500, 1800});
  EXPECT_THAT(scenario::notice_texts(e->take_notices(), NoticeLevel::success),
              ElementsAre("Orientación (yaw) realineada"));
  // New settings end the cool-down after a series too.
  e->apply_command(cmd::SetTap{model::TapSettings{}}, scenario::at_ms(2000));
  // These taps realign again, which shows the settings change ended the cool-down.
  chest_samples(*e, 2020, 3000, {2200, 2500, 2800});
  EXPECT_THAT(scenario::notice_texts(e->take_notices(), NoticeLevel::success),
              ElementsAre("Orientación (yaw) realineada"));
}

TEST(Commands, FilteringAmountIsClamped) {
  const struct {
    float given, stored;
  } cases[] = {{-0.5f, 0.0f}, {3.0f, 1.0f}, {kInf, 0.2f}, {-kInf, 0.2f}, {0.7f, 0.7f}};
  // The amount is clamped into [0, 1]: -0.5 becomes 0 and 3 becomes 1. Either infinity becomes
  // 0.2, while a value already in range such as 0.7 is kept.
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    e->apply_command(cmd::SetFiltering{{model::FilterMode::prediction, c.given}}, t0);
    EXPECT_EQ(e->settings().filtering, (model::FilteringSettings{model::FilterMode::prediction, c.stored})) << c.given;
  }
}

TEST(Commands, HeightSetsEveryLengthAndForgetsTheBodyFit) {
  const struct {
    float given, height;
  } cases[] = {{0.5f, 1.0f}, {3.0f, 2.5f}, {kInf, 2.5f}, {-kInf, 1.0f}, {1.8f, 1.8f}};
  // Unlike tap and filtering, infinities are clamped here: +inf becomes 2.5 and -inf becomes 1.0,
  // the same bounds that catch 3.0 and 0.5.
  for (const auto& c : cases) {
    StoredRecords records;
    records.settings.body_fit.last = model::BodyFitReport{};
    auto e = engine_from(std::move(records));
    e->apply_command(cmd::SetHeight{c.given}, t0);
    const auto& b = e->settings().body;
    const float h = c.height;
    // Each length is a fixed fraction of the height; for 1.8 m the second field is 0.06 × 1.8 =
    // 0.108.
    const model::BodyProportions expected{h,         0.06f * h,  0.19f * h,  0.115f * h, 0.04f * h,
                                          0.15f * h, 0.245f * h, 0.245f * h, 0.14f * h,  0.04f * h,
                                          0.22f * h, 0.17f * h,  0.15f * h};
    EXPECT_EQ(b, expected) << c.given;
    // A new height drops the stored body-fit report.
    EXPECT_FALSE(e->settings().body_fit.last);
  }
  // The default body is the one of 1.7 m.
  auto e = load_stores(std::nullopt);
  e->apply_command(cmd::SetHeight{1.7f}, t0);
  // A 1.7 m height must reproduce the default-constructed proportions exactly.
  EXPECT_EQ(e->settings().body, model::BodyProportions{});
}

TEST(Commands, BodyRecordsWithALengthThatIsNotPositiveAreRefused) {
  using B = model::BodyProportions;
  const struct {
    // A pointer to member picks the single field that each case spoils, leaving the rest of a
    // default, valid body.
    float B::*field;
    float value;
    const char* name;
  } cases[] = {
      {&B::upper_leg, 0.0f, "upper_leg"}, {&B::height, -1.7f, "height"}, {&B::foot, kInf, "foot"},
      {&B::lower_arm, kNaN, "lower_arm"}, {&B::head, -0.0f, "head"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    StoredRecords records;
    records.settings.body_fit.last = model::BodyFitReport{};
    auto e = engine_from(std::move(records), &dir);
    // Drains the flag raised while building the engine, so that the next check sees only SetBody.
    e->take_state_changed();
    const auto before = e->settings();
    B body;
    body.*c.field = c.value;
    e->apply_command(cmd::SetBody{body}, t0);
    // The warning names the refused field.
    EXPECT_THAT(e->take_notices(),
                ElementsAre(Notice{fmt::format("Medidas no válidas: {} debe ser un número mayor que 0", c.name),
                                   NoticeLevel::warning}));
    // A refused body changes nothing and writes no file.
    EXPECT_EQ(e->settings(), before);
    EXPECT_FALSE(e->take_state_changed());
    EXPECT_THAT(stores_written(dir), IsEmpty());
  }
  // Any record of positive lengths is stored as it is, without clamping.
  StoredRecords records;
  records.settings.body_fit.last = model::BodyFitReport{};
  auto e = engine_from(std::move(records));
  B odd;
  // A 9 m height with a 1 mm foot is accepted unchanged: only non-positive or non-finite lengths
  // are refused.
  odd.height = 9.0f;
  odd.foot = 0.001f;
  e->apply_command(cmd::SetBody{odd}, t0);
  EXPECT_EQ(e->settings().body, odd);
  // An accepted body, like a new height, drops the body-fit report.
  EXPECT_FALSE(e->settings().body_fit.last);
  EXPECT_THAT(e->take_notices(), IsEmpty());
}

TEST(Commands, MountingCommandsRewriteTheCalibration) {
  StoredRecords records;
  add_learned_state(records, R::chest);
  auto e = engine_from(std::move(records));
  // Precondition: the hinge learner holds a nonzero heading before the mounting changes.
  ASSERT_NE(hinge_heading_shown(*e), 0.0f);
  // Tracker 4 has no settings: it counts as generic; the side given is stored either way.
  e->apply_command(cmd::SetMounting{4, model::MountingOrientation::right}, t0);
  // A calibration entry is created for tracker 4 even though it has no settings entry.
  EXPECT_EQ(e->calibration_store().trackers.at(4).mounting, model::MountingOrientation::right);
  // What the hinge learner held was learned with the old mounting.
  EXPECT_EQ(hinge_heading_shown(*e), 0.0f);
  e->apply_command(cmd::SetMountingAngle{4, 270.0f}, t0);
  // 270° is stored as -90°, that is 270 - 360, so the angle is wrapped rather than kept as given.
  EXPECT_NEAR(*e->calibration_store().trackers.at(4).mounting_angle, -90.0f, 1e-3f);
  // Mounting commands touch only the calibration and never create a settings entry.
  EXPECT_FALSE(e->settings().trackers.contains(4));
}

TEST(Commands, ClearCalibrationKeepsSidesAndParkedRecords) {
  // A calibration with every field set, so the check can show which fields survive the clear.
  auto c = pass_through();
  c.mounting = model::MountingOrientation::left;
  c.mounting_angle = 80.0f;
  c.has_mounting_reset = true;
  c.heading = Quat::from_yaw(1.0f);
  c.last_mounting = {{10.0f, 20.0f}};
  c.detected_angle = 90.0f;
  StoredRecords records;
  records.calibration.trackers[2] = c;
  records.calibration.parked["AA:AA:AA:AA:AA:AA"] = c;
  auto e = engine_from(std::move(records));
  // Silent for 9 s: it may sit differently now and needs a full reset.
  scenario::give_sample(*e, 2, Quat::identity(), t0 - seconds(10));
  // Samples 10 s and 1 s before t0 leave a 9 s gap, which is long enough to flag the tracker as
  // needing a reset.
  scenario::give_sample(*e, 2, Quat::identity(), t0 - seconds(1));
  ASSERT_TRUE(view_of(*e, 2, t0).value().needs_reset);
  e->apply_command(cmd::ClearCalibration{}, t0);
  // Only the mounting side is kept; every other field goes back to its default.
  model::TrackerCalibration cleared;
  cleared.mounting = model::MountingOrientation::left;
  EXPECT_EQ(e->calibration_store().trackers.at(2), cleared);
  // Parked entries, keyed by address, are left exactly as they were.
  EXPECT_EQ(e->calibration_store().parked.at("AA:AA:AA:AA:AA:AA"), c);
  // Clearing the calibration also drops the pending reset flag.
  EXPECT_FALSE(view_of(*e, 2, t0).value().needs_reset);
  EXPECT_THAT(e->take_notices(), ElementsAre(Notice{"Calibración borrada", NoticeLevel::info}));
}

TEST(Commands, ForgetTrackerKeepsTheParkedEntries) {
  StoredRecords records;
  records.settings.trackers[3].role = R::hip;
  records.calibration.trackers[3] = pass_through();
  records.settings.parked["AA:AA:AA:AA:AA:AA"] = {};
  auto e = engine_from(std::move(records));
  // A sample at t0 gives tracker 3 a live record that would otherwise still be listed.
  scenario::give_sample(*e, 3, Quat::identity(), t0);
  e->apply_command(cmd::ForgetTracker{3}, t0);
  EXPECT_FALSE(e->settings().trackers.contains(3));
  EXPECT_FALSE(e->calibration_store().trackers.contains(3));
  // Its live record went too: a record that sent data just now would be listed.
  EXPECT_FALSE(view_of(*e, 3, t0));
  // The parked settings entry survives ForgetTracker.
  EXPECT_EQ(e->settings().parked.size(), 1u);
}

TEST(Commands, ForgetUnpairedNeedsARecentReceiverReport) {
  const struct {
    std::optional<double> link_age;
    bool done;
  } cases[] = {{2.9, true}, {3.0, false}, {std::nullopt, false}};
  // A receiver report 2.9 s old is accepted but one 3.0 s old is not, so the limit is exclusive;
  // with no report at all the command is refused.
  for (const auto& c : cases) {
    StoredRecords records;
    // Trackers 1 to 4 all have settings; only tracker 1 has a calibration entry.
    for (uint8_t id : {1, 2, 3, 4}) records.settings.trackers[id] = {};
    records.calibration.trackers[1] = pass_through();
    records.settings.parked["AA:AA:AA:AA:AA:AA"] = {};
    records.calibration.parked["AA:AA:AA:AA:AA:AA"] = {};
    auto e = engine_from(std::move(records));
    // Tracker 3 is heard by its receiver (the receiver's last report); 2 never spoke.
    if (c.link_age) e->handle_receiver_event(input::Link{.id = 3}, t0 - seconds(*c.link_age));
    scenario::give_sample(*e, 1, Quat::identity(), t0 - seconds(5));  // silent since: unpaired
    // Tracker 4 sent data 4 s before t0, recently enough to count as paired, unlike tracker 1 at 5
    // s.
    scenario::give_sample(*e, 4, Quat::identity(), t0 - seconds(4));  // sending data
    // Drains the flag so the refused cases can show that nothing was marked dirty.
    e->take_state_changed();
    e->apply_command(cmd::ForgetUnpaired{}, t0);
    if (!c.done) {
      EXPECT_THAT(e->take_notices(),
                  ElementsAre(Notice{"Conecta el receptor para saber qué trackers ya no están pareados",
                                     NoticeLevel::warning}));
      // A refused run forgets nothing.
      EXPECT_EQ(e->settings().trackers.size(), 4u);
      EXPECT_FALSE(e->take_state_changed());
      continue;
    }
    // Trackers 1 and 2 and the parked entry.
    EXPECT_THAT(e->take_notices(), ElementsAre(Notice{"3 tracker(s) sin parear olvidados", NoticeLevel::info}));
    // The notice counts the two trackers and the parked entry: three in all.
    EXPECT_EQ(e->settings().trackers.size(), 2u);
    EXPECT_TRUE(e->settings().trackers.contains(3) && e->settings().trackers.contains(4));
    // Tracker 1's live record went: a second earlier it would still be listed as sending data.
    EXPECT_FALSE(view_of(*e, 1, t0 - seconds(1)));
    // Tracker 1's calibration was the only entry, so the calibration store ends up empty.
    EXPECT_TRUE(e->calibration_store().trackers.empty());
    // Parked entries in both stores are forgotten as well.
    EXPECT_TRUE(e->settings().parked.empty());
    EXPECT_TRUE(e->calibration_store().parked.empty());
  }
}

TEST(Commands, Profiles) {
  TempDir dir;
  StoredRecords records;
  records.settings.trackers[1] = {R::chest, "Pecho", std::nullopt};
  records.calibration.trackers[1] = pass_through();
  records.calibration.parked["AA:AA:AA:AA:AA:AA"] = {};
  records.settings.feet.plant = true;
  auto e = engine_from(std::move(records), &dir);

  // The name is trimmed before saving, so the profile is stored as "Casa".
  e->apply_command(cmd::SaveProfile{"  Casa  "}, t0);
  ASSERT_TRUE(e->profile_store().contains("Casa"));
  // A profile holds the tracker settings and the full calibration store, parked entries included.
  const model::Profile saved{e->settings().trackers, e->calibration_store()};
  EXPECT_EQ(e->profile_store().at("Casa"), saved);
  EXPECT_THAT(e->take_notices(), ElementsAre(Notice{"Perfil «Casa» guardado", NoticeLevel::success}));
  // The profile file on disk matches memory after the save.
  EXPECT_EQ(model::load_profiles(dir.path()), e->profile_store());

  // Later changes of the live records leave the stored profile as it was.
  e->apply_command(cmd::SetRole{7, R::hip}, t0);
  e->apply_command(cmd::SetMounting{1, model::MountingOrientation::left}, t0);
  // The stored profile is a snapshot: later role and mounting changes do not reach it.
  EXPECT_EQ(e->profile_store().at("Casa"), saved);

  // Unknown names change nothing and say nothing; names are not trimmed when looked up.
  e->take_notices();
  e->take_state_changed();
  const auto trackers = e->settings().trackers;
  e->apply_command(cmd::LoadProfile{"Oficina"}, t0);
  // Deleting "  Casa  " removes nothing, because lookups compare the name untrimmed.
  e->apply_command(cmd::DeleteProfile{"  Casa  "}, t0);
  EXPECT_EQ(e->settings().trackers, trackers);
  EXPECT_TRUE(e->profile_store().contains("Casa"));
  EXPECT_THAT(e->take_notices(), IsEmpty());
  // Commands that find no profile do not raise the dirty flag.
  EXPECT_FALSE(e->take_state_changed());

  // Tracker 1 forgotten (its live record with it), the feet planted: loading brings the record back
  // and lets the feet go.
  e->apply_command(cmd::ForgetTracker{1}, t0);
  ASSERT_FALSE(view_of(*e, 1, t0));
  // Plants both feet so the check can show that loading a profile releases them.
  plant_both_feet(*e, t0);
  ASSERT_TRUE(feet_planted(*e));
  e->apply_command(cmd::LoadProfile{"Casa"}, t0);
  EXPECT_EQ(e->settings().trackers, saved.trackers);
  EXPECT_EQ(e->calibration_store(), saved.calibration);
  // Loading brings back the live record of tracker 1, which ForgetTracker had removed.
  EXPECT_TRUE(view_of(*e, 1, t0));
  // Both foot offsets are negligible again, meaning the planted feet were let go.
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::left_foot));
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::right_foot));
  EXPECT_THAT(e->take_notices(),
              ElementsAre(Notice{"Perfil «Casa» cargado. Haz un reset completo al ponerte los trackers",
                                 NoticeLevel::success}));
  // The loaded calibration is written to disk as well as held in memory.
  EXPECT_EQ(model::load_calibration(dir.path()), saved.calibration);

  e->apply_command(cmd::DeleteProfile{"Casa"}, t0);
  EXPECT_TRUE(e->profile_store().empty());
  // After the last profile is deleted, the file loads as an empty map.
  EXPECT_EQ(model::load_profiles(dir.path()), model::ProfileMap{});
}

TEST(Commands, AProfileThatCouldNotBeSavedIsNotAnnouncedAsSaved) {
  TempDir dir;
  auto e = engine_in(dir);
  // A folder where the temporary file goes makes the write fail, whoever runs the test.
  std::filesystem::create_directories(dir / "profiles.json.tmp" / "x");
  e->apply_command(cmd::SaveProfile{"Casa"}, t0);
  // A failed write still keeps the profile in memory.
  EXPECT_TRUE(e->profile_store().contains("Casa"));  // kept in memory
  const auto notices = e->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, NoticeLevel::warning);
  // The warning names the profile and appends text after the colon, which the size check requires
  // to be non-empty.
  EXPECT_THAT(notices[0].message, ::testing::StartsWith("No se pudo guardar el perfil «Casa»: "));
  EXPECT_GT(notices[0].message.size(), std::string("No se pudo guardar el perfil «Casa»: ").size());
}

TEST(Commands, ASaveIntoARemovedFolderWritesEveryStore) {
  TempDir dir;
  const auto folder = dir / "korvane";
  // A learned.json had been written before.
  StoredRecords records;
  records.learned.latency = 0.05f;
  const model::LearnedState learned = records.learned;
  // The engine saves into a subfolder that does not exist yet.
  auto e = make_engine(std::move(records), folder);
  e->apply_command(cmd::SaveProfile{"Casa"}, t0);
  e->apply_command(cmd::SetMounting{1, model::MountingOrientation::left}, t0);
  // Removes the folder along with every file written so far.
  std::filesystem::remove_all(folder);

  // The next save recreates the folder and rewrites all four stores, learned state included, not
  // only the settings that changed.
  e->apply_command(cmd::SetName{1, "Pecho"}, t0);
  EXPECT_EQ(model::load_settings(folder), e->settings());
  EXPECT_EQ(model::load_calibration(folder), e->calibration_store());
  EXPECT_EQ(model::load_profiles(folder), e->profile_store());
  // learned.json comes back with the value held in memory.
  EXPECT_EQ(model::load_learned(folder), learned);
}

TEST(Commands, SwitchesThatRestartTheirState) {
  StoredRecords records;
  records.settings.trackers[2].role = R::hip;
  add_learned_state(records, R::hip);
  records.settings.feet.plant = true;
  auto e = engine_from(std::move(records));
  // Preconditions: drift corrections and a hinge heading have already been learned for the hip
  // tracker.
  ASSERT_NE(drift_shown(*e, 2), 0.0f);
  ASSERT_NE(hinge_heading_shown(*e), 0.0f);
  // Changing the drift settings resets both kinds of learned state.
  e->apply_command(cmd::SetDrift{{true, true}}, t0);
  // The drift corrections (and the warnings given for them) and the hinge learner start over.
  EXPECT_EQ(drift_shown(*e, 2), 0.0f);
  EXPECT_EQ(hinge_heading_shown(*e), 0.0f);

  plant_both_feet(*e, t0);
  ASSERT_TRUE(feet_planted(*e));
  // New feet settings are stored and release the planted feet.
  e->apply_command(cmd::SetFeet{{false, true, true}}, t0);
  EXPECT_EQ(e->settings().feet, (model::FeetSettings{false, true, true}));
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::left_foot));
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::right_foot));

  e->apply_command(cmd::SetBodyFit{false}, t0);
  // Turning off body fit is stored in the settings.
  EXPECT_FALSE(e->settings().body_fit.enabled);

  // Without a fit to undo nothing happens.
  e->take_state_changed();
  // The report was never set in these records, so there is nothing to undo: no flag and no notice.
  e->apply_command(cmd::UndoBodyFit{}, t0);
  EXPECT_FALSE(e->take_state_changed());
  EXPECT_THAT(e->take_notices(), IsEmpty());
}

}  // namespace
}  // namespace korvane::engine

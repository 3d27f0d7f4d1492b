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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::array<uint8_t, 6> kAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const std::string kAddressText = "0A:1B:2C:3D:4E:5F";

// An engine saving into `dir` with something for every command to work on: tracker 1 (chest,
// calibrated, heard by a receiver a second ago), a profile "P" and a body-fit report.
std::unique_ptr<Engine> set_up(const TempDir& dir) {
  auto e = engine_in(dir);
  state_of(*e).settings_.trackers[1] = {R::chest, "Pecho", kAddressText};
  state_of(*e).calibration.trackers[1] = pass_through();
  auto& r = probe(*e).tracker_state_mut(1);
  r.address = kAddress;
  r.last_link_at = t0 - seconds(10);
  state_of(*e).last_link_event = t0 - seconds(1);
  state_of(*e).profiles["P"] = {};
  state_of(*e).settings_.body_fit.last = model::BodyFitReport{};
  state_of(*e).dirty = false;
  return e;
}

// Which stores a command saves and whether it asks for a new "state".
TEST(Commands, SavedStoresAndDirtyFlag) {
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
  for (const Row& row : rows) {
    SCOPED_TRACE(model::describe_command(row.command));
    TempDir dir;
    auto e = set_up(dir);
    e->apply_command(row.command, t0);
    EXPECT_EQ(stores_written(dir), row.written);
    EXPECT_EQ(state_of(*e).dirty, row.dirty);
    // What was written is what the engine now holds.
    if (row.written.contains("settings.json")) {
      EXPECT_EQ(model::load_settings(dir.path()), state_of(*e).settings_);
    }
    if (row.written.contains("calibration.json")) {
      EXPECT_EQ(model::load_calibration(dir.path()), state_of(*e).calibration);
    }
    if (row.written.contains("profiles.json")) {
      EXPECT_EQ(model::load_profiles(dir.path()), state_of(*e).profiles);
    }
  }
}

template <size_t... I>
void expect_untouched(std::index_sequence<I...>) {
  (
      [] {
        Command command(std::variant_alternative_t<Command::kEngineTags + I, Command::Value>{});
        SCOPED_TRACE(model::describe_command(command));
        TempDir dir;
        auto e = set_up(dir);
        const auto settings = state_of(*e).settings_;
        const auto calibration = state_of(*e).calibration;
        e->apply_command(command, t0);
        EXPECT_FALSE(state_of(*e).dirty);
        EXPECT_THAT(state_of(*e).notices, IsEmpty());
        EXPECT_THAT(stores_written(dir), IsEmpty());
        EXPECT_EQ(state_of(*e).settings_, settings);
        EXPECT_EQ(state_of(*e).calibration, calibration);
        EXPECT_EQ(state_of(*e).profiles.size(), 1u);
      }(),
      ...);
}

TEST(Commands, RecordingFirmwareAndPairingCommandsLeaveTheEngineAlone) {
  expect_untouched(std::make_index_sequence<Command::kCount - Command::kEngineTags>{});
}

TEST(Commands, ABodyRoleBelongsToOneTrackerAtATime) {
  auto e = load_stores(std::nullopt);
  state_of(*e).settings_.trackers[9].role = R::chest;
  state_of(*e).settings_.trackers[3].role = R::generic;
  probe(*e).tracker_state_mut(5).address = kAddress;
  state_of(*e).drift_warned.insert(R::chest);
  e->apply_command(cmd::SetRole{5, R::chest}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(9).role, R::generic);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(5), (TrackerSettings{R::chest, std::nullopt, kAddressText}));
  EXPECT_TRUE(state_of(*e).drift_warned.empty());

  // Generic may be shared.
  e->apply_command(cmd::SetRole{12, R::generic}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(5).role, R::chest);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(9).role, R::generic);
  EXPECT_TRUE(state_of(*e).live_trackers.contains(12));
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
    auto e = load_stores(std::nullopt);
    state_of(*e).settings_.trackers[2].name = "Viejo";
    probe(*e).tracker_state_mut(2).address = kAddress;
    e->apply_command(cmd::SetName{2, c.given}, t0);
    EXPECT_EQ(state_of(*e).settings_.trackers.at(2).name, c.stored) << c.given;
    EXPECT_EQ(state_of(*e).settings_.trackers.at(2).mac, kAddressText);
  }
  // A tracker without settings gets a generic entry.
  auto e = load_stores(std::nullopt);
  e->apply_command(cmd::SetName{6, "Mano"}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(6), (TrackerSettings{R::generic, "Mano", std::nullopt}));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.size());
    TempDir dir;
    auto e = engine_in(dir);
    e->apply_command(cmd::SetName{2, c.given}, t0);
    e->apply_command(cmd::SaveProfile{c.given}, t0);
    EXPECT_EQ(state_of(*e).settings_.trackers.contains(2), c.stored);
    EXPECT_EQ(state_of(*e).profiles.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(state_of(*e).settings_.trackers.at(2).name, longest);
      EXPECT_EQ(stores_written(dir), (std::set<std::string>{"settings.json", "profiles.json"}));
    } else {
      EXPECT_EQ(scenario::notice_texts(*e, NoticeLevel::warning), (std::vector<std::string>{notice, notice}));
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
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    auto& tap = probe(*e).tracker_state_mut(1).tap;
    tap.spikes.push_back(t0);
    tap.last_sample = tap.last_spike = tap.cooldown_until = t0;
    tap.baseline = 9.8f;
    e->apply_command(cmd::SetTap{c.given}, t0);
    EXPECT_EQ(state_of(*e).settings_.tap, c.stored) << c.given.threshold;
    // A series under way is forgotten; the baseline stays.
    EXPECT_TRUE(tap.spikes.empty());
    EXPECT_FALSE(tap.last_sample || tap.last_spike || tap.cooldown_until);
    EXPECT_EQ(tap.baseline, 9.8f);
  }
}

TEST(Commands, FilteringAmountIsClamped) {
  const struct {
    float given, stored;
  } cases[] = {{-0.5f, 0.0f}, {3.0f, 1.0f}, {kInf, 0.2f}, {-kInf, 0.2f}, {0.7f, 0.7f}};
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    e->apply_command(cmd::SetFiltering{{model::FilterMode::prediction, c.given}}, t0);
    EXPECT_EQ(state_of(*e).settings_.filtering, (model::FilteringSettings{model::FilterMode::prediction, c.stored}))
        << c.given;
  }
}

TEST(Commands, HeightSetsEveryLengthAndForgetsTheBodyFit) {
  const struct {
    float given, height;
  } cases[] = {{0.5f, 1.0f}, {3.0f, 2.5f}, {kInf, 2.5f}, {-kInf, 1.0f}, {1.8f, 1.8f}};
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    state_of(*e).settings_.body_fit.last = model::BodyFitReport{};
    e->apply_command(cmd::SetHeight{c.given}, t0);
    const auto& b = state_of(*e).settings_.body;
    const float h = c.height;
    const model::BodyProportions expected{h,         0.06f * h,  0.19f * h,  0.115f * h, 0.04f * h,
                                          0.15f * h, 0.245f * h, 0.245f * h, 0.14f * h,  0.04f * h,
                                          0.22f * h, 0.17f * h,  0.15f * h};
    EXPECT_EQ(b, expected) << c.given;
    EXPECT_FALSE(state_of(*e).settings_.body_fit.last);
  }
  // The default body is the one of 1.7 m.
  auto e = load_stores(std::nullopt);
  e->apply_command(cmd::SetHeight{1.7f}, t0);
  EXPECT_EQ(state_of(*e).settings_.body, model::BodyProportions{});
}

TEST(Commands, BodyRecordsWithALengthThatIsNotPositiveAreRefused) {
  using B = model::BodyProportions;
  const struct {
    float B::*field;
    float value;
    const char* name;
  } cases[] = {
      {&B::upper_leg, 0.0f, "upper_leg"}, {&B::height, -1.7f, "height"}, {&B::foot, kInf, "foot"},
      {&B::lower_arm, kNaN, "lower_arm"}, {&B::head, -0.0f, "head"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto e = engine_in(dir);
    state_of(*e).dirty = false;
    state_of(*e).settings_.body_fit.last = model::BodyFitReport{};
    const auto before = state_of(*e).settings_;
    B body;
    body.*c.field = c.value;
    e->apply_command(cmd::SetBody{body}, t0);
    EXPECT_THAT(state_of(*e).notices,
                ElementsAre(Notice{fmt::format("Medidas no válidas: {} debe ser un número mayor que 0", c.name),
                                   NoticeLevel::warning}));
    EXPECT_EQ(state_of(*e).settings_, before);
    EXPECT_FALSE(state_of(*e).dirty);
    EXPECT_THAT(stores_written(dir), IsEmpty());
  }
  // Any record of positive lengths is stored as it is, without clamping.
  auto e = load_stores(std::nullopt);
  state_of(*e).settings_.body_fit.last = model::BodyFitReport{};
  B odd;
  odd.height = 9.0f;
  odd.foot = 0.001f;
  e->apply_command(cmd::SetBody{odd}, t0);
  EXPECT_EQ(state_of(*e).settings_.body, odd);
  EXPECT_FALSE(state_of(*e).settings_.body_fit.last);
  EXPECT_THAT(state_of(*e).notices, IsEmpty());
}

TEST(Commands, MountingCommandsRewriteTheCalibration) {
  auto e = load_stores(std::nullopt);
  state_of(*e).hinge.last_update = t0;
  // Tracker 4 has no settings: it counts as generic; the side given is stored either way.
  e->apply_command(cmd::SetMounting{4, model::MountingOrientation::right}, t0);
  EXPECT_EQ(state_of(*e).calibration.trackers.at(4).mounting, model::MountingOrientation::right);
  EXPECT_FALSE(state_of(*e).hinge.last_update);
  e->apply_command(cmd::SetMountingAngle{4, 270.0f}, t0);
  EXPECT_NEAR(*state_of(*e).calibration.trackers.at(4).mounting_angle, -90.0f, 1e-3f);
  EXPECT_FALSE(state_of(*e).settings_.trackers.contains(4));
}

TEST(Commands, ClearCalibrationKeepsSidesAndParkedRecords) {
  auto e = load_stores(std::nullopt);
  auto c = pass_through();
  c.mounting = model::MountingOrientation::left;
  c.mounting_angle = 80.0f;
  c.has_mounting_reset = true;
  c.heading = Quat::from_yaw(1.0f);
  c.last_mounting = {{10.0f, 20.0f}};
  c.detected_angle = 90.0f;
  state_of(*e).calibration.trackers[2] = c;
  state_of(*e).calibration.parked["AA:AA:AA:AA:AA:AA"] = c;
  probe(*e).tracker_state_mut(2).needs_full_reset = true;
  e->apply_command(cmd::ClearCalibration{}, t0);
  model::TrackerCalibration cleared;
  cleared.mounting = model::MountingOrientation::left;
  EXPECT_EQ(state_of(*e).calibration.trackers.at(2), cleared);
  EXPECT_EQ(state_of(*e).calibration.parked.at("AA:AA:AA:AA:AA:AA"), c);
  EXPECT_FALSE(state_of(*e).live_trackers.at(2).needs_full_reset);
  EXPECT_THAT(state_of(*e).notices, ElementsAre(Notice{"Calibración borrada", NoticeLevel::info}));
}

TEST(Commands, ForgetTrackerKeepsTheParkedEntries) {
  auto e = load_stores(std::nullopt);
  state_of(*e).settings_.trackers[3].role = R::hip;
  state_of(*e).calibration.trackers[3] = pass_through();
  probe(*e).tracker_state_mut(3);
  state_of(*e).settings_.parked["AA:AA:AA:AA:AA:AA"] = {};
  e->apply_command(cmd::ForgetTracker{3}, t0);
  EXPECT_FALSE(state_of(*e).settings_.trackers.contains(3));
  EXPECT_FALSE(state_of(*e).calibration.trackers.contains(3));
  EXPECT_FALSE(state_of(*e).live_trackers.contains(3));
  EXPECT_EQ(state_of(*e).settings_.parked.size(), 1u);
}

TEST(Commands, ForgetUnpairedNeedsARecentReceiverReport) {
  const struct {
    std::optional<double> link_age;
    bool done;
  } cases[] = {{2.9, true}, {3.0, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    if (c.link_age) state_of(*e).last_link_event = t0 - seconds(*c.link_age);
    for (uint8_t id : {1, 2, 3, 4}) state_of(*e).settings_.trackers[id] = {};
    state_of(*e).calibration.trackers[1] = pass_through();
    probe(*e).tracker_state_mut(1).last_activity = t0 - seconds(5);  // silent: unpaired
    probe(*e).tracker_state_mut(3).last_link_at = t0 - seconds(1);   // heard by its receiver
    probe(*e).tracker_state_mut(4).last_activity = t0 - seconds(4);  // sending data
    state_of(*e).settings_.parked["AA:AA:AA:AA:AA:AA"] = {};
    state_of(*e).calibration.parked["AA:AA:AA:AA:AA:AA"] = {};
    state_of(*e).dirty = false;
    e->apply_command(cmd::ForgetUnpaired{}, t0);
    if (!c.done) {
      EXPECT_THAT(state_of(*e).notices,
                  ElementsAre(Notice{"Conecta el receptor para saber qué trackers ya no están pareados",
                                     NoticeLevel::warning}));
      EXPECT_EQ(state_of(*e).settings_.trackers.size(), 4u);
      EXPECT_FALSE(state_of(*e).dirty);
      continue;
    }
    // Trackers 1 and 2 (no live record) and the parked entry.
    EXPECT_THAT(state_of(*e).notices, ElementsAre(Notice{"3 tracker(s) sin parear olvidados", NoticeLevel::info}));
    EXPECT_EQ(state_of(*e).settings_.trackers.size(), 2u);
    EXPECT_TRUE(state_of(*e).settings_.trackers.contains(3) && state_of(*e).settings_.trackers.contains(4));
    EXPECT_FALSE(state_of(*e).live_trackers.contains(1));
    EXPECT_TRUE(state_of(*e).calibration.trackers.empty());
    EXPECT_TRUE(state_of(*e).settings_.parked.empty());
    EXPECT_TRUE(state_of(*e).calibration.parked.empty());
  }
}

TEST(Commands, Profiles) {
  TempDir dir;
  auto e = engine_in(dir);
  state_of(*e).settings_.trackers[1] = {R::chest, "Pecho", std::nullopt};
  state_of(*e).calibration.trackers[1] = pass_through();
  state_of(*e).calibration.parked["AA:AA:AA:AA:AA:AA"] = {};

  e->apply_command(cmd::SaveProfile{"  Casa  "}, t0);
  ASSERT_TRUE(state_of(*e).profiles.contains("Casa"));
  const model::Profile saved{state_of(*e).settings_.trackers, state_of(*e).calibration};
  EXPECT_EQ(state_of(*e).profiles.at("Casa"), saved);
  EXPECT_THAT(state_of(*e).notices, ElementsAre(Notice{"Perfil «Casa» guardado", NoticeLevel::success}));
  EXPECT_EQ(model::load_profiles(dir.path()), state_of(*e).profiles);

  // Later changes of the live records leave the stored profile as it was.
  e->apply_command(cmd::SetRole{7, R::hip}, t0);
  state_of(*e).calibration.trackers[1].heading = Quat::from_yaw(1.0f);
  EXPECT_EQ(state_of(*e).profiles.at("Casa"), saved);

  // Unknown names change nothing and say nothing; names are not trimmed when looked up.
  state_of(*e).notices.clear();
  state_of(*e).dirty = false;
  const auto trackers = state_of(*e).settings_.trackers;
  e->apply_command(cmd::LoadProfile{"Oficina"}, t0);
  e->apply_command(cmd::DeleteProfile{"  Casa  "}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers, trackers);
  EXPECT_TRUE(state_of(*e).profiles.contains("Casa"));
  EXPECT_THAT(state_of(*e).notices, IsEmpty());
  EXPECT_FALSE(state_of(*e).dirty);

  state_of(*e).live_trackers.clear();
  state_of(*e).planter.last_time = t0;
  e->apply_command(cmd::LoadProfile{"Casa"}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers, saved.trackers);
  EXPECT_EQ(state_of(*e).calibration, saved.calibration);
  EXPECT_TRUE(state_of(*e).live_trackers.contains(1));
  EXPECT_FALSE(state_of(*e).planter.last_time);
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(Notice{"Perfil «Casa» cargado. Haz un reset completo al ponerte los trackers",
                                 NoticeLevel::success}));
  EXPECT_EQ(model::load_calibration(dir.path()), saved.calibration);

  e->apply_command(cmd::DeleteProfile{"Casa"}, t0);
  EXPECT_TRUE(state_of(*e).profiles.empty());
  EXPECT_EQ(model::load_profiles(dir.path()), model::ProfileMap{});
}

TEST(Commands, AProfileThatCouldNotBeSavedIsNotAnnouncedAsSaved) {
  TempDir dir;
  auto e = engine_in(dir);
  // A folder where the temporary file goes makes the write fail, whoever runs the test.
  std::filesystem::create_directories(dir / "profiles.json.tmp" / "x");
  e->apply_command(cmd::SaveProfile{"Casa"}, t0);
  EXPECT_TRUE(state_of(*e).profiles.contains("Casa"));  // kept in memory
  ASSERT_EQ(state_of(*e).notices.size(), 1u);
  EXPECT_EQ(state_of(*e).notices[0].level, NoticeLevel::warning);
  EXPECT_THAT(state_of(*e).notices[0].message, ::testing::StartsWith("No se pudo guardar el perfil «Casa»: "));
  EXPECT_GT(state_of(*e).notices[0].message.size(), std::string("No se pudo guardar el perfil «Casa»: ").size());
}

TEST(Commands, ASaveIntoARemovedFolderWritesEveryStore) {
  TempDir dir;
  const auto folder = dir / "korvane";
  auto e = load_stores(folder);
  e->apply_command(cmd::SaveProfile{"Casa"}, t0);
  e->apply_command(cmd::SetMounting{1, model::MountingOrientation::left}, t0);
  state_of(*e).last_learned.latency = 0.05f;  // as if learned.json had been written
  std::filesystem::remove_all(folder);

  e->apply_command(cmd::SetName{1, "Pecho"}, t0);
  EXPECT_EQ(model::load_settings(folder), state_of(*e).settings_);
  EXPECT_EQ(model::load_calibration(folder), state_of(*e).calibration);
  EXPECT_EQ(model::load_profiles(folder), state_of(*e).profiles);
  EXPECT_EQ(model::load_learned(folder), state_of(*e).last_learned);
}

TEST(Commands, SwitchesThatRestartTheirState) {
  auto e = load_stores(std::nullopt);
  state_of(*e).drift_warned.insert(R::hip);
  state_of(*e).hinge.last_update = t0;
  e->apply_command(cmd::SetDrift{{true, true}}, t0);
  EXPECT_TRUE(state_of(*e).drift_warned.empty());
  EXPECT_FALSE(state_of(*e).hinge.last_update);

  state_of(*e).planter.last_time = t0;
  e->apply_command(cmd::SetFeet{{false, true, true}}, t0);
  EXPECT_EQ(state_of(*e).settings_.feet, (model::FeetSettings{false, true, true}));
  EXPECT_FALSE(state_of(*e).planter.last_time);

  state_of(*e).body_fit_samples.push_back({});
  e->apply_command(cmd::SetBodyFit{false}, t0);
  EXPECT_FALSE(state_of(*e).settings_.body_fit.enabled);
  EXPECT_TRUE(state_of(*e).body_fit_samples.empty());

  // Without a fit to undo nothing happens.
  state_of(*e).dirty = false;
  e->apply_command(cmd::UndoBodyFit{}, t0);
  EXPECT_FALSE(state_of(*e).dirty);
  EXPECT_THAT(state_of(*e).notices, IsEmpty());
}

}  // namespace
}  // namespace korvane::engine

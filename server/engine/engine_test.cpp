/*
 * Tests the engine's loading from stores, its tracker naming, its activity notes and its listing
 * and forgetting rules. Most tests build an engine from stored records or from no folder and read
 * its public views. The rest call the free steps directly on plain records and settings. Instants
 * are offsets from `t0`, so each boundary (4.9 s, 5 s, 2.9 s) is checked just inside or just on
 * its limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using model::TrackerRole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Engine, FreshEngineFromEmptyStores) {
  // Without a folder, nothing is read or written, so every store starts empty.
  auto e = load_stores(std::nullopt);
  EXPECT_TRUE(e->take_state_changed());
  EXPECT_THAT(e->tracker_views(t0), IsEmpty());
  EXPECT_FALSE(e->source_status().connected);
  EXPECT_EQ(e->settings(), model::Settings{});
  EXPECT_TRUE(e->profile_store().empty());
}

TEST(Engine, LoadStoresGivesLiveRecordsToKnownTrackersOnly) {
  testing::TempDir dir;
  dir.write("settings.json",
            R"({"revision": 2, "trackers": {"3": {"role": "waist"}, "40": {"role": "chest"}},
                "parked": {"AA:BB:CC:DD:EE:FF": {"role": "hip"}}})");
  dir.write("learned.json", R"({"latency": 0.04})");
  auto e = load_stores(dir.path());
  // With no receiver connected, every tracker with a live record and settings is listed.
  EXPECT_THAT(listed_ids(*e, t0), ElementsAre(3, 40));
  // The learned latency seeds the head estimator, which is the one the SteamVR link publishes.
  EXPECT_EQ(e->steamvr_link().latency, 0.04f);
  // Saves go to the folder the stores came from.
  std::filesystem::remove(dir / "settings.json");
  e->apply_command(model::cmd::SetName{3, "Cintura"}, t0);
  EXPECT_EQ(model::load_settings(dir.path()).trackers.at(3).name, "Cintura");
}

TEST(Engine, TrackerNamesAndAddresses) {
  model::Settings settings;
  EXPECT_EQ(tracker_name(settings, 31), "Tracker 32");
  // An empty name counts as no name, so the fallback of id + 1 still applies.
  settings.trackers[31].name = "";
  EXPECT_EQ(tracker_name(settings, 31), "Tracker 32");
  settings.trackers[31].name = "Pie";
  EXPECT_EQ(tracker_name(settings, 31), "Pie");
  EXPECT_EQ(format_address({0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10}), "00:01:AB:CD:EF:10");
}

TEST(Engine, NoteActivityLogsOnlyTheFirstTime) {
  testing::LogCapture logs;
  TrackerState r(4);
  // The first activity has no previous one to measure from; the second gives the 2 s gap and still
  // counts towards the rate.
  EXPECT_FALSE(note_activity(r, t0).has_value());
  EXPECT_EQ(note_activity(r, t0 + seconds(2)), seconds(2));
  EXPECT_EQ(logs.count_containing("Tracker 4 is sending data"), 1u);
  EXPECT_EQ(r.rate_count, 2u);
}

TEST(Engine, RoleBatteryComesFromTheFirstTrackerWithTheRole) {
  // Two trackers holding one role: a settings file written by hand.
  StoredRecords records;
  records.settings.trackers[1].role = TrackerRole::chest;
  records.settings.trackers[2].role = TrackerRole::chest;
  auto e = engine_from(std::move(records));
  // Tracker 1 is the first with the chest role and has not reported yet, so tracker 2's battery is
  // not shown.
  e->handle_receiver_event(input::Telemetry{.id = 2, .battery = 50}, t0);
  EXPECT_FALSE(e->tracker_for_role(TrackerRole::chest).battery_known);
  e->handle_receiver_event(input::Telemetry{.id = 1, .battery = 80, .charging = true}, t0);
  auto b = e->tracker_for_role(TrackerRole::chest);
  EXPECT_TRUE(b.battery_known);
  EXPECT_EQ(b.battery, 80);
  EXPECT_TRUE(b.charging);
}

TEST(Engine, SeedRolesKeepsChosenRoles) {
  StoredRecords records;
  records.settings.trackers[1].role = TrackerRole::head;
  auto e = engine_from(std::move(records));
  const TrackerRole roles[] = {TrackerRole::waist, TrackerRole::chest, TrackerRole::left_knee};
  // Entry i goes to tracker i: tracker 1 keeps its chosen head role, so chest is dropped while
  // left_knee still reaches tracker 2.
  e->seed_roles(roles);
  EXPECT_EQ(e->settings().trackers.at(0).role, TrackerRole::waist);
  EXPECT_EQ(e->settings().trackers.at(1).role, TrackerRole::head);
  EXPECT_EQ(e->settings().trackers.at(2).role, TrackerRole::left_knee);
  EXPECT_THAT(listed_ids(*e, t0), ElementsAre(0, 1, 2));
}

TEST(Engine, SilentTrackerIsListedOnlyWhileNoReceiverIsConnected) {
  model::Settings settings;
  settings.trackers[0] = {};
  model::SourceStatus source;
  OptInstant last_link_event;
  TrackerState r(0);
  EXPECT_TRUE(keep_tracker_view(t0, 0, r, settings, source, last_link_event));
  source.connected = true;
  EXPECT_FALSE(keep_tracker_view(t0, 0, r, settings, source, last_link_event));
  // Activity 4.9 s old still counts as recent, so the tracker is listed even with a receiver
  // connected.
  r.last_activity = t0 - seconds(4.9);
  EXPECT_TRUE(keep_tracker_view(t0, 0, r, settings, source, last_link_event));
  // While receivers report links, only trackers they heard recently are listed.
  r.last_activity.reset();
  last_link_event = t0 - seconds(1);
  EXPECT_FALSE(keep_tracker_view(t0, 0, r, settings, source, last_link_event));
  // Once a link event is recent, the tracker must itself have been heard within 3 s; 2.9 s passes.
  r.last_link_at = t0 - seconds(2.9);
  EXPECT_TRUE(keep_tracker_view(t0, 0, r, settings, source, last_link_event));
}

TEST(Engine, UnpairedPredicate) {
  LiveTrackers live;
  EXPECT_TRUE(forget_unpaired_predicate(t0, 9, live));
  auto& r = live.try_emplace(9, 9).first->second;
  // A record that never spoke is forgotten like a missing one.
  EXPECT_TRUE(forget_unpaired_predicate(t0, 9, live));
  r.last_activity = t0 - seconds(4);
  EXPECT_FALSE(forget_unpaired_predicate(t0, 9, live));
  // Exactly 5 s of silence already counts as silent.
  r.last_activity = t0 - seconds(5);
  EXPECT_TRUE(forget_unpaired_predicate(t0, 9, live));
  r.last_link_at = t0 - seconds(1);
  EXPECT_FALSE(forget_unpaired_predicate(t0, 9, live));
}

}  // namespace
}  // namespace korvane::engine

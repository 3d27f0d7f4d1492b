#include "server/engine/engine_probe.h"

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace korvane::engine {
namespace {

using model::TrackerRole;

const Instant t0 = Instant{} + std::chrono::hours(1);

TEST(Engine, FreshEngineFromEmptyStores) {
  auto e = load_stores(std::nullopt);
  EXPECT_TRUE(state_of(*e).dirty);
  EXPECT_TRUE(state_of(*e).live_trackers.empty());
  EXPECT_FALSE(state_of(*e).source.connected);
  EXPECT_EQ(state_of(*e).settings_, model::Settings{});
  EXPECT_TRUE(state_of(*e).profiles.empty());
}

TEST(Engine, LoadStoresGivesLiveRecordsToKnownTrackersOnly) {
  testing::TempDir dir;
  dir.write("settings.json",
            R"({"revision": 2, "trackers": {"3": {"role": "waist"}, "40": {"role": "chest"}},
                "parked": {"AA:BB:CC:DD:EE:FF": {"role": "hip"}}})");
  dir.write("learned.json", R"({"latency": 0.04})");
  auto e = load_stores(dir.path());
  ASSERT_EQ(state_of(*e).live_trackers.size(), 2u);
  EXPECT_TRUE(state_of(*e).live_trackers.contains(3));
  EXPECT_TRUE(state_of(*e).live_trackers.contains(40));
  EXPECT_EQ(state_of(*e).latency[0].learned, 0.04f);
  EXPECT_EQ(state_of(*e).store, dir.path());
}

TEST(Engine, TrackerNamesAndAddresses) {
  Engine e;
  EXPECT_EQ(probe(e).tracker_name(31), "Tracker 32");
  state_of(e).settings_.trackers[31].name = "";
  EXPECT_EQ(probe(e).tracker_name(31), "Tracker 32");
  state_of(e).settings_.trackers[31].name = "Pie";
  EXPECT_EQ(probe(e).tracker_name(31), "Pie");
  EXPECT_EQ(format_address({0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10}), "00:01:AB:CD:EF:10");
}

TEST(Engine, NoteActivityLogsOnlyTheFirstTime) {
  testing::LogCapture logs;
  TrackerState r(4);
  EXPECT_FALSE(EngineProbe::note_activity(r, t0).has_value());
  EXPECT_EQ(EngineProbe::note_activity(r, t0 + seconds(2)), seconds(2));
  EXPECT_EQ(logs.count_containing("Tracker 4 is sending data"), 1u);
  EXPECT_EQ(r.rate_count, 2u);
}

TEST(Engine, RoleBatteryComesFromTheFirstTrackerWithTheRole) {
  Engine e;
  state_of(e).settings_.trackers[1].role = TrackerRole::chest;
  state_of(e).settings_.trackers[2].role = TrackerRole::chest;
  probe(e).tracker_state_mut(2).battery = 50;
  EXPECT_FALSE(e.tracker_for_role(TrackerRole::chest).battery_known);
  probe(e).tracker_state_mut(1).battery = 80;
  probe(e).tracker_state_mut(1).charging = true;
  auto b = e.tracker_for_role(TrackerRole::chest);
  EXPECT_TRUE(b.battery_known);
  EXPECT_EQ(b.battery, 80);
  EXPECT_TRUE(b.charging);
}

TEST(Engine, SeedRolesKeepsChosenRoles) {
  Engine e;
  state_of(e).settings_.trackers[1].role = TrackerRole::head;
  const TrackerRole roles[] = {TrackerRole::waist, TrackerRole::chest, TrackerRole::left_knee};
  e.seed_roles(roles);
  EXPECT_EQ(state_of(e).settings_.trackers.at(0).role, TrackerRole::waist);
  EXPECT_EQ(state_of(e).settings_.trackers.at(1).role, TrackerRole::head);
  EXPECT_EQ(state_of(e).settings_.trackers.at(2).role, TrackerRole::left_knee);
  EXPECT_EQ(state_of(e).live_trackers.size(), 3u);
}

TEST(Engine, SilentTrackerIsListedOnlyWhileNoReceiverIsConnected) {
  Engine e;
  state_of(e).settings_.trackers[0] = {};
  auto& r = probe(e).tracker_state_mut(0);
  EXPECT_TRUE(probe(e).keep_tracker_view(t0, 0, r));
  state_of(e).source.connected = true;
  EXPECT_FALSE(probe(e).keep_tracker_view(t0, 0, r));
  r.last_activity = t0 - seconds(4.9);
  EXPECT_TRUE(probe(e).keep_tracker_view(t0, 0, r));
  // While receivers report links, only trackers they heard recently are listed.
  r.last_activity.reset();
  state_of(e).last_link_event = t0 - seconds(1);
  EXPECT_FALSE(probe(e).keep_tracker_view(t0, 0, r));
  r.last_link_at = t0 - seconds(2.9);
  EXPECT_TRUE(probe(e).keep_tracker_view(t0, 0, r));
}

TEST(Engine, UnpairedPredicate) {
  Engine e;
  EXPECT_TRUE(probe(e).forget_unpaired_predicate(t0, 9));
  auto& r = probe(e).tracker_state_mut(9);
  EXPECT_TRUE(probe(e).forget_unpaired_predicate(t0, 9));
  r.last_activity = t0 - seconds(4);
  EXPECT_FALSE(probe(e).forget_unpaired_predicate(t0, 9));
  r.last_activity = t0 - seconds(5);
  EXPECT_TRUE(probe(e).forget_unpaired_predicate(t0, 9));
  r.last_link_at = t0 - seconds(1);
  EXPECT_FALSE(probe(e).forget_unpaired_predicate(t0, 9));
}

}  // namespace
}  // namespace korvane::engine

/*
 * Tests ReceiverRegistry through its public calls and reads back what it sent by draining the
 * input queue's receiving end. The fixture creates the queue inside the registry's initializer so
 * the test keeps both ends; events() drains everything sent so far, and ids() keeps only the
 * tracker ids. Tests call slot_of before add so they control which key lands in which slot. The
 * last test checks DiversityWindow alone: its capacity, the 100 ms limit and short packets.
 */
#include "server/input/registry.h"

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"

namespace korvane::input {
namespace {

using namespace std::chrono_literals;

// Byte 0 is the type, byte 1 the local id and byte 15 the value the duplicate tests vary as RSSI;
// different fill values make otherwise equal packets distinct.
TrackerPacket packet(uint8_t type, uint8_t id, uint8_t fill = 0x11, uint8_t rssi = 40) {
  TrackerPacket p;
  p.fill(fill);
  p[0] = type;
  p[1] = id;
  p[15] = rssi;
  return p;
}

class RegistryTest : public ::testing::Test {
 protected:
  std::vector<InputEvent> events() {
    std::vector<InputEvent> out;
    rx.drain(out);
    return out;
  }
  // The ids of the events sent, in order.
  std::vector<int> ids() {
    std::vector<int> out;
    for (auto& e : events())
      std::visit(
          [&](auto& v) {
            if constexpr (requires { v.id; }) out.push_back(v.id);
          },
          e);
    return out;
  }
  // Two listed dock receivers with addresses, in slots 1 (AAA) and 3 (BBB), diversity on.
  void two_docks() {
    // Called in this order so hid takes 0, dock:AAA 1, x 2 and dock:BBB 3; the docks are then
    // added in reverse to show the pair follows slots, not listing order.
    registry.slot_of("hid");
    registry.slot_of("dock:AAA");
    registry.slot_of("x");
    registry.slot_of("dock:BBB");
    for (auto [key, address] : {std::pair{"dock:BBB", "BBB"}, std::pair{"dock:AAA", "AAA"}}) {
      registry.add(key, "Korvane Dock Receiver");
      registry.set_address(key, address);
    }
    registry.set_diversity(true);
    // Drops the setup's Receivers and status events.
    events();
  }

  InputSender tx;
  InputReceiver rx;
  // Runs during the registry's construction; tx and rx are declared earlier, so they already exist
  // when it assigns them.
  ReceiverRegistry registry{[this] {
    auto [s, r] = make_input_queue();
    tx = s;
    rx = std::move(r);
    return s;
  }()};
  Instant t0 = Clock::now();
};

TEST_F(RegistryTest, GlobalIdsBySlot) {
  for (auto key : {"a", "b", "c"}) registry.slot_of(key);
  ASSERT_TRUE(registry.forward(2, Rotation{5, {}, {}}));
  // Local id 40 is out of range for a slot and is dropped.
  registry.forward(2, Telemetry{.id = 40});
  registry.forward(2, Registration{31, {}});
  registry.forward(8, Rotation{1, {}, {}});  // no such slot
  registry.forward(1, Link{.id = 0});
  // Traced: 2*32+5 = 69, 2*32+31 = 95, 1*32+0 = 32.
  EXPECT_EQ(ids(), (std::vector<int>{69, 95, 32}));
  // An event without a tracker id passes unchanged from any slot.
  registry.forward(3, SourceMessage{"kept"});
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"kept"}});
}

TEST_F(RegistryTest, SlotZeroKeepsItsIdsUnlessAnotherReceiverOwnsThem) {
  registry.slot_of("first");
  // With only slot 0 assigned, id 40 cannot collide.
  registry.forward(0, Rotation{40, {}, {}});
  EXPECT_EQ(ids(), std::vector<int>{40});
  // Once slot 1 has a receiver, id 40 of slot 0 would be tracker 8 of slot 1: dropped, logged once.
  testing::LogCapture logs;
  registry.slot_of("second");
  // Ids 40 and 41 both fall in slot 1 and are dropped, and the warning is logged only once.
  registry.forward(0, Rotation{40, {}, {}});
  registry.forward(0, Telemetry{.id = 41});
  registry.forward(0, Rotation{64, {}, {}});  // slot 2 is still free
  registry.forward(0, Rotation{7, {}, {}});
  // Slot 1's local id 8 becomes 40, the id just dropped from slot 0.
  registry.forward(1, Rotation{8, {}, {}});
  EXPECT_EQ(ids(), (std::vector<int>{64, 7, 40}));
  EXPECT_EQ(logs.count_containing("has the id of a tracker in slot 1"), 1u);
}

TEST_F(RegistryTest, SlotsAreKeptForTheRunAndEndAfterEight) {
  EXPECT_EQ(registry.slot_of("r0"), 0);
  EXPECT_EQ(registry.slot_of("r1"), 1);
  registry.add("r1", "One");
  // Removing r1 unlists it but keeps its slot, so after re-adding it slot_of still answers 1.
  registry.remove("r1", "gone");
  registry.add("r1", "One");
  EXPECT_EQ(registry.slot_of("r1"), 1);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(registry.slot_of("r" + std::to_string(i)), i);
  EXPECT_EQ(registry.slot_of("ninth"), std::nullopt);  // only one receiver is connected
  // An existing key still finds its slot when all 8 are taken.
  EXPECT_EQ(registry.slot_of("r5"), 5);
}

TEST_F(RegistryTest, ListingAndMessages) {
  registry.add("a", "Alpha");
  registry.add("b", "Beta");
  registry.add("a", "Renamed");  // kept as Alpha, still sent
  EXPECT_EQ(events(),
            (std::vector<InputEvent>{Receivers{"Alpha"}, Receivers{"Alpha + Beta"}, Receivers{"Alpha + Beta"}}));
  // Refused while receivers are listed.
  EXPECT_FALSE(registry.set_message("Receiver not found"));
  registry.remove("a", "unused");
  // A missing key sends nothing.
  registry.remove("missing", "unused");
  registry.remove("b", "server stopped");
  EXPECT_EQ(events(), (std::vector<InputEvent>{Receivers{"Beta"}, SourceMessage{"server stopped"}}));
  EXPECT_TRUE(registry.set_message("Receiver not found"));
  // The same text is not sent twice.
  EXPECT_FALSE(registry.set_message("Receiver not found"));
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"Receiver not found"}});
  registry.add("a", "Alpha");
  // Adding a receiver empties the kept message.
  EXPECT_EQ(registry.message(), "");
}

TEST_F(RegistryTest, CombinedPairingStatus) {
  std::array<ReceiverSlot, 8> slots{};
  EXPECT_EQ(combined_pairing_status(slots), std::nullopt);
  // Fields are state, stored and seconds left; state 1 means pairing.
  slots[1] = {1, 3, 40};
  slots[4] = {0, 254, 90};
  // 3 + 254 clamps to 255, and only the pairing slot 1 supplies the 40 s.
  EXPECT_EQ(combined_pairing_status(slots), (PairingStatus{true, 255, 40}));
  slots[1].state = 0;
  EXPECT_EQ(combined_pairing_status(slots), (PairingStatus{false, 255, 0}));

  // Through forward: a receiver's own status is never sent, only the combination.
  registry.forward(0, PairingStatus{false, 2, 0});
  registry.forward(1, PairingStatus{true, 1, 60});
  registry.forward(9, PairingStatus{true, 1, 60});
  EXPECT_EQ(events(), (std::vector<InputEvent>{PairingStatus{false, 2, 0}, PairingStatus{true, 3, 60}}));
}

TEST_F(RegistryTest, RemovingAReceiverForgetsItsStatus) {
  registry.slot_of("a");
  registry.slot_of("b");
  registry.add("a", "A");
  registry.add("b", "B");
  registry.forward(0, PairingStatus{false, 2, 0});
  registry.forward(1, PairingStatus{true, 4, 30});
  events();
  registry.remove("b", "gone");
  // The new name list, then the combined status without b's record.
  EXPECT_EQ(events(), (std::vector<InputEvent>{Receivers{"A"}, PairingStatus{false, 2, 0}}));
  EXPECT_FALSE(registry.slot_record(1).has_status());
}

TEST_F(RegistryTest, DiversityPairIsOrderedBySlot) {
  two_docks();
  EXPECT_EQ(registry.diversity_partner("dock:BBB"), "AAA");  // slot 3 follows slot 1
  EXPECT_EQ(registry.diversity_partner("dock:AAA"), std::nullopt);
  // The secondary's packets are counted under the primary's slot.
  registry.ingest("dock:BBB", 3, packet(1, 2), t0);
  registry.ingest("dock:AAA", 1, packet(1, 3), t0);
  EXPECT_EQ(ids(), (std::vector<int>{34, 35}));
  registry.set_diversity(false);
  EXPECT_EQ(registry.diversity_partner("dock:BBB"), std::nullopt);
  registry.ingest("dock:BBB", 3, packet(1, 2), t0);
  // With diversity off, slot 3's tracker 2 is 3*32+2 = 98.
  EXPECT_EQ(ids(), std::vector<int>{98});
}

TEST_F(RegistryTest, DuplicatesWithinTheWindowPassOnce) {
  two_docks();
  registry.ingest("dock:AAA", 1, packet(1, 0, 0x21), t0);
  // The same bytes from the other receiver 30 ms later match and are dropped, so id 32 passes
  // once.
  registry.ingest("dock:BBB", 3, packet(1, 0, 0x21), t0 + 30ms);  // the same packet heard twice
  registry.ingest("dock:AAA", 1, packet(1, 1, 0x22), t0 + 40ms);
  // Arrives 120 ms after the primary's copy at 40 ms, past the 100 ms window, so id 33 passes
  // twice.
  registry.ingest("dock:BBB", 3, packet(1, 1, 0x22), t0 + 160ms);  // 120 ms later: too late to match
  EXPECT_EQ(ids(), (std::vector<int>{32, 33, 33}));
  // Status packets differ in their RSSI byte and still match; rotations must match whole.
  registry.ingest("dock:AAA", 1, packet(0, 2, 0x23, 40), t0 + 200ms);
  registry.ingest("dock:BBB", 3, packet(0, 2, 0x23, 55), t0 + 210ms);
  registry.ingest("dock:AAA", 1, packet(1, 3, 0x24, 40), t0 + 220ms);
  registry.ingest("dock:BBB", 3, packet(1, 3, 0x24, 55), t0 + 230ms);
  // The status pair matches despite different RSSI; the rotation pair differs in byte 15 and
  // passes twice.
  EXPECT_EQ(ids(), (std::vector<int>{34, 35, 35}));
  // The same packet twice from one receiver is not a duplicate.
  registry.ingest("dock:AAA", 1, packet(1, 4), t0 + 300ms);
  registry.ingest("dock:AAA", 1, packet(1, 4), t0 + 301ms);
  EXPECT_EQ(ids(), (std::vector<int>{36, 36}));
}

TEST_F(RegistryTest, SecondaryOnlyFillsInTrackersThePrimaryStores) {
  two_docks();
  // Id 4 passes because no stored count limits it yet.
  registry.ingest("dock:BBB", 3, packet(1, 4), t0);  // the primary has no status yet: passes
  registry.ingest(
      "dock:AAA", 1,
      [] {
        // The primary's 0xFC packet with bytes 2 and 3 set gives slot 1 the stored count the
        // checks below rely on.
        auto p = packet(0xFC, 0, 0);
        p[2] = 0, p[3] = 3;
        return p;
      }(),
      t0);
  events();
  registry.ingest("dock:BBB", 3, packet(1, 4, 0x31), t0);  // 3 stored: id 4 is dropped
  // Id 2 is below the stored count and passes as 34.
  registry.ingest("dock:BBB", 3, packet(1, 2, 0x32), t0);
  registry.ingest("dock:BBB", 3, packet(0xFC, 0), t0);  // receiver packets of the secondary never pass
  // Only the secondary's tracker 2, numbered under slot 1, got through.
  EXPECT_EQ(ids(), std::vector<int>{34});
}

TEST_F(RegistryTest, SwitchingDiversityOnClearsTheSecondarysStatus) {
  registry.slot_of("dock:AAA");
  registry.slot_of("dock:BBB");
  for (auto [key, address] : {std::pair{"dock:AAA", "AAA"}, std::pair{"dock:BBB", "BBB"}}) {
    registry.add(key, "Korvane Dock Receiver");
    registry.set_address(key, address);
  }
  registry.forward(0, PairingStatus{false, 2, 0});
  registry.forward(1, PairingStatus{true, 5, 20});
  events();
  // dock:AAA in slot 0 is the primary and dock:BBB in slot 1 the secondary; switching clears slot
  // 1 and resends only slot 0's status.
  registry.set_diversity(true);
  EXPECT_EQ(events(), (std::vector<InputEvent>{PairingStatus{false, 2, 0}}));
  EXPECT_FALSE(registry.slot_record(1).has_status());
  // An unchanged setting returns early without sending.
  registry.set_diversity(true);
  EXPECT_TRUE(events().empty());
}

TEST(DiversityWindow, KeepsAtMost512AndForgetsAfter100Ms) {
  DiversityWindow window;
  Instant t0 = Clock::now();
  // 513 distinct packets (fill i/32, id i%32) overfill the 512 entries and push out the first.
  for (int i = 0; i <= 512; ++i)
    EXPECT_FALSE(window.is_duplicate(0, packet(1, i % 32, static_cast<uint8_t>(i / 32)), t0));
  EXPECT_EQ(window.size(), 512u);
  // Matches entry i = 1 from the other channel and removes it.
  EXPECT_TRUE(window.is_duplicate(1, packet(1, 1, 0), t0));          // consumed by the match
  EXPECT_FALSE(window.is_duplicate(1, packet(1, 0, 0), t0));         // the first was dropped to make room
  // Matches entry i = 2 exactly at the 100 ms limit.
  EXPECT_TRUE(window.is_duplicate(1, packet(1, 2, 0), t0 + 100ms));  // exactly 100 ms still counts
  EXPECT_FALSE(window.is_duplicate(1, packet(1, 3, 0), t0 + 101ms));
  // The call at 101 ms expired every older entry before storing its own packet.
  EXPECT_EQ(window.size(), 1u);  // only the packet just stored is left

  // A 15-byte packet is neither stored nor matched.
  std::array<uint8_t, 15> short_packet{};
  EXPECT_FALSE(window.is_duplicate(0, short_packet, t0 + 101ms));
  EXPECT_FALSE(window.is_duplicate(1, short_packet, t0 + 101ms));
  EXPECT_EQ(window.size(), 1u);
}

}  // namespace
}  // namespace korvane::input

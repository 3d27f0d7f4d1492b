/*
 * These tests cover a bounded broadcast queue and the UI hub built on it, reading each receiver
 * back as plain strings through `drain`. A receiver sees only texts sent after it subscribed,
 * keeps its own read position, and reports a lag once when it falls too far behind. Its wake
 * callback runs only after a receive has come back empty. The hub tests check that state and frame
 * texts are cached and that every published text reaches subscribers as the very same shared
 * object.
 */
#include "server/protocols/ui/hub.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "server/protocols/ui/broadcast_queue.h"

namespace korvane::protocols::ui {
namespace {

// What a receiver holds right now, as readable items: texts, "<lagged>", until it is empty.
std::vector<std::string> drain(BroadcastQueue::Receiver& receiver) {
  std::vector<std::string> out;
  for (;;) {
    auto item = receiver.try_receive();
    // Empty ends the drain; any item that is neither Empty nor a text is recorded as "<lagged>".
    if (std::holds_alternative<BroadcastQueue::Empty>(item)) return out;
    if (auto* text = std::get_if<SharedText>(&item))
      out.push_back(**text);
    else
      out.push_back("<lagged>");
  }
}

SharedText text(std::string s) { return UiHub::share(std::move(s)); }

TEST(BroadcastQueue, ReceiverFallingBehindLagsOnceThenGetsOldestKept) {
  BroadcastQueue queue(4);
  queue.send(text("before anyone listens"));
  auto receiver = queue.subscribe([] {});
  EXPECT_EQ(drain(*receiver), std::vector<std::string>{});

  for (int i = 0; i < 4; ++i) queue.send(text(std::to_string(i)));
  EXPECT_EQ(drain(*receiver), (std::vector<std::string>{"0", "1", "2", "3"}));  // exactly full: nothing lost

  for (int i = 4; i < 10; ++i) queue.send(text(std::to_string(i)));
  // With capacity 4, the six sends 4..9 push out 4 and 5, so the receiver gets one lag marker and
  // then the four kept items, 6 to 9.
  EXPECT_EQ(drain(*receiver), (std::vector<std::string>{"<lagged>", "6", "7", "8", "9"}));
}

TEST(BroadcastQueue, EachReceiverHasItsOwnPositionAndCountsWhileAlive) {
  BroadcastQueue queue(4);
  auto first = queue.subscribe([] {});
  queue.send(text("a"));
  auto second = queue.subscribe([] {});
  queue.send(text("b"));
  EXPECT_EQ(queue.receiver_count(), 2u);
  EXPECT_EQ(drain(*first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drain(*second), (std::vector<std::string>{"b"}));
  first.reset();
  EXPECT_EQ(queue.receiver_count(), 1u);
}

TEST(BroadcastQueue, WakesAReceiverOnceAfterItFoundNothing) {
  BroadcastQueue queue(4);
  int wakes = 0;
  auto receiver = queue.subscribe([&] { ++wakes; });
  queue.send(text("a"));  // not armed yet: it never looked
  EXPECT_EQ(wakes, 0);
  drain(*receiver);  // ends with Empty: armed
  queue.send(text("b"));
  queue.send(text("c"));
  // Sending "b" uses up the armed state, so sending "c" wakes nothing until the receiver comes
  // back empty again.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(drain(*receiver), (std::vector<std::string>{"b", "c"}));
}

TEST(UiHub, CachesStateAndFrameAndBroadcastsEveryText) {
  UiHub hub(std::nullopt, nullptr);
  EXPECT_EQ(*hub.last_state(), "{}");
  EXPECT_EQ(hub.last_frame(), nullptr);
  EXPECT_EQ(hub.ui_client_count(), 0u);

  // This state still replaces the cached "{}", but it is never delivered to the receiver
  // subscribed below.
  hub.publish_state_text(std::string("lost state"));  // no client: only cached
  auto receiver = hub.subscribe([] {});
  EXPECT_EQ(hub.ui_client_count(), 1u);
  hub.publish_state_text(std::string(R"({"type":"state"})"));
  hub.publish_frame_text(std::string(R"({"type":"frame"})"));
  hub.broadcast_json(std::string(R"({"type":"notice"})"));

  EXPECT_EQ(*hub.last_state(), R"({"type":"state"})");
  EXPECT_EQ(*hub.last_frame(), R"({"type":"frame"})");
  EXPECT_EQ(drain(*receiver),
            (std::vector<std::string>{R"({"type":"state"})", R"({"type":"frame"})", R"({"type":"notice"})"}));
}

TEST(UiHub, PublishesOneSharedCopy) {
  UiHub hub(std::nullopt, nullptr);
  auto receiver = hub.subscribe([] {});
  auto state = UiHub::share("{}");
  hub.publish_state_text(state);
  auto item = receiver->try_receive();
  ASSERT_TRUE(std::holds_alternative<SharedText>(item));
  // Equal pointers show that the receiver and the cache hold the published object itself, not
  // copies of it.
  EXPECT_EQ(std::get<SharedText>(item).get(), state.get());
  EXPECT_EQ(hub.last_state().get(), state.get());
}

}  // namespace
}  // namespace korvane::protocols::ui

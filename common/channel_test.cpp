/*
 * Tests the channel made by make_channel through its sender and receiver ends. The tests cover
 * first-in-first-out order and send failing once the receiver is closed or on a default sender.
 * They check that the wake callback fires only when an item lands in an empty queue, and that the
 * channel counts as closed only after the last sender is gone and its items are taken. Four
 * concurrent producers must lose nothing and keep their own order.
 */
#include "common/channel.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Channel, KeepsOrderAndFailsOnlyWithoutReceiver) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  EXPECT_EQ(rx.try_pop(), "a");
  std::vector<std::string> rest;
  EXPECT_EQ(rx.drain(rest), 1u);
  EXPECT_EQ(rest, std::vector<std::string>{"b"});
  EXPECT_EQ(rx.try_pop(), std::nullopt);
  rx.close();
  EXPECT_FALSE(tx.send("c"));
  // The test expects a default-constructed sender's send to return false as well.
  EXPECT_FALSE(ChannelSender<std::string>().send("d"));
}

TEST(Channel, WakesOnlyWhenAnItemLandsInAnEmptyQueue) {
  auto [tx, rx] = make_channel<int>();
  tx.send(1);
  int wakes = 0;
  rx.set_wake([&] { ++wakes; });  // an item already waits: woken at once
  EXPECT_EQ(wakes, 1);
  tx.send(2);
  EXPECT_EQ(wakes, 1);  // not empty yet: the consumer has not drained
  std::vector<int> out;
  // Draining empties the queue, so the next send lands in an empty queue and must wake the
  // consumer a second time.
  rx.drain(out);
  tx.send(3);
  EXPECT_EQ(wakes, 2);
}

TEST(Channel, ClosesWhenTheLastSenderGoesAndItsItemsAreTaken) {
  auto [tx, rx] = make_channel<int>();
  std::optional<ChannelSender<int>> copy(tx);
  ChannelSender<int> moved = std::move(tx);
  moved.send(1);
  // Assigning an empty sender drops the moved-into sender, leaving the optional copy as the only
  // live sender.
  moved = ChannelSender<int>();
  EXPECT_FALSE(rx.closed()) << "a copy still sends";
  copy->send(2);
  // This drops the last sender, yet the channel must stay open while its two items remain queued.
  copy.reset();
  EXPECT_FALSE(rx.closed()) << "two items wait";
  EXPECT_EQ(rx.pop_for(std::chrono::seconds(5)), 1);
  EXPECT_EQ(rx.pop_for(std::chrono::seconds(5)), 2);
  EXPECT_TRUE(rx.closed());

  // A receiver waiting long wakes as soon as the last sender is dropped on another thread.
  auto [tx2, rx2] = make_channel<int>();
  std::thread dropper([tx2 = std::move(tx2)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx2 = ChannelSender<int>();
  });
  // The hour-long wait must end with nullopt soon after the other thread drops its sender, or the
  // test hangs.
  EXPECT_EQ(rx2.pop_for(std::chrono::hours(1)), std::nullopt);
  EXPECT_TRUE(rx2.closed());
  dropper.join();
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> woken{0};
  rx.set_wake([&] { ++woken; });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  std::vector<int> got;
  while (got.size() < 4000) {
    if (auto item = rx.pop_for(std::chrono::seconds(5)))
      got.push_back(*item);
    else
      break;
  }
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), 4000u);
  std::vector<int> last(4, -1);
  for (int v : got) {  // each producer's items arrive in its order
    // Value v carries producer v / 1000 and index v % 1000, e.g. 2345 is item 345 of producer 2;
    // each producer's indices must strictly rise.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  // Only at least one wake is required, since how often the queue runs empty depends on thread
  // timing.
  EXPECT_GE(woken.load(), 1);
}

}  // namespace
}  // namespace korvane

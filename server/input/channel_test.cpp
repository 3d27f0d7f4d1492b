/*
 * Tests the thread queue through its input-folder names. Items keep their order, and a send fails
 * only once the receiver is closed or when the sender was never tied to a queue. The wake callback
 * runs only when an item lands in an empty queue, and four producers' items all arrive, each
 * producer's in its own order.
 */
#include "server/input/channel.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace korvane::input {
namespace {

TEST(Channel, KeepsOrderAndFailsOnlyWithoutReceiver) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  EXPECT_EQ(rx.try_pop(), "a");
  std::vector<std::string> rest;
  // drain appends what is left and returns how many it took.
  EXPECT_EQ(rx.drain(rest), 1u);
  EXPECT_EQ(rest, std::vector<std::string>{"b"});
  EXPECT_EQ(rx.try_pop(), std::nullopt);
  rx.close();
  EXPECT_FALSE(tx.send("c"));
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
  rx.drain(out);
  // The drain left the queue empty, so this send wakes again.
  tx.send(3);
  EXPECT_EQ(wakes, 2);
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
    // A 5 s time-out ends the loop instead of hanging, leaving the size assertion to fail.
    if (auto item = rx.pop_for(std::chrono::seconds(5)))
      got.push_back(*item);
    else
      break;
  }
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), 4000u);
  std::vector<int> last(4, -1);
  // v / 1000 names the producer and v % 1000 its index.
  for (int v : got) {  // each producer's items arrive in its order
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  EXPECT_GE(woken.load(), 1);
}

}  // namespace
}  // namespace korvane::input

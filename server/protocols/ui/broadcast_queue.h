// A bounded broadcast queue of shared texts with one position per receiver.
//
// Every published text is stored once; each receiver reads the window at its own pace. A receiver that
// falls more than `capacity` texts behind learns that it has lagged (once) and continues with the oldest
// text still kept. Publishing never waits for a receiver: the queue only calls each waiting receiver's
// wake-up function, outside its lock, so a receiver decides itself where to resume (for a UI session: a
// post onto its strand). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace korvane::protocols::ui {

// One complete JSON text, built once and shared by the caches and every session.
using SharedText = std::shared_ptr<const std::string>;

class BroadcastQueue {
 public:
  struct Lagged {};
  struct Empty {};
  // What a receive gives: a text, the one-time report that texts were lost, or nothing yet.
  using Item = std::variant<Empty, SharedText, Lagged>;

  class Receiver;

  explicit BroadcastQueue(std::size_t capacity);
  ~BroadcastQueue();
  BroadcastQueue(const BroadcastQueue&) = delete;
  BroadcastQueue& operator=(const BroadcastQueue&) = delete;

  // Queues `text` for every receiver; without receivers the text is dropped.
  void send(SharedText text);

  // Number of live receivers.
  std::size_t receiver_count() const;

  // A new receiver that gets every text sent from now on. `wake` is called (on the sender's thread) once
  // after a receive found nothing, as soon as a text arrives; it must not call back into the queue's
  // sender. The receiver unsubscribes when destroyed.
  std::unique_ptr<Receiver> subscribe(std::function<void()> wake);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class BroadcastQueue::Receiver {
 public:
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The next text, `Lagged` when texts were lost since the last receive (the position then moves to the
  // oldest text still kept), or `Empty`, after which the wake-up function is armed.
  Item try_receive();

 private:
  friend class BroadcastQueue;
  Receiver(std::shared_ptr<State> state, std::function<void()> wake);

  std::shared_ptr<State> state_;
  std::shared_ptr<const std::function<void()>> wake_;
  std::uint64_t next_ = 0;  // sequence number of the next text to deliver
  bool waiting_ = false;    // armed: wake on the next send
};

}  // namespace korvane::protocols::ui

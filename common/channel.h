// An unbounded queue between threads: any number of senders, one receiver.
//
// Senders never wait: `send` appends under a short lock and fails only when the receiver is gone.
// Senders are counted: once every sender is gone and the queue is empty, the channel is closed and
// a waiting receiver wakes at once (`closed`).
// The receiver either waits on the queue itself (`pop_for`) or registers a wake-up callback, which
// is how an event loop that must not block learns that items are waiting: the callback runs on the
// sending thread whenever an item lands in an empty queue, so after each wake-up the consumer must
// drain the queue until it is empty. The callback is called outside the lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/time.h"

namespace korvane {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool receiver_alive = true;
  size_t senders = 0;
  std::shared_ptr<const std::function<void()>> wake;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Appends `item`; false (and the item dropped) when the receiver is gone or this sender is empty.
  bool send(T item) const {
    if (!state_) return false;
    std::shared_ptr<const std::function<void()>> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      if (state_->items.empty()) wake = state_->wake;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    if (wake && *wake) (*wake)();
    return true;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelReceiver() { close(); }

  std::optional<T> try_pop() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Waits at most `timeout` for an item; returns at once, empty, when the channel is closed or (with
  // a stop token) once `stop` is requested. A waiting item is taken even then.
  std::optional<T> pop_for(Duration timeout, const std::stop_token& stop = {}) {
    // The callback takes the lock before it wakes the waiter, so the request cannot slip in between
    // the waiter's check and its sleep. Made before the lock: it runs at once when already requested.
    std::stop_callback wake(stop, [state = state_.get()] {
      std::lock_guard lock(state->mutex);
      state->ready.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout,
                           [&] { return !state_->items.empty() || state_->senders == 0 || stop.stop_requested(); });
    return pop_locked();
  }

  // True once every sender is gone and every item has been taken: nothing can arrive any more.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  // Moves every waiting item to the end of `out`; returns how many.
  size_t drain(std::vector<T>& out) {
    std::lock_guard lock(state_->mutex);
    size_t n = state_->items.size();
    for (auto& item : state_->items) out.push_back(std::move(item));
    state_->items.clear();
    return n;
  }

  // Registers the callback that senders call when an item lands in an empty queue; when items are
  // already waiting it is called once at once. An empty function removes it.
  void set_wake(std::function<void()> wake) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(wake));
    bool waiting;
    {
      std::lock_guard lock(state_->mutex);
      state_->wake = shared;
      waiting = !state_->items.empty();
    }
    if (waiting && *shared) (*shared)();
  }

  // Drops the waiting items; every later send fails.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->wake.reset();
      dropped.swap(state_->items);
    }
    state_.reset();
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace korvane

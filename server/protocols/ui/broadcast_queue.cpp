/*
 * Keeps a window of the last capacity texts in a State shared by the queue and every receiver
 * through shared_ptr, under one mutex. Texts are numbered by a running count, end, and each
 * receiver keeps the number of its next text; try_receive turns that number into a window index,
 * or reports Lagged once it has fallen out of the window. A receive that finds nothing arms the
 * receiver; send then calls each armed wake-up once and disarms it.
 */
#include "server/protocols/ui/broadcast_queue.h"

#include <algorithm>
#include <utility>

namespace korvane::protocols::ui {

struct BroadcastQueue::State {
  explicit State(std::size_t cap) : capacity(cap) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::deque<SharedText> window;  // the last `capacity` texts, oldest first
  std::uint64_t end = 0;          // sequence number of the next text to be sent
  std::vector<Receiver*> receivers;

  // Sequence number of window[0]: with end 10 and 4 texts kept, 6.
  std::uint64_t oldest() const { return end - window.size(); }
};

BroadcastQueue::BroadcastQueue(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
BroadcastQueue::~BroadcastQueue() = default;

void BroadcastQueue::send(SharedText text) {
  // Copies of the wake-up pointers keep each function alive after the lock is released.
  std::vector<std::shared_ptr<const std::function<void()>>> to_wake;
  {
    std::lock_guard lock(state_->mutex);
    // With no receivers the text is dropped and end does not advance.
    if (state_->receivers.empty()) return;
    state_->window.push_back(std::move(text));
    if (state_->window.size() > state_->capacity) state_->window.pop_front();
    ++state_->end;
    for (Receiver* r : state_->receivers) {
      if (!r->waiting_) continue;
      r->waiting_ = false;
      to_wake.push_back(r->wake_);
    }
  }
  // Outside the lock: a wake-up may take its own locks or receive at once.
  for (const auto& wake : to_wake) (*wake)();
}

std::size_t BroadcastQueue::receiver_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->receivers.size();
}

std::unique_ptr<BroadcastQueue::Receiver> BroadcastQueue::subscribe(std::function<void()> wake) {
  std::unique_ptr<Receiver> receiver(new Receiver(state_, std::move(wake)));
  std::lock_guard lock(state_->mutex);
  // Starting at end, a new receiver gets only texts sent after it subscribed.
  receiver->next_ = state_->end;
  state_->receivers.push_back(receiver.get());
  return receiver;
}

BroadcastQueue::Receiver::Receiver(std::shared_ptr<State> state, std::function<void()> wake)
    : state_(std::move(state)), wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}

BroadcastQueue::Receiver::~Receiver() {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->receivers, this);
  // Nobody left to read the window: free the texts it holds.
  if (state_->receivers.empty()) state_->window.clear();
}

BroadcastQueue::Item BroadcastQueue::Receiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  // Example: capacity 4, end 10, next_ 3: the receiver jumps to 6 and reports the loss once.
  if (next_ < state_->oldest()) {
    next_ = state_->oldest();
    return Lagged{};
  }
  if (next_ < state_->end) {
    // The offset into the window: next_ 7 with oldest 6 gives index 1.
    auto index = static_cast<std::size_t>(next_ - state_->oldest());
    ++next_;
    return state_->window[index];
  }
  // Armed under the lock, so a send that follows is sure to wake this receiver.
  waiting_ = true;
  return Empty{};
}

}  // namespace korvane::protocols::ui

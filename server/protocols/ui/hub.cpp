/*
 * Keeps the last state and frame texts for sessions that join late and sends every published text
 * through one broadcast queue. The main loop's publish calls update a cache and then send;
 * sessions read the caches and subscribe to the queue.
 */
#include "server/protocols/ui/hub.h"

#include <utility>

namespace korvane::protocols::ui {

UiHub::UiHub(std::optional<std::filesystem::path> static_dir, std::unique_ptr<CommandIntake> commands)
    : static_dir_(std::move(static_dir)), commands_(std::move(commands)), last_state_(share("{}")) {}

void UiHub::publish_state_text(SharedText text) {
  {
    // The cache is updated first and the lock is released before the send, so the queue is never
    // entered while the mutex is held.
    std::lock_guard lock(state_mutex_);
    last_state_ = text;
  }
  outgoing_.send(std::move(text));
}

void UiHub::publish_frame_text(SharedText text) {
  {
    std::lock_guard lock(frame_mutex_);
    last_frame_ = text;
  }
  outgoing_.send(std::move(text));
}

void UiHub::broadcast_json(SharedText text) { outgoing_.send(std::move(text)); }

std::size_t UiHub::ui_client_count() const { return outgoing_.receiver_count(); }

SharedText UiHub::last_state() const {
  std::lock_guard lock(state_mutex_);
  return last_state_;
}

SharedText UiHub::last_frame() const {
  std::lock_guard lock(frame_mutex_);
  return last_frame_;
}

std::unique_ptr<BroadcastQueue::Receiver> UiHub::subscribe(std::function<void()> wake) {
  return outgoing_.subscribe(std::move(wake));
}

}  // namespace korvane::protocols::ui

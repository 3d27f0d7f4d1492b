// The UI hub: what the server's main loop and every UI connection share.
//
// The main loop publishes "state", "frame" and "notice" texts; each WebSocket session reads them from the
// broadcast queue at its own pace and hands the page's commands to the command intake. The hub never parses
// or changes a text. It is free of networking types so the main loop's code can include it cheaply; the
// typed command queue and `new_ui_hub` live in command_queue.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "server/protocols/ui/broadcast_queue.h"

namespace korvane::protocols::ui {

// Texts kept for slow sessions (about two seconds of frames) and commands waiting for the main loop.
inline constexpr std::size_t kUiBroadcastCapacity = 64;
inline constexpr std::size_t kUiCommandCapacity = 64;

// Where a session puts the page's texts: decodes one and queues the command.
class CommandIntake {
 public:
  virtual ~CommandIntake() = default;
  // Decodes `text` as one command. On failure returns the decoder's error and queues nothing. On success
  // the command is queued, waiting for room while the queue is full; `on_queued` is then called exactly
  // once, from any thread, when it is in the queue or was dropped because the queue is closed.
  virtual Status submit(std::string_view text, std::function<void()> on_queued) = 0;
};

class UiHub {
 public:
  UiHub(std::optional<std::filesystem::path> static_dir, std::unique_ptr<CommandIntake> commands);

  // --- main loop ---

  // Caches `text` as the last "state" and broadcasts it.
  void publish_state_text(SharedText text);
  void publish_state_text(std::string text) { publish_state_text(share(std::move(text))); }
  // Caches `text` as the last "frame" and broadcasts it.
  void publish_frame_text(SharedText text);
  void publish_frame_text(std::string text) { publish_frame_text(share(std::move(text))); }
  // Broadcasts without caching ("notice" texts). Lost when no client is connected.
  void broadcast_json(SharedText text);
  void broadcast_json(std::string text) { broadcast_json(share(std::move(text))); }
  // WebSocket clients that have subscribed and not ended; build "frame" texts only while above zero.
  std::size_t ui_client_count() const;

  // --- sessions ---

  // The last "state" ("{}" before the first) and the last "frame" (null before the first).
  SharedText last_state() const;
  SharedText last_frame() const;
  // Web root of the HTTP answers; none in the desktop program.
  const std::optional<std::filesystem::path>& static_dir() const { return static_dir_; }
  CommandIntake& commands() { return *commands_; }
  // A session's broadcast receiver; from this call on every published text reaches it.
  std::unique_ptr<BroadcastQueue::Receiver> subscribe(std::function<void()> wake);

  static SharedText share(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

 private:
  const std::optional<std::filesystem::path> static_dir_;
  const std::unique_ptr<CommandIntake> commands_;
  BroadcastQueue outgoing_{kUiBroadcastCapacity};
  // Held only to copy or swap a pointer: a stalled client never holds up a publication.
  mutable std::mutex state_mutex_;
  SharedText last_state_;
  mutable std::mutex frame_mutex_;
  SharedText last_frame_;
};

}  // namespace korvane::protocols::ui

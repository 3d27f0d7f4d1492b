// The UI command queue and the hub's construction, typed by the decoded command.
//
// Sessions see only `CommandIntake` (hub.h) and so stay independent of the command type; this header binds
// a decoder and an Asio channel of capacity 64 behind it. The main loop keeps the `UiCommandReceiver` and
// takes commands with `try_receive` or `async_receive` (any completion token: callbacks, use_awaitable,
// awaitable operators). A full channel holds back only the sessions whose commands wait for room, first
// come first served.
//
//   auto [hub, commands] = new_ui_hub<model::Command>(io.get_executor(), config.static_dir, decode_command);
//
// The channel belongs to the executor's execution context: drop the hub and the receiver before destroying
// that io_context.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "common/error.h"
#include "server/protocols/ui/hub.h"

namespace korvane::protocols::ui {

template <class Command>
using UiCommandChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Command)>;

// Turns the text of one WebSocket message into a command or a readable error.
template <class Command>
using CommandDecoder = std::function<Result<Command>(std::string_view)>;

// The main loop's end of the command queue. Destroying it closes the queue: later commands are dropped
// and their sessions go on.
template <class Command>
class UiCommandReceiver {
 public:
  explicit UiCommandReceiver(std::shared_ptr<UiCommandChannel<Command>> channel) : channel_(std::move(channel)) {}
  UiCommandReceiver(UiCommandReceiver&&) noexcept = default;
  UiCommandReceiver& operator=(UiCommandReceiver&& other) noexcept {
    close();
    channel_ = std::move(other.channel_);
    return *this;
  }
  ~UiCommandReceiver() { close(); }

  // The next command if one is queued, without waiting.
  std::optional<Command> try_receive() {
    std::optional<Command> out;
    channel_->try_receive([&](boost::system::error_code ec, Command command) {
      if (!ec) out.emplace(std::move(command));
    });
    return out;
  }

  // Completes with (error_code, Command) once a command is queued.
  template <class Token>
  auto async_receive(Token&& token) {
    return channel_->async_receive(std::forward<Token>(token));
  }

  UiCommandChannel<Command>& channel() { return *channel_; }

 private:
  void close() {
    if (channel_) channel_->close();
  }
  std::shared_ptr<UiCommandChannel<Command>> channel_;
};

namespace detail {

template <class Command>
class ChannelIntake final : public CommandIntake {
 public:
  ChannelIntake(std::shared_ptr<UiCommandChannel<Command>> channel, CommandDecoder<Command> decode)
      : channel_(std::move(channel)), decode_(std::move(decode)) {}

  Status submit(std::string_view text, std::function<void()> on_queued) override {
    auto command = decode_(text);
    if (!command) return std::unexpected(std::move(command).error());
    // Completes at once when there is room, later when the main loop has taken one, with an error when the
    // queue is closed: the session only needs to know that it may go on.
    channel_->async_send(boost::system::error_code{}, std::move(*command),
                         [done = std::move(on_queued)](boost::system::error_code) { done(); });
    return {};
  }

 private:
  std::shared_ptr<UiCommandChannel<Command>> channel_;
  CommandDecoder<Command> decode_;
};

}  // namespace detail

template <class Command>
struct NewUiHub {
  std::shared_ptr<UiHub> hub;
  UiCommandReceiver<Command> commands;
};

// The hub with its web root and a command queue of `kUiCommandCapacity` fed through `decode`.
template <class Command>
NewUiHub<Command> new_ui_hub(const boost::asio::any_io_executor& executor,
                             std::optional<std::filesystem::path> static_dir, CommandDecoder<Command> decode) {
  auto channel = std::make_shared<UiCommandChannel<Command>>(executor, kUiCommandCapacity);
  auto intake = std::make_unique<detail::ChannelIntake<Command>>(channel, std::move(decode));
  return {std::make_shared<UiHub>(std::move(static_dir), std::move(intake)), UiCommandReceiver<Command>(channel)};
}

}  // namespace korvane::protocols::ui

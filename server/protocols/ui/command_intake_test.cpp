// The decoder wired into the hub's command queue, as the server starts it.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "server/protocols/ui/command_codec.h"
#include "server/protocols/ui/command_queue.h"

namespace korvane::protocols::ui {
namespace {

using model::Command;

TEST(CommandIntake, DecodedCommandsReachTheQueueAndRefusalsDoNot) {
  boost::asio::io_context io;
  // No web root (`std::nullopt`) and the real codec: the hub gets the intake end, and the test
  // keeps the receiver as the main loop would.
  auto [hub, commands] = new_ui_hub<Command>(io.get_executor(), std::nullopt, decode_command);
  bool queued = false;
  // Decoding happens inside `submit`, but `on_queued` runs only from the channel's send
  // completion, which needs the io_context to run.
  auto status = hub->commands().submit(R"({"type":"firmware_update_dock","devices":["a"]})", [&] { queued = true; });
  ASSERT_TRUE(status.has_value()) << status.error().text();
  auto refused = hub->commands().submit("{}", [] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "missing field `type` at line 1 column 2");
  // Runs the ready send completion without blocking, which sets `queued`.
  io.poll();
  EXPECT_TRUE(queued);
  auto command = commands.try_receive();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(*command == Command(model::cmd::FirmwareUpdateDock{{"a"}, false}));
  // The refused `{}` never reached the channel, so exactly one command was queued.
  EXPECT_FALSE(commands.try_receive().has_value());
}

}  // namespace
}  // namespace korvane::protocols::ui

/*
 * Tests the firmware link against a handle whose command sender feeds a queue the test drains, so
 * the sends of each call can be compared exactly. The tests check that update switches go out only
 * when they change and that each firmware and pairing command maps one to one. They also check
 * that unmappable and foreign commands send nothing, that simulated trackers alone start no
 * manager yet commands are still taken, and that firmware file keys must match exactly.
 */
#include "server/app/firmware_link.h"

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

namespace fw = firmware::fw;
using firmware::FirmwareCommand;

// A handle wired to a receiver the test keeps. sent() drains everything queued since its last
// call, so each expectation sees only the sends of the call just before it.
struct LinkedHandle {
  FirmwareManagerHandle handle;
  ChannelReceiver<FirmwareCommand> commands;

  LinkedHandle() {
    auto [sender, receiver] = make_channel<FirmwareCommand>();
    handle.command_sender = std::move(sender);
    commands = std::move(receiver);
  }
  std::vector<FirmwareCommand> sent() {
    std::vector<FirmwareCommand> out;
    commands.drain(out);
    return out;
  }
};

TEST(SyncUpdateSettings, SendsASwitchOnlyWhenItChanged) {
  LinkedHandle link;
  // The registry needs an input queue; its receiving end is never read here, and the registry
  // exists only so the diversity switch has somewhere to go.
  auto [events, unused] = input::make_input_queue();
  link.handle.registry = std::make_shared<input::ReceiverRegistry>(events);

  sync_update_settings(link.handle, model::UpdateSettings{});  // the defaults, all the same
  // Both switches go out the first time because last_check and last_dock start empty; the defaults
  // are check on and dock off.
  EXPECT_EQ(link.sent(), (std::vector<FirmwareCommand>{fw::SetEnabled{true}, fw::SetDock{false}}));
  sync_update_settings(link.handle, model::UpdateSettings{});
  EXPECT_TRUE(link.sent().empty());
  // Only check changed, so only SetEnabled is sent; turning diversity on puts nothing on the
  // queue.
  sync_update_settings(link.handle, {.check = false, .dock = false, .diversity = true});
  EXPECT_EQ(link.sent(), (std::vector<FirmwareCommand>{fw::SetEnabled{false}}));
  sync_update_settings(link.handle, {.check = false, .dock = true, .diversity = true});
  EXPECT_EQ(link.sent(), (std::vector<FirmwareCommand>{fw::SetDock{true}}));
}

TEST(ForwardFirmwareCommand, MapsFirmwareAndPairingCommands) {
  const auto cases = [] {
    std::vector<std::pair<model::Command, FirmwareCommand>> c;
    c.emplace_back(model::cmd::FirmwareUpdate{"tracker-1", true}, fw::Update{"tracker-1", true});
    c.emplace_back(model::cmd::FirmwareUpdateDock{{"a", "b"}, false}, fw::UpdateDock{{"a", "b"}, false});
    c.emplace_back(model::cmd::FirmwareRescueDock{}, fw::RescueDock{});
    c.emplace_back(model::cmd::FirmwareRetryDock{}, fw::RetryDock{});
    c.emplace_back(model::cmd::FirmwareRecover{"E:", "receiver_dock"},
                   fw::Recover{"E:", firmware::FirmwareFile::receiver_dock});
    c.emplace_back(model::cmd::FirmwareConfirm{"d", true}, fw::Confirm{"d", true});
    c.emplace_back(model::cmd::FirmwareDismiss{}, fw::Dismiss{});
    c.emplace_back(model::cmd::FirmwareInstallDriver{}, fw::InstallDriver{});
    c.emplace_back(model::cmd::FirmwareRefresh{}, fw::Refresh{});
    c.emplace_back(model::cmd::PairStart{std::nullopt, "r"}, fw::PairStart{std::nullopt, "r"});
    c.emplace_back(model::cmd::PairForget{"0A:1B"}, fw::PairForget{"0A:1B"});
    c.emplace_back(model::cmd::PairStop{}, fw::PairStop{});
    c.emplace_back(model::cmd::PairDismiss{}, fw::PairDismiss{});
    return c;
  }();
  LinkedHandle link;
  for (const auto& [command, expected] : cases) {
    // The command's tag is printed so that a failing case can be told apart.
    EXPECT_TRUE(forward_firmware_command(link.handle, command)) << int(command.tag());
    EXPECT_EQ(link.sent(), std::vector<FirmwareCommand>{expected}) << int(command.tag());
  }
}

TEST(ForwardFirmwareCommand, DropsWhatCannotGoAndLeavesOtherCommands) {
  LinkedHandle link;
  // No such image: taken, nothing sent.
  EXPECT_TRUE(forward_firmware_command(link.handle, model::cmd::FirmwareRecover{"E:", "tracker_unknown"}));
  EXPECT_TRUE(link.sent().empty());
  // Commands of other routes are refused, and nothing is sent for them.
  EXPECT_FALSE(forward_firmware_command(link.handle, model::cmd::Record{true}));
  EXPECT_FALSE(forward_firmware_command(link.handle, model::cmd::ClearCalibration{}));
  EXPECT_TRUE(link.sent().empty());

  // Without a manager (simulated trackers alone): dropped, and still taken.
  ServerConfig config;
  // Simulated trackers without simulated hardware: start_firmware_manager never calls the maker,
  // so the null registry and the null pairing flag are never used.
  config.simulate_trackers = true;
  auto [views, view_receiver] = make_channel<nlohmann::json>();
  FirmwareManagerHandle none = *start_firmware_manager(
      config, std::move(views), nullptr, [](const ServerConfig& c, std::shared_ptr<input::ReceiverRegistry> r) {
        return make_firmware_backend(c, std::move(r), nullptr);
      });
  EXPECT_FALSE(none.command_sender);
  EXPECT_TRUE(forward_firmware_command(none, model::cmd::FirmwareUpdate{"tracker-1", false}));
  sync_update_settings(none, model::UpdateSettings{});
  // The switch is still recorded even though no manager received it.
  EXPECT_EQ(none.last_check, true);
}

TEST(FirmwareFile, OnlyTheSixKeys) {
  for (auto key : firmware::kFirmwareFileKeys) {
    auto file = firmware::deserialize_firmware_file(key);
    ASSERT_TRUE(file) << key;
    EXPECT_EQ(firmware::name(*file), key);
  }
  // Matching is exact: the empty key, a changed letter case, a trailing blank and a bare prefix
  // are all refused.
  for (std::string_view bad : {"", "Tracker_nano", "tracker_nano ", "receiver"}) {
    EXPECT_FALSE(firmware::deserialize_firmware_file(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvane::app

/*
 * Checks how the firmware side turns manager state into views and emits them. Publishing sends the
 * first view, then only views unequal to the last one sent. Building reads the recovery, latest,
 * dock and pairing parts off the manager's fields. Write progress patches the last sent view under
 * a throttle, and the JSON form names every field. The fixture's manager gets a copy of a fake
 * hardware object and a sink that appends each emitted view to `sent`, so a test counts what went
 * out by that vector's size.
 */
#include "server/firmware/view.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/firmware/base_url.h"
#include "server/firmware/manager.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware {
namespace {

using nlohmann::json;
using testing::FakeHardware;

struct ViewTest : ::testing::Test {
  FakeHardware fake;
  std::vector<FirmwareView> sent;
  // Declared after `fake` and `sent`, so the copied object and the captured vector both exist when
  // the manager is built.
  FirmwareManager m{std::make_unique<FakeHardware>(fake), [this](FirmwareView v) { sent.push_back(std::move(v)); }};

  FirmwareDevice device(std::string name, std::string address) {
    FirmwareDevice d;
    d.port.name = std::move(name);
    d.info.version = "0.6.1";
    d.info.board = "promicro";
    d.info.device_address = std::move(address);
    return d;
  }
};

TEST_F(ViewTest, SendsTheFirstViewThenOnlyChanges) {
  publish_firmware_view(m);
  ASSERT_EQ(sent.size(), 1u) << "the first view goes out even when empty";
  // An empty manager still yields a view holding the guide link taken from firmware_base_url.
  EXPECT_EQ(sent[0], (FirmwareView{.guide = std::string(firmware_base_url)}));
  publish_firmware_view(m);
  EXPECT_EQ(sent.size(), 1u);

  // The equality rule, on views as the device step builds them.
  FirmwareView view = sent[0];
  view.devices = {DeviceView{.id = "COM3", .paired = true}, DeviceView{.id = "COM4"}};
  // Publishing the same view twice sends it once, so the count moves from 1 to 2 only.
  publish_view(m, view);
  publish_view(m, view);
  EXPECT_EQ(sent.size(), 2u);
  view.devices[0].paired = false;
  publish_view(m, view);
  EXPECT_EQ(sent.size(), 3u) << "one paired value changed";
  // The list holds the same two entries in a new order; the comparison goes by position, so this
  // counts as a change.
  std::swap(view.devices[0], view.devices[1]);
  publish_view(m, view);
  EXPECT_EQ(sent.size(), 4u) << "two devices swapped";
  // The manager keeps the last view it sent, and each publish compares against it.
  EXPECT_EQ(m.last_view, view);
}

TEST_F(ViewTest, BuildsRecoveryLatestDockAndPairingFromTheManager) {
  m.drives = {{"E:\\", "Pro Micro"}};
  m.dfu_ports = {"COM9"};
  // A read list with only a tracker version; it reaches `latest` only once `enabled` is set.
  m.published = Manifest{.tracker = "0.5.3", .receiver = std::nullopt, .files = {}};
  m.dock_ports = 3;
  FirmwareDevice cradle;  // a cradle port whose cradle is empty
  cradle.port = {.name = "COM20", .serial = std::nullopt, .receiver = false, .dock = true, .follows = false};
  m.devices = {device("COM3", "AABBCCDDEEFF"), cradle};
  m.pairing_result = PairingView{.stage = PairStage::done, .added = {"0A0B0C0D0E0F"}};

  // Drives come before DFU ports: the drive becomes a uf2 entry under its own label, and the DFU
  // port a nordic entry labelled Nordic DFU.
  FirmwareView view = build_firmware_view(m);
  EXPECT_FALSE(view.latest) << "checks off: no latest even with a list read";
  EXPECT_EQ(view.recovery, (std::vector<RecoveryView>{{"E:\\", BootloaderKind::uf2, "Pro Micro"},
                                                      {"COM9", BootloaderKind::nordic, "Nordic DFU"}}));
  ASSERT_EQ(view.devices.size(), 1u) << "an empty cradle is not a device";
  EXPECT_EQ(view.devices[0].id, "COM3");
  // The dock part copies `enabled` (still false) and the port count; nothing has been rescued.
  EXPECT_EQ(view.dock, (DockView{.enabled = false, .ports = 3, .rescued = std::nullopt}));
  EXPECT_EQ(view.pairing, m.pairing_result);

  m.enabled = true;
  m.job = FirmwareJob{.device = "COM3", .stage = Stage::writing};
  m.pairing = PairingSession{.view = PairingView{.stage = PairStage::listening, .seconds_left = 99}};
  view = build_firmware_view(m);
  EXPECT_EQ(view.latest, (LatestView{"0.5.3", std::nullopt}));
  EXPECT_TRUE(view.recovery.empty()) << "hidden while a job runs";
  EXPECT_EQ(view.job, m.job);
  EXPECT_EQ(view.pairing->seconds_left, 99u) << "the running session before the last result";

  // The job stays set and only its stage changes, so recovery hinges on the stage, not on whether
  // a job exists.
  m.job->stage = Stage::failed;
  EXPECT_EQ(build_firmware_view(m).recovery.size(), 2u) << "back once the job ended";
}

TEST_F(ViewTest, WriteProgressIsThrottledAndPatchesTheLastView) {
  m.job = FirmwareJob{.device = "COM3", .stage = Stage::writing};
  publish_firmware_view(m);
  m.devices = {device("COM4", "AABBCCDDEEFF")};  // not rebuilt: the patched view keeps the old devices
  sent.clear();
  ProgressFn report = report_write_progress(m);
  std::vector<float> reported;
  // Traced: 0.021 is the first value at least 0.02 above the starting zero. 0.035 is only 0.014
  // above it and is held back, while 0.041 goes out. Each 1.0 goes out, and 1.5 is sent as 1.0.
  for (float f : {0.005f, 0.015f, 0.019f, 0.021f, 0.035f, 0.041f, 1.0f, 1.0f, 1.5f}) {
    const size_t before = sent.size();
    report(f);
    if (sent.size() > before) reported.push_back(sent.back().job->progress);
  }
  EXPECT_EQ(reported, (std::vector<float>{0.021f, 0.041f, 1.0f, 1.0f, 1.0f}));
  EXPECT_TRUE(sent.back().devices.empty());
  // The patch also replaces the manager's last view, so later publishes compare against the
  // patched one.
  EXPECT_EQ(m.last_view->job->progress, 1.0f);

  // A new write starts again from zero; without a job nothing goes out.
  m.job.reset();
  // A fresh reporter emits nothing while no job is set.
  report_write_progress(m)(0.5f);
  EXPECT_EQ(sent.size(), reported.size());
}

TEST(FirmwareViewJson, EveryFieldUnderItsNameWithSortedKeys) {
  FirmwareView view{
      .enabled = true,
      .latest = LatestView{"0.5.3", std::nullopt},
      .devices = {DeviceView{.id = "COM3",
                             .kind = DeviceKind::receiver,
                             .version = "0.6.1",
                             .status = DeviceStatus::up_to_date,
                             .file = FirmwareFile::receiver_promicro,
                             .stored = std::vector<std::string>{},
                             .can_forget = true}},
      .recovery = {{"COM9", BootloaderKind::nordic, "Nordic DFU"}},
      .job = JobView{.device = "COM3",
                     .kind = DeviceKind::receiver,
                     .file = FirmwareFile::receiver_holyiot,
                     .stage = Stage::failed,
                     .progress = 0.25f,
                     .failure = JobFailure::not_back,
                     .driver = DriverState::offered},
      .batch = {JobView{.progress = std::numeric_limits<float>::quiet_NaN()}},
      .dock = DockView{.enabled = true, .ports = 2, .rescued = 0},
      .pairing = PairingView{.stage = PairStage::failed, .failure = PairingFailure::tracker_gone, .tracker_id = 7},
      .guide = "https://korvane.example/firmware"};
  // The batch entry sets only a NaN progress. It therefore shows the JobView defaults, with the
  // NaN written as null. Unset optionals appear as null keys rather than being left out.
  const json expected = json::parse(R"({
    "batch": [{"detail": null, "device": "", "driver": null, "failure": null, "file": "tracker_lsm6dsv",
               "from": null, "kind": "tracker", "progress": null, "retry": null, "stage": "downloading", "to": null}],
    "devices": [{"address": null, "board": null, "can_forget": true, "dock": false, "experimental": false,
                 "file": "receiver_promicro", "id": "COM3", "kind": "receiver", "latest": null, "name": null,
                 "paired": null, "status": "up_to_date", "stored": [], "version": "0.6.1"}],
    "dock": {"enabled": true, "ports": 2, "rescued": 0},
    "enabled": true,
    "guide": "https://korvane.example/firmware",
    "job": {"detail": null, "device": "COM3", "driver": "offered", "failure": "not_back", "file": "receiver_holyiot",
            "from": null, "kind": "receiver", "progress": 0.25, "retry": null, "stage": "failed", "to": null},
    "latest": {"receiver": null, "tracker": "0.5.3"},
    "pairing": {"added": [], "detail": null, "failure": "tracker_gone", "old_firmware": false, "receiver": null,
                "seconds_left": 0, "stage": "failed", "tracker": null, "tracker_id": 7},
    "recovery": [{"bootloader": "nordic", "id": "COM9", "label": "Nordic DFU"}]
  })");
  const json out = firmware_view_json(view);
  EXPECT_EQ(out, expected);
  // Equality alone says nothing of the order in the text. So the dump is searched for each key in
  // turn, each search starting where the previous key was found; a key out of sorted order is not
  // found after that point.
  const std::string text = out.dump();
  size_t at = 0;
  for (std::string_view key :
       {"batch", "devices", "dock", "enabled", "guide", "job", "latest", "pairing", "recovery"}) {
    const size_t found = text.find(fmt::format("\"{}\":", key), at);
    ASSERT_NE(found, std::string::npos) << key << " after byte " << at;
    at = found;
  }

  // Infinity and a widened float; a text that is not UTF-8 makes the whole view null.
  view.job->progress = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(firmware_view_json(view)["job"]["progress"].is_null());
  view.job->progress = 0.1f;
  // The float is widened without rounding to a short decimal: 0.1f comes back as double(0.1f), not
  // 0.1.
  EXPECT_EQ(firmware_view_json(view)["job"]["progress"].get<double>(), double(0.1f));
  view.devices[0].board = "Pro\xff";
  EXPECT_TRUE(firmware_view_json(view).is_null());
}

TEST(FirmwareViewJson, EmitSendsOnTheQueueAndDropsWithoutReceiver) {
  auto [views, receiver] = input::make_channel<json>();
  // The sink turns each view into its JSON form and sends that on the channel.
  ViewSink sink = view_queue_sink(views);
  sink(FirmwareView{.enabled = true});
  auto got = receiver.try_pop();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["enabled"], true);
  // Once the receiver is closed, a send on the queue fails; the sink swallows that failure.
  receiver.close();
  sink(FirmwareView{});  // no receiver: dropped without a word
}

}  // namespace
}  // namespace korvane::firmware

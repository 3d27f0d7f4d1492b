/*
 * Tests the dock batch: run_dock_batch takes an update, rescue or retry command against a rig of
 * simulated cradles and fills m.batch with one job row per cradle, and one test drives
 * cradle_worker alone. DockRig builds on JobRig. It serves one MCUboot image as the Tracker Nano
 * file and links each cradle name both to a device entry and to a scripted McubootDevice, which
 * the tests inspect afterwards. After each run the tests read the rows, the views the rig recorded
 * in sent, the fake hardware's call log and the device entries to see what the batch left behind.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/jobs.h"
#include "server/firmware/testing/bootloader_models.h"
#include "server/firmware/testing/job_rig.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;
using korvane::testing::LogCapture;
using testing::info_reply;
using testing::JobRig;
using testing::link_to;
using testing::LinkScript;
using testing::McubootDevice;

// The target every tracker reports, before and after an update, unless a test passes another
// reply.
constexpr std::string_view kNano = "korvane_nano/nrf54l15/cpuapp";

// The dock with its cradles; 0.6.0 published for the Tracker Nano.
struct DockRig : JobRig {
  // A 2000-byte body built with seed 3; the constructor serves it as the published Tracker Nano
  // file.
  std::vector<uint8_t> image = build_mcuboot_image(2000, 3);
  // Each cradle's simulated tracker by port name, so a test can change its replies or read its
  // request counts after a batch.
  std::map<std::string, std::shared_ptr<McubootDevice>> trackers;

  DockRig() { serve(FirmwareFile::tracker_nano, image); }

  // A cradle whose tracker runs `version` (none: a silent application) and answers with `after`
  // once written.
  std::shared_ptr<McubootDevice> cradle(const std::string& name, std::optional<std::string> version,
                                        std::string after = info_reply("0.6.0", kNano)) {
    auto device = std::make_shared<McubootDevice>();
    // An empty info text gives the device entry a cradle whose application does not answer, which
    // is the case the rescue test relies on.
    device->info_text = version ? info_reply(*version, kNano) : "";
    // What the tracker prints once the new image has been written; the check after the write
    // compares against this text.
    device->new_info_text = std::move(after);
    add_device({.name = name, .dock = true}, device->info_text);
    // Links the port name to a script driven by the same device, so every exchange on that cradle
    // goes through it.
    fake.link_cradle(name, link_to(device));
    trackers[name] = device;
    return device;
  }
  // A cradle with nothing in it: the port opens, nothing answers.
  void empty_cradle(const std::string& name) {
    add_device({.name = name, .dock = true});
    fake.link_cradle(name, std::make_shared<LinkScript>());
  }
  const FirmwareDevice& device(std::string_view name) const {
    // Finds the entry by its port name through a projection; the name must be one of the added
    // devices.
    return *std::ranges::find(m.devices, name, [](const FirmwareDevice& d) { return d.port.name; });
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    // Device names of the rows in batch order, for comparing against the expected order.
    for (const auto& row : m.batch) out.push_back(row.device);
    return out;
  }
};

TEST(DockBatch, NamedCradlesFollowTheDeviceOrderAndEndWithTheirNewReplies) {
  LogCapture logs;
  DockRig rig;
  rig.cradle("ttyUSB1", "0.5.0");
  rig.cradle("ttyUSB2", "0.6.0");  // current: taken only with reinstall
  rig.cradle("ttyUSB3", "0.4.0");
  // ttyUSB9 has no device entry and is dropped. The rows follow the order in which the cradles
  // were added, not the order named here, and ttyUSB2 is left out because it already runs 0.6.0
  // and reinstall is false.
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB3", "ttyUSB2", "ttyUSB1", "ttyUSB9"}, false});

  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"ttyUSB1", "ttyUSB3"}));
  for (const auto& row : rig.m.batch) {
    EXPECT_EQ(row.stage, Stage::done) << row.device;
    EXPECT_EQ(row.progress, 1.0f);
    EXPECT_EQ(row.to, "0.6.0");
    EXPECT_FALSE(row.failure);
  }
  EXPECT_EQ(rig.m.batch[0].from, "0.5.0");
  EXPECT_EQ(rig.m.batch[1].from, "0.4.0");
  EXPECT_FALSE(rig.m.rescued);
  // Both cradles share a single download of the image.
  EXPECT_EQ(rig.fake.calls_of("fetch").size(), 1u);
  // The updated tracker got exactly one reset request, and the skipped ttyUSB2 got no echo request
  // at all.
  EXPECT_EQ(rig.trackers["ttyUSB1"]->reset_requests, 1);
  EXPECT_EQ(rig.trackers["ttyUSB2"]->echo_requests, 0);
  // The device entry takes its version from the reply after the write and records no empty
  // replies.
  EXPECT_EQ(rig.device("ttyUSB1").info.version, "0.6.0");
  EXPECT_EQ(rig.device("ttyUSB1").empty_replies, 0);
  EXPECT_EQ(rig.device("ttyUSB2").info.version, "0.6.0");  // untouched
  // The last recorded view carries the final rows, so the page ends on the same state as the
  // manager.
  EXPECT_EQ(rig.sent.back().batch, rig.m.batch);
  EXPECT_TRUE(logs.has(spdlog::level::info, "Firmware of the tracker in cradle ttyUSB3 updated to Some(\"0.6.0\")"));

  // With reinstall set, the current cradle is taken, and the new batch replaces the previous rows.
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB2"}, true});
  EXPECT_EQ(rig.rows(), std::vector<std::string>{"ttyUSB2"});
}

TEST(DockBatch, WorkersRunTogether) {
  DockRig rig;
  auto a = rig.cradle("ttyUSB1", "0.5.0");
  auto b = rig.cradle("ttyUSB2", "0.5.0");
  // Each tracker holds its first upload until the other one's has arrived: one cradle at a time
  // would never get past it.
  std::atomic<int> uploading{0};
  // Each cradle gets a fresh script in place of the one cradle() linked, still driven by the same
  // tracker.
  for (const auto& name : {"ttyUSB1", "ttyUSB2"}) {
    auto device = rig.trackers[name];
    auto script = link_to(device);
    // first is held by each script and is mutable, so only the first exchange after an upload
    // began waits; the counter is shared by both scripts.
    script->respond = [device, &uploading, first = true](std::span<const uint8_t> bytes) mutable {
      auto answer = device->handle(bytes);
      if (first && device->upload_requests > 0) {
        first = false;
        ++uploading;
        // The ten-second limit keeps the test from hanging when the workers run one after the
        // other; the count then stays at 1 and the check below fails.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (uploading < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      }
      return answer;
    };
    rig.fake.link_cradle(name, script);
  }
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB1", "ttyUSB2"}, false});
  EXPECT_EQ(uploading, 2);
  // Some view showed both rows writing at the same time, which only workers running in parallel
  // can produce.
  EXPECT_TRUE(std::ranges::any_of(rig.sent, [](const FirmwareView& v) {
    return v.batch.size() == 2 && v.batch[0].stage == Stage::writing && v.batch[1].stage == Stage::writing;
  }));
  EXPECT_EQ(rig.m.batch[0].stage, Stage::done);
  EXPECT_EQ(rig.m.batch[1].stage, Stage::done);
}

TEST(DockBatch, RescueKeepsTheCradlesWhereABootloaderAnswered) {
  DockRig rig;
  rig.cradle("ttyUSB1", "0.5.0");       // answers: not rescued
  rig.empty_cradle("ttyUSB2");          // empty
  rig.cradle("ttyUSB3", std::nullopt);  // a tracker whose application is silent
  rig.empty_cradle("ttyUSB4");
  // Rescue takes every cradle whose console gave no answer (here ttyUSB2, ttyUSB3 and ttyUSB4) and
  // keeps only the rows where a bootloader then answered.
  run_dock_batch(rig.m, fw::RescueDock{});

  EXPECT_EQ(rig.rows(), std::vector<std::string>{"ttyUSB3"});
  EXPECT_EQ(rig.m.batch[0].stage, Stage::done);
  EXPECT_EQ(rig.m.rescued, 1u);
  // During the rescue the count showed 0 and every candidate had its row.
  EXPECT_TRUE(
      std::ranges::any_of(rig.sent, [](const FirmwareView& v) { return v.dock.rescued == 0u && v.batch.size() == 3; }));
  EXPECT_EQ(rig.device("ttyUSB3").info.version, "0.6.0");
  // The empty ttyUSB2 ends with a blank info and two recorded empty replies, while ttyUSB1, which
  // answered, keeps its old version.
  EXPECT_EQ(rig.device("ttyUSB2").info, ConsoleInfo{});
  EXPECT_EQ(rig.device("ttyUSB2").empty_replies, 2);
  EXPECT_EQ(rig.device("ttyUSB1").info.version, "0.5.0");
}

TEST(DockBatch, EndsAtOnceWithoutCradlesOrAPublishedImage) {
  {
    SCOPED_TRACE("rescue with every cradle answering");
    DockRig rig;
    rig.cradle("ttyUSB1", "0.5.0");
    // A stale row from an earlier batch, which must be cleared even though nothing runs.
    rig.m.batch = {FirmwareJob{.device = "old"}};
    run_dock_batch(rig.m, fw::RescueDock{});
    EXPECT_TRUE(rig.m.batch.empty());
    EXPECT_EQ(rig.m.rescued, 0u);
    // No cradle qualifies, so the batch ends before any port is opened or the image is fetched.
    EXPECT_TRUE(rig.fake.calls_of("open_cradle_port").empty());
    EXPECT_TRUE(rig.fake.calls_of("fetch").empty());
  }
  {
    SCOPED_TRACE("no Tracker Nano image in the list");
    DockRig rig;
    rig.empty_cradle("ttyUSB2");
    // With no published files there is no Tracker Nano image to write, so the batch ends before
    // touching any cradle.
    rig.list.files.clear();
    rig.m.published = rig.list;
    rig.m.job = FirmwareJob{.device = "kept", .stage = Stage::done};
    rig.m.batch = {FirmwareJob{.device = "old"}};
    // Stale batch state: the rows and this rescue count are reset, while the single-device job is
    // left alone.
    rig.m.rescued = 4;
    run_dock_batch(rig.m, fw::RescueDock{});
    EXPECT_TRUE(rig.m.batch.empty());
    EXPECT_FALSE(rig.m.rescued);
    EXPECT_EQ(rig.m.job->device, "kept");
    EXPECT_TRUE(rig.fake.calls_of("fetch").empty());
    EXPECT_TRUE(rig.fake.calls_of("open_cradle_port").empty());
    // Even a batch that ends at once sends a view, so the page sees the cleared rows.
    EXPECT_FALSE(rig.sent.empty());
  }
}

TEST(DockBatch, DownloadFailureFailsEveryRowForGood) {
  DockRig rig;
  rig.cradle("ttyUSB1", "0.5.0");
  rig.cradle("ttyUSB2", "0.5.0");
  // Every fetch of the Tracker Nano file fails with this text.
  rig.refuse_download(FirmwareFile::tracker_nano, "HTTP status 500");
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB1", "ttyUSB2"}, false});
  ASSERT_EQ(rig.m.batch.size(), 2u);
  for (const auto& row : rig.m.batch) {
    EXPECT_EQ(row.failure, JobFailure::download);
    EXPECT_EQ(row.detail, "HTTP status 500");
    // A download failure names no port to retry, so the RetryDock below has nothing to take and
    // leaves an empty batch.
    EXPECT_FALSE(row.retry);
  }
  // The download comes before any cradle is opened, so no cradle was touched and the versions stay
  // as they were.
  EXPECT_TRUE(rig.fake.calls_of("open_cradle_port").empty());
  EXPECT_EQ(rig.device("ttyUSB1").info.version, "0.5.0");

  run_dock_batch(rig.m, fw::RetryDock{});
  EXPECT_TRUE(rig.m.batch.empty());
}

TEST(DockBatch, APortThatDoesNotOpenFailsOnlyItsRow) {
  DockRig rig;
  rig.cradle("ttyUSB1", "0.5.0");
  rig.cradle("ttyUSB2", "0.5.0");
  rig.cradle("ttyUSB3", "0.5.0");
  rig.fake.refuse_open("ttyUSB2", {IoErrorKind::not_found, "not a port of the dock"});
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB1", "ttyUSB2", "ttyUSB3"}, false});

  EXPECT_EQ(rig.m.batch[0].stage, Stage::done);
  EXPECT_EQ(rig.m.batch[2].stage, Stage::done);
  const auto& failed = rig.m.batch[1];
  EXPECT_EQ(failed.failure, JobFailure::console);
  EXPECT_EQ(failed.detail, "not a port of the dock");
  // Unlike a download failure, this failed row names its port for a retry.
  EXPECT_EQ(failed.retry, "ttyUSB2");
  EXPECT_EQ(rig.device("ttyUSB2").info, ConsoleInfo{});
  // A cradle whose port did not open reads as empty, while ttyUSB1, which opened, counts no empty
  // replies.
  EXPECT_EQ(rig.device("ttyUSB2").empty_replies, 2);
  EXPECT_EQ(rig.device("ttyUSB1").empty_replies, 0);
  EXPECT_EQ(rig.device("ttyUSB3").info.version, "0.6.0");
}

TEST(DockBatch, AnswerCheck) {
  LogCapture logs;
  DockRig rig;
  // Answers after the write with another board's target, so the check rejects it as not the
  // tracker.
  rig.cradle("ttyUSB1", "0.5.0", info_reply("0.6.0", "korvane_uf2/nrf52840/clk"));
  // Answers with the old version, so the written image is reported as not running.
  rig.cradle("ttyUSB2", "0.5.0", info_reply("0.5.0", kNano));
  // A reply whose target holds quotes and a backslash; the failure detail shows them escaped.
  rig.cradle("ttyUSB3", "0.5.0", "korvane 0.6.0\nTarget: korvane_uf2/\"quoted\"\\\n");
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB1", "ttyUSB2", "ttyUSB3"}, false});

  EXPECT_EQ(rig.m.batch[0].failure, JobFailure::not_back);
  EXPECT_EQ(rig.m.batch[0].detail,
            "what answers in the cradle is not a Tracker Nano: Some(\"korvane_uf2/nrf52840/clk\")");
  EXPECT_EQ(rig.m.batch[1].failure, JobFailure::version);
  EXPECT_EQ(rig.m.batch[1].detail, "runs 0.5.0, 0.6.0 was written");
  EXPECT_EQ(rig.m.batch[2].detail,
            "what answers in the cradle is not a Tracker Nano: Some(\"korvane_uf2/\\\"quoted\\\"\\\\\")");
  // Nothing accepted: the cradles read as empty until the next scan.
  EXPECT_EQ(rig.device("ttyUSB1").empty_replies, 2);

  // Every failed cradle is tried again, each with the version it ran before the first batch.
  rig.trackers["ttyUSB2"]->new_info_text = info_reply("0.6.0", kNano);
  // RetryDock rebuilds the batch from every failed row that names a retry port: all three here.
  run_dock_batch(rig.m, fw::RetryDock{});
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"ttyUSB1", "ttyUSB2", "ttyUSB3"}));
  EXPECT_EQ(rig.m.batch[1].from, "0.5.0");
  // ttyUSB2 now answers 0.6.0 after the write, so its retried row ends done.
  EXPECT_EQ(rig.m.batch[1].stage, Stage::done);
}

TEST(DockBatch, AWorkerThatThrowsFailsOnlyItsRow) {
  DockRig rig;
  rig.cradle("ttyUSB1", "0.5.0");
  rig.cradle("ttyUSB2", "0.5.0");
  auto broken = std::make_shared<LinkScript>();
  // Every exchange on ttyUSB2 throws, so its worker ends with an exception instead of an I/O
  // error.
  broken->respond = [](std::span<const uint8_t>) -> std::vector<uint8_t> { throw std::runtime_error("boom"); };
  rig.fake.link_cradle("ttyUSB2", broken);
  run_dock_batch(rig.m, fw::UpdateDock{{"ttyUSB1", "ttyUSB2"}, false});
  EXPECT_EQ(rig.m.batch[0].stage, Stage::done);
  // The throw is caught for this worker alone: its row fails as unavailable with no retry port,
  // and ttyUSB1 still finishes.
  EXPECT_EQ(rig.m.batch[1].failure, JobFailure::unavailable);
  EXPECT_EQ(rig.m.batch[1].detail, "the update of this cradle stopped unexpectedly");
  EXPECT_FALSE(rig.m.batch[1].retry);
}

TEST(CradleWorker, ThinsUploadProgressToStepsOfTwoPercent) {
  testing::FakeHardware fake;
  auto device = std::make_shared<McubootDevice>();
  device->new_info_text = info_reply("0.6.0", kNano);
  device->info_text = "";
  fake.link_cradle("ttyUSB1", link_to(device));
  // Events come tagged with the worker's index; the test keeps the receiving end and hands the
  // sender to the worker.
  auto [sender, events] = input::make_channel<std::pair<size_t, CradleEvent>>();
  // Pieces of about 0.5 % each.
  const auto image = build_mcuboot_image(60000, 9);
  // The worker runs with index 7, the fake's clock and the opened port, and its events are read
  // only after it returns.
  cradle_worker(7, std::move(*fake.open_cradle_port("ttyUSB1")), image, sender, [&fake] { return fake.now(); });
  // Drops the test's own sender once the worker is done with it.
  sender = CradleSender();

  std::vector<float> writing;
  std::vector<Stage> stages;
  bool answered = false;
  while (auto event = events.try_pop()) {
    EXPECT_EQ(event->first, 7u);
    if (auto* p = std::get_if<CradleProgress>(&event->second)) {
      // Records each stage once, when it changes, so the sequence can be checked below.
      if (stages.empty() || stages.back() != p->stage) stages.push_back(p->stage);
      if (p->stage == Stage::writing) writing.push_back(p->fraction);
    } else {
      answered = std::holds_alternative<ConsoleInfo>(event->second);
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(stages, (std::vector<Stage>{Stage::bootloader, Stage::writing, Stage::restarting}));
  // With pieces near 0.5 %, reporting every piece would give about 200 writing events; keeping
  // reports at least 2 % apart leaves about 50 at most.
  ASSERT_GT(writing.size(), 40u);
  EXPECT_LT(writing.size(), 55u);
  EXPECT_EQ(writing.back(), 1.0f);
  // The last gap is skipped because the final 1.0 may follow the previous report by less than 2 %.
  for (size_t i = 1; i + 1 < writing.size(); ++i) EXPECT_GE(writing[i] - writing[i - 1], 0.02f);
}

}  // namespace
}  // namespace korvane::firmware

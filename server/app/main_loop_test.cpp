/*
 * Tests MainLoop against a real engine and UiHub, with fakes for the network and the OSC port,
 * checking what one subscribed page receives. MainLoopTest builds each loop with OSC disabled, a
 * temporary settings folder and an optional recorder or firmware handle; received() drains
 * everything the page got. HeldStateTest swaps in ManualWriter so the test decides when each save
 * ends. ThreadedWriterTest uses the real threaded writer with a rename hook, and PostedOutcomes
 * collects what the writer's thread posts so the test thread runs it on demand. The remaining
 * tests cover tick outputs, the POSES timestamp, firmware views, recording and OSC retries.
 */
#include "server/app/main_loop.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <new>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/firmware/base_url.h"
#include "server/firmware/testing/fake_hardware.h"
#include "server/model/store_writer.h"
#include "server/platform/files.h"
#include "server/protocols/ui/hub.h"

namespace korvane::app {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::TempDir;
using nlohmann::json;
using protocols::ui::BroadcastQueue;
using protocols::ui::SharedText;
using protocols::ui::UiHub;
using std::chrono::milliseconds;

// Accepts every command text and drops it; in these tests commands reach the loop only through
// on_command.
class NoIntake final : public protocols::ui::CommandIntake {
 public:
  Status submit(std::string_view, std::function<void()>) override { return {}; }
};

// Counts bundles into an int the test owns, so the count stays readable after the loop has taken
// the port.
struct FakeOscPort final : OscPort {
  explicit FakeOscPort(int& bundles) : bundles(bundles) {}
  std::string target_text() const override { return "127.0.0.1:9000"; }
  Status send_bundle(std::span<const body::JointPose>, bool) override {
    ++bundles;
    return {};
  }
  int& bundles;
};

struct FakeNetwork final : LoopNetwork {
  // The datagram is copied, because the span points into the loop's buffer, which the next tick
  // rewrites.
  void send_link(std::span<const uint8_t> datagram, uint16_t port) override {
    link.emplace_back(std::vector<uint8_t>(datagram.begin(), datagram.end()), port);
  }
  // Only records the request; tests call on_osc_opened themselves with the outcome they choose.
  void open_osc(const std::string& address, uint16_t port) override { osc_requests.emplace_back(address, port); }
  std::vector<std::pair<std::vector<uint8_t>, uint16_t>> link;
  std::vector<std::pair<std::string, uint16_t>> osc_requests;
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() {
    hub = std::make_shared<UiHub>(std::nullopt, std::make_unique<NoIntake>());
    // One subscribed page makes ui_client_count() positive, so frames are written.
    page = hub->subscribe([] {});
  }

  // Where the engine's saves go; absent: nowhere.
  std::optional<std::filesystem::path> engine_store;

  MainLoop& make_loop(std::optional<Recorder> recorder = std::nullopt, bool with_folder = true,
                      FirmwareManagerHandle firmware = {}) {
    // With engine_store empty the engine keeps its stores nowhere.
    auto engine = engine::make_engine({}, engine_store);
    model::OscSettings no_osc;
    no_osc.enabled = false;
    // OSC is disabled before the loop exists, so no open request is sent unless a test enables OSC
    // itself.
    engine->apply_command(model::cmd::SetOsc{no_osc}, t0);
    LoopParts parts;
    if (with_folder) parts.settings_folder = dir.path();
    parts.engine = std::move(engine);
    parts.recorder = std::move(recorder);
    parts.firmware = std::move(firmware);
    parts.hub = hub;
    parts.start = t0;
    // emplace destroys any loop made before, so one test can build a second loop.
    loop.emplace(std::move(parts), network);
    return *loop;
  }

  // The page's command that changes the OSC settings as `change` does.
  template <class Change>
  void change_osc(MainLoop& l, Instant at, Change change) {
    // The change starts from the current settings, so only the fields `change` touches differ.
    model::OscSettings osc = l.engine().settings().osc;
    change(osc);
    l.on_command(model::cmd::SetOsc{osc}, at);
  }

  // Every text the page received since the last call.
  std::vector<json> received() {
    std::vector<json> out;
    for (;;) {
      // Reading stops at the first item that is not a text. A Lagged item would mean the page lost
      // messages, and it fails the test.
      auto item = page->try_receive();
      if (auto* text = std::get_if<SharedText>(&item)) {
        out.push_back(json::parse(**text));
      } else {
        EXPECT_FALSE(std::holds_alternative<BroadcastQueue::Lagged>(item));
        return out;
      }
    }
  }
  std::vector<json> received_of(std::string_view type) {
    std::vector<json> out;
    for (auto& m : received()) {
      if (m["type"] == type) out.push_back(std::move(m));
    }
    return out;
  }

  TempDir dir;
  std::shared_ptr<UiHub> hub;
  std::unique_ptr<BroadcastQueue::Receiver> page;
  FakeNetwork network;
  std::optional<MainLoop> loop;
  Instant t0 = Instant{} + std::chrono::hours(3);
};

// Saves that end when the test says so; an ended save is on disk unless it failed.
class ManualWriter final : public model::StoreWriter {
 public:
  void write(model::StoreWrite job, model::StoreDone done) override {
    // Only the job and its callback are kept; nothing touches the disk until settle.
    jobs_.push_back({std::move(job), std::move(done)});
  }
  // Counts every job ever given, so it plays the writer's asked() exactly.
  uint64_t asked() const override { return jobs_.size(); }
  uint64_t settled() const override { return settled_; }
  // Ends the saves up to `count` (all by default) with `outcome`.
  void settle(std::optional<uint64_t> count = std::nullopt, Status outcome = {}) {
    // A count at or below settled_ ends nothing.
    const uint64_t to = count.value_or(asked());
    for (; settled_ < to; ++settled_) {
      auto& [job, done] = jobs_[settled_];
      // A successful outcome writes the store now and reports the result of that write; a failing
      // one writes nothing and reports the failure as given.
      Status ended = outcome ? model::write_store_now(job) : outcome;
      if (done) done(std::move(ended));
    }
  }

 private:
  std::vector<std::pair<model::StoreWrite, model::StoreDone>> jobs_;
  uint64_t settled_ = 0;
};

class HeldStateTest : public MainLoopTest {
 protected:
  // A loop saving into a folder through `writer`, its first "state" already out.
  MainLoop& start_with_manual_writer() {
    engine_store = dir.path() / "store";
    MainLoop& l = make_loop();
    // The writer is swapped in after the loop is built, so only saves asked from here on wait for
    // the test.
    l.engine().set_store_writer(writer);
    // The engine starts changed, so this first tick publishes a "state"; received() discards it.
    l.on_tick(t0);
    received();
    return l;
  }
  std::shared_ptr<ManualWriter> writer = std::make_shared<ManualWriter>();
};

// The page hears of a change once it is on disk; the ticks, POSES and "frame" go on meanwhile.
TEST_F(HeldStateTest, AStateThatShowsAChangeWaitsForItsSave) {
  MainLoop& l = start_with_manual_writer();

  l.on_command(model::cmd::SetName{.tracker_id = 2, .name = "Rodilla"}, t0);
  // Six more ticks with a save pending: ticks 2 to 7 of the loop, with tick 6 sending a frame.
  for (int i = 1; i <= 6; ++i) l.on_tick(t0 + milliseconds(5 * i));
  // Seven datagrams, the start-up tick plus six: POSES never waits for the save.
  EXPECT_EQ(network.link.size(), 7u);
  auto texts = received();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["type"], "frame");

  writer->settle();
  // The file holds the name before the loop hears of the save.
  EXPECT_NE(dir.read("store/settings.json").find("Rodilla"), std::string::npos);
  l.on_saves_settled(t0 + milliseconds(31));
  texts = received();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["settings"]["trackers"]["2"]["name"], "Rodilla");
  // The tick that held the "state" took the engine's change, so no second "state" follows.
  l.on_tick(t0 + milliseconds(35));
  EXPECT_TRUE(received().empty()) << "the state went out once";
}

// A change on every tick while the disk lags one save behind: the held "state" still goes out as
// each save ends, and each one shows only what is on disk.
TEST_F(HeldStateTest, ChangesThatNeverPauseStillReachThePageAsTheirSavesEnd) {
  MainLoop& l = start_with_manual_writer();

  std::map<std::string, uint64_t> save_of;  // name -> the save that holds it
  std::vector<std::string> shown;
  // Each round asks one save and settles all but the newest, so the disk stays exactly one save
  // behind.
  for (int i = 0; i < 10; ++i) {
    const Instant at = t0 + milliseconds(5 * (i + 1));
    const std::string name = "N" + std::to_string(i);
    l.on_command(model::cmd::SetName{.tracker_id = 2, .name = name}, at);
    // asked() right after the command is the count of saves up to the one holding this name; the
    // name is on disk once settled() reaches it.
    save_of[name] = writer->asked();
    l.on_tick(at);
    writer->settle(writer->asked() - 1);
    l.on_saves_settled(at);
    for (const auto& state : received_of("state")) {
      const std::string seen = state["settings"]["trackers"]["2"]["name"];
      // A "state" seen before its save settled would mean it went out early.
      EXPECT_LE(save_of.at(seen), writer->settled()) << seen << " went out before it was on disk";
      shown.push_back(seen);
    }
  }
  // N9's save is the one still pending when the loop ends, so its name has not been shown yet.
  EXPECT_EQ(shown, (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8"}));
  writer->settle();
  // The last save settles, and the held "state" with N9 goes out.
  l.on_saves_settled(t0 + milliseconds(60));
  const auto last = received_of("state");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["settings"]["trackers"]["2"]["name"], "N9");
}

// Notices raised while a save is under way wait with the "state", in their order; a failed save
// ends the wait as a written one does, and its notice says why.
TEST_F(HeldStateTest, NoticesWaitWithTheStateAndAFailedSaveEndsTheWait) {
  MainLoop& l = start_with_manual_writer();

  // SaveProfile asks a save and raises a notice, so both wait.
  l.on_command(model::cmd::SaveProfile{"Hola"}, t0);
  l.on_tick(t0 + milliseconds(5));
  EXPECT_TRUE(received().empty());
  // Every pending save fails; ManualWriter writes nothing for them.
  writer->settle(std::nullopt, fail(Error("disk full")));
  l.on_saves_settled(t0 + milliseconds(6));
  auto texts = received();
  // Only the held "state" is released here; the failure notice is raised by the save's outcome and
  // reaches the page with the next tick.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["type"], "state");
  EXPECT_EQ(texts[0]["profiles"], json::array({"Hola"}));
  l.on_tick(t0 + milliseconds(10));
  EXPECT_EQ(received(),
            (std::vector<json>{json::parse(
                R"({"level":"warning","message":"No se pudo guardar el perfil «Hola»: disk full","type":"notice"})")}));

  // The load asks a save too. Its notice and its "state" wait behind it and leave in order: the
  // notice first, as the tick raised it first.
  l.on_command(model::cmd::LoadProfile{"Hola"}, t0 + milliseconds(11));
  l.on_tick(t0 + milliseconds(15));
  EXPECT_TRUE(received().empty());
  writer->settle();
  l.on_saves_settled(t0 + milliseconds(16));
  texts = received();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]["type"], "notice");
  EXPECT_TRUE(texts[0]["message"].get<std::string>().starts_with("Perfil «Hola» cargado")) << texts[0];
  EXPECT_EQ(texts[1]["type"], "state");
}

// What the store writer's thread hands back to the loop, run when the test says so (the strand's part).
class PostedOutcomes {
 public:
  model::PostToOwner post() {
    // Outcomes are only queued here; they run on the test thread, one by one, as the loop's strand
    // would run them.
    return [this](std::function<void()> outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(outcome));
    };
  }
  // Runs what has come until `writer` has settled every save it was asked for; false if it never does.
  bool run_until_settled(const model::StoreWriter& writer) {
    return testing::eventually([&] {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard lock(mutex_);
        now.swap(outcomes_);
      }
      for (auto& outcome : now) outcome();
      return writer.settled() == writer.asked();
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> outcomes_;
};

// Through the writer's own thread, with `hook` before each file's rename.
class ThreadedWriterTest : public MainLoopTest {
 protected:
  ~ThreadedWriterTest() override {
    loop.reset();  // its writer may still hand outcomes to `outcomes`
    // The rename hook is global, so it is cleared to keep it from reaching other tests.
    platform::set_before_rename_hook_for_testing(nullptr);
  }

  // A loop saving into a folder through a threaded writer, its first "state" already out.
  MainLoop& start_with_threaded_writer(platform::BeforeRenameHook hook) {
    // The writer posts its outcomes through PostedOutcomes instead of to a strand.
    auto writer = model::ThreadedStoreWriter::start(outcomes.post());
    EXPECT_TRUE(writer.has_value());
    engine_store = dir.path() / "store";
    MainLoop& l = make_loop();
    l.on_tick(t0);
    received();
    // Setting up the loop saved the settings at once; the saves below find no folder and write every store.
    std::filesystem::remove_all(*engine_store);
    l.engine().set_store_writer(std::move(*writer));
    // The hook is set last, so the saves made while setting up are not held by it.
    platform::set_before_rename_hook_for_testing(hook);
    return l;
  }
  // Lets the loop hear of every save that has ended; false if some never ends.
  bool settle(Instant at) {
    // Even when some save never ends, the loop is told of those that did, and the caller sees
    // false.
    const bool all = outcomes.run_until_settled(loop->engine().store_writer());
    loop->on_saves_settled(at);
    return all;
  }

  PostedOutcomes outcomes;
};

// A save stuck on the disk holds "state" but not the ticks.
std::atomic<int> writes_held = 0;
std::atomic<bool> release_writes = false;
// Blocks the writer's thread inside the save until the test sets release_writes, and counts how
// many saves entered.
Status hold_write(const std::filesystem::path&) {
  ++writes_held;
  while (!release_writes.load()) std::this_thread::sleep_for(milliseconds(1));
  return {};
}

TEST_F(ThreadedWriterTest, ASlowSaveHoldsTheStateButNotTheTicks) {
  MainLoop& l = start_with_threaded_writer(hold_write);
  // A failed check must not leave the writer's thread stuck on the disk.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> let_go(
      &release_writes, [](std::atomic<bool>* r) { *r = true; });

  l.on_command(model::cmd::SetName{.tracker_id = 2, .name = "Rodilla"}, t0);
  // Waits until the save is stuck in the hook, so the ticks below run while it is under way.
  ASSERT_TRUE(testing::eventually([] { return writes_held.load() == 1; }));
  for (int i = 1; i <= 6; ++i) l.on_tick(t0 + milliseconds(5 * i));
  EXPECT_EQ(network.link.size(), 7u);
  EXPECT_TRUE(received_of("state").empty());

  // Letting the write go lets the save finish, and its outcome is posted.
  release_writes = true;
  ASSERT_TRUE(settle(t0 + milliseconds(31)));
  const auto states = received_of("state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["settings"]["trackers"]["2"]["name"], "Rodilla");
  EXPECT_NE(dir.read("store/settings.json").find("Rodilla"), std::string::npos);
}

// A save that throws on the writer's thread ends like a failed one: the "state" held for it goes
// out, and the next change is written and shown as usual.
std::atomic<int> throws_left = 0;
Status throw_once(const std::filesystem::path&) {
  // fetch_sub returns the old value: with throws_left at 1 the first call throws, and every later
  // call sees 0 or less and returns success.
  if (throws_left.fetch_sub(1) > 0) throw std::bad_alloc();
  return {};
}

TEST_F(ThreadedWriterTest, ASaveThatThrowsStillLetsItsStateGo) {
  throws_left = 1;
  MainLoop& l = start_with_threaded_writer(throw_once);

  l.on_command(model::cmd::SetName{.tracker_id = 2, .name = "Rodilla"}, t0);
  l.on_tick(t0 + milliseconds(5));
  ASSERT_TRUE(settle(t0 + milliseconds(6)));
  auto states = received_of("state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["settings"]["trackers"]["2"]["name"], "Rodilla");
  // Proves the hook did throw, so the test covered that path.
  EXPECT_LE(throws_left.load(), 0) << "a save threw";

  l.on_command(model::cmd::SetName{.tracker_id = 2, .name = "Tobillo"}, t0 + milliseconds(7));
  l.on_tick(t0 + milliseconds(10));
  ASSERT_TRUE(settle(t0 + milliseconds(11)));
  states = received_of("state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["settings"]["trackers"]["2"]["name"], "Tobillo");
  EXPECT_NE(dir.read("store/settings.json").find("Tobillo"), std::string::npos);
}

TEST_F(MainLoopTest, TicksPublishStateOnChangeSendPosesAndFramesEverySixth) {
  MainLoop& l = make_loop();
  l.on_tick(t0);
  auto first = received();
  ASSERT_EQ(first.size(), 1u) << "the engine starts changed";
  EXPECT_EQ(first[0]["type"], "state");
  // The hub keeps the last "state" text, the same one the page got.
  EXPECT_EQ(*hub->last_state(), first[0].dump());
  // The tick already took the change, so the flag reads false here.
  EXPECT_FALSE(l.engine().take_state_changed());
  ASSERT_EQ(network.link.size(), 1u);
  // The default SteamVR settings send to driver port 21110.
  EXPECT_EQ(network.link[0].second, 21110);

  for (int i = 0; i < 11; ++i) l.on_tick(t0 + milliseconds(5 * (i + 1)));
  EXPECT_EQ(l.tick_count(), 12u);
  EXPECT_EQ(received_of("frame").size(), 2u) << "ticks 6 and 12";
  EXPECT_EQ(network.link.size(), 12u);

  model::SteamVrSettings off;
  off.enabled = false;
  // The port does not matter while output is off.
  off.driver_port = 1;
  l.on_command(model::cmd::SetSteamvr{off}, t0 + milliseconds(61));
  // SaveProfile both raises a notice and changes "state".
  l.on_command(model::cmd::SaveProfile{"Hola"}, t0 + milliseconds(62));  // a notice, and "state" changed
  EXPECT_TRUE(received().empty()) << "both wait for the tick";
  l.on_tick(t0 + milliseconds(65));
  EXPECT_EQ(network.link.size(), 12u) << "SteamVR output off";
  auto texts = received();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], json::parse(R"({"level":"success","message":"Perfil «Hola» guardado","type":"notice"})"))
      << "notices first";
  EXPECT_EQ(texts[1]["type"], "state");
  EXPECT_TRUE(l.engine().take_notices().empty());

  // Dropping the only page leaves no UI client, so the ticks below write no frame and the hub's
  // last frame stays the same.
  page.reset();  // no page: no frame
  const SharedText last_frame = hub->last_frame();
  ASSERT_TRUE(last_frame);
  for (int i = 0; i < 12; ++i) l.on_tick(t0 + milliseconds(70 + 5 * i));
  EXPECT_EQ(hub->last_frame(), last_frame);
}

TEST_F(MainLoopTest, PosesTimestampCountsMicrosecondsFromTheLoopStart) {
  MainLoop& l = make_loop();
  l.on_tick(t0 + std::chrono::microseconds(1234567));
  ASSERT_EQ(network.link.size(), 1u);
  // The first datagram, sent by a tick 1234567 µs after start.
  const auto& bytes = network.link[0].first;
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KRVN");
  // Bytes 8 to 11 hold the timestamp, little-endian. The top byte is widened to uint32_t first,
  // because shifting an int left by 24 can overflow.
  uint32_t timestamp = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint32_t(bytes[11]) << 24;
  EXPECT_EQ(timestamp, 1234567u);
}

TEST_F(MainLoopTest, FirmwareViewsReachStateAndPageCommandsReachTheFirmwareThread) {
  using firmware::testing::FakeHardware;
  FakeHardware fake;
  std::promise<bool> refreshed;
  firmware::FirmwareThreadOptions options;
  // Long waits keep the manager from scanning again on its own during the test.
  options.waits = {.idle = std::chrono::hours(1), .pairing = std::chrono::hours(1)};
  // Every scan refreshes the list unforced; only the page's command forces it.
  options.steps.refresh = [&](firmware::FirmwareManager&, bool force) {
    if (force) refreshed.set_value(true);
  };
  auto [views, view_receiver] = make_channel<json>();
  auto handle = start_firmware_manager(
      ServerConfig{}, std::move(views), nullptr,
      [&](const ServerConfig&, std::shared_ptr<input::ReceiverRegistry>) {
        // Each backend the manager makes is a copy of `fake`.
        return std::make_unique<FakeHardware>(fake);
      },
      std::move(options));
  ASSERT_TRUE(handle && handle->command_sender);
  MainLoop& l = make_loop(std::nullopt, true, std::move(*handle));

  l.on_tick(t0);  // the engine starts changed: the update switches are handed over
  received();
  // Allows ten seconds for the manager's thread to publish its first view.
  auto view = view_receiver.pop_for(std::chrono::seconds(10));
  ASSERT_TRUE(view) << "the scan of SetEnabled publishes the first view";
  l.on_firmware_view(std::move(*view), t0 + milliseconds(1));
  auto states = received_of("state");
  ASSERT_EQ(states.size(), 1u);
  // The view reaches the page inside the next "state" through extras.
  EXPECT_EQ(states[0]["firmware"]["enabled"], true);
  // The expected fragment fixes the full shape of the firmware view as the page sees it.
  const std::string expected =
      fmt::format(R"("firmware":{{"batch":[],"devices":[],"dock":{{"enabled":false,"ports":0,"rescued":null}},)"
                  R"("enabled":true,"guide":"{}","job":null,"latest":null,"pairing":null,"recovery":[]}})",
                  firmware::firmware_base_url);
  EXPECT_NE(hub->last_state()->find(expected), std::string::npos) << *hub->last_state();

  l.on_command(model::cmd::FirmwareRefresh{}, t0 + milliseconds(2));
  auto forced = refreshed.get_future();
  // The forced refresh runs on the manager's thread; the promise shows the page's command got
  // there.
  ASSERT_EQ(forced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(forced.get());

  loop.reset();  // the loop's handle owns the thread: letting it go stops and joins it, backend and all
  EXPECT_TRUE(fake.wait_for_copies(1, std::chrono::seconds(0)));
}

TEST_F(MainLoopTest, SimulatedTrackersAloneRunNoFirmwareManager) {
  ServerConfig config;
  // With simulated trackers only, start_firmware_manager makes no backend and keeps no command
  // sender.
  config.simulate_trackers = true;
  bool made = false;
  auto [views, view_receiver] = make_channel<json>();
  auto handle = start_firmware_manager(config, std::move(views), nullptr,
                                       [&](const ServerConfig&, std::shared_ptr<input::ReceiverRegistry>) {
                                         made = true;
                                         return std::make_unique<firmware::testing::FakeHardware>();
                                       });
  ASSERT_TRUE(handle);
  EXPECT_FALSE(made);
  EXPECT_FALSE(handle->command_sender);
  EXPECT_TRUE(view_receiver.closed()) << "the view sender was dropped";
  MainLoop& l = make_loop(std::nullopt, true, std::move(*handle));
  l.on_tick(t0);
  // FirmwareRefresh with no sender is dropped, and the tick's "state" stays the only one.
  l.on_command(model::cmd::FirmwareRefresh{}, t0 + milliseconds(1));
  auto states = received_of("state");
  ASSERT_EQ(states.size(), 1u);
  // No manager means no view, so the page sees a null firmware field.
  EXPECT_TRUE(states[0]["firmware"].is_null());
}

TEST_F(MainLoopTest, RecordOnAndOffFromThePage) {
  MainLoop& l = make_loop();
  l.on_command(model::cmd::Record{true}, t0);
  auto texts = received();
  // Record on publishes at once: the start notice, then the "state" with the path.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]["level"], "info");
  const std::string path = l.extras().recording.value_or("");
  EXPECT_EQ(texts[0]["message"], "Grabando la sesión en " + path);
  EXPECT_EQ(texts[1]["recording"], path);
  // UI recordings go in a recordings folder under the settings folder.
  EXPECT_TRUE(path.starts_with((dir / "recordings" / "session-").string())) << path;

  // Again: nothing changes, "state" goes out again.
  l.on_command(model::cmd::Record{true}, t0 + milliseconds(10));
  texts = received();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["type"], "state");

  l.on_command(model::cmd::ClearCalibration{}, t0 + milliseconds(20));
  l.on_command(model::cmd::FirmwareRefresh{}, t0 + milliseconds(25));  // no manager: dropped, not recorded
  EXPECT_TRUE(received().empty()) << "engine commands publish with the next tick";
  // Record off publishes at once too: the success notice, then the "state" without a path.
  l.on_command(model::cmd::Record{false}, t0 + milliseconds(30));
  texts = received();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], json({{"level", "success"}, {"message", "Sesión grabada en " + path}, {"type", "notice"}}));
  EXPECT_TRUE(texts[1]["recording"].is_null());

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // The file holds the start line at 0 µs, then ClearCalibration 20 ms after t0; neither Record
  // command nor the dropped firmware command was written.
  EXPECT_TRUE(lines[0].starts_with(R"({"t_us":0,"e":{"start":)"));
  EXPECT_EQ(lines[1], R"({"t_us":20000,"e":{"command":{"command":{"type":"clear_calibration"}}}})");

  l.on_command(model::cmd::Record{false}, t0 + milliseconds(40));
  texts = received();
  ASSERT_EQ(texts.size(), 1u) << "off while not recording: only \"state\"";
}

TEST_F(MainLoopTest, AUiRecordingStopsAfterFiveMinutes) {
  MainLoop& l = make_loop();
  l.on_command(model::cmd::Record{true}, t0);
  const std::string path = *l.extras().recording;
  received();
  // One millisecond before the 300 s limit the recording still runs.
  l.on_tick(t0 + std::chrono::seconds(300) - milliseconds(1));
  EXPECT_TRUE(l.recording());
  received();
  l.on_tick(t0 + std::chrono::seconds(300));
  EXPECT_FALSE(l.recording());
  auto notices = received_of("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["level"], "info");
  EXPECT_EQ(notices[0]["message"], "Grabación detenida a los 5 minutos: " + path);
}

TEST_F(MainLoopTest, AStartUpRecordingHasNoLimitAndEndsWithRecordOff) {
  // A recorder opened outside the loop gets no auto stop, because only record_control sets
  // auto_stop_at_.
  auto recorder = open_recording(dir / "startup.jsonl", engine::Engine(), t0);
  ASSERT_TRUE(recorder);
  MainLoop& l = make_loop(std::move(*recorder));
  // As start-up sets it.
  const_cast<StateExtras&>(l.extras()).recording = (dir / "startup.jsonl").string();
  // Already 400 s after t0, past the UI limit, and still recording.
  l.on_tick(t0 + std::chrono::seconds(400));
  EXPECT_TRUE(l.recording());
  received();
  l.on_command(model::cmd::Record{false}, t0 + std::chrono::seconds(401));
  auto notices = received_of("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["message"], "Sesión grabada en " + (dir / "startup.jsonl").string());
}

TEST_F(MainLoopTest, RecordingFailuresAreToldAsSuch) {
  LogCapture logs;
  // Without a settings folder, starting a recording fails, and the page gets an error notice.
  MainLoop& no_folder = make_loop(std::nullopt, /*with_folder=*/false);
  no_folder.on_command(model::cmd::Record{true}, t0);
  auto notices = received_of("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["level"], "error");
  EXPECT_EQ(notices[0]["message"], "No se pudo grabar la sesión: the settings are not kept in a folder");
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Could not start a recording: the settings are not kept in a folder"));

  // The check needs a device whose writes always fail; where it is absent, the rest of the test is
  // skipped.
  if (!std::filesystem::exists("/dev/full")) return;
  auto recorder = open_recording("/dev/full", engine::Engine(), t0);
  ASSERT_TRUE(recorder);
  MainLoop& l = make_loop(std::move(*recorder));
  const_cast<StateExtras&>(l.extras()).recording = "/dev/full";
  // Finishing fails on the write, so the notice is a warning rather than the success text.
  l.on_command(model::cmd::Record{false}, t0 + milliseconds(1));
  notices = received_of("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["level"], "warning");
  EXPECT_TRUE(
      notices[0]["message"].get<std::string>().starts_with("No se pudo grabar la sesión: cannot write /dev/full: "))
      << notices[0]["message"];
}

TEST_F(MainLoopTest, OscOpensAwayFromTheLoopAndRetriesAFailingTargetOncePerSecond) {
  LogCapture logs;
  MainLoop& l = make_loop();
  // Enabling OSC with the default target makes the next tick ask the network to open it.
  change_osc(l, t0, [](model::OscSettings& o) { o.enabled = true; });
  l.on_tick(t0);
  received();
  ASSERT_EQ(network.osc_requests.size(), 1u);
  EXPECT_EQ(network.osc_requests[0], (std::pair<std::string, uint16_t>{"127.0.0.1", 9000}));
  l.on_tick(t0 + milliseconds(5));
  // The first attempt is still pending, so no second request is sent.
  EXPECT_EQ(network.osc_requests.size(), 1u) << "one attempt at a time";

  // The failure is kept in extras, logged once, and shown in a "state".
  l.on_osc_opened("127.0.0.1", 9000, fail("Invalid OSC address"), t0 + milliseconds(6));
  EXPECT_EQ(l.extras().osc_error, "Invalid OSC address");
  EXPECT_EQ(logs.count_containing("OSC disabled: Invalid OSC address"), 1u);
  EXPECT_EQ(received_of("state").size(), 1u);

  // Ticks up to 995 ms after the first attempt are too soon for the same settings.
  for (int i = 2; i < 200; ++i) l.on_tick(t0 + milliseconds(5 * i));
  EXPECT_EQ(network.osc_requests.size(), 1u) << "not again within a second";
  // At exactly 1000 ms since the attempt, a new one starts.
  l.on_tick(t0 + milliseconds(1000));
  ASSERT_EQ(network.osc_requests.size(), 2u);
  l.on_osc_opened("127.0.0.1", 9000, fail("Invalid OSC address"), t0 + milliseconds(1001));
  // The same error text is neither logged again nor republished.
  EXPECT_EQ(logs.count_containing("OSC disabled"), 1u) << "the same error is not logged again";
  EXPECT_TRUE(received_of("state").empty());

  // Disabling keeps the error; a later success clears it.
  change_osc(l, t0 + milliseconds(2000), [](model::OscSettings& o) { o.enabled = false; });
  l.on_tick(t0 + milliseconds(2000));
  EXPECT_EQ(l.extras().osc_error, "Invalid OSC address");
  change_osc(l, t0 + milliseconds(2005), [](model::OscSettings& o) { o.enabled = true; });
  // The failed attempt from 1000 ms is still kept; 2005 − 1000 = 1005 ms is past the one-second
  // wait, so the request goes out at once.
  l.on_tick(t0 + milliseconds(2005));
  ASSERT_EQ(network.osc_requests.size(), 3u);
  received();  // the "state" of the two setting changes
  int bundles = 0;
  // Success clears the error, logs the target and republishes "state".
  l.on_osc_opened("127.0.0.1", 9000, std::make_unique<FakeOscPort>(bundles), t0 + milliseconds(2006));
  EXPECT_FALSE(l.extras().osc_error);
  EXPECT_TRUE(logs.has(spdlog::level::info, "OSC output to 127.0.0.1:9000"));
  EXPECT_EQ(received_of("state").size(), 1u);
  l.on_tick(t0 + milliseconds(2010));
  l.on_tick(t0 + milliseconds(2015));
  // One bundle per tick while the port is open.
  EXPECT_EQ(bundles, 2);

  // Changing only send_head opens the output again.
  change_osc(l, t0 + milliseconds(2020), [](model::OscSettings& o) { o.send_head = false; });
  l.on_tick(t0 + milliseconds(2020));
  EXPECT_FALSE(l.osc_open());
  EXPECT_EQ(network.osc_requests.size(), 4u);
}

TEST_F(MainLoopTest, AnOscOutcomeForOldSettingsIsDropped) {
  MainLoop& l = make_loop();
  change_osc(l, t0, [](model::OscSettings& o) { o.enabled = true; });
  l.on_tick(t0);
  // The address changes while the first attempt is still pending.
  change_osc(l, t0 + milliseconds(5), [](model::OscSettings& o) { o.address = "192.0.2.1"; });
  l.on_tick(t0 + milliseconds(5));
  // No new attempt starts while one is pending, even for other settings.
  EXPECT_EQ(network.osc_requests.size(), 1u) << "waits for the running attempt";
  int bundles = 0;
  // The outcome is for the old address, so on_osc_opened drops it and frees the attempt.
  l.on_osc_opened("127.0.0.1", 9000, std::make_unique<FakeOscPort>(bundles), t0 + milliseconds(6));
  EXPECT_FALSE(l.osc_open());
  l.on_tick(t0 + milliseconds(10));
  // The next tick opens for the new address.
  ASSERT_EQ(network.osc_requests.size(), 2u);
  EXPECT_EQ(network.osc_requests[1].first, "192.0.2.1");
}

}  // namespace
}  // namespace korvane::app

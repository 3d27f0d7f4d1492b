#include "server/model/store_writer.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/platform/files.h"

namespace korvane::model {
namespace {

using korvane::testing::eventually;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A disk the test drives: every write stops just before its rename until the test lets it go,
// and the files written are listed in their order.
std::mutex disk_mutex;
std::vector<std::string> written;  // file names, in the order the writes reached the rename
std::atomic<int> writes_let_go = 0;
Status held_write(const std::filesystem::path& tmp) {
  int mine = 0;
  {
    std::lock_guard lock(disk_mutex);
    written.push_back(tmp.filename().string());
    mine = static_cast<int>(written.size());
  }
  while (writes_let_go.load() < mine) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}
size_t writes_reached() {
  std::lock_guard lock(disk_mutex);
  return written.size();
}

// The owner's side: the outcomes the writer posts, run when the test says so.
class Owner {
 public:
  PostToOwner post() {
    return [this](std::function<void()> run) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(run));
    };
  }
  size_t waiting() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  // Runs the first `count` outcomes posted, once they have come.
  bool run(size_t count) {
    if (!eventually([&] { return waiting() >= count; })) return false;
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.assign(std::make_move_iterator(posted_.begin()), std::make_move_iterator(posted_.begin() + count));
      posted_.erase(posted_.begin(), posted_.begin() + count);
    }
    for (auto& outcome : now) outcome();
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

class ThreadedStoreWriterTest : public ::testing::Test {
 protected:
  ThreadedStoreWriterTest() {
    written.clear();
    writes_let_go = 0;
    platform::set_before_rename_hook_for_testing(held_write);
  }
  ~ThreadedStoreWriterTest() override {
    writes_let_go = 1'000'000;
    writer.reset();
    platform::set_before_rename_hook_for_testing(nullptr);
  }

  void start() {
    // The writer may be gone when the owner runs the outcomes it posted at the end.
    auto started = ThreadedStoreWriter::start(owner.post(), [this] {
      if (writer) settled_calls.push_back(writer->settled());
    });
    ASSERT_TRUE(started.has_value());
    writer = std::move(*started);
  }
  void save(std::string_view file, Result<std::string> text, StoreDone done = {}) {
    writer->write({dir.path() / "store", std::string(file), std::move(text)}, std::move(done));
  }
  StoreDone note(std::string what) {
    return [this, what](Status s) { outcomes.push_back(what + (s ? " ok" : " failed: " + s.error().text())); };
  }

  testing::TempDir dir;
  Owner owner;
  std::unique_ptr<ThreadedStoreWriter> writer;
  std::vector<std::string> outcomes;
  std::vector<uint64_t> settled_calls;  // settled() as each posted outcome found it
};

// Saves of one file that wait behind a write keep only the newest text: a burst costs one more
// write per file, each waiting `done` hears the outcome of the write that held its change, and the
// files take turns by their oldest waiting save, not by the newest.
TEST_F(ThreadedStoreWriterTest, WaitingSavesOfAFileCoalesceAndFilesTakeTurnsByTheirOldest) {
  start();
  save("settings.json", "first", note("settings 1"));
  ASSERT_TRUE(eventually([] { return writes_reached() == 1; }));
  save("profiles.json", "p1", note("profiles 2"));  // 2
  for (int i = 3; i <= 40; ++i) save("settings.json", std::to_string(i));
  save("profiles.json", "p41", note("profiles 41"));
  save("settings.json", "42", note("settings 42"));
  EXPECT_EQ(writer->asked(), 42u);
  EXPECT_EQ(writer->settled(), 0u);

  writes_let_go = 3;
  ASSERT_TRUE(owner.run(3));
  EXPECT_EQ(written, (std::vector<std::string>{"settings.json.tmp", "profiles.json.tmp", "settings.json.tmp"}));
  EXPECT_EQ(read_text(dir.path() / "store" / "settings.json"), "42");
  EXPECT_EQ(read_text(dir.path() / "store" / "profiles.json"), "p41");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"settings 1 ok", "profiles 2 ok", "profiles 41 ok", "settings 42 ok"}));
  // After the first write the profiles' save 2 still waited; after the profiles' write, the
  // settings' save 3; then nothing.
  EXPECT_EQ(settled_calls, (std::vector<uint64_t>{1, 2, 42}));
  EXPECT_EQ(writer->settled(), writer->asked());
  EXPECT_EQ(writes_reached(), 3u) << "no write beyond the coalesced ones";
}

// A failed save ends like a written one: its `done` hears why, the failure is logged, and the
// saves it stood for count as settled; the next text of that file is written as usual.
TEST_F(ThreadedStoreWriterTest, AFailedSaveSettlesWithItsError) {
  testing::LogCapture logs;
  writes_let_go = 1'000'000;
  start();
  save("learned.json", fail(Error("bad number")), note("learned"));
  ASSERT_TRUE(owner.run(1));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"learned failed: bad number"}));
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Failed to save learned.json: bad number"));
  EXPECT_EQ(writer->settled(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store" / "learned.json"));

  save("learned.json", "{}", note("learned again"));
  ASSERT_TRUE(owner.run(1));
  EXPECT_EQ(outcomes.back(), "learned again ok");
  EXPECT_EQ(read_text(dir.path() / "store" / "learned.json"), "{}");
}

// A save that throws ends as a failed one, and a follow-up that throws keeps neither the others
// nor the count from running: the owner's held "state"s wait on that count, so either fault would
// otherwise freeze the page for the rest of the run. Later saves are written as usual.
Status throw_on_learned(const std::filesystem::path& tmp) {
  if (tmp.filename() == "learned.json.tmp") throw std::runtime_error("the disk layer threw");
  return held_write(tmp);
}

TEST_F(ThreadedStoreWriterTest, ASaveOrFollowUpThatThrowsEndsOnlyItself) {
  testing::LogCapture logs;
  platform::set_before_rename_hook_for_testing(throw_on_learned);
  start();
  save("learned.json", "{}", note("learned"));
  ASSERT_TRUE(owner.run(1));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"learned failed: the disk layer threw"}));
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Failed to save learned.json: the disk layer threw"));
  EXPECT_EQ(settled_calls, (std::vector<uint64_t>{1}));

  // Saves 3 and 4 wait behind save 2 and share one write, so one outcome runs both follow-ups.
  save("settings.json", "1", note("settings 2"));
  ASSERT_TRUE(eventually([] { return writes_reached() == 1; }));
  save("settings.json", "2", [](Status) { throw std::runtime_error("the follow-up threw"); });
  save("settings.json", "3", note("settings 4"));
  writes_let_go = 2;
  ASSERT_TRUE(owner.run(2));
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"learned failed: the disk layer threw", "settings 2 ok", "settings 4 ok"}));
  EXPECT_EQ(settled_calls, (std::vector<uint64_t>{1, 2, 4}));
  EXPECT_EQ(logs.count_containing("the follow-up threw"), 1u);

  save("profiles.json", "p", note("profiles 5"));
  writes_let_go = 3;
  ASSERT_TRUE(owner.run(1));
  EXPECT_EQ(outcomes.back(), "profiles 5 ok");
  EXPECT_EQ(read_text(dir.path() / "store" / "settings.json"), "3");
  EXPECT_EQ(writer->settled(), writer->asked());
}

// At the end each file with a waiting change is written once, with its newest text, however many
// saves were asked for; each waiting follow-up still hears how its save ended, even when the owner
// runs the outcomes after the writer is gone.
TEST_F(ThreadedStoreWriterTest, TheEndWritesEachWaitingFileOnce) {
  start();
  save("settings.json", "0");
  ASSERT_TRUE(eventually([] { return writes_reached() == 1; }));
  for (int i = 1; i <= 500; ++i) {
    save("settings.json", std::to_string(i));
    save("calibration.json", "c" + std::to_string(i));
  }
  save("settings.json", "501", note("settings 501"));
  save("calibration.json", "c501", note("calibration 501"));
  writes_let_go = 1'000'000;
  writer.reset();
  EXPECT_EQ(writes_reached(), 3u);
  EXPECT_EQ(read_text(dir.path() / "store" / "settings.json"), "501");
  EXPECT_EQ(read_text(dir.path() / "store" / "calibration.json"), "c501");
  ASSERT_TRUE(owner.run(3));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"settings 501 ok", "calibration 501 ok"}));
}

TEST(InlineStoreWriter, WritesAtOnceAndCountsEverySaveAsSettled) {
  testing::TempDir dir;
  InlineStoreWriter writer;
  std::vector<bool> outcomes;
  writer.write({dir.path(), "settings.json", "1"}, [&](Status s) { outcomes.push_back(s.has_value()); });
  writer.write({dir.path(), "settings.json", fail(Error("no"))}, [&](Status s) { outcomes.push_back(s.has_value()); });
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "1");
  EXPECT_EQ(writer.asked(), 2u);
  EXPECT_EQ(writer.settled(), 2u);
}

}  // namespace
}  // namespace korvane::model

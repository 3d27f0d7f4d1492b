#include "server/model/store_writer.h"

#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace korvane::model {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The threaded writer writes in the order asked, logs a failure as the inline one does, hands
// every outcome back through the post, and finishes what is queued before it goes.
TEST(ThreadedStoreWriter, WritesInOrderAndHandsBackEveryOutcome) {
  testing::LogCapture logs;
  testing::TempDir dir;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> outcomes;
  {
    auto writer = ThreadedStoreWriter::start([&](std::function<void()> run) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(run));
    });
    ASSERT_TRUE(writer.has_value());
    const auto note = [&](std::string what) {
      return [&outcomes, what](Status s) { outcomes.push_back(what + (s ? " ok" : " failed: " + s.error().text())); };
    };
    for (int i = 0; i < 20; ++i) (*writer)->write({dir.path() / "a", "settings.json", std::to_string(i)}, {});
    (*writer)->write({dir.path() / "a", "profiles.json", "{}"}, note("profiles"));
    (*writer)->write({dir.path() / "a", "learned.json", fail(Error("bad number"))}, note("learned"));
  }  // destroyed: the queue is written out, then the thread joined
  EXPECT_EQ(read_text(dir.path() / "a" / "settings.json"), "19");
  EXPECT_EQ(read_text(dir.path() / "a" / "profiles.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "learned.json"));
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Failed to save learned.json: bad number"));
  // The outcomes run where the owner runs them, not on the writer's thread.
  EXPECT_TRUE(outcomes.empty());
  for (auto& run : posted) run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"profiles ok", "learned failed: bad number"}));
}

}  // namespace
}  // namespace korvane::model

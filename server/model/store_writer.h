// Where the stores' finished texts go to disk.
//
// The loop builds a store's text (cheap, and it must see the record as it is now); writing it ends
// in two fsyncs and a rename, which a slow disk can stretch to tens of milliseconds. The threaded
// writer does that on its own thread "store-writer" and hands each outcome back to the loop. The
// inline writer writes at once on the calling thread; tests and tools that have no loop use it.
//
// Saves are counted in the order they are asked for. The count of saves that have ended (written,
// or failed and logged) tells the owner which changes are on disk: the page must not be shown a
// change before it is (the loop holds "state" until then).
//
// A failed write is logged as "Failed to save <name>: <error>" (target
// motion_tracker_server::settings) by whichever writer ran it, and its outcome says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace korvane::model {

// One store text to write as folder/file_name (the folder is created with its parents first).
struct StoreWrite {
  std::filesystem::path folder;
  std::string file_name;
  Result<std::string> text;  // an error here fails the save with it
};

// What to do with the outcome, on the owner's thread; may be empty.
using StoreDone = std::function<void(Status)>;

class StoreWriter {
 public:
  virtual ~StoreWriter() = default;
  // Saves `job`, then calls `done` with the outcome. Never waits for the disk unless this is the
  // inline writer.
  virtual void write(StoreWrite job, StoreDone done) = 0;
  // The saves asked for so far (each `write` counts one), and how many of the first ones have
  // ended with their `done` run: while `settled() < asked()` a change may not be on disk yet.
  // Both are read on the owner's thread.
  virtual uint64_t asked() const = 0;
  virtual uint64_t settled() const = 0;
};

// Writes during `write`; `done` runs before `write` returns.
class InlineStoreWriter final : public StoreWriter {
 public:
  void write(StoreWrite job, StoreDone done) override;
  uint64_t asked() const override { return saves_; }
  uint64_t settled() const override { return saves_; }

 private:
  uint64_t saves_ = 0;
};

// Runs a function on the owner's thread (for the server: a post onto the loop's strand).
using PostToOwner = std::function<void(std::function<void()>)>;

// Writes on the thread "store-writer". A file's saves that wait behind a write of the disk keep
// only the newest text, which holds every change of the ones it replaces, so a burst of changes
// costs a few writes and what waits is at most one text per file. Files take turns by their
// oldest waiting save, so a file changed without pause never keeps another one from the disk.
class ThreadedStoreWriter final : public StoreWriter {
 public:
  // Starts "store-writer". Each outcome goes back through `post`; there the saves it ends count
  // as settled, and `on_settled` (may be empty) runs after their `done`. Fails with "failed to
  // spawn store-writer thread" and the system's text.
  static Result<std::unique_ptr<ThreadedStoreWriter>> start(PostToOwner post, std::function<void()> on_settled = {});
  // Writes each file that still has a waiting save once, then joins the thread: no change asked
  // for is lost at the end, and the end does not wait for a backlog.
  ~ThreadedStoreWriter() override;

  void write(StoreWrite job, StoreDone done) override;
  uint64_t asked() const override { return asked_; }
  uint64_t settled() const override { return owner_->settled; }

 private:
  // What the owner's thread keeps; the posted outcomes share it, so one that runs late finds it.
  struct OwnerSide {
    uint64_t settled = 0;
    std::function<void()> on_settled;
  };
  // A file's newest waiting text, and the saves it stands for.
  struct Waiting {
    std::filesystem::path folder;
    std::string file_name;
    std::optional<Result<std::string>> text;  // none: nothing waits
    uint64_t first = 0;                       // the oldest save it stands for
    std::vector<StoreDone> done;
  };
  // Shared with the thread, under `mutex`.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::filesystem::path, Waiting> files;  // by full path
    uint64_t asked = 0;
    bool closing = false;
  };
  ThreadedStoreWriter() = default;
  static void run(Queue& queue, const PostToOwner& post, const std::shared_ptr<OwnerSide>& owner);

  uint64_t asked_ = 0;
  std::shared_ptr<OwnerSide> owner_ = std::make_shared<OwnerSide>();
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::jthread thread_;
};

// Writes `job` now, on the calling thread; logs a failure.
Status write_store_now(const StoreWrite& job);

}  // namespace korvane::model

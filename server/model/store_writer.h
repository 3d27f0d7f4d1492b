// Where the stores' finished texts go to disk.
//
// The loop builds a store's text (cheap, and it must see the record as it is now); writing it ends
// in two fsyncs and a rename, which a slow disk can stretch to tens of milliseconds. The threaded
// writer does that on its own thread "store-writer", one write after another in the order they
// were asked for, and hands each outcome back to the loop. The inline writer writes at once on
// the calling thread; tests and tools that have no loop use it.
//
// A failed write is logged as "Failed to save <name>: <error>" (target
// motion_tracker_server::settings) by whichever writer ran it, and its outcome says why.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/channel.h"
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
  // Writes `job`, then calls `done` with the outcome. Never waits for the disk unless this is the
  // inline writer.
  virtual void write(StoreWrite job, StoreDone done) = 0;
};

// Writes during `write`; `done` runs before `write` returns.
class InlineStoreWriter final : public StoreWriter {
 public:
  void write(StoreWrite job, StoreDone done) override;
};

// Runs a function on the owner's thread (for the server: a post onto the loop's strand).
using PostToOwner = std::function<void(std::function<void()>)>;

class ThreadedStoreWriter final : public StoreWriter {
 public:
  // Starts "store-writer"; each outcome goes back through `post`. Fails with "failed to spawn
  // store-writer thread" and the system's text.
  static Result<std::unique_ptr<ThreadedStoreWriter>> start(PostToOwner post);
  // Writes everything still queued, then joins the thread: no requested save is lost at the end.
  ~ThreadedStoreWriter() override;

  void write(StoreWrite job, StoreDone done) override;

 private:
  struct Job {
    StoreWrite write;
    StoreDone done;
  };
  ThreadedStoreWriter() = default;

  ChannelSender<Job> jobs_;
  std::jthread thread_;
};

// Writes `job` now, on the calling thread; logs a failure.
Status write_store_now(const StoreWrite& job);

}  // namespace korvane::model

#include "server/model/store_writer.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "common/log.h"
#include "server/model/stores.h"
#include "server/platform/thread.h"

namespace korvane::model {

namespace {

spdlog::logger& settings_log() {
  static const auto logger = log::get("motion_tracker_server::settings");
  return *logger;
}

// What an exception says, for a log line.
std::string what_of(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Status write_store_now(const StoreWrite& job) { return detail::write_store_text(job.folder, job.file_name, job.text); }

void InlineStoreWriter::write(StoreWrite job, StoreDone done) {
  ++saves_;
  Status outcome = write_store_now(job);
  if (done) done(std::move(outcome));
}

Result<std::unique_ptr<ThreadedStoreWriter>> ThreadedStoreWriter::start(PostToOwner post,
                                                                        std::function<void()> on_settled) {
  std::unique_ptr<ThreadedStoreWriter> writer(new ThreadedStoreWriter());
  writer->owner_->on_settled = std::move(on_settled);
  auto thread = platform::start_named_thread("store-writer", [queue = writer->queue_, owner = writer->owner_,
                                                              post = std::move(post)] { run(*queue, post, owner); });
  if (!thread) return fail(std::move(thread.error()).context("failed to spawn store-writer thread"));
  writer->thread_ = std::move(*thread);
  return writer;
}

ThreadedStoreWriter::~ThreadedStoreWriter() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closing = true;
  }
  queue_->wake.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ThreadedStoreWriter::write(StoreWrite job, StoreDone done) {
  const uint64_t count = ++asked_;
  {
    std::lock_guard lock(queue_->mutex);
    Waiting& waiting = queue_->files[job.folder / job.file_name];
    if (!waiting.text) {
      waiting.folder = std::move(job.folder);
      waiting.file_name = std::move(job.file_name);
      waiting.first = count;
    }
    waiting.text = std::move(job.text);
    if (done) waiting.done.push_back(std::move(done));
    queue_->asked = count;
  }
  queue_->wake.notify_one();
}

// One write at a time: the file whose oldest waiting save is oldest goes first. After each write,
// the saves before the oldest one still waiting (or all asked for, when none waits) have ended.
void ThreadedStoreWriter::run(Queue& queue, const PostToOwner& post, const std::shared_ptr<OwnerSide>& owner) {
  for (;;) {
    std::unique_lock lock(queue.mutex);
    Waiting* next = nullptr;
    for (auto& [path, waiting] : queue.files) {
      if (waiting.text && (!next || waiting.first < next->first)) next = &waiting;
    }
    if (!next) {
      if (queue.closing) return;
      queue.wake.wait(lock);
      continue;
    }
    const StoreWrite job{next->folder, next->file_name, std::move(*next->text)};
    std::vector<StoreDone> done = std::exchange(next->done, {});
    next->text.reset();
    lock.unlock();

    Status outcome = write_store_now(job);

    uint64_t settled = 0;
    {
      std::lock_guard relock(queue.mutex);
      settled = queue.asked;
      for (const auto& [path, waiting] : queue.files) {
        if (waiting.text) settled = std::min(settled, waiting.first - 1);
      }
    }
    try {
      post([owner, settled, done = std::move(done), outcome = std::move(outcome)] {
        // One follow-up that throws must not keep the others, or the count, from running: held
        // "state"s wait for that count.
        for (const StoreDone& each : done) {
          try {
            each(outcome);
          } catch (...) {
            settings_log().error("A save's follow-up failed: {}", what_of(std::current_exception()));
          }
        }
        owner->settled = std::max(owner->settled, settled);
        if (owner->on_settled) owner->on_settled();
      });
    } catch (...) {
      // The outcome is lost; the next one carries the count on (it only grows).
      settings_log().error("A save's outcome could not be handed back: {}", what_of(std::current_exception()));
    }
  }
}

}  // namespace korvane::model

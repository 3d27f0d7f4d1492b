#include "server/model/store_writer.h"

#include "server/model/stores.h"
#include "server/platform/thread.h"

namespace korvane::model {

Status write_store_now(const StoreWrite& job) { return detail::write_store_text(job.folder, job.file_name, job.text); }

void InlineStoreWriter::write(StoreWrite job, StoreDone done) {
  Status outcome = write_store_now(job);
  if (done) done(std::move(outcome));
}

Result<std::unique_ptr<ThreadedStoreWriter>> ThreadedStoreWriter::start(PostToOwner post) {
  std::unique_ptr<ThreadedStoreWriter> writer(new ThreadedStoreWriter());
  auto [sender, receiver] = make_channel<Job>();
  writer->jobs_ = std::move(sender);
  auto thread =
      platform::start_named_thread("store-writer", [jobs = std::move(receiver), post = std::move(post)]() mutable {
        // Ends once the owner has dropped its sender and every queued write is done.
        while (!jobs.closed()) {
          auto job = jobs.pop_for(std::chrono::seconds(1));
          if (!job) continue;
          Status outcome = write_store_now(job->write);
          if (job->done)
            post([done = std::move(job->done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        }
      });
  if (!thread) return fail(std::move(thread.error()).context("failed to spawn store-writer thread"));
  writer->thread_ = std::move(*thread);
  return writer;
}

ThreadedStoreWriter::~ThreadedStoreWriter() {
  jobs_ = {};  // the last sender: the thread drains the queue, then ends
  if (thread_.joinable()) thread_.join();
}

void ThreadedStoreWriter::write(StoreWrite job, StoreDone done) {
  // The receiving end lives on the thread, which ends only after this writer drops its sender.
  jobs_.send(Job{std::move(job), std::move(done)});
}

}  // namespace korvane::model

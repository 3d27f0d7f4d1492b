/*
 * Plays the far end of a link in memory: writes are recorded and answered into a queue, reads
 * drain the queue in pieces, and waiting moves the test clock.
 */
#include "server/firmware/testing/scripted_links.h"

#include <algorithm>
#include <string>

namespace korvane::firmware::testing {

std::string ScriptedPeer::written_text() const {
  std::string out;
  for (const auto& w : writes) out.append(w.begin(), w.end());
  return out;
}

IoStatus ScriptedPeer::write(std::span<const uint8_t> bytes) {
  // A failing write is neither recorded nor answered.
  if (write_error) return std::unexpected(*write_error);
  if (record_writes) writes.emplace_back(bytes.begin(), bytes.end());
  if (responder) answer(responder->handle(bytes));
  return {};
}

IoResult<size_t> ScriptedPeer::read(std::span<uint8_t> buffer, Duration timeout) {
  ++reads;
  if (read_error) return std::unexpected(*read_error);
  // on_idle gets one chance to queue bytes before the read counts as empty.
  if (queue.empty() && on_idle) on_idle(*this);
  if (queue.empty()) {
    clock.time += timeout;
    return 0;
  }
  // For example, a max_read of 61, a 64-byte buffer and 100 queued bytes give 61.
  const size_t n = std::min({max_read, buffer.size(), queue.size()});
  std::copy_n(queue.begin(), n, buffer.begin());
  queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(n));
  clock.time += read_cost;
  return n;
}

IoStatus ScriptedPeer::reset() {
  // A failing reset leaves the count, the queue and the responder untouched.
  if (reset_error) return std::unexpected(*reset_error);
  ++resets;
  queue.clear();
  if (responder) responder->reset();
  return {};
}

void ScriptedPeer::sleep(Duration d) {
  sleeps.push_back(d);
  clock.time += d;
}

}  // namespace korvane::firmware::testing

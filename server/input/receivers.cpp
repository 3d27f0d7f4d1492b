/*
 * Builds the registry around the input queue's sending end and hands it to the HID discovery
 * thread; if the spawn fails its error is returned and the registry is released.
 */
#include "server/input/receivers.h"

namespace korvane::input {

Result<ReceiverThreads> start_receivers(InputSender sender, RunFlag run_flag, std::shared_ptr<HidBackend> backend,
                                        HidTimings timings) {
  auto registry = std::make_shared<ReceiverRegistry>(std::move(sender));
  auto thread = spawn_hid_discovery(registry, std::move(run_flag), std::move(backend), timings);
  if (!thread) return fail(std::move(thread.error()));
  return ReceiverThreads{std::move(registry), std::move(*thread)};
}

}  // namespace korvane::input

// Start-up of the real receivers.
#pragma once

#include <memory>
#include <thread>

#include "common/error.h"
#include "server/input/hid_backend.h"
#include "server/input/hid_receiver.h"
#include "server/input/input_queue.h"
#include "server/input/registry.h"

namespace korvane::input {

// The receivers' registry and the HID search thread that feeds it. Destroying it stops the search
// and its readers and joins them.
struct ReceiverThreads {
  std::shared_ptr<ReceiverRegistry> registry;  // the dock readers and the diversity switch use it too
  std::jthread search;
};

// Creates the registry over the input queue's sending end and starts the HID search thread.
// Fails with "failed to spawn HID thread".
Result<ReceiverThreads> start_receivers(InputSender sender, RunFlag run_flag,
                                        std::shared_ptr<HidBackend> backend = make_hidraw_backend(),
                                        HidTimings timings = {});

}  // namespace korvane::input

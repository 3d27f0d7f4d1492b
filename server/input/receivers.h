// Start-up of the real receivers.
#pragma once

#include <memory>

#include "common/error.h"
#include "server/input/hid_backend.h"
#include "server/input/hid_receiver.h"
#include "server/input/input_queue.h"
#include "server/input/registry.h"

namespace korvane::input {

// Creates the registry over the input queue's sending end and starts the HID search thread, which
// runs for the life of the process. The server keeps the registry (the dock readers and the
// diversity switch use it). Fails with "failed to spawn HID thread".
Result<std::shared_ptr<ReceiverRegistry>> start_receivers(InputSender sender, RunFlag run_flag,
                                                          std::shared_ptr<HidBackend> backend = make_hidraw_backend(),
                                                          HidTimings timings = {});

}  // namespace korvane::input

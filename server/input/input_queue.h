// What the server shares with every receiver thread: the input queue and the run flag.
//
// The input queue carries `InputEvent` values from the HID readers, the dock readers and the
// simulator to the server's main loop, which is their only consumer. It is unbounded and sending
// never waits, so a receiver thread can never be held up by the loop. The main loop runs on an
// event-loop strand and must not block: it registers a wake-up callback (`set_wake`) that posts a
// drain onto its strand.
//
// The run flag is true while the server runs; the HID threads and the simulator end when it is false.
#pragma once

#include <atomic>
#include <memory>

#include "common/channel.h"
#include "server/input/packet.h"

namespace korvane::input {

using InputSender = ChannelSender<InputEvent>;
using InputReceiver = ChannelReceiver<InputEvent>;

inline std::pair<InputSender, InputReceiver> make_input_queue() { return make_channel<InputEvent>(); }

using RunFlag = std::shared_ptr<std::atomic<bool>>;

// A new run flag, set.
inline RunFlag make_run_flag() { return std::make_shared<std::atomic<bool>>(true); }

}  // namespace korvane::input

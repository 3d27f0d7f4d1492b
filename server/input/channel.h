// The queue between threads is common code now (common/channel.h); these names stay for callers
// that still spell them through the input folder.
#pragma once

#include "common/channel.h"

namespace korvane::input {

using korvane::ChannelReceiver;
using korvane::ChannelSender;
using korvane::make_channel;

}  // namespace korvane::input

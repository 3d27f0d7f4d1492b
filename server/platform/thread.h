// Named threads.
//
// Linux keeps only the first 15 bytes of a thread's name: the name is set and the rest is cut. Code
// that shows a thread's name to the user keeps the whole name itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace korvane::platform {

// Names the calling thread (cut to what the system keeps).
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system keeps it.
std::string current_thread_name();

// Starts a thread that names itself `name`, then runs `body`. When the system cannot start it, the
// error holds the system's text and `body` (with everything it owns) is destroyed.
Result<std::thread> start_named_thread(std::string name, std::move_only_function<void()> body);

}  // namespace korvane::platform

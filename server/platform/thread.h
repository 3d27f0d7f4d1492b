// Named, owned threads.
//
// Linux keeps only the first 15 bytes of a thread's name: the name is set and the rest is cut. Code
// that shows a thread's name to the user keeps the whole name itself.
//
// Every thread started here has a top that catches: an exception that escapes the body is logged
// ("Thread <name> stopped by an exception: <what>") and ends that thread only, never the program.
// The owner holds the std::jthread; destroying it asks the body to stop (its stop token) and joins.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace korvane::platform {

// Names the calling thread (cut to what the system keeps).
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system keeps it.
std::string current_thread_name();

// Runs `body` as a thread's top: an exception that leaves it is logged with the thread's `name`
// and goes no further.
void run_thread_top(std::string_view name, const std::function<void()>& body);

// Starts a thread that names itself `name`, then runs `body` under a catching top; the body's stop
// token is raised when the returned thread is destroyed or asked to stop. When the system cannot
// start it, the error holds the system's text and `body` (with everything it owns) is destroyed.
Result<std::jthread> start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body);
Result<std::jthread> start_named_thread(std::string name, std::move_only_function<void()> body);

}  // namespace korvane::platform

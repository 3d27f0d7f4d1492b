// Runs a test body in a child process of its own.
//
// The built driver library holds one provider per process, so every test that loads it runs in a
// fresh child: the library is loaded there and dies with it. Failures inside the child are printed
// by the child and make the parent's test fail.
#pragma once

#include <functional>

namespace korvane::testing {

void run_isolated(const std::function<void()>& body);

}  // namespace korvane::testing

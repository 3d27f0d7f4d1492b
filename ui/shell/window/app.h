// The desktop program's entry: the command-line switches, then the window with the embedded page
// and the tracking server on its own thread.
#pragma once

#include <functional>
#include <memory>

#include "ui/shell/commands.h"
#include "ui/shell/update_state.h"

namespace korvane::shell {

// What the page-callable commands may reach: the values that start-up makes once.
struct ManagedState {
  std::shared_ptr<UpdateState> update;
};

// Adds a library's commands to the bridge's table once the managed state exists.
using RegisterCommands = std::function<void(CommandTable& table, const ManagedState& state)>;

struct RunOptions {
  // Test builds only: the view reaches no host but 127.0.0.1.
  bool loopback_only = false;
};

// Runs the program with its arguments and returns its exit code. A switch ends it after its work;
// otherwise it returns when the window is closed (the process should then end at once: the
// server thread is never stopped).
int run(int argc, char** argv, const RegisterCommands& register_commands, const RunOptions& options = {});

}  // namespace korvane::shell

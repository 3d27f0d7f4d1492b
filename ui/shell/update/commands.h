// The updater's four page-callable commands and their router.
//
//   "update_status"   at once: the phase, progress, settled outcome and previous version
//   "open_downloads"  at once: opens the maker's download page; null, or the error text
//   "check_update"    on a worker: {"rollback": bool?} → an UpdateInfo or null, or an UpdateError
//   "install_update"  on a worker: {"rollback": bool?} → ends the program, or an UpdateError
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "ui/shell/commands.h"
#include "ui/shell/update/updater.h"

namespace korvane::shell::update {

struct UpdateCommands {
  std::shared_ptr<const UpdaterConfig> config;
  std::shared_ptr<UpdateState> state;
  // Runs a task on the program's own workers.
  std::function<void(std::function<void()>)> spawn;
  std::string downloads_url;
  // Test seam: opens an address in the browser.
  std::function<Status(std::string_view)> open = open_downloads_default;

  static Status open_downloads_default(std::string_view uri);
};

// Takes the call when `name` is one of the four (exactly, letter case included) and answers it
// through `reply` (the asynchronous ones later, from a worker); answers false otherwise.
bool route_command(const UpdateCommands& commands, std::string_view name, const nlohmann::json& args,
                   const CommandReply& reply);

// Adds the four names to the window's table, each routed through `route_command`.
void register_update_commands(CommandTable& table, UpdateCommands commands);

// The "rollback" argument: absent or null → false; a byte body or another type → the rejection text.
std::expected<bool, std::string> rollback_argument(std::string_view command, const nlohmann::json& args);

}  // namespace korvane::shell::update

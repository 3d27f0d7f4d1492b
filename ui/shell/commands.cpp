/*
 * Keeps the page's commands in a name-keyed map and runs them by exact name, turning an unknown
 * name or a thrown std::exception into a rejection.
 */
#include "ui/shell/commands.h"

#include <exception>

#include <fmt/format.h>

namespace korvane::shell {

void CommandTable::add(std::string name, CommandHandler handler) { handlers_[std::move(name)] = std::move(handler); }

void CommandTable::add_sync(std::string name, SyncCommand command) {
  add(std::move(name),
      [command = std::move(command)](const nlohmann::json& args, CommandReply reply) { reply(command(args)); });
}

// The map's std::less<> comparator lets find take the string_view directly, without building a
// std::string from it.
void CommandTable::invoke(std::string_view name, const nlohmann::json& args, CommandReply reply) const {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) {
    reply(std::unexpected(nlohmann::json(fmt::format("Command {} not found", name))));
    return;
  }
  try {
    found->second(args, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(nlohmann::json(e.what())));
  }
}

}  // namespace korvane::shell

/*
 * Routes the four updater names: status and the download page are answered on the caller's thread,
 * while check and install are copied into a task handed to spawn and answered from there.
 * register_update_commands shares one const UpdateCommands among all four table entries.
 */
#include "ui/shell/update/commands.h"

#include <array>

#include <fmt/format.h>

#include "ui/shell/update/system.h"

namespace korvane::shell::update {
namespace {

// Static storage: the string_view names captured by the handlers stay valid for the program's
// life.
constexpr std::array<std::string_view, 4> kNames = {"check_update", "install_update", "update_status",
                                                    "open_downloads"};

// Names the received type in the "invalid type" rejection; strings keep their JSON quotes and
// numbers appear in backticks.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

}  // namespace

Status UpdateCommands::open_downloads_default(std::string_view uri) { return open_downloads(uri); }

std::expected<bool, std::string> rollback_argument(std::string_view command, const nlohmann::json& args) {
  constexpr std::string_view kKey = "rollback";
  // Raw bytes from the page arrive as a binary value, which is refused with its own text.
  if (args.is_binary())
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, kKey));
  // Any non-object argument, an array or a number for instance, means no rollback.
  if (!args.is_object()) return false;
  auto it = args.find(kKey);
  if (it == args.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a boolean", kKey,
                                     command, describe(*it)));
}

bool route_command(const UpdateCommands& commands, std::string_view name, const nlohmann::json& args,
                   const CommandReply& reply) {
  if (name == "update_status") {
    // Answered before returning, on the invoking thread.
    reply(write_update_status(update_status(*commands.state)));
    return true;
  }
  if (name == "open_downloads") {
    auto opened = commands.open(commands.downloads_url);
    if (opened)
      reply(nullptr);
    else
      reply(std::unexpected(nlohmann::ordered_json(opened.error().text())));
    return true;
  }
  const bool check = name == "check_update";
  if (!check && name != "install_update") return false;
  // Everything is captured by value, args included, because the caller's reference may not outlive
  // invoke; the copied commands still share config and state.
  commands.spawn([commands, check, command = std::string(name), args, reply] {
    auto rollback = rollback_argument(command, args);
    if (!rollback) {
      reply(std::unexpected(nlohmann::ordered_json(rollback.error())));
      return;
    }
    if (check) {
      auto answer = check_update(*commands.config, *commands.state, *rollback);
      if (!answer)
        reply(std::unexpected(write_update_error(answer.error())));
      else
        reply(*answer ? write_update_info(**answer) : nlohmann::ordered_json(nullptr));
      return;
    }
    auto failure = install_update(*commands.config, *commands.state, *rollback);
    // Without a failure the program has ended; a test's exit hook may return, answered with null.
    reply(failure ? CommandResult(std::unexpected(write_update_error(*failure))) : CommandResult(nullptr));
  });
  return true;
}

void register_update_commands(CommandTable& table, UpdateCommands commands) {
  auto shared = std::make_shared<const UpdateCommands>(std::move(commands));
  for (auto name : kNames) {
    // route_command's bool is ignored: every name here is one it takes.
    table.add(std::string(name), [shared, name](const nlohmann::json& args, CommandReply reply) {
      route_command(*shared, name, args, reply);
    });
  }
}

}  // namespace korvane::shell::update

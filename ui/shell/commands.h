// The commands that the page in the desktop window may call through the bridge
// (`window.korvaneDesktop.invoke(name, args)`), by name.
//
// The table is apart from the window code: a library adds its commands with one `add` call and
// never sees GTK. A handler answers exactly once through its reply, at once or later from any
// thread; the window carries the answer back to the page.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::shell {

// Resolves the page's call with the value, or rejects it with the error value. Objects keep the
// order in which their members were added.
using CommandResult = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;
using CommandReply = std::function<void(CommandResult)>;
// `args` is the page's argument object (an empty object when it passed none), or a binary value
// when the page passed raw bytes (an ArrayBuffer or a typed array) instead.
using CommandHandler = std::function<void(const nlohmann::json& args, CommandReply reply)>;
using SyncCommand = std::function<CommandResult(const nlohmann::json& args)>;

class CommandTable {
 public:
  // Adds or replaces a command that answers whenever it likes.
  void add(std::string name, CommandHandler handler);
  // Adds or replaces a command that answers before it returns.
  void add_sync(std::string name, SyncCommand command);

  // Runs the command named exactly `name`; an unknown name is rejected with "Command <name> not
  // found". A handler that throws is rejected with its message instead of reaching the window.
  void invoke(std::string_view name, const nlohmann::json& args, CommandReply reply) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace korvane::shell

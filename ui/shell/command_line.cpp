#include "ui/shell/command_line.h"

#include <filesystem>

#include "server/app/registration.h"

namespace korvane::shell {

std::optional<int> run_command_line(std::span<const std::string> args) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--unregister-driver") return app::unregister_driver() ? 0 : 1;
  if (args[1] == "--register-driver") {
    if (args.size() < 3) return 2;
    // Handed on as typed: the registration decides how a relative folder is listed.
    auto install = app::register_driver(std::filesystem::path(args[2]));
    return install.kind == app::DriverInstall::Kind::failed ? 1 : 0;
  }
  return std::nullopt;
}

}  // namespace korvane::shell

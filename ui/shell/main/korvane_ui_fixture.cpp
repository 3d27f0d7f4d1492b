// korvane_ui_fixture: the desktop program with the fixture page and two test commands, for the
// window tests.
#include <unistd.h>

#include "ui/shell/window/app.h"

int main(int argc, char** argv) {
  using korvane::shell::CommandResult;
  int code = korvane::shell::run(argc, argv, [](korvane::shell::CommandTable& table, const auto&) {
    table.add_sync("test_echo", [](const nlohmann::json& args) -> CommandResult {
      return nlohmann::json{{"echo", args}};
    });
    table.add_sync("test_fail", [](const nlohmann::json&) -> CommandResult {
      return std::unexpected(nlohmann::json{{"kind", "test"}, {"message", "failed on purpose"}});
    });
  });
  ::_exit(code);
}

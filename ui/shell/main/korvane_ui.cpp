// korvane_ui: the desktop program.
#include <unistd.h>

#include "ui/shell/update/settings.h"
#include "ui/shell/window/app.h"

int main(int argc, char** argv) {
  int code = korvane::shell::run(argc, argv, [](korvane::shell::CommandTable& table, const auto& state) {
    korvane::shell::update::register_updater(table, state.update, korvane::shell::update::built_in_settings());
  });
  // The server thread is never stopped: end the process at once, without running destructors
  // under it.
  ::_exit(code);
}

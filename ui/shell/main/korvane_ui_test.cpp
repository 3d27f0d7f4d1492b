// korvane_ui_test: korvane_ui for tests, never installed. The updater's release server, download
// page, public key and an extra certificate authority come from the environment
// (KORVANE_TEST_RELEASE_SERVER, KORVANE_TEST_DOWNLOADS_SITE, KORVANE_TEST_UPDATE_PUBKEY,
// KORVANE_TEST_CA_FILE), and the view reaches no host but 127.0.0.1.
#include <unistd.h>

#include <cstdlib>

#include "ui/shell/update/settings.h"
#include "ui/shell/window/app.h"

namespace {

void take_from_environment(const char* name, std::string& value) {
  if (const char* set = std::getenv(name); set && *set) value = set;
}

}  // namespace

int main(int argc, char** argv) {
  namespace update = korvane::shell::update;
  update::UpdaterSettings settings = update::built_in_settings();
  take_from_environment("KORVANE_TEST_RELEASE_SERVER", settings.release_server);
  take_from_environment("KORVANE_TEST_DOWNLOADS_SITE", settings.downloads_site);
  take_from_environment("KORVANE_TEST_UPDATE_PUBKEY", settings.public_key);
  if (const char* ca = std::getenv("KORVANE_TEST_CA_FILE"); ca && *ca) settings.ca_file = ca;
  int code = korvane::shell::run(argc, argv,
                                 [&](korvane::shell::CommandTable& table, const auto& state) {
                                   update::register_updater(table, state.update, settings);
                                 },
                                 {.loopback_only = true});
  ::_exit(code);
}

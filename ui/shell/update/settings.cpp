/*
 * Turns the build's fixed server, site and key values into update addresses and an updater
 * configuration, then registers the update commands on a command table. The URL helpers strip
 * trailing slashes before appending a fixed path. Every registered command posts its tasks to one
 * two-worker pool that all calls share.
 */
#include "ui/shell/update/settings.h"

#include <unistd.h>

#include "common/log.h"
#include "common/version.h"
#include "ui/shell/setup.h"
#include "ui/shell/task_pool.h"
#include "ui/shell/update/build_settings.h"
#include "ui/shell/update/commands.h"

namespace korvane::shell::update {
namespace {

std::string trimmed(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

UpdaterSettings built_in_settings() {
  return {std::string(kReleaseServer), std::string(kDownloadsSite), std::string(kUpdatePublicKey), std::nullopt};
}

std::string manifest_url(std::string_view server) { return trimmed(server) + "/server/latest.json"; }
std::string previous_manifest_url(std::string_view server) { return trimmed(server) + "/server/previous/latest.json"; }
std::string downloads_page_url(std::string_view site) { return trimmed(site) + "/firmware"; }

void register_updater(CommandTable& table, std::shared_ptr<UpdateState> state, const UpdaterSettings& settings) {
  auto config = std::make_shared<UpdaterConfig>();
  config->endpoints = {manifest_url(settings.release_server)};
  config->rollback_endpoint = previous_manifest_url(settings.release_server);
  config->public_key = settings.public_key;
  config->current_version = std::string(kVersion);
  config->user_agent = "korvane-ui-updater/" + std::string(kVersion);
  config->ca_file = settings.ca_file;
  if (auto folder = resource_folder()) config->install_tree = *folder;
  // The flush comes before _exit because _exit skips at-exit handlers and static destructors, so
  // buffered log lines would otherwise be lost.
  config->exit_program = [] {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    ::_exit(0);
  };
  // Lives until the process ends; the process never runs its destructor (it ends with _exit).
  static auto* pool = new TaskPool(2);
  UpdateCommands commands;
  commands.config = std::move(config);
  commands.state = std::move(state);
  commands.spawn = [](std::function<void()> task) { pool->post(std::move(task)); };
  commands.downloads_url = downloads_page_url(settings.downloads_site);
  register_update_commands(table, std::move(commands));
}

}  // namespace korvane::shell::update

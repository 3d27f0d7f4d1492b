// Where the updater of this build looks: the release server's two manifests, the maker's download
// page and the key that releases must be signed with.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/shell/commands.h"
#include "ui/shell/update_state.h"

namespace korvane::shell::update {

struct UpdaterSettings {
  std::string release_server;  // "https://host[:port]", no trailing slash
  std::string downloads_site;
  std::string public_key;
  std::optional<std::string> ca_file;  // test builds only
};

// The values fixed when the program was built.
UpdaterSettings built_in_settings();

// "<server>/server/latest.json", "<server>/server/previous/latest.json", "<site>/firmware".
std::string manifest_url(std::string_view server);
std::string previous_manifest_url(std::string_view server);
std::string downloads_page_url(std::string_view site);

// Adds the four update commands to the window's table: their tasks run on two workers of the
// program's own, an install replaces the folder of the running program file and then ends the
// process with exit code 0.
void register_updater(CommandTable& table, std::shared_ptr<UpdateState> state, const UpdaterSettings& settings);

}  // namespace korvane::shell::update

/*
 * Scans a process table for a process whose name contains "vrserver", and opens an address with
 * GIO's default handler.
 */
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "ui/shell/update/system.h"

namespace korvane::shell::update {

bool is_steamvr_running(const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Any error while stepping through the folder ends the scan with false, the same answer as an
    // unreadable table.
    if (ec) return false;
    const std::string name = it->path().filename().string();
    // Only all-digit entries are process folders; entries such as "self" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(it->path() / "comm");
    std::string comm;
    if (!std::getline(in, comm)) continue;  // the process ended meanwhile
    // Lowercases ASCII letters only, so "VRSERVER\n" read as "VRSERVER" matches; getline already
    // dropped the newline.
    std::transform(comm.begin(), comm.end(), comm.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (comm.find("vrserver") != std::string::npos) return true;
  }
  return false;
}

Status open_downloads(std::string_view uri) {
  GError* error = nullptr;
  const std::string target(uri);
  if (g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no application can open the address";
  if (error) g_error_free(error);
  return fail("{}", text);
}

}  // namespace korvane::shell::update

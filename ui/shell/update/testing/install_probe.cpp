// A stand-in for the desktop program in the install tests: runs install_update once against the
// given release server and install folder, as korvane_ui would, and ends the same way.
//
//   korvane_install_probe <server> <public-key> <ca-file> <install-folder> <state-file>
//                         <exit-marker> <result-file> [--as-nobody]
//
// Success: the installer is started, the probe waits a moment, writes <exit-marker> and exits 0
// (so a test can tell that the new program started only after this process ended). It holds a
// listening socket without close-on-exec, as a server would, throughout. Failure: the
// UpdateError as JSON in <result-file>, exit code 3.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/version.h"
#include "ui/shell/update/settings.h"
#include "ui/shell/update/updater.h"

int main(int argc, char** argv) {
  namespace update = korvane::shell::update;
  if (argc < 8) return 2;
  if (argc > 8 && std::string(argv[8]) == "--as-nobody" && ::geteuid() == 0) {
    // Root may write anywhere; the unwritable-folder case needs an ordinary user.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 4;
  }
  const std::string exit_marker = argv[6];
  update::UpdaterConfig config;
  config.endpoints = {update::manifest_url(argv[1])};
  config.rollback_endpoint = update::previous_manifest_url(argv[1]);
  config.public_key = argv[2];
  config.ca_file = std::string(argv[3]);
  config.current_version = std::string(korvane::kVersion);
  config.user_agent = "korvane-install-probe";
  config.install_tree = argv[4];
  config.exit_program = [exit_marker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(exit_marker) << "ended\n";
    ::_exit(0);
  };
  // As the desktop program's server would: a listening socket the installer and the new program
  // must not inherit (opened without close-on-exec on purpose).
  const int port = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port < 0 || ::bind(port, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0 || ::listen(port, 1) != 0)
    return 5;
  auto state = korvane::shell::settle_update_attempt(std::filesystem::path(argv[5]), korvane::kVersion);
  auto failure = update::install_update(config, *state, false);
  if (failure) std::ofstream(argv[7]) << update::write_update_error(*failure).dump();
  return 3;
}

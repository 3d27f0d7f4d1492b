// korvane-installer <old-pid> <release-folder> <install-folder>
//
// Started by the old desktop program after it unpacked and checked a release beside its install
// folder. Waits until the old program has ended (so its UI port is free), swaps the two folders,
// removes the old files and starts the new program. Exit code 0 when the new program was started.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/shell/update/release_files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: korvane-installer <old-pid> <release-folder> <install-folder>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long pid = std::strtol(argv[1], &end, 10);
  if (!end || *end != '\0' || pid <= 0) {
    std::fprintf(stderr, "korvane-installer: \"%s\" is not a process id\n", argv[1]);
    return 2;
  }
  auto done =
      korvane::shell::update::run_installer(static_cast<pid_t>(pid), argv[2], argv[3], std::chrono::seconds(60));
  if (!done) {
    std::fprintf(stderr, "korvane-installer: %s\n", done.error().text().c_str());
    return 1;
  }
  return 0;
}

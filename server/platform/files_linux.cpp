/*
 * Implements the whole-file read and the crash-safe replace over raw POSIX descriptors, with the
 * Fd guard closing each descriptor on every return path. Both functions retry calls that a signal
 * interrupted and report failures as the system's error text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/platform/files.h"

namespace korvane::platform {
namespace {

std::string system_error(int err) { return std::strerror(err); }

BeforeRenameHook before_rename_hook = nullptr;

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1 marks no descriptor, as after a failed open, so the destructor then closes nothing.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail("{}", system_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", system_error(errno));
    }
    // A read of 0 bytes is the end of the file. A directory opens but its read fails, which is how
    // ReadErrors gets its error.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path tmp = path;
  // The temporary sits beside the target, so the rename stays within one file system:
  // "settings.json" becomes "settings.json.tmp".
  tmp += ".tmp";
  {
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) return fail("{}", system_error(errno));
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(f.fd, content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("{}", system_error(errno));
      }
      done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the new name never points at bytes that are still
    // only in memory.
    if (::fsync(f.fd) != 0) return fail("{}", system_error(errno));
  }
  if (before_rename_hook) KORVANE_TRY(before_rename_hook(tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("{}", system_error(errno));
  // The rename itself reaches the disk only with the folder.
  Fd dir{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

void set_before_rename_hook_for_testing(BeforeRenameHook hook) { before_rename_hook = hook; }

}  // namespace korvane::platform

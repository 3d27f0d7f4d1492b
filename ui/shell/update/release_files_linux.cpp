#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ui/shell/update/release_files.h"

extern char** environ;

namespace korvane::shell::update {
namespace fs = std::filesystem;
namespace {

std::string sys_error(int err = errno) { return std::strerror(err); }

// The entry's name as parts below the archive's root: "./a/b/" → {"a", "b"}; none when the name is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> relative_parts(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `parts` (its own name last) pointing at `target` stays inside the root.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  long depth = static_cast<long>(parts.size()) - 1;  // the folder holding the link
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// The archive's links by their place below the root ("a/b"), with their targets.
using Links = std::map<std::string, std::string, std::less<>>;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Where `target`, read from the folder `at`, leads, following the archive's own links on the way
// as the system would once they are on disk; none when it climbs above the root, is absolute, or
// takes more than `budget` links (a circle).
std::optional<std::vector<std::string>> resolve(const Links& links, std::vector<std::string> at,
                                                std::string_view target, int& budget) {
  if (target.empty() || target.starts_with('/')) return std::nullopt;
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
      if (auto link = links.find(joined(at)); link != links.end()) {
        if (--budget < 0) return std::nullopt;
        at.pop_back();
        auto next = resolve(links, std::move(at), link->second, budget);
        if (!next) return std::nullopt;
        at = std::move(*next);
      }
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return at;
}

struct ArchivePair {
  archive* in = archive_read_new();
  archive* out = archive_write_disk_new();
  ~ArchivePair() {
    archive_read_free(in);
    archive_write_free(out);
  }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Gives `folder` and every folder below it (links are not followed) u+rwx, so that their entries
// can be listed and removed: an archive may unpack a folder of mode 000, or 0500 with files.
void open_up(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) open_up(it->path());
  }
}

bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie has ended too: its ports and files are closed.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool wait_for_end(pid_t pid, std::chrono::milliseconds wait) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) return true;
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
  }
  // No process descriptors on this kernel: look every 50 ms.
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

Status spawn(const fs::path& program, const std::vector<std::string>& args, bool quiet_output) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && quiet_output) {
    rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The child gets the standard streams and nothing else: a descriptor that some library left
  // open without close-on-exec (a listening socket above all) would otherwise outlive this
  // program in the installer and in the new program, and keep the UI port busy.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  if (rc == 0) rc = posix_spawn(&child, texts[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("{} could not be started: {}", program.string(), sys_error(rc));
  return {};
}

}  // namespace

Status extract_release(std::span<const uint8_t> bytes, const fs::path& dest) {
  ArchivePair a;
  archive_read_support_filter_gzip(a.in);
  archive_read_support_format_tar(a.in);
  // Names are checked above and written below `dest` (an absolute path, so libarchive's own
  // absolute-name refusal cannot be used); it still refuses to write through links.
  archive_write_disk_set_options(
      a.out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(a.in, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail("the release archive cannot be read: {}", archive_text(a.in));
  Links links;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.in, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail("the release archive cannot be read: {}", archive_text(a.in));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto parts = relative_parts(name);
    if (!parts) return fail("the release archive holds the unsafe name \"{}\"", name);
    if (parts->empty()) continue;  // the archive's root folder
    if (archive_entry_hardlink(entry)) return fail("the release archive holds the hard link \"{}\"", name);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(*parts, target ? target : ""))
        return fail("the release archive holds the link \"{}\" leading out of it", name);
      links[joined(*parts)] = target;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the release archive holds \"{}\", which is neither a file, a folder nor a link", name);
    } else {
      links.erase(joined(*parts));  // a later entry of the same name replaces the link
    }
    fs::path target = dest;
    for (const auto& p : *parts) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(a.out, entry) < ARCHIVE_WARN)
      return fail("\"{}\" cannot be unpacked: {}", name, archive_text(a.out));
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while ((rc = archive_read_data_block(a.in, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(a.out, block, size, offset) < ARCHIVE_WARN)
          return fail("\"{}\" cannot be unpacked: {}", name, archive_text(a.out));
      }
      if (rc != ARCHIVE_EOF) return fail("the release archive cannot be read: {}", archive_text(a.in));
    }
    if (archive_write_finish_entry(a.out) < ARCHIVE_WARN)
      return fail("\"{}\" cannot be unpacked: {}", name, archive_text(a.out));
  }
  if (archive_write_close(a.out) != ARCHIVE_OK) return fail("the release cannot be unpacked: {}", archive_text(a.out));
  // Each link alone stays inside; one that passes through others ("e -> d/.." with "d -> .") may
  // not. Checked with every link known, whatever their order in the archive.
  for (const auto& [place, target] : links) {
    std::vector<std::string> folder = *relative_parts(place);
    folder.pop_back();
    int budget = 40;
    if (!resolve(links, std::move(folder), target, budget))
      return fail("the release archive holds the link \"{}\" leading out of it", place);
  }
  return {};
}

Result<fs::path> prepare_release(std::span<const uint8_t> archive, const fs::path& tree) {
  const fs::path parent = tree.parent_path();
  for (const fs::path& folder : {tree, parent}) {
    if (::access(folder.c_str(), W_OK) != 0)
      return fail("the install folder {} cannot be replaced: {}: {}", tree.string(), folder.string(), sys_error());
  }
  std::string pattern = (parent / ("." + tree.filename().string() + "-update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("no private folder can be made beside {}: {}", tree.string(), sys_error());
  const fs::path folder = pattern;
  auto cleanup = [&](Error e) {
    (void)remove_tree(folder);
    return std::unexpected(std::move(e));
  };
  if (auto ok = extract_release(archive, folder); !ok) return cleanup(std::move(ok.error()));
  for (std::string_view needed : {kProgramName, kInstallerName, kDriverManifest}) {
    if (!is_plain_file(folder / needed)) return cleanup(Error(fmt::format("the release does not hold {}", needed)));
  }
  return folder;
}

Status start_installer(const fs::path& folder, const fs::path& tree, pid_t old_pid) {
  return spawn(folder / kInstallerName, {std::to_string(old_pid), folder.string(), tree.string()}, false);
}

Status start_detached(const fs::path& program, const std::vector<std::string>& args) {
  return spawn(program, args, true);
}

Status remove_tree(const fs::path& folder) {
  open_up(folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail("{} could not be removed: {}", folder.string(), ec.message());
  return {};
}

Status run_installer(pid_t old_pid, const fs::path& folder, const fs::path& tree, std::chrono::milliseconds wait) {
  if (!wait_for_end(old_pid, wait)) {
    (void)remove_tree(folder);
    return fail("the running program (pid {}) did not end; nothing was installed", old_pid);
  }
  struct stat tree_stat {};
  if (::stat(tree.c_str(), &tree_stat) == 0) ::chmod(folder.c_str(), tree_stat.st_mode & 07777);

  fs::path old_tree = folder;
  if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    bool swapped = false;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without exchange: two renames, undone when the second fails.
      old_tree = folder.string() + ".old";
      if (::rename(tree.c_str(), old_tree.c_str()) == 0) {
        swapped = ::rename(folder.c_str(), tree.c_str()) == 0;
        if (!swapped) ::rename(old_tree.c_str(), tree.c_str());
      }
    }
    if (!swapped) {
      (void)remove_tree(folder);
      (void)start_detached(tree / kProgramName);
      return fail("the install folder {} could not be replaced: {}", tree.string(), sys_error(err));
    }
  }
  (void)remove_tree(old_tree);
  return start_detached(tree / kProgramName);
}

}  // namespace korvane::shell::update

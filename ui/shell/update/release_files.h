// The files side of an install on Linux: a verified release archive (a gzip-compressed tar of the
// install tree) is unpacked into a private folder beside the install tree; the installer program
// of that release, started with the old program's pid, waits for the old program to end, swaps
// the two folders in one step and starts the new program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace korvane::shell::update {

inline constexpr std::string_view kProgramName = "korvane_ui";
inline constexpr std::string_view kInstallerName = "korvane-installer";
inline constexpr std::string_view kDriverManifest = "driver/korvane/driver.vrdrivermanifest";

// Unpacks a .tar.gz held in memory into the existing folder `dest`. Only folders, regular files
// and symbolic links that stay inside `dest` are accepted; absolute names, ".." parts, links that
// lead out (alone or through other links of the archive), hard links and special files make the
// whole archive fail. Set-id bits are dropped.
Status extract_release(std::span<const uint8_t> archive, const std::filesystem::path& dest);

// Checks that the install folder can be replaced (it and the folder holding it are writable),
// makes a private folder (mode 0700) beside it, unpacks the archive there and checks that it holds
// the program, the installer and the driver's manifest. On any failure the private folder is gone
// and nothing else has changed.
Result<std::filesystem::path> prepare_release(std::span<const uint8_t> archive, const std::filesystem::path& tree);

// Starts "<folder>/korvane-installer <old_pid> <folder> <tree>" in a session of its own, without
// waiting for it. Like every program started here, it inherits standard input (/dev/null), output
// and error and no other descriptor.
Status start_installer(const std::filesystem::path& folder, const std::filesystem::path& tree, pid_t old_pid);

// The installer's work: waits (at most `wait`) until `old_pid` has ended, gives `folder` the
// install folder's permissions, exchanges the two folders, removes the old tree (now at `folder`)
// and starts the new program detached. When the old program does not end, or the exchange fails,
// the private folder is removed and the tree is left as it was (the old program is started again
// when it had ended).
Status run_installer(pid_t old_pid, const std::filesystem::path& folder, const std::filesystem::path& tree,
                     std::chrono::milliseconds wait);

// Removes `folder` with everything in it. Folders below it get u+rwx first: an unpacked folder of
// mode 000 (or 0500 with files) could not be entered or emptied otherwise by an ordinary user.
Status remove_tree(const std::filesystem::path& folder);

// Starts `program` with `args` in a session of its own, its standard streams on /dev/null and no
// other descriptor open.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args = {});

}  // namespace korvane::shell::update

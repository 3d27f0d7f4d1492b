// Release archives (.tar.gz) built in memory for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo };
  std::string name;
  std::string content{};  // a file's bytes, or a link's target
  Kind kind = Kind::file;
  unsigned mode = 0644;
};

std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries);

// A tree the install accepts: korvane_ui (a script of `program_script`), korvane-installer (a copy
// of the file at `installer_path`, or a stub when empty) and the driver's manifest.
std::vector<ArchiveEntry> release_tree(const std::string& program_script, const std::string& installer_path = "");

}  // namespace korvane::testing

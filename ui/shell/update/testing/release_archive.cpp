/*
 * Builds gzip-compressed tar archives entirely in memory for the updater tests, and describes the
 * release layout the install accepts. make_tar_gz sends each ArchiveEntry through libarchive,
 * whose write callback appends every produced byte to one vector that is then returned.
 * release_tree supplies the entries of an ordinary release, which tests pass to make_tar_gz and
 * then sign and serve.
 */
#include "ui/shell/update/testing/release_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvane::testing {
namespace {

// The libarchive write callback: `user` is the output vector given to archive_write_open.
// Returning the full size reports that every byte was taken, so no write is ever partial.
la_ssize_t collect(archive*, void* user, const void* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::vector<uint8_t> out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // With one byte in the last block, the final block is not padded out to the usual tar block
  // size, so the compressed stream ends right after the archive's own data.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, collect, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is stored as a regular-file entry that names its target. `content` holds that
      // target's path, not file bytes.
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // Only Kind::file writes data. A hard link is also AE_IFREG, but its bytes come from its
    // target, so it gets none here.
    if (e.kind == ArchiveEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<ArchiveEntry> release_tree(const std::string& program_script, const std::string& installer_path) {
  std::string installer = "#!/bin/sh\nexit 0\n";
  if (!installer_path.empty()) {
    std::ifstream in(installer_path, std::ios::binary);
    // If `installer_path` cannot be opened, the stream yields nothing and the installer becomes
    // empty, not the stub.
    installer.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The manifest entry relies on the ArchiveEntry defaults: a regular file with mode 0644.
  return {
      {"./", "", ArchiveEntry::Kind::folder, 0755},
      {"./korvane_ui", program_script, ArchiveEntry::Kind::file, 0755},
      {"./korvane-installer", installer, ArchiveEntry::Kind::file, 0755},
      {"./driver/", "", ArchiveEntry::Kind::folder, 0755},
      {"./driver/korvane/", "", ArchiveEntry::Kind::folder, 0755},
      {"./driver/korvane/driver.vrdrivermanifest", "{\"name\": \"korvane\"}\n"},
  };
}

}  // namespace korvane::testing

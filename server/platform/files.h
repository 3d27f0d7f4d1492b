// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace korvane::platform {

// The bytes of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a crash or power loss leaves the old file or the new one,
// never a partial one: writes "<name>.tmp" beside it, flushes it to disk, renames it over `path`
// and flushes the folder. The folder must exist. Errors name the failing step and the system error.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Test seam: when set, write_file_atomic calls it with the temporary file's path once that file is
// complete and flushed, just before the rename, and stops with its error, leaving the folder as a
// crash at that moment would. Null (the default) outside tests.
using BeforeRenameHook = Status (*)(const std::filesystem::path& tmp);
void set_before_rename_hook_for_testing(BeforeRenameHook hook);

}  // namespace korvane::platform

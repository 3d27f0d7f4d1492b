// Byte fixtures of the repository's tests/fixtures folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace korvane::testing {

// The repository's top folder.
std::filesystem::path source_dir();
// tests/fixtures/link of the source tree.
std::filesystem::path link_fixtures_dir();
// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace korvane::testing

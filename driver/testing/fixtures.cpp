/*
 * Finds the source tree through the KORVANE_SOURCE_DIR macro and reads whole files as raw bytes,
 * so tests can compare them.
 */
#include "driver/testing/fixtures.h"

#include <fstream>
#include <iterator>

namespace korvane::testing {

std::filesystem::path source_dir() { return KORVANE_SOURCE_DIR; }

std::filesystem::path link_fixtures_dir() { return source_dir() / "tests/fixtures/link"; }

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps every byte as it is, and a file that fails to open yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace korvane::testing

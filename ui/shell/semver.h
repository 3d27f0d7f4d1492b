// Semantic version texts: the strict grammar of Semantic Versioning 2.0.0, and a total order that
// also ranks the build metadata (which Semantic Versioning leaves out of precedence), so that two
// different texts never compare equal unless they are the same release.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers; empty: a release
  std::vector<std::string> build;  // build metadata identifiers
};

// major.minor.patch, numbers without leading zeros that fit in 64 bits, then optionally
// "-<pre-release>" and "+<build>": dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric
// pre-release identifiers have no leading zeros. Nothing before or after; no leading "v".
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as Semantic Versioning defines it, then the build metadata: none is lowest;
// identifier by identifier, numeric below alphanumeric, numeric by value (at equal value the one
// with fewer leading zeros is lower), others by bytes; a prefix list is lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace korvane::shell

/*
 * Parses version texts into a SemVer by splitting at the first '+' and then the first '-' and
 * checking each dot-separated part, and orders two versions field by field: the three numbers,
 * then the pre-release identifiers, then the build identifiers, each list compared through the
 * shared lists template with its own identifier rule.
 */
#include "ui/shell/semver.h"

#include <algorithm>
#include <charconv>

namespace korvane::shell {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> core_number(std::string_view s) {
  // "0" passes but "01" does not; digits beyond 64 bits make from_chars report out of range, which
  // is refused too.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept, e.g. "1..2" gives {"1", "", "2"} and "" gives {""}, so a stray dot reaches
// the non-empty checks and is rejected.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Two all-digit texts by value, compared without converting (they may exceed 64 bits).
std::strong_ordering digits_by_value(std::string_view a, std::string_view b) {
  // An all-zero text is stripped to empty (the min keeps npos from overrunning), so "000" equals
  // "0"; e.g. "007" against "10" compares "7" with "10", and the shorter one is less.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

std::strong_ordering bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::strong_ordering pre_identifier(const std::string& a, const std::string& b) {
  bool da = all_digits(a), db = all_digits(b);
  if (da && db) return digits_by_value(a, b);
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return bytes(a, b);
}

std::strong_ordering build_identifier(const std::string& a, const std::string& b) {
  bool da = all_digits(a), db = all_digits(b);
  if (da && db) {
    if (auto c = digits_by_value(a, b); c != 0) return c;
    // E.g. "01" and "1" are equal by value, and the longer "01" ranks above.
    return a.size() <=> b.size();  // more leading zeros is higher
  }
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return bytes(a, b);
}

template <class Compare>
std::strong_ordering lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Compare compare) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare(a[i], b[i]); c != 0) return c;
  // When every shared identifier is equal the shorter list is lower, so a prefix ranks below the
  // longer list.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // Splitting at '+' first leaves any '-' inside build metadata there, e.g. "1.0.0+a-b" has build
  // "a-b" and no pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' of the core ends the numbers, so "1.0.0-rc-1" has the single pre-release
  // identifier "rc-1"; a trailing "-" gives one empty identifier, which fails.
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto numbers = split_dots(core);
  if (numbers.size() != 3) return std::nullopt;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = core_number(numbers[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  if (has_build) {
    for (auto id : split_dots(build)) {
      if (!identifier_chars(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release (no pre-release) ranks above any pre-release of the same three numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = lists(a.pre, b.pre, pre_identifier); c != 0) return c;
  return lists(a.build, b.build, build_identifier);
}

}  // namespace korvane::shell

#include <dlfcn.h>
#include <time.h>

#include <filesystem>
#include <system_error>

#include "driver/platform.h"

namespace korvane {

int64_t steady_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string own_library_file() {
  Dl_info info{};
  // Any address inside this library names it; the reference count is not touched.
  if (dladdr(reinterpret_cast<const void*>(&own_library_file), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  if (ec) return {};
  return path.string();
}

}  // namespace korvane

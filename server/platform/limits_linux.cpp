/*
 * Raises the process's soft limit of open descriptors to its hard limit through getrlimit and
 * setrlimit.
 */
#include "server/platform/limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace korvane::platform {

Result<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("getrlimit: {}", std::strerror(errno));
  // When the limits are already equal, setrlimit is skipped. Either way the soft limit now in
  // force is returned.
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("setrlimit: {}", std::strerror(errno));
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace korvane::platform

// I/O errors of the system backend: from an errno, or from a serial-port layer's error.
#pragma once

#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "server/firmware/hardware.h"

namespace korvane::firmware {

inline IoError io_error_from_errno(int e) {
  IoErrorKind kind = IoErrorKind::other;
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      kind = IoErrorKind::not_found;
      break;
    case EBUSY:
      kind = IoErrorKind::busy;
      break;
    case ETIMEDOUT:
      kind = IoErrorKind::timed_out;
      break;
    case EINTR:
      kind = IoErrorKind::interrupted;
      break;
    case EACCES:
    case EPERM:
      kind = IoErrorKind::permission_denied;
      break;
    default:
      break;
  }
  return {kind, std::strerror(e)};
}

// The serial-port layer tells its failures by text only: they all count as kind other.
inline IoError io_error(const Error& e) { return {IoErrorKind::other, e.text()}; }

}  // namespace korvane::firmware

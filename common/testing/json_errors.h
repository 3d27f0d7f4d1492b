// Reader errors in tests: the message without the " at line L column C" that the stored-file
// readers add, for tables that name only the cause.
#pragma once

#include <string>

#include "common/error.h"

namespace korvane::testing {

inline std::string without_position(const Error& e) {
  std::string text = e.text();
  return text.substr(0, text.find(" at line "));
}

}  // namespace korvane::testing

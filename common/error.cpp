/*
 * Gives an Error's innermost message, or a shared empty string when the chain is empty, and the
 * whole chain joined by ": ".
 */
#include "common/error.h"

namespace korvane {

const std::string& Error::cause() const {
  static const std::string empty;
  return chain_.empty() ? empty : chain_.back();
}

std::string Error::text() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace korvane

// How many warnings one connection may write: a peer that sends thousands of bad commands a second must
// not fill the log. Within one second (counted from its first warning) the first 10 are written; the rest
// are only counted, and the count is reported once, with the next warning after that second or when the
// connection ends.
#pragma once

#include <cstddef>

#include "common/time.h"

namespace korvane::protocols::ui {

class WarningLimit {
 public:
  static constexpr std::size_t kPerSecond = 10;

  struct Decision {
    bool write = false;         // write this warning
    std::size_t unwritten = 0;  // warnings of the second that ended, counted but not written (report first)
  };

  Decision note(Instant now) {
    Decision d;
    if (!window_start_ || since(now, *window_start_) >= std::chrono::seconds(1)) {
      d.unwritten = take_unwritten();
      window_start_ = now;
      written_ = 0;
    }
    if (written_ < kPerSecond) {
      ++written_;
      d.write = true;
    } else {
      ++unwritten_;
    }
    return d;
  }

  // The warnings counted but not written so far; the count starts again from zero.
  std::size_t take_unwritten() {
    std::size_t n = unwritten_;
    unwritten_ = 0;
    return n;
  }

 private:
  OptInstant window_start_;
  std::size_t written_ = 0;
  std::size_t unwritten_ = 0;
};

}  // namespace korvane::protocols::ui

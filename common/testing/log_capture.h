// Captures log records of every target while it lives, for tests where a log line is the behaviour.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace korvane::testing {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class LogCapture {
 public:
  // Attaches a capturing sink and, when `level` is given, lowers every logger to it.
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // True when a record of `level` holds exactly `text`.
  bool has(spdlog::level::level_enum level, std::string_view text) const;
  // Number of records whose text contains `part`.
  size_t count_containing(std::string_view part) const;
  void clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace korvane::testing

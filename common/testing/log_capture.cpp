/*
 * A test sink that records each message's level, logger name and text. The constructor sets the
 * level of every logger and joins the shared distributor; the destructor leaves it and sets info
 * again. Readers copy or clear the records under read_mutex, so a check works on a snapshot while
 * other threads keep logging.
 */
#include "common/testing/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "common/log.h"

namespace korvane::testing {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<LogRecord> records;
  std::mutex read_mutex;

 protected:
  // read_mutex keeps records() and clear() on the test thread from seeing a push half done.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(read_mutex);
    records.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  log::set_level(level);
  log::sinks()->add_sink(sink_);
}

LogCapture::~LogCapture() {
  log::sinks()->remove_sink(sink_);
  // Goes back to info, not to the level that held before the capture.
  log::set_level(spdlog::level::info);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(sink_->read_mutex);
  return sink_->records;
}

bool LogCapture::has(spdlog::level::level_enum level, std::string_view text) const {
  for (const auto& r : records())
    if (r.level == level && r.text == text) return true;
  return false;
}

size_t LogCapture::count_containing(std::string_view part) const {
  size_t n = 0;
  for (const auto& r : records())
    if (r.text.find(part) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->read_mutex);
  sink_->records.clear();
}

}  // namespace korvane::testing

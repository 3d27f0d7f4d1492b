#include "ui/shell/logging.h"

#include <fcntl.h>

#include <cstdio>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/log.h"
#include "server/platform/folders.h"
#include "ui/shell/app_identity.h"

namespace korvane::shell {
namespace {

constexpr size_t kMaxLogBytes = 40000;

// The log file is opened (and reopened when full) without close-on-exec; the programs this one
// starts, web processes included, get no handle on it.
spdlog::file_event_handlers keep_from_children() {
  spdlog::file_event_handlers handlers;
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
  };
  return handlers;
}

// Each record reaches the file at once: the process ends without any clean-up when the window is
// closed, and whoever reads the log while the program runs sees every line.
class FileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FileSink(const std::string& path, size_t max_bytes) : file_(path, max_bytes, 0, false, keep_from_children()) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    file_.log(msg);
    file_.flush();
  }
  void flush_() override { file_.flush(); }
  void set_pattern_(const std::string& pattern) override { file_.set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    file_.set_formatter(std::move(formatter));
  }

 private:
  spdlog::sinks::rotating_file_sink_st file_;
};

}  // namespace

std::optional<std::filesystem::path> default_log_file() {
  auto local = platform::local_app_data();
  if (!local) return std::nullopt;
  return *local / kAppIdentifier / "logs" / "korvane_ui.log";
}

void setup_logging(const std::optional<std::filesystem::path>& file) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  std::string problem;
  if (file) {
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    try {
      if (ec) throw spdlog::spdlog_ex(ec.message());
      // No rotated copies: a full file is truncated and started anew.
      sinks.push_back(std::make_shared<FileSink>(file->string(), kMaxLogBytes));
    } catch (const spdlog::spdlog_ex& e) {
      problem = fmt::format("Cannot write the log file {}: {}", file->string(), e.what());
    }
  }
  log::sinks()->set_sinks(std::move(sinks));
  log::set_level(spdlog::level::info);
  log::set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v", spdlog::pattern_time_type::utc);
  if (!problem.empty()) log::get("korvane_ui_lib")->warn("{}", problem);
}

}  // namespace korvane::shell

/*
 * Keeps one process-wide registry, built on first use, that holds a distributor sink (stderr by
 * default), the current level and the line pattern. get makes a logger on that shared sink with
 * the current settings and registers it with spdlog; set_level and set_pattern store the new
 * setting and apply it to every registered logger, so loggers made before and after a change
 * agree. Each entry point holds the registry mutex.
 */
#include "common/log.h"

#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace korvane::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return dist;
  }();
  spdlog::level::level_enum level = spdlog::level::info;
  std::string pattern = "%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n: %v";
  spdlog::pattern_time_type time = spdlog::pattern_time_type::local;
};

// A function-local static, so the registry is built once, on the first call, even when threads
// race.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string name(target);
  // A name spdlog already knows is returned as is, so repeated calls for one target share one
  // logger.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, r.sinks);
  logger->set_level(r.level);
  logger->set_pattern(r.pattern, r.time);
  spdlog::register_logger(logger);
  return logger;
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

void set_pattern(std::string pattern, spdlog::pattern_time_type time) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.pattern = std::move(pattern);
  r.time = time;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->set_pattern(r.pattern, r.time); });
  // The distributor sink gets the same pattern as the loggers.
  r.sinks->set_formatter(std::make_unique<spdlog::pattern_formatter>(r.pattern, r.time));
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() { return registry().sinks; }

}  // namespace korvane::log

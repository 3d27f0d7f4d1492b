// Logging with named targets.
//
// Every module logs through its own logger named after its target, for example
// "motion_tracker_server::settings". All loggers share one sink list, so a test can attach a
// capturing sink (common/testing/log_capture.h) and see every record of every target.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace korvane::log {

// The logger of `target`, created on first use. Safe from any thread.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Level of every logger, present and future.
void set_level(spdlog::level::level_enum level);

// Line layout (an spdlog pattern) and time-stamp clock of every logger, present and future.
void set_pattern(std::string pattern, spdlog::pattern_time_type time = spdlog::pattern_time_type::local);

// The sink list that every logger writes to (console by default). Tests add capturing sinks.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

}  // namespace korvane::log

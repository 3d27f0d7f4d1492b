// Stand-ins for the SteamVR link sender, its feedback parser and the driver registration, which
// are being written beside this code; each goes once the real one is in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "server/app/main_loop.h"
#include "server/body/skeleton.h"
#include "server/engine/engine.h"

namespace korvane::protocols {

struct OutputPoint {
  body::JointPose pose;
  bool battery_known = false;
  uint8_t battery_percent = 0;
  bool anchored = false;
  bool charging = false;
};

struct PosesHeader {
  uint32_t timestamp = 0;
  uint8_t extra_smoothing_ms = 0;
  bool fluid = false;
  bool adaptive_smoothing = false;
};

std::vector<OutputPoint> collect_output_points(std::span<const body::JointPose> joints, const engine::Engine& engine,
                                               bool on_body);
std::vector<uint8_t> build_poses_datagram(std::span<const OutputPoint> points,
                                          const std::optional<engine::HeadOutput>& head, const PosesHeader& header);
std::optional<engine::DriverFeedback> parse_driver_feedback(std::span<const uint8_t> bytes);

}  // namespace korvane::protocols

namespace korvane::app {
// The registration outcome's JSON form.
nlohmann::json register_driver_json(const std::filesystem::path& driver_dir);
// Resolves and opens an OSC output; may wait for the resolver.
Result<std::unique_ptr<OscPort>> open_osc_port(const std::string& address, uint16_t port);
}  // namespace korvane::app

#include "server/app/pending_link.h"

#include <cstring>

namespace korvane::protocols {

std::vector<OutputPoint> collect_output_points(std::span<const body::JointPose> joints, const engine::Engine&, bool) {
  std::vector<OutputPoint> points;
  for (const auto& pose : joints) {
    if (pose.point == body::BodyPoint::head) continue;
    points.emplace_back().pose = pose;
  }
  return points;
}

std::vector<uint8_t> build_poses_datagram(std::span<const OutputPoint>, const std::optional<engine::HeadOutput>&,
                                          const PosesHeader& header) {
  std::vector<uint8_t> bytes(16, 0);
  std::memcpy(bytes.data(), "KRVN", 4);
  bytes[4] = 4;
  bytes[5] = 1;
  bytes[7] = header.extra_smoothing_ms;
  std::memcpy(bytes.data() + 8, &header.timestamp, 4);
  return bytes;
}

std::optional<engine::DriverFeedback> parse_driver_feedback(std::span<const uint8_t>) { return std::nullopt; }

}  // namespace korvane::protocols

namespace korvane::app {
nlohmann::json register_driver_json(const std::filesystem::path&) { return {{"status", "steam_vr_missing"}}; }
Result<std::unique_ptr<OscPort>> open_osc_port(const std::string&, uint16_t) {
  return fail("OSC output is not available in this build");
}
}  // namespace korvane::app

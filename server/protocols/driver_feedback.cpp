// The driver's feedback datagrams, read apart from the rest of the link: they come from outside, and this
// decoder is kept free of the engine so it can be fuzzed on its own.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "server/protocols/steamvr_link.h"

namespace korvane::protocols {
namespace {

uint32_t read_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
float read_f32(const uint8_t* p) { return std::bit_cast<float>(read_u32(p)); }

model::Hand hand_from_byte(uint8_t b) {
  switch (b) {
    case 1:
      return model::Hand::left;
    case 2:
      return model::Hand::right;
    default:
      return model::Hand::unknown;
  }
}

}  // namespace

model::HeadsetPose parse_driver_pose(std::span<const uint8_t> bytes, size_t offset) {
  const uint8_t* b = bytes.data() + offset;
  const Vec3 position{read_f32(b + 4), read_f32(b + 8), read_f32(b + 12)};
  Quat q{read_f32(b + 16), read_f32(b + 20), read_f32(b + 24), read_f32(b + 28)};
  // Not Quat::normalized: a component that is not finite must make the pose invalid, not the identity.
  // Huge finite components overflow the 32-bit norm to infinity, and dividing by it would give the
  // zero quaternion: a norm that is not finite makes the pose invalid too.
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!std::isfinite(n)) return {};
  q = n < 1e-6f ? Quat::identity() : Quat{q.x / n, q.y / n, q.z / n, q.w / n};
  if ((b[0] & 1) == 0 || !position.finite() || !q.finite()) return {};
  return {.valid = true, .position = position, .rotation = q};
}

std::vector<model::ControllerPose> parse_controller_entries(std::span<const uint8_t> bytes, size_t count) {
  std::vector<model::ControllerPose> controllers;
  controllers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = kFeedbackHeaderSize + kPoseBlockSize * i;
    const model::HeadsetPose pose = parse_driver_pose(bytes, offset);
    if (!pose.valid) continue;
    controllers.push_back(
        {.position = pose.position, .rotation = pose.rotation, .hand = hand_from_byte(bytes[offset + 1])});
  }
  return controllers;
}

std::optional<model::DriverFeedback> parse_driver_feedback(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFeedbackHeaderSize || std::memcmp(bytes.data(), kLinkMagic, 4) != 0) return std::nullopt;
  const uint8_t version = bytes[4];
  if (bytes[5] != kFeedbackType || version < 1 || version > 4) return std::nullopt;
  const size_t blocks = (bytes.size() - kFeedbackHeaderSize) / kPoseBlockSize;
  const size_t count = std::min({size_t{bytes[6]}, blocks, kMaxFeedbackControllers});
  return model::DriverFeedback{.version = version,
                               .headset = parse_driver_pose(bytes, 8),
                               .controllers = parse_controller_entries(bytes, count)};
}

}  // namespace korvane::protocols

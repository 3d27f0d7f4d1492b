/*
 * Turns solved joint poses into OSC tracker messages and encodes them as one liblo bundle.
 * build_osc_messages maps BodyPoint numbers 0 to 8 through two address tables, mirrors positions
 * along z and takes angles from osc_euler_degrees, dropping points that are not finite.
 * encode_osc_bundle then packs the pairs into bytes.
 */
#include "server/protocols/osc.h"

#include <lo/lo_lowlevel.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/rotation.h"

namespace korvane::protocols {
namespace {

// Addresses per BodyPoint 0 to 8; the points after the right elbow have no OSC tracker.
constexpr size_t kOscPoints = 9;
// Indexed by BodyPoint number, so the order must follow the enum: head, chest, waist, knees, feet,
// elbows, left before right.
constexpr std::array<std::string_view, kOscPoints> kPositionAddresses = {
    "/tracking/trackers/head/position", "/tracking/trackers/6/position", "/tracking/trackers/1/position",
    "/tracking/trackers/4/position",    "/tracking/trackers/5/position", "/tracking/trackers/2/position",
    "/tracking/trackers/3/position",    "/tracking/trackers/7/position", "/tracking/trackers/8/position",
};
constexpr std::array<std::string_view, kOscPoints> kRotationAddresses = {
    "/tracking/trackers/head/rotation", "/tracking/trackers/6/rotation", "/tracking/trackers/1/rotation",
    "/tracking/trackers/4/rotation",    "/tracking/trackers/5/rotation", "/tracking/trackers/2/rotation",
    "/tracking/trackers/3/rotation",    "/tracking/trackers/7/rotation", "/tracking/trackers/8/rotation",
};

// Frees a liblo bundle with its messages.
struct BundleFree {
  void operator()(lo_bundle b) const { lo_bundle_free_recursive(b); }
};

}  // namespace

std::vector<OscMessage> build_osc_messages(std::span<const body::JointPose> poses, bool send_head) {
  std::vector<OscMessage> messages;
  for (const body::JointPose& pose : poses) {
    const auto index = static_cast<size_t>(pose.point);
    // Points numbered 9 and above, such as neck or upper chest, have no address and are skipped.
    if (index >= kOscPoints || (pose.point == body::BodyPoint::head && !send_head)) continue;
    // A point with a number that is not finite is left out, as if absent: receivers freeze on them.
    const std::array<float, 3> position{pose.position.x, pose.position.y, -pose.position.z};
    const std::array<float, 3> rotation = osc_euler_degrees(pose.rotation);
    if (!std::ranges::all_of(position, [](float v) { return std::isfinite(v); }) || !pose.rotation.finite() ||
        !std::ranges::all_of(rotation, [](float v) { return std::isfinite(v); }))
      continue;
    messages.push_back({kPositionAddresses[index], position});
    messages.push_back({kRotationAddresses[index], rotation});
  }
  return messages;
}

std::array<float, 3> osc_euler_degrees(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  float x = 0, y = 0, z = 0, w = 1;
  // Written as a negation so a NaN norm takes this branch and yields NaN angles, which
  // build_osc_messages then drops, rather than turning into the identity.
  if (!(n < 1e-6f)) {
    x = -q.x / n;
    y = -q.y / n;
    z = q.z / n;
    w = q.w / n;
  }
  // Example, a quarter turn about x, (h, 0, 0, h) with h = 0.7071: mirrored x = -h, w = h, so s =
  // 2h² = 1, the pole branch runs, e0 = asin(-1) = -90°, e1 = atan2(0, 1) = 0.
  const float s = 2.0f * z * y - 2.0f * x * w;
  const float e0 = std::asin(std::clamp(-s, -1.0f, 1.0f));
  float e1, e2;
  // Near the poles e1 and e2 turn about nearly the same axis, so e2 is fixed at 0.
  if (std::fabs(s) < 0.9999f) {
    e1 = std::atan2(2.0f * x * z + 2.0f * y * w, w * w - x * x - y * y + z * z);
    e2 = std::atan2(2.0f * z * w + 2.0f * x * y, w * w - x * x + y * y - z * z);
  } else {
    e1 = std::atan2(2.0f * y * w - 2.0f * x * z, w * w + x * x - y * y - z * z);
    e2 = 0.0f;
  }
  return {e0 * kRadToDeg, e1 * kRadToDeg, e2 * kRadToDeg};
}

Result<std::vector<uint8_t>> encode_osc_bundle(std::span<const OscMessage> messages) {
  if (messages.empty()) return std::vector<uint8_t>{};
  // The unique_ptr frees the bundle, with every message already added, on each early return below.
  std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree> bundle(lo_bundle_new(LO_TT_IMMEDIATE));
  if (!bundle) return fail("liblo could not create a bundle");
  for (const OscMessage& m : messages) {
    lo_message message = lo_message_new();
    if (message == nullptr) return fail("liblo could not create a message");
    // A string_view need not end in a null byte; the copy gives c_str() one.
    const std::string address(m.address);
    if (lo_message_add_float(message, m.arguments[0]) != 0 || lo_message_add_float(message, m.arguments[1]) != 0 ||
        lo_message_add_float(message, m.arguments[2]) != 0 ||
        lo_bundle_add_message(bundle.get(), address.c_str(), message) != 0) {
      // Not yet owned by the bundle.
      lo_message_free(message);
      return fail("liblo could not add the message for {}", m.address);
    }
  }
  // lo_bundle_length sizes the buffer; serialise reports the bytes it wrote through size, and the
  // buffer is trimmed to that.
  std::vector<uint8_t> bytes(lo_bundle_length(bundle.get()));
  size_t size = bytes.size();
  if (lo_bundle_serialise(bundle.get(), bytes.data(), &size) == nullptr) return fail("liblo could not serialise");
  bytes.resize(size);
  return bytes;
}

}  // namespace korvane::protocols

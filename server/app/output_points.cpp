/*
 * Turns one tick's solved poses into link points in their order, skipping the head, taking battery
 * and charging from the engine's tracker for each point's source role, optionally moving each pose
 * onto the body, and asking the engine whether the point is anchored.
 */
#include "server/app/output_points.h"

#include <tuple>

namespace korvane::app {

std::vector<protocols::OutputPoint> collect_output_points(std::span<const body::JointPose> joints,
                                                          const engine::Engine& engine, bool on_body) {
  std::vector<protocols::OutputPoint> points;
  points.reserve(joints.size());
  for (const body::JointPose& joint : joints) {
    if (joint.point == body::BodyPoint::head) continue;
    protocols::OutputPoint& out = points.emplace_back();
    out.pose = joint;
    if (auto role = body::source_role(joint)) {
      const engine::RoleBattery battery = engine.tracker_for_role(*role);
      // A point without a source role keeps OutputPoint's default battery fields.
      out.battery_known = battery.battery_known;
      out.battery_percent = battery.battery;
      out.charging = battery.charging;
    }
    // The offset is taken from the untouched joint; only position and rotation change, while point
    // and source stay as solved.
    if (on_body) std::tie(out.pose.position, out.pose.rotation) = protocols::offset_point_on_body(joint);
    out.anchored = engine.foot_offset_negligible(joint.point);
  }
  return points;
}

}  // namespace korvane::app

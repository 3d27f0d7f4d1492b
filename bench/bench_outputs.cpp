// The tick's outputs for a full body: the POSES datagram (19 points and the head record) and the
// OSC bundle (nine position/rotation pairs), each built fresh as the main loop builds them.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/protocols/osc.h"
#include "server/protocols/steamvr_link.h"

namespace {

using namespace korvane;

std::vector<body::JointPose> full_body() {
  std::vector<body::JointPose> poses;
  for (size_t i = 0; i < body::kBodyPointCount; ++i) {
    const float f = static_cast<float>(i);
    poses.push_back({.rotation = Quat::from_yaw(0.1f * f),
                     .position = {0.01f * f, 1.0f - 0.05f * f, 0.02f * f},
                     .source = static_cast<uint8_t>(i % model::kRoleCount),
                     .point = static_cast<body::BodyPoint>(i)});
  }
  return poses;
}

void BM_PosesDatagram(benchmark::State& state) {
  const std::vector<body::JointPose> poses = full_body();
  std::vector<protocols::OutputPoint> points;
  for (const auto& p : poses) {
    // The head is not an output point here; it is sent on its own as the head record built below.
    if (p.point == body::BodyPoint::head) continue;
    protocols::OutputPoint& o = points.emplace_back();
    o.pose = p;
    // Only position and rotation are replaced by the on-body offset; every other field stays as
    // copied from p on the line above.
    std::tie(o.pose.position, o.pose.rotation) = protocols::offset_point_on_body(p);
    o.anchored = true;
  }
  const model::HeadOutput head{.rotation = poses[0].rotation, .position = poses[0].position, .offset = {0, -0.1f, 0}};
  for (auto _ : state) {
    // Built inside the loop, so each iteration also pays for allocating a fresh byte vector.
    std::vector<uint8_t> bytes = protocols::build_poses_datagram(points, head, {1234, 0, true, true});
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PosesDatagram);

void BM_OscBundle(benchmark::State& state) {
  const std::vector<body::JointPose> poses = full_body();
  for (auto _ : state) {
    // Both the message list and its encoding are timed, with nothing reused between iterations.
    auto bytes = protocols::encode_osc_bundle(protocols::build_osc_messages(poses, true));
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_OscBundle);

}  // namespace

// A synthetic squat recording for the body fit's tests and benchmark: a body of known segment
// lengths lowers itself with both feet still on the floor, recorded as the engine hands samples to
// the fit.
#pragma once

#include <cmath>
#include <vector>

#include "common/rotation.h"
#include "server/body/body_fit.h"

namespace korvane::body::testing {

using model::BodyProportions;
using R = model::TrackerRole;

struct Truth {
  float torso = 0.60f, thigh = 0.45f, shin = 0.40f;
};

struct SquatOptions {
  int samples = 40;
  bool left = true, right = true;
  float depth = 1.0f;  // 0 standing still, 1 a deep squat
};

// The pitch rotation whose down axis is `dir` (a unit vector in the y-z plane).
inline Quat pitch_to(Vec3 dir) { return Quat::from_axis_angle({1, 0, 0}, std::atan2(-dir.z, -dir.y)); }

// A squat with both feet still on the floor (left foot at x = -hip_width/2, right at +hip_width/2,
// z = 0) by a body of `truth` lengths, recorded as the engine hands it to the fit for `body`.
inline std::vector<BodyFitSample> squat(const Truth& truth, const BodyProportions& body, SquatOptions opt = {}) {
  std::vector<BodyFitSample> out;
  for (int i = 0; i < opt.samples; ++i) {
    float s = opt.depth * static_cast<float>(i) / static_cast<float>(opt.samples - 1);
    float lean = 30.0f * s + 8.0f * std::sin(1.7f * static_cast<float>(i));
    Quat torso = Quat::from_axis_angle({1, 0, 0}, -lean * kDegToRad);
    Vec3 d1 = torso.rotate({0, -1, 0});
    Vec3 hip{0, body.ankle + (truth.thigh + truth.shin) * (0.99f - 0.35f * s), 0.15f * s};

    BodyFitSample sample;
    sample.rotations = {{R::chest, torso}, {R::waist, torso}, {R::hip, torso}};
    for (int side = 0; side < 2; ++side) {
      if ((side == 0 && !opt.left) || (side == 1 && !opt.right)) continue;
      // Planar two-link leg from the hip to the ankle, the knee forward (-z).
      Vec3 v = Vec3{0, body.ankle, 0} - hip;
      float d = v.length();
      float alpha = std::acos((truth.thigh * truth.thigh + d * d - truth.shin * truth.shin) / (2 * truth.thigh * d));
      float base = std::atan2(v.z, -v.y);
      Vec3 thigh_dir{0, -std::cos(base - alpha), std::sin(base - alpha)};
      Vec3 knee = hip + thigh_dir * truth.thigh;
      Vec3 shin_dir = (Vec3{0, body.ankle, 0} - knee) * (1.0f / truth.shin);
      sample.rotations.set(side == 0 ? R::left_knee : R::right_knee, pitch_to(thigh_dir));
      sample.rotations.set(side == 0 ? R::left_ankle : R::right_ankle, pitch_to(shin_dir));
    }
    Vec3 head_point = hip - d1 * truth.torso;
    sample.headset_position = head_point - Vec3{0, -body.head, 0.05f * body.height};
    out.push_back(sample);
  }
  return out;
}

}  // namespace korvane::body::testing

// Learned offsets of one hinge joint (ankle or hand), shared by the learned state and the solver.
#pragma once

namespace korvane::model {

struct HingeOffsets {
  float heading = 0.0f;  // radians
  float around = 0.0f;   // radians
  friend bool operator==(const HingeOffsets&, const HingeOffsets&) = default;
};

}  // namespace korvane::model

// The body solver's result types and the skeleton solve.
//
// The skeleton hangs from the head: the head point is the headset position (or a standing position
// without a current headset), and every other joint adds one segment of the body proportions,
// turned by the rotation chosen for that segment. Trackers give rotations only; a segment without a
// tracker takes a rotation derived from its neighbours, so the skeleton is always complete.
//
// Space: metres, y up, forward is -z, the user's left is -x; a segment's rest direction is its local
// -y axis. All arithmetic is 32-bit floating point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json_writer.h"
#include "common/quat.h"
#include "server/model/role_map.h"
#include "server/model/roles.h"
#include "server/model/settings.h"

namespace korvane::body {

using model::BodyProportions;
using model::RoleRotations;
using model::RoleSet;
using model::TrackerRole;

// The twenty published body points. The numbers select the driver's device rows on the SteamVR link.
enum class BodyPoint : uint8_t {
  head,
  chest,
  waist,
  left_knee,
  right_knee,
  left_foot,
  right_foot,
  left_elbow,
  right_elbow,
  neck,
  upper_chest,
  hip,
  left_shoulder,
  right_shoulder,
  left_lower_arm,
  right_lower_arm,
  left_hand,
  right_hand,
  left_lower_leg,
  right_lower_leg,
};
inline constexpr size_t kBodyPointCount = 20;

std::string_view name(BodyPoint p);
// The JSON string value of the point's name ("right_lower_arm").
nlohmann::json body_point_to_json(BodyPoint p);
// Writes the point as its name string wherever a BodyPoint is a field of a written record.
void serialize_body_point(json::Writer& w, BodyPoint p);

// One solved point.
struct JointPose {
  Quat rotation;  // world frame, unit length
  Vec3 position;  // metres, tracking space of the headset
  // The TrackerRole (as its number) whose tracker drives the point; model::kNoRole when none (the
  // head point, and the waist point when only leg trackers imply it).
  uint8_t source = model::kNoRole;
  BodyPoint point = BodyPoint::head;
  friend bool operator==(const JointPose&, const JointPose&) = default;
};

// The source role of a pose, absent for kNoRole.
std::optional<TrackerRole> source_role(const JointPose& p);

// Named joint positions and segment rotations, in ascending byte order of their names (the order
// the enumerators are declared in).
enum class Joint : uint8_t {
  chest,
  head,
  hip,
  left_ankle,
  left_elbow,
  left_hip,
  left_knee,
  left_shoulder,
  left_toe,
  left_wrist,
  neck,
  right_ankle,
  right_elbow,
  right_hip,
  right_knee,
  right_shoulder,
  right_toe,
  right_wrist,
  waist,
};
inline constexpr size_t kJointCount = 19;

enum class Bone : uint8_t {
  chest,
  head,
  hip,
  left_foot,
  left_hand,
  left_lower_arm,
  left_lower_leg,
  left_upper_arm,
  left_upper_leg,
  right_foot,
  right_hand,
  right_lower_arm,
  right_lower_leg,
  right_upper_arm,
  right_upper_leg,
  waist,
};
inline constexpr size_t kBoneCount = 16;

std::string_view name(Joint j);
std::string_view name(Bone b);

// A map from a fixed set of names (static text) to values: every name is always present, and
// iteration yields {name, value} in ascending name order.
template <class Key, class T, size_t N>
class NamedMap {
 public:
  T& operator[](Key k) { return values_[static_cast<size_t>(k)]; }
  const T& operator[](Key k) const { return values_[static_cast<size_t>(k)]; }
  // The value under `text`, or null for a name that is not one of the set.
  const T* find(std::string_view text) const {
    for (size_t i = 0; i < N; ++i) {
      if (name(static_cast<Key>(i)) == text) return &values_[i];
    }
    return nullptr;
  }
  static constexpr size_t size() { return N; }

  template <class V>
  struct Entry {
    std::string_view name;
    V& value;
  };
  template <class Values, class V>
  class Iter {
   public:
    Iter(Values* v, size_t i) : values_(v), i_(i) {}
    Entry<V> operator*() const { return {name(static_cast<Key>(i_)), (*values_)[i_]}; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    Values* values_;
    size_t i_;
  };
  using Values = std::array<T, N>;
  Iter<Values, T> begin() { return {&values_, 0}; }
  Iter<Values, T> end() { return {&values_, N}; }
  Iter<const Values, const T> begin() const { return {&values_, 0}; }
  Iter<const Values, const T> end() const { return {&values_, N}; }

  friend bool operator==(const NamedMap&, const NamedMap&) = default;

 private:
  Values values_{};
};

using JointPositions = NamedMap<Joint, Vec3, kJointCount>;
using BoneRotations = NamedMap<Bone, Quat, kBoneCount>;

// The solver's result for one tick, owned by the caller.
struct SkeletonOutput {
  // Sorted by point ascending, each point at most once; the head point is always present.
  std::vector<JointPose> poses;
  JointPositions joints;
  BoneRotations bones;
  friend bool operator==(const SkeletonOutput&, const SkeletonOutput&) = default;
};

// A SteamVR controller's pose for one arm.
struct ControllerSlot {
  bool present = false;
  Vec3 position;
  Quat rotation;
};

// The solver's per-tick input, built by the engine.
struct SkeletonInput {
  bool headset_fresh = false;
  Vec3 headset_position;
  Quat headset_rotation;
  // [0] the left arm's controller, [1] the right arm's.
  std::array<ControllerSlot, 2> controllers{};
  // A role is present when it has a rotation here.
  RoleRotations rotations;
  // Roles whose tracker is assigned and calibrated but silent for more than 0.3 s.
  RoleSet stale_roles;
  // Metres; the floor offset while the headset is current, else 0.
  float floor_height = 0.0f;
};

// Solves the body points, joints and segments of one tick. Pure: keeps nothing between calls.
// Never fails; lengths that are not positive and finite only disable the steps that divide by them
// (the thigh bend, the controller reach).
SkeletonOutput solve_skeleton(const SkeletonInput& input, const BodyProportions& body);

// `base` turned by the shortest arc that points its segment (base·(0, -1, 0)) along `direction`.
// `base` comes back unchanged for a zero vector, a parallel or opposite direction.
Quat rotate_towards_direction(Quat base, Vec3 direction);

}  // namespace korvane::body

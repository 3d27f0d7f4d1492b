/*
 * Runs once per tick after the skeleton solve, keeping per-foot state in FootPlanter. For each
 * foot it estimates horizontal ankle speed from the previous tick, then plants or releases a
 * horizontal lock from the engine's contact byte, the ankle height and the drift radius. The
 * published shift is the hard pull back to the lock plus a residual that decays with exp(−dt/0.08
 * s). That shift is applied to the ankle, the toe and any pose of that foot point, with the floor
 * clip applied on top without being stored.
 */
#include "server/body/feet.h"

#include <algorithm>
#include <cmath>

namespace korvane::body {

namespace {

struct FootSide {
  Joint ankle, toe;
  BodyPoint point;
};
constexpr std::array<FootSide, 2> kFeet{{
    {Joint::left_ankle, Joint::left_toe, BodyPoint::left_foot},
    {Joint::right_ankle, Joint::right_toe, BodyPoint::right_foot},
}};

// 0.1 s separates a normal tick from a pause.
constexpr float kMaxStep = 0.1f;         // s; longer steps count as a pause
constexpr float kGlideTime = 0.08f;      // s
constexpr float kSlowSpeed = 0.35f;      // m/s
constexpr float kContactHeight = 0.05f;  // m above the floor level
constexpr float kReleaseHeight = 0.08f;  // m above the floor level
constexpr float kLockRadius = 0.5f;      // m, with a known contact
constexpr float kLockRadiusUnsure = 0.25f;
constexpr float kOnFootShare = 0.03f;  // of the body height

float horizontal_distance(Vec3 a, Vec3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

void plant_feet(FootPlanter& planter, SkeletonOutput& out, const model::BodyProportions& body, float floor_height,
                const model::FeetSettings& feet, Instant now) {
  float dt = 0.0f;
  bool dt_valid = false;
  if (planter.last_time) {
    dt = seconds_since(now, *planter.last_time);
    // A zero or negative step also counts as invalid.
    dt_valid = dt > 0.0f && dt <= kMaxStep;
  }
  planter.last_time = now;
  // An invalid step gives alpha 0, which drops any glide at once; at 10 ms alpha is exp(−0.125) ≈
  // 0.8825.
  float alpha = dt_valid ? std::exp(-dt / kGlideTime) : 0.0f;

  // The ankle joint sits body.ankle above the sole. With a 0.068 m ankle and floor 0, contact
  // starts under 0.118 m and release happens above 0.148 m.
  float floor_level = floor_height + body.ankle;
  float contact_level = floor_level + kContactHeight;
  float release_level = floor_level + kReleaseHeight;

  for (size_t side = 0; side < kFeet.size(); ++side) {
    const FootSide& f = kFeet[side];
    FootPlantState& st = planter.feet[side];
    Vec3 a = out.joints[f.ankle];

    // The first call, or one after a pause, never counts as slow.
    bool slow = st.has_previous && dt_valid && horizontal_distance(a, st.previous_ankle) / dt < kSlowSpeed;
    st.has_previous = true;
    st.previous_ankle = a;

    float hard_x = 0.0f, hard_z = 0.0f;
    if (feet.plant) {
      uint8_t c = planter.contact[side];
      // With unknown contact the lock tolerates 0.25 m of drift, and 0.5 m with known contact.
      float radius = c == kFootContactUnknown ? kLockRadiusUnsure : kLockRadius;
      if (st.planted) {
        // On release the whole current correction becomes the residual, so the foot glides back
        // instead of jumping.
        if (c == kFootNoContact || a.y > release_level || horizontal_distance(a, st.lock) > radius) {
          st.planted = false;
          st.residual = st.offset;
        } else {
          // The lock corrects only x and z; height is left to the floor clip.
          hard_x = st.lock.x - a.x;
          hard_z = st.lock.z - a.z;
        }
      } else if (a.y < contact_level && ((c == kFootContactUnknown && slow) || c == kFootContact)) {
        st.planted = true;
        // The lock height is raised to the floor level, so a foot planted below it locks at the
        // floor.
        st.lock = {a.x, std::max(floor_level, a.y), a.z};
        // Carrying the previous correction into the residual lets a replant glide from where the
        // foot was shown.
        st.residual = st.offset;
      }
    } else {
      // With planting off the hard part is zero and only the residual keeps decaying.
      st.planted = false;
    }

    st.residual = st.residual * alpha;
    st.offset = {hard_x + st.residual.x, st.residual.y, hard_z + st.residual.z};

    float dy = st.offset.y;
    // The clip is applied to this tick's shift only and never enters st.offset.
    if (feet.floor_clip && a.y + dy < floor_level) dy = floor_level - a.y;
    Vec3 shift{st.offset.x, dy, st.offset.z};

    out.joints[f.ankle] = a + shift;
    Vec3& toe = out.joints[f.toe];
    toe += shift;
    // The toe is clipped to the floor itself, not to the ankle level.
    if (feet.floor_clip && toe.y < floor_height) toe.y = floor_height;

    for (JointPose& p : out.poses) {
      if (p.point != f.point) continue;
      p.position += shift;
      // The foot point is moved forward along the foot's own −z by 3% of the body height, in the
      // pose's rotation.
      if (feet.on_foot) p.position += p.rotation.rotate({0.0f, 0.0f, -kOnFootShare * body.height});
    }
  }
}

}  // namespace korvane::body

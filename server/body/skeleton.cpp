/*
 * Solves one tick's body pose by hanging segments from the head. torso() fixes the head, chest,
 * waist and pelvis rotations and the spine joints. leg() and arm() then extend each side from the
 * hip and neck joints that torso() wrote. The point passes publish a JointPose for each role that
 * is present or stale, and run() sorts them by point. Segment rotations fall back to neighbouring
 * rotations or headings, so every joint and bone is written on every solve.
 */
#include "server/body/skeleton.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/enum_names.h"
#include "common/rotation.h"

namespace korvane::body {

namespace {

using R = TrackerRole;

// Names in the enum's declaration order, which is not alphabetical; the joint and bone tables
// below are alphabetical because those enums are declared that way.
constexpr auto kPointNames =
    enum_names<BodyPoint::right_lower_leg>({"head",          "chest",          "waist",          "left_knee",
                                            "right_knee",    "left_foot",      "right_foot",     "left_elbow",
                                            "right_elbow",   "neck",           "upper_chest",    "hip",
                                            "left_shoulder", "right_shoulder", "left_lower_arm", "right_lower_arm",
                                            "left_hand",     "right_hand",     "left_lower_leg", "right_lower_leg"});
// Ties each table's length to its enum count, so an enumerator added without a name fails to
// compile.
static_assert(kPointNames.size() == kBodyPointCount);

constexpr auto kJointNames =
    enum_names<Joint::waist>({"chest", "head", "hip", "left_ankle", "left_elbow", "left_hip", "left_knee",
                              "left_shoulder", "left_toe", "left_wrist", "neck", "right_ankle", "right_elbow",
                              "right_hip", "right_knee", "right_shoulder", "right_toe", "right_wrist", "waist"});
static_assert(kJointNames.size() == kJointCount);

constexpr auto kBoneNames =
    enum_names<Bone::waist>({"chest", "head", "hip", "left_foot", "left_hand", "left_lower_arm", "left_lower_leg",
                             "left_upper_arm", "left_upper_leg", "right_foot", "right_hand", "right_lower_arm",
                             "right_lower_leg", "right_upper_arm", "right_upper_leg", "waist"});
static_assert(kBoneNames.size() == kBoneCount);

// One leg's roles, points, joints and bones, so leg() runs the same code for both sides; sign is
// -1 for the left, which lies on -x.
struct LegSide {
  float sign;
  R knee, ankle, foot;
  BodyPoint knee_point, foot_point, lower_leg_point;
  Joint hip_joint, knee_joint, ankle_joint, toe_joint;
  Bone upper_bone, lower_bone, foot_bone;
};

constexpr std::array<LegSide, 2> kLegs{{
    {-1.0f, R::left_knee, R::left_ankle, R::left_foot, BodyPoint::left_knee, BodyPoint::left_foot,
     BodyPoint::left_lower_leg, Joint::left_hip, Joint::left_knee, Joint::left_ankle, Joint::left_toe,
     Bone::left_upper_leg, Bone::left_lower_leg, Bone::left_foot},
    {1.0f, R::right_knee, R::right_ankle, R::right_foot, BodyPoint::right_knee, BodyPoint::right_foot,
     BodyPoint::right_lower_leg, Joint::right_hip, Joint::right_knee, Joint::right_ankle, Joint::right_toe,
     Bone::right_upper_leg, Bone::right_lower_leg, Bone::right_foot},
}};

// Like LegSide for an arm; controller indexes SkeletonInput::controllers (0 left, 1 right).
struct ArmSide {
  float sign;
  R shoulder, elbow, hand, wrist;
  BodyPoint shoulder_point, elbow_point, lower_arm_point, hand_point;
  size_t controller;
  Joint shoulder_joint, elbow_joint, wrist_joint;
  Bone upper_bone, lower_bone, hand_bone;
};

constexpr std::array<ArmSide, 2> kArms{{
    {-1.0f, R::left_shoulder, R::left_elbow, R::left_hand, R::left_wrist, BodyPoint::left_shoulder,
     BodyPoint::left_elbow, BodyPoint::left_lower_arm, BodyPoint::left_hand, 0, Joint::left_shoulder, Joint::left_elbow,
     Joint::left_wrist, Bone::left_upper_arm, Bone::left_lower_arm, Bone::left_hand},
    {1.0f, R::right_shoulder, R::right_elbow, R::right_hand, R::right_wrist, BodyPoint::right_shoulder,
     BodyPoint::right_elbow, BodyPoint::right_lower_arm, BodyPoint::right_hand, 1, Joint::right_shoulder,
     Joint::right_elbow, Joint::right_wrist, Bone::right_upper_arm, Bone::right_lower_arm, Bone::right_hand},
}};

// Any length the solver divides by must pass this: 0, negatives, NaN and infinities all fail and
// disable that step.
bool usable_length(float v) { return std::isfinite(v) && v > 0.0f; }

Vec3 midpoint(Vec3 a, Vec3 b) { return (a + b) * 0.5f; }

// Holds references to the input and proportions for one solve; run() moves the result out, so each
// instance serves a single run() call.
class Solve {
 public:
  Solve(const SkeletonInput& in, const BodyProportions& body) : in_(in), body_(body) { out_.poses.reserve(20); }

  // The order matters: the limbs read the hip and neck joints and the rotations torso() sets, and
  // the point passes read the joints the limbs wrote.
  SkeletonOutput run() {
    torso();
    bool legs = false;
    // leg(side) is evaluated before the ||, so the right leg is solved even after the left has
    // already reported legs; swapping the operands would skip it.
    for (const LegSide& side : kLegs) legs = leg(side) || legs;
    for (const ArmSide& side : kArms) arm(side);
    torso_points();
    waist_points(legs);
    add(BodyPoint::head, rh_, out_.joints[Joint::head], model::kNoRole);
    // Poses are added in pass order, with the head last, so this sort produces the ascending order
    // SkeletonOutput promises.
    std::stable_sort(out_.poses.begin(), out_.poses.end(),
                     [](const JointPose& a, const JointPose& b) { return a.point < b.point; });
    return std::move(out_);
  }

 private:
  const Quat* rot(R r) const { return in_.rotations.find(r); }
  bool present(R r) const { return in_.rotations.contains(r); }
  // Present or stale: the role keeps its body point.
  bool listed(R r) const { return present(r) || in_.stale_roles.contains(r); }
  void add(BodyPoint p, Quat q, Vec3 at, uint8_t source) { out_.poses.push_back({q, at, source, p}); }
  static uint8_t src(R r) { return static_cast<uint8_t>(r); }

  void torso() {
    const Quat* top = in_.rotations.first_of({R::chest, R::upper_chest, R::waist, R::hip});
    std::optional<Quat> ht;
    if (top) ht = heading_of(*top);

    // A fresh headset wins over a head tracker; with neither, the head takes the torso heading, or
    // identity when no torso role is present.
    if (in_.headset_fresh) {
      rh_ = in_.headset_rotation;
    } else if (const Quat* head = rot(R::head)) {
      rh_ = *head;
    } else {
      rh_ = ht.value_or(Quat::identity());
    }

    // Without a torso tracker the chest follows only the head's heading, so looking down does not
    // tilt the spine.
    rt_ = top ? *top : heading_of(rh_);

    const Quat* chest = rot(R::chest);
    const Quat* upper_chest = rot(R::upper_chest);
    const Quat* left_knee = rot(R::left_knee);
    const Quat* right_knee = rot(R::right_knee);
    // Pelvis fallbacks in order: hip, then waist, then a blend at weight 0.45 of the chest (or
    // upper chest) with the midway rotation of both knees, then chest alone, then upper chest
    // alone, then the head heading.
    if (const Quat* hip = rot(R::hip)) {
      rp_ = *hip;
    } else if (const Quat* waist = rot(R::waist)) {
      rp_ = *waist;
    } else if ((chest || upper_chest) && left_knee && right_knee) {
      Quat c = chest ? *chest : *upper_chest;
      rp_ = slerp_sin_weights(c, slerp_sin_weights(*left_knee, *right_knee, 0.5f), 0.45f);
    } else if (chest) {
      rp_ = *chest;
    } else if (upper_chest) {
      rp_ = *upper_chest;
    } else {
      rp_ = heading_of(rh_);
    }

    const Quat* waist = rot(R::waist);
    rw_ = waist ? *waist : slerp_sin_weights(rt_, rp_, 0.5f);

    Vec3 head_pos;
    if (in_.headset_fresh) {
      head_pos = in_.headset_position;
    } else {
      // Without a fresh headset the head stands at the sum of the vertical segments, so with
      // identity rotations the toes reach y = 0.
      float standing = body_.head + body_.upper_spine + body_.lower_spine + body_.pelvis + body_.upper_leg +
                       body_.lower_leg + body_.ankle;
      head_pos = {0.0f, standing, 0.0f};
    }

    auto& j = out_.joints;
    j[Joint::head] = head_pos;
    // The neck lies one head length below the head and 0.05 × height along the head's +z, which is
    // backward; with identity rotations every joint below inherits that z offset.
    j[Joint::neck] = head_pos + rh_.rotate({0.0f, -body_.head, 0.05f * body_.height});
    j[Joint::chest] = j[Joint::neck] + rt_.rotate({0.0f, -body_.upper_spine, 0.0f});
    j[Joint::waist] = j[Joint::chest] + rw_.rotate({0.0f, -body_.lower_spine, 0.0f});
    j[Joint::hip] = j[Joint::waist] + rp_.rotate({0.0f, -body_.pelvis, 0.0f});

    auto& b = out_.bones;
    b[Bone::head] = rh_;
    b[Bone::chest] = rt_;
    b[Bone::waist] = rw_;
    b[Bone::hip] = rp_;
  }

  // Returns whether the side has legs (a knee, ankle or foot role present or stale).
  bool leg(const LegSide& s) {
    auto& j = out_.joints;
    Vec3 side_hip = j[Joint::hip] + rp_.rotate({s.sign * body_.hip_width / 2.0f, 0.0f, 0.0f});
    j[s.hip_joint] = side_hip;

    const Quat* ankle_rot = rot(s.ankle);
    Quat y = heading_of(ankle_rot ? *ankle_rot : rp_);

    Quat u;
    if (const Quat* knee = rot(s.knee)) {
      u = *knee;
    } else {
      u = y;
      // With a current headset the thigh bends forward until the foot reaches the floor. Without a
      // usable thigh length there is nothing to divide by: the thigh stays straight.
      if (in_.headset_fresh && usable_length(body_.upper_leg)) {
        float drop = ankle_rot ? -(ankle_rot->rotate({0.0f, -body_.lower_leg, 0.0f}).y) : body_.lower_leg;
        // r is the cosine of the thigh's angle from vertical that puts the ankle at floor plus
        // ankle height. Example: if hip height minus floor, ankle height and shin drop leaves half
        // a thigh length, then r = 0.5 and the bend is 60°. r of 1 or more clamps to a straight
        // thigh; r of 0 or less gives a horizontal thigh with the foot below the floor.
        float r = (side_hip.y - in_.floor_height - body_.ankle - drop) / body_.upper_leg;
        r = std::isnan(r) ? 1.0f : clamp_f(r, 0.0f, 1.0f);
        float theta = std::acos(r);
        // A pitch of theta about the heading's x axis; it turns the thigh's -y rest direction
        // toward -z, so the knee moves forward.
        u = y * Quat{std::sin(theta / 2.0f), 0.0f, 0.0f, std::cos(theta / 2.0f)};
      }
    }
    Quat l = ankle_rot ? *ankle_rot : heading_of(u);
    const Quat* foot_rot = rot(s.foot);
    Quat f = foot_rot ? *foot_rot : heading_of(l);

    Vec3 knee = side_hip + u.rotate({0.0f, -body_.upper_leg, 0.0f});
    Vec3 ankle = knee + l.rotate({0.0f, -body_.lower_leg, 0.0f});
    Vec3 toe = ankle + f.rotate({0.0f, -body_.ankle, -body_.foot});
    j[s.knee_joint] = knee;
    j[s.ankle_joint] = ankle;
    j[s.toe_joint] = toe;
    out_.bones[s.upper_bone] = u;
    out_.bones[s.lower_bone] = l;
    out_.bones[s.foot_bone] = f;

    // Stale roles still publish their point, but with the derived rotation, because they have no
    // entry in the rotation map.
    bool knee_listed = listed(s.knee), ankle_listed = listed(s.ankle), foot_listed = listed(s.foot);
    if (knee_listed) add(s.knee_point, u, knee, src(s.knee));
    if (foot_listed) {
      // The foot point sits at the ankle joint, not at the toe, and the foot role takes it before
      // the ankle role.
      add(s.foot_point, f, ankle, src(s.foot));
    } else if (ankle_listed) {
      add(s.foot_point, l, ankle, src(s.ankle));
    }
    // The ankle role drives the lower-leg point only when a foot role has taken the foot point.
    if (ankle_listed && foot_listed) add(s.lower_leg_point, l, midpoint(knee, ankle), src(s.ankle));
    return knee_listed || ankle_listed || foot_listed;
  }

  void arm(const ArmSide& s) {
    auto& j = out_.joints;
    Vec3 shoulder = j[Joint::neck] + rt_.rotate({s.sign * body_.shoulder_width / 2.0f, -0.03f * body_.height, 0.0f});
    const ControllerSlot& c = in_.controllers[s.controller];
    // Controller reach needs a forearm and upper arm of at least 1 mm; otherwise the reach range
    // would be empty and the arm hangs from its trackers (or the torso) as without a controller.
    bool reach_lengths = std::isfinite(body_.upper_arm) && std::isfinite(body_.lower_arm) &&
                         body_.upper_arm >= 0.001f && body_.lower_arm >= 0.001f;
    // Only present arm trackers block the reach. Stale ones do not, so a stale elbow gets its
    // point from the reach solution.
    bool reach = c.present && reach_lengths && !present(s.elbow) && !present(s.hand) && !present(s.wrist);

    Quat ua, la, hand;
    if (reach) {
      Vec3 target = c.position + c.rotation.rotate({0.0f, -0.02f, 0.09f});
      Vec3 v = target - shoulder;
      float d = v.length();
      Vec3 dir = d > 1e-4f ? Vec3{v.x / d, v.y / d, v.z / d} : Vec3{};
      // The bend hint points outward, down and backward in the chest frame; perp is its part at
      // right angles to dir, and the elbow bends that way.
      Vec3 pole = rt_.rotate({s.sign * 0.5f, -1.0f, 0.5f});
      Vec3 perp = pole - dir * pole.dot(dir);
      float perp_len = perp.length();
      perp = perp_len > 1e-4f ? Vec3{perp.x / perp_len, perp.y / perp_len, perp.z / perp_len} : Vec3{};
      float upper = body_.upper_arm, lower = body_.lower_arm;
      // The distance is kept 1 mm inside the span a triangle with these two sides allows, so h
      // stays real. An out-of-reach target then yields a nearly straight arm pointing at it.
      float dc = clamp_f(d, std::fabs(upper - lower) + 0.001f, upper + lower - 0.001f);
      // By the law of cosines, a is the distance along dir to the foot of the elbow's
      // perpendicular and h is the elbow's offset from the line. Example: upper 0.30, lower 0.25
      // and dc 0.40 give a ≈ 0.234 and h ≈ 0.187.
      float a = (dc * dc + upper * upper - lower * lower) / (2.0f * dc);
      float h = std::sqrt(std::max(upper * upper - a * a, 0.0f));
      Vec3 elbow_target = shoulder + dir * a + perp * h;
      Quat base = heading_of(rt_);
      ua = rotate_towards_direction(base, elbow_target - shoulder);
      la = rotate_towards_direction(base, target - elbow_target);
      // The controller rotation followed by a 90° turn about its local x axis.
      hand = c.rotation * Quat{0.70710677f, 0.0f, 0.0f, 0.70710677f};
    } else {
      const Quat* elbow_rot = rot(s.elbow);
      const Quat* hand_rot = rot(s.hand);
      const Quat* wrist_rot = rot(s.wrist);
      ua = elbow_rot ? *elbow_rot : heading_of(rt_);
      // Without reach, the forearm takes the hand role, else the wrist role, else the upper arm;
      // the hand bone takes the wrist role, else the forearm.
      la = hand_rot ? *hand_rot : (wrist_rot ? *wrist_rot : ua);
      hand = wrist_rot ? *wrist_rot : la;
    }

    Vec3 elbow = shoulder + ua.rotate({0.0f, -body_.upper_arm, 0.0f});
    Vec3 wrist = elbow + la.rotate({0.0f, -body_.lower_arm, 0.0f});
    j[s.shoulder_joint] = shoulder;
    j[s.elbow_joint] = elbow;
    j[s.wrist_joint] = wrist;
    out_.bones[s.upper_bone] = ua;
    out_.bones[s.lower_bone] = la;
    out_.bones[s.hand_bone] = hand;

    if (listed(s.shoulder)) {
      const Quat* q = rot(s.shoulder);
      add(s.shoulder_point, q ? *q : heading_of(rt_), shoulder, src(s.shoulder));
    }
    if (listed(s.elbow)) add(s.elbow_point, ua, elbow, src(s.elbow));
    // The hand role drives the forearm point at the forearm's midpoint, and the wrist role drives
    // the hand point at the wrist.
    if (listed(s.hand)) add(s.lower_arm_point, la, midpoint(elbow, wrist), src(s.hand));
    if (listed(s.wrist)) add(s.hand_point, hand, wrist, src(s.wrist));
  }

  void torso_points() {
    const auto& j = out_.joints;
    // rt_ is the chest rotation when the chest is present; a stale chest gets the next torso
    // tracker's rotation or the head heading.
    if (listed(R::chest)) add(BodyPoint::chest, rt_, j[Joint::chest], src(R::chest));
    if (listed(R::upper_chest)) {
      const Quat* q = rot(R::upper_chest);
      // The position always follows the chest rotation halfway down the upper spine, even when the
      // rotation comes from the upper chest tracker.
      add(BodyPoint::upper_chest, q ? *q : rt_, j[Joint::neck] + rt_.rotate({0.0f, -body_.upper_spine / 2.0f, 0.0f}),
          src(R::upper_chest));
    }
    if (listed(R::neck)) {
      const Quat* q = rot(R::neck);
      add(BodyPoint::neck, q ? *q : rh_, j[Joint::neck], src(R::neck));
    }
  }

  void waist_points(bool legs) {
    const auto& j = out_.joints;
    bool waist = listed(R::waist), hip = listed(R::hip), chest = listed(R::chest);
    // With both waist and hip roles, each gets its own joint. Otherwise one waist point stands in
    // for the pelvis at the hip joint, with the first listed of waist, hip and chest as source, or
    // no role when only legs imply it.
    if (waist && hip) {
      add(BodyPoint::waist, rw_, j[Joint::waist], src(R::waist));
      add(BodyPoint::hip, rp_, j[Joint::hip], src(R::hip));
    } else if (waist || hip || chest || legs) {
      uint8_t source = waist ? src(R::waist) : hip ? src(R::hip) : chest ? src(R::chest) : model::kNoRole;
      add(BodyPoint::waist, rp_, j[Joint::hip], source);
    }
  }

  const SkeletonInput& in_;
  const BodyProportions& body_;
  SkeletonOutput out_;
  Quat rh_, rt_, rp_, rw_;
};

}  // namespace

std::string_view name(BodyPoint p) { return kPointNames[p]; }
std::string_view name(Joint j) { return kJointNames[j]; }
std::string_view name(Bone b) { return kBoneNames[b]; }

nlohmann::json body_point_to_json(BodyPoint p) { return std::string(name(p)); }

void serialize_body_point(json::Writer& w, BodyPoint p) { w.string(name(p)); }

std::optional<TrackerRole> source_role(const JointPose& p) {
  if (p.source >= model::kRoleCount) return std::nullopt;
  return static_cast<TrackerRole>(p.source);
}

// a is base's current segment direction, base applied to the rest direction -y.
Quat rotate_towards_direction(Quat base, Vec3 direction) {
  Vec3 a = base.rotate({0.0f, -1.0f, 0.0f});
  float la = a.length(), ld = direction.length();
  if (la == 0.0f || ld == 0.0f) return base;
  a = {a.x / la, a.y / la, a.z / la};
  Vec3 d{direction.x / ld, direction.y / ld, direction.z / ld};
  Vec3 axis = a.cross(d);
  float axis_sq = axis.dot(axis);
  // Parallel or opposite: nothing to turn, or no defined axis.
  if (axis_sq <= 1.42108547e-14f) return base;
  float c = a.dot(d);
  // A dot product at or beyond ±1 puts acos at its domain edge, so base comes back unchanged.
  if (c <= -1.0f || c >= 1.0f) return base;
  float axis_len = std::sqrt(axis_sq);
  Vec3 unit{axis.x / axis_len, axis.y / axis_len, axis.z / axis_len};
  // The turn is premultiplied, so it acts in the world frame on base.
  return Quat::from_axis_angle(unit, std::acos(c)) * base;
}

SkeletonOutput solve_skeleton(const SkeletonInput& input, const BodyProportions& body) {
  return Solve(input, body).run();
}

}  // namespace korvane::body

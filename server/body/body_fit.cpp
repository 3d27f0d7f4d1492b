/*
 * Fits torso, thigh and shin lengths and two foot positions from squat samples.
 * collect_body_fit_sample turns each sample into up to two leg observations through
 * leg_observation; fit_body_segments gathers them, checks their count and how far the thigh's
 * verticality ranged, then repeatedly calls solve, which builds 7×7 normal equations with length
 * priors and solves them by LU. While the worst residual from body_fit_residual exceeds 5 cm, that
 * observation is dropped and the fit repeated. The survivors must reach an rms within 3 cm and
 * lengths within 25% of height-based references; the fitted torso length then scales the three
 * spine pieces together.
 */
#include "server/body/body_fit.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "common/rotation.h"

namespace korvane::body {

namespace {

using R = model::TrackerRole;

struct Leg {
  R thigh, shin;
  // -1 for the left leg, +1 for the right: multiplies half the hip width to move the hip point
  // sideways.
  float sign;
};
constexpr std::array<Leg, 2> kLegs{{{R::left_knee, R::left_ankle, -1.0f}, {R::right_knee, R::right_ankle, 1.0f}}};

// Weights each position equation as if its noise were 2 cm.
constexpr float kWeight = 2500.0f;     // 1 / (0.02 m)²
// Prior standard deviation as a share of the current length: a 0.8 m torso gets sd 0.12 m, adding
// 1/0.0144 ≈ 69.4 to its diagonal entry.
constexpr float kPriorSpread = 0.15f;  // of each prior length
// Small ridge on the four foot unknowns; without it a side with no observations leaves two
// all-zero rows and the system is singular.
constexpr float kFootPrior = 0.0001f;
constexpr float kMinBend = 0.1f;     // change of the thigh's verticality
constexpr float kOutlier = 0.05f;    // m
constexpr float kMaxRms = 0.03f;     // m
constexpr float kPlausible = 0.25f;  // of each reference length
constexpr size_t kMinObservations = 4;

Vec3 down(Quat q) { return q.rotate({0.0f, -1.0f, 0.0f}); }

bool usable_length(float v) { return std::isfinite(v) && v > 0.0f; }

using Matrix7 = Eigen::Matrix<float, 7, 7>;
using Vector7 = Eigen::Matrix<float, 7, 1>;

// Adds one weighted equation a·x = b to the normal equations.
void add_equation(Matrix7& n, Vector7& r, const std::array<float, 7>& a, float b) {
  // Accumulates kWeight·aᵀa and kWeight·b·a, so solving n·x = r minimises the weighted sum of (a·x
  // − b)².
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) n(i, j) += kWeight * a[i] * a[j];
    r(i) += kWeight * b * a[i];
  }
}

// Solves the fit over `obs`; absent when the system is singular or its solution not finite.
std::optional<BodyFitVariables> solve(const std::vector<LegObservation>& obs, float t0, float u0, float l0,
                                      float ankle) {
  Matrix7 n = Matrix7::Zero();
  Vector7 r = Vector7::Zero();
  for (const LegObservation& o : obs) {
    // Unknowns 3,4 are the left foot's x,z and 5,6 the right's; each leg's x and z equations
    // subtract only its own foot.
    int fx = o.side == 0 ? 3 : 5;
    int fz = fx + 1;
    std::array<float, 7> ax{o.d1.x, o.d2.x, o.d3.x, 0, 0, 0, 0};
    ax[fx] = -1.0f;
    add_equation(n, r, ax, -o.p.x);
    // The y equation has no foot unknown: the chain must end at ankle height above the floor.
    add_equation(n, r, {o.d1.y, o.d2.y, o.d3.y, 0, 0, 0, 0}, ankle - o.p.y);
    std::array<float, 7> az{o.d1.z, o.d2.z, o.d3.z, 0, 0, 0, 0};
    az[fz] = -1.0f;
    add_equation(n, r, az, -o.p.z);
  }
  // Each length prior adds (x_i − prior)²/sd², pulling the fit toward the current lengths when the
  // motion leaves them undetermined.
  const std::array<float, 3> priors{t0, u0, l0};
  for (int i = 0; i < 3; ++i) {
    float sd = kPriorSpread * priors[i];
    n(i, i) += 1.0f / (sd * sd);
    r(i) += priors[i] / (sd * sd);
  }
  for (int i = 3; i < 7; ++i) n(i, i) += kFootPrior;

  Eigen::PartialPivLU<Matrix7> lu(n);
  // A zero pivot on the LU diagonal means the matrix is singular.
  if ((lu.matrixLU().diagonal().array() == 0.0f).any()) return std::nullopt;
  Vector7 x = lu.solve(r);
  if (!x.allFinite()) return std::nullopt;
  BodyFitVariables out;
  for (int i = 0; i < 7; ++i) out[i] = x(i);
  return out;
}

}  // namespace

std::optional<LegObservation> leg_observation(Vec3 head_point, Quat pelvis, Vec3 torso_direction,
                                              const model::BodyProportions& body, uint8_t side,
                                              const model::RoleRotations& rotations) {
  // `side & 1` keeps the index within the two legs.
  const Leg& leg = kLegs[side & 1];
  const Quat* thigh = rotations.find(leg.thigh);
  const Quat* shin = rotations.find(leg.shin);
  if (!thigh || !shin) return std::nullopt;
  LegObservation o;
  o.side = side & 1;
  // The hip point lies half the hip width along the pelvis's local x from the head point.
  o.p = head_point + pelvis.rotate({leg.sign * body.hip_width / 2.0f, 0.0f, 0.0f});
  o.d1 = torso_direction;
  o.d2 = down(*thigh);
  o.d3 = down(*shin);
  return o;
}

InlineList<LegObservation, 2> collect_body_fit_sample(const BodyFitSample& sample, const model::BodyProportions& body) {
  InlineList<LegObservation, 2> out;
  const model::RoleRotations& rot = sample.rotations;
  const Quat* top = rot.first_of({R::chest, R::upper_chest, R::waist, R::hip});
  if (!top) return out;
  float torso = body.upper_spine + body.lower_spine + body.pelvis;
  if (!usable_length(torso)) return out;
  const Quat* pelvis_found = rot.first_of({R::hip, R::waist, R::chest, R::upper_chest});
  Quat pelvis = pelvis_found ? *pelvis_found : *top;
  const Quat* waist = rot.find(R::waist);
  // Without a waist rotation the middle segment is taken halfway between top and pelvis.
  Quat middle = waist ? *waist : slerp_sin_weights(*top, pelvis, 0.5f);

  // Down axes weighted by segment length, so d1·torso equals the sum of the three segment vectors;
  // all upright gives d1 = (0, -1, 0).
  Vec3 sum = down(*top) * body.upper_spine + down(middle) * body.lower_spine + down(pelvis) * body.pelvis;
  Vec3 d1{sum.x / torso, sum.y / torso, sum.z / torso};
  // Head point: the headset position offset in the headset's frame by head length down and 5% of
  // height along local z.
  Vec3 head = sample.headset_position + sample.headset_rotation.rotate({0.0f, -body.head, 0.05f * body.height});

  for (uint8_t side = 0; side < 2; ++side) {
    if (auto o = leg_observation(head, pelvis, d1, body, side, rot)) out.push_back(*o);
  }
  return out;
}

float body_fit_residual(const LegObservation& o, const BodyFitVariables& x, float ankle) {
  float foot_x = o.side == 0 ? x[3] : x[5];
  float foot_z = o.side == 0 ? x[4] : x[6];
  Vec3 end = o.p + o.d1 * x[0] + o.d2 * x[1] + o.d3 * x[2];
  return (end - Vec3{foot_x, ankle, foot_z}).length();
}

BodyFitOutcome fit_body_segments(const model::BodyProportions& current, std::span<const BodyFitSample> samples) {
  const float t0 = current.upper_spine + current.lower_spine + current.pelvis;
  const float u0 = current.upper_leg;
  const float l0 = current.lower_leg;

  // The priors divide by the current lengths: lengths that cannot be divided by are no body to fit
  // against (the user has to fix the body settings).
  if (!usable_length(t0) || !usable_length(u0) || !usable_length(l0)) {
    return std::unexpected(BodyFitFailure::implausible);
  }

  std::vector<LegObservation> obs;
  obs.reserve(samples.size() * 2);
  for (const BodyFitSample& s : samples) {
    for (const LegObservation& o : collect_body_fit_sample(s, current)) obs.push_back(o);
  }
  if (obs.empty()) return std::unexpected(BodyFitFailure::no_observation);
  if (obs.size() < kMinObservations) return std::unexpected(BodyFitFailure::too_little_motion);

  // -d2.y is the thigh's verticality: 1 hanging straight down, smaller as it tilts; e.g. 1.0
  // standing and 0.85 in the squat give a range of 0.15, enough.
  float lo = -obs[0].d2.y, hi = -obs[0].d2.y;
  for (const LegObservation& o : obs) {
    lo = std::min(lo, -o.d2.y);
    hi = std::max(hi, -o.d2.y);
  }
  // Negated so a NaN range also fails.
  if (!(hi - lo >= kMinBend)) return std::unexpected(BodyFitFailure::too_little_motion);

  BodyFitVariables x{};
  std::vector<float> residuals(obs.size());
  for (;;) {
    std::optional<BodyFitVariables> solved = solve(obs, t0, u0, l0, current.ankle);
    if (!solved) return std::unexpected(BodyFitFailure::unreliable);
    x = *solved;

    residuals.resize(obs.size());
    size_t worst = 0;
    for (size_t i = 0; i < obs.size(); ++i) {
      residuals[i] = body_fit_residual(obs[i], x, current.ankle);
      if (residuals[i] > residuals[worst]) worst = i;
    }
    if (!(residuals[worst] > kOutlier)) break;
    // An observation is dropped only while at least 5 remain, so the fit never runs on fewer than
    // 4.
    if (obs.size() < 5) return std::unexpected(BodyFitFailure::unreliable);
    // Swap-and-pop removal; order does not matter because every residual is recomputed on the next
    // pass.
    obs[worst] = obs.back();
    obs.pop_back();
  }

  float sum_sq = 0.0f;
  for (float r : residuals) sum_sq += r * r;
  // residuals was resized to the final observation count, so rms covers exactly the survivors.
  const float rms = std::sqrt(sum_sq / static_cast<float>(obs.size()));
  if (!(rms <= kMaxRms)) return std::unexpected(BodyFitFailure::unreliable);

  using B = model::BodyProportions;
  const float h = clamp_f(current.height, B::kMinHeight, B::kMaxHeight);
  // Reference torso is the sum of the three spine shares of the clamped height.
  const float t_ref = B::kPelvisShare * h + (B::kLowerSpineShare * h + B::kUpperSpineShare * h);
  const float l_ref = B::kLegShare * h;
  // Written so that a NaN fails.
  bool plausible = std::fabs(x[0] - t_ref) <= kPlausible * t_ref && std::fabs(x[1] - l_ref) <= kPlausible * l_ref &&
                   std::fabs(x[2] - l_ref) <= kPlausible * l_ref;
  if (!plausible) return std::unexpected(BodyFitFailure::implausible);

  BodyFitSuccess out{current, static_cast<uint32_t>(obs.size()), rms};
  // E.g. current torso 0.6 m fitted to 0.66 m gives scale 1.1 for each spine piece.
  const float scale = x[0] / t0;
  out.body.upper_spine = current.upper_spine * scale;
  out.body.lower_spine = current.lower_spine * scale;
  out.body.pelvis = current.pelvis * scale;
  out.body.upper_leg = x[1];
  out.body.lower_leg = x[2];
  const model::BodyProportions& b = out.body;
  if (!std::isfinite(b.upper_spine) || !std::isfinite(b.lower_spine) || !std::isfinite(b.pelvis)) {
    return std::unexpected(BodyFitFailure::unreliable);
  }
  return out;
}

}  // namespace korvane::body

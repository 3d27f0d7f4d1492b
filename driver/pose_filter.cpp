/*
 * Keeps a short ring of pose samples and turns them into one smoothed pose per frame. add_sample
 * stores, replaces or restarts the history, then re-bases the position and rotation offsets so
 * that the pose at `now` is the same before and after the sample. output lets those offsets decay,
 * evaluates the fitted lines, updates the speed estimates and applies the optional smoothing. The
 * two least-squares lines are computed on first use and invalidated by add_sample and clear, so
 * the several predictions of one frame share one fit. predict_position and predict_rotation read
 * newest(), so they need at least one held sample.
 */
#include "driver/pose_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane {
namespace {

constexpr double k_reset_distance = 0.5;         // metres: a sample this far from the prediction restarts
constexpr double k_reset_age = 1.0;              // seconds: a sample this much older than the newest restarts
constexpr double k_window = 0.04;                // seconds of history kept behind the newest sample
constexpr double k_max_prediction = 0.05;        // seconds past the newest sample
constexpr double k_min_spread = 1e-8;            // Sxx below this: the samples lie at one time
constexpr double k_offset_time_constant = 0.02;  // seconds
constexpr double k_speed_time_constant = 0.03;   // seconds
constexpr double k_smoothing_bypass = 0.5;       // metres: a jump this long is not smoothed

// Fraction of the way to move towards a target in dt seconds: 1 - e^(-dt/tc). A non-positive time
// constant means follow at once (1), and a non-positive dt means stay (0). For tc = dt = 0.05 the
// fraction is 1 - e^-1, about 0.632.
double blend_factor(double time_constant, double dt) {
  if (time_constant <= 0) return 1;
  if (dt <= 0) return 0;
  return 1 - std::exp(-dt / time_constant);
}

// Means and sums of the line through (time, value) of every held sample.
void fit_line(int count, const auto& time_of, const auto& value_of, auto& line) {
  line.t_mean = 0;
  line.mean = {};
  for (int i = 0; i < count; ++i) {
    line.t_mean += time_of(i);
    line.mean += value_of(i);
  }
  // Two passes: the means first, then the spread and covariance about them. The callers reach this
  // only through predict_position and predict_rotation, with at least two samples, so count is
  // never zero here.
  line.t_mean /= count;
  line.mean = line.mean / count;
  line.sxx = 0;
  line.sum = {};
  for (int i = 0; i < count; ++i) {
    const double dt = time_of(i) - line.t_mean;
    line.sxx += dt * dt;
    line.sum += (value_of(i) - line.mean) * dt;
  }
  line.valid = true;
}

}  // namespace

Quatd slerp(Quatd from, Quatd to, double f) {
  double d = from.dot(to);
  // Negating one side picks the shorter of the two arcs, since q and -q are the same rotation.
  if (d < 0) {
    to = to.negated();
    d = -d;
  }
  double wa = 1 - f, wb = f;
  // Below this cosine, sin(theta) is far enough from zero to divide by. Closer rotations keep the
  // linear weights 1 - f and f, and the final normalisation puts the result back on the unit
  // sphere.
  if (d < 0.9995) {
    const double theta = std::acos(d);
    const double s = std::sin(theta);
    wa = std::sin((1 - f) * theta) / s;
    wb = std::sin(f * theta) / s;
  }
  return (scaled(from, wa) + scaled(to, wb)).normalized();
}

Vec3d rotation_vector(Quatd q) {
  // Choosing w >= 0 makes q and -q give the same vector and keeps the angle within pi.
  if (q.w < 0) q = q.negated();
  const Vec3d v = q.vec();
  const double length = v.length();
  // Near the identity, atan2(length, w) is about length, so the vector is twice the imaginary
  // part; this also avoids dividing by zero.
  if (length < 1e-12) return v * 2.0;
  // Example: yaw(0.2) has vec (0, sin 0.1, 0) and atan2 gives 0.1, so the result is (0, 0.2, 0).
  return v * (2.0 * std::atan2(length, q.w) / length);
}

const PoseFilter::Line& PoseFilter::position_line() const {
  // Anchored samples are fitted relative to their own head point, so the line describes motion
  // with respect to the head.
  if (!position_line_.valid)
    fit_line(
        count_, [this](int i) { return sample(i).time; },
        [this](int i) { return anchored_ ? sample(i).position - sample(i).head : sample(i).position; }, position_line_);
  return position_line_;
}

const PoseFilter::Line& PoseFilter::rotation_line() const {
  if (!rotation_line_.valid) {
    // Rotation vectors of every sample relative to the newest, in a fixed local array.
    const Quatd newest_inverse = newest().rotation.conj();
    // Rotations are taken relative to the newest sample so that the vectors stay near zero, away
    // from the pi wrap where nearby rotations would give distant vectors. predict_rotation undoes
    // this by multiplying the newest rotation back.
    std::array<Vec3d, k_capacity> vectors;
    for (int i = 0; i < count_; ++i) vectors[i] = rotation_vector(sample(i).rotation * newest_inverse);
    fit_line(
        count_, [this](int i) { return sample(i).time; }, [&vectors](int i) { return vectors[i]; }, rotation_line_);
  }
  return rotation_line_;
}

// Only the future is clamped; a time earlier than the newest sample is evaluated as given.
// Example: newest 0.025 and time 5.025 gives 0.075.
double PoseFilter::evaluation_time(double time) const { return std::min(newest().time + k_max_prediction, time); }

Vec3d PoseFilter::predict_position(double time, const StreamOptions& options) const {
  const PoseSample& last = newest();
  const Vec3d last_relative = anchored_ ? last.position - last.head : last.position;
  if (count_ < 2 || !options.fluid) return last_relative;
  const Line& line = position_line();
  // Samples too close in time give no usable slope. For example, samples at 1.0 and 1.0001 have
  // sxx = 2 * 0.00005^2 = 5e-9, so the newest is returned.
  if (line.sxx < k_min_spread) return last_relative;
  // The line's value at the clamped time: the mean plus the slope (sum / sxx) times the distance
  // from the mean time.
  return line.mean + line.sum * (evaluation_time(time) - line.t_mean) / line.sxx;
}

Quatd PoseFilter::predict_rotation(double time, const StreamOptions& options) const {
  const Quatd newest_rotation = newest().rotation;
  if (count_ < 2 || !options.fluid) return newest_rotation;
  const Line& line = rotation_line();
  if (line.sxx < k_min_spread) return newest_rotation;
  // The fitted rotation vector at the clamped time, still relative to the newest sample.
  const Vec3d r = line.mean + line.sum * (evaluation_time(time) - line.t_mean) / line.sxx;
  const double theta = r.length();
  Quatd increment;
  // For tiny angles the first-order quaternion (1, r/2) is normalised instead of dividing by
  // theta.
  if (theta < 1e-12) {
    increment = Quatd{1, r.x / 2, r.y / 2, r.z / 2}.normalized();
  } else {
    const double s = std::sin(theta / 2) / theta;
    increment = {std::cos(theta / 2), r.x * s, r.y * s, r.z * s};
  }
  // Left-multiplied because the vectors were fitted as sample * newest^-1.
  return (increment * newest_rotation).normalized();
}

void PoseFilter::add_sample(Vec3d position, Quatd rotation, bool anchored, std::optional<Vec3d> head,
                            double sample_time, double now, const StreamOptions& options) {
  // Normalising on entry accepts any non-zero scale of a quaternion; a missing head point is
  // stored as zero.
  const PoseSample incoming{sample_time, position, head.value_or(Vec3d{}), rotation.normalized()};
  const bool incoming_anchored = anchored && head.has_value();
  const bool was_empty = count_ == 0;

  // The pose the filter stands for now, before the sample changes anything.
  Vec3d previous_position;
  Quatd previous_rotation;
  if (!was_empty) {
    // The filter's current world pose: offset plus head point plus prediction, the same sum output
    // forms with the datagram head.
    previous_position = position_offset_ + (anchored_ ? newest().head : Vec3d{}) + predict_position(now, options);
    previous_rotation = rotation_offset_ * predict_rotation(now, options);
  }

  // Restarts when the sample lands more than 0.5 m from where the filter stands, or is more than
  // one second older than the newest. The distance uses the received position, head point
  // included.
  if (!was_empty &&
      ((previous_position - position).length() > k_reset_distance || newest().time > sample_time + k_reset_age)) {
    count_ = 0;
    reset_ = true;
    append(incoming, sample_time);
  } else if (!was_empty && newest().time >= sample_time) {
    newest() = incoming;
  } else {
    append(incoming, sample_time);
  }
  anchored_ = incoming_anchored;
  // Any change of samples makes both cached lines stale.
  position_line_.valid = false;
  rotation_line_.valid = false;

  // After a start or restart there is no earlier pose to keep, so the offsets begin at zero.
  if (was_empty || reset_) {
    position_offset_ = {};
    rotation_offset_ = Quatd::identity();
  } else {
    // Re-base the offsets so that the output at `now` does not jump.
    const Vec3d now_position = (anchored_ ? newest().head : Vec3d{}) + predict_position(now, options);
    const Quatd now_rotation = predict_rotation(now, options);
    // The offsets absorb the difference at `now`: added to the new prediction, they give exactly
    // the previous pose, and output then lets them decay.
    position_offset_ = previous_position - now_position;
    rotation_offset_ = (previous_rotation * now_rotation.conj()).normalized();
  }
  reset_ = false;
}

void PoseFilter::append(const PoseSample& incoming, double sample_time) {
  // held is the count before this sample; with fewer than two held, nothing is pruned.
  const int held = count_;
  // A full ring drops its oldest sample by advancing start_ before writing, so sixteen stay held.
  if (count_ == k_capacity) {
    start_ = (start_ + 1) % k_capacity;
    count_ = k_capacity - 1;
  }
  samples_[(start_ + count_) % k_capacity] = incoming;
  ++count_;
  if (held < 2) return;
  // Drops samples more than 40 ms older than the new one, but keeps two. Example: with samples
  // every 6 ms up to 0.174 s, those from 0.138 s on remain, seven in all.
  while (count_ > 2 && sample(0).time < sample_time - k_window) {
    start_ = (start_ + 1) % k_capacity;
    --count_;
  }
}

void PoseFilter::output(std::optional<Vec3d> live_head, Vec3d movement, double now, double dt,
                        const StreamOptions& options) {
  if (count_ == 0) return;

  // The correction offsets decay; without fluid motion they vanish at once.
  double c = 0;
  // The decay factor is e^(-dt/0.02) with fluid motion. It is 1 (no decay) for a non-positive dt,
  // and 0 without fluid motion, which removes the offsets at once.
  if (options.fluid) c = dt > 0 ? std::exp(-dt / k_offset_time_constant) : 1;
  position_offset_ = position_offset_ * c;
  // The rotation offset decays by moving it towards the identity with the same factor.
  rotation_offset_ = slerp(Quatd::identity(), rotation_offset_, c);

  Vec3d head_term;
  // Anchored points follow the live head point when one is given, otherwise the head point of
  // their datagram.
  if (anchored_) head_term = live_head ? *live_head : newest().head;
  const Vec3d p = position_offset_ + predict_position(now, options) + head_term;
  const Quatd q = (rotation_offset_ * predict_rotation(now, options)).normalized();
  // An anchored point moved with the head; that part of its motion is not its own speed.
  const Vec3d carried = live_head && anchored_ ? movement : Vec3d{};

  // Speeds need a previous raw pose and elapsed time. They are averaged with a 30 ms time constant
  // and feed the adaptive smoothing.
  if (output_valid_ && dt > 0) {
    const double measured_linear = (p - raw_position_ - carried).length() / dt;
    // The angle between the previous and current raw rotations, per second.
    const double measured_angular = rotation_vector(raw_rotation_.conj() * q).length() / dt;
    const double k = 1 - std::exp(-dt / k_speed_time_constant);
    linear_speed_ += k * (measured_linear - linear_speed_);
    angular_speed_ += k * (measured_angular - angular_speed_);
  }
  raw_position_ = p;
  raw_rotation_ = q;

  // Smoothing applies only once an output exists, with a positive smoothing, and when the new pose
  // is within 0.5 m of the output; otherwise the output snaps to it.
  if (output_valid_ && options.smoothing > 0 && (p - output_position_).length() <= k_smoothing_bypass) {
    // The head's movement is added undamped first, so an anchored point is carried with the head
    // and only its own motion is smoothed.
    output_position_ += carried;
    double position_tc = options.smoothing, rotation_tc = options.smoothing;
    if (options.adaptive) {
      const double two_pi = 2 * std::numbers::pi;
      const double base_cutoff = 1 / (two_pi * options.smoothing);
      // Example: smoothing 0.1 gives a base cutoff of about 1.59 Hz; at 0.5 m/s this becomes 11.59
      // Hz, a time constant of about 0.0137 s.
      position_tc = 1 / (two_pi * (base_cutoff + 20 * linear_speed_));
      rotation_tc = 1 / (two_pi * (base_cutoff + 10 * angular_speed_));
    }
    output_position_ += (p - output_position_) * blend_factor(position_tc, dt);
    output_rotation_ = slerp(output_rotation_, q, blend_factor(rotation_tc, dt));
  } else {
    output_position_ = p;
    output_rotation_ = q;
    output_valid_ = true;
  }
}

// start_ and the stored samples stay as they are; with count_ at zero they are unreachable, and
// the next add_sample starts afresh.
void PoseFilter::clear() {
  count_ = 0;
  position_line_.valid = false;
  rotation_line_.valid = false;
  output_valid_ = false;
  position_offset_ = {};
  rotation_offset_ = Quatd::identity();
  linear_speed_ = 0;
  angular_speed_ = 0;
}

}  // namespace korvane

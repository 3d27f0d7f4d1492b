// One tracker's pose between the server's samples and the host's frames.
//
// The last samples (at most 16, within 40 ms of the newest, at least two) are fitted with a
// least-squares line in time, for the position and for the rotation as rotation vectors relative to
// the newest sample; the line is evaluated at the frame's stream time, at most 50 ms past the newest
// sample ("fluid" prediction). A new sample does not make the output jump: the difference between
// what the filter stood for and what it stands for after the sample is kept as a correction offset
// that decays with a 20 ms time constant. Anchored samples are held relative to the head point of
// their datagram and follow the live head point between samples. On top, an optional exponential
// smoothing with a fixed time constant, or one that shortens with speed (adaptive, as a one-euro
// filter raises its cutoff). All in double precision; quaternions w, x, y, z.
#pragma once

#include <array>
#include <optional>

#include "driver/stream_clock.h"
#include "driver/vec.h"

namespace korvane {

struct PoseSample {
  double time = 0;  // seconds, the sample time on the stream clock
  Vec3d position;   // metres, as received
  Vec3d head;       // the datagram's head point; zero without one
  Quatd rotation;   // unit
};

class PoseFilter {
 public:
  static constexpr int k_capacity = 16;

  // Takes an accepted sample (the rotation need not be unit). `now` is the current stream time.
  void add_sample(Vec3d position, Quatd rotation, bool anchored, std::optional<Vec3d> head, double sample_time,
                  double now, const StreamOptions& options);
  // Produces this frame's output at stream time `now`, `dt` seconds after the previous frame. `movement`
  // is how far the live head point moved since the previous frame.
  void output(std::optional<Vec3d> live_head, Vec3d movement, double now, double dt, const StreamOptions& options);
  // What the held samples give at `time` (head-relative when anchored). Only with samples held.
  Vec3d predict_position(double time, const StreamOptions& options) const;
  Quatd predict_rotation(double time, const StreamOptions& options) const;
  // Forgets the history, the offsets and the speeds; the output becomes invalid.
  void clear();

  int count() const { return count_; }
  bool anchored() const { return anchored_; }
  bool output_valid() const { return output_valid_; }
  Vec3d output_position() const { return output_position_; }
  Quatd output_rotation() const { return output_rotation_; }
  Vec3d position_offset() const { return position_offset_; }
  Quatd rotation_offset() const { return rotation_offset_; }
  double linear_speed() const { return linear_speed_; }
  double angular_speed() const { return angular_speed_; }
  // Sample i, oldest first.
  const PoseSample& sample(int i) const { return samples_[(start_ + i) % k_capacity]; }

 private:
  // A least-squares line through the held samples: value = mean + sum * (t - t_mean) / sxx. It
  // depends only on the samples, so it is kept until they change (a frame evaluates the same line
  // up to three times).
  struct Line {
    bool valid = false;  // computed for the samples held now
    double t_mean = 0;
    double sxx = 0;
    Vec3d mean;
    Vec3d sum;  // sum of (t - t_mean)(value - mean)
  };

  const PoseSample& newest() const { return sample(count_ - 1); }
  PoseSample& newest() { return samples_[(start_ + count_ - 1) % k_capacity]; }
  void append(const PoseSample& sample, double sample_time);
  const Line& position_line() const;
  const Line& rotation_line() const;
  double evaluation_time(double time) const;

  std::array<PoseSample, k_capacity> samples_{};
  int start_ = 0;
  int count_ = 0;
  bool anchored_ = false;
  bool reset_ = false;
  bool output_valid_ = false;
  Vec3d position_offset_;
  Quatd rotation_offset_;
  Vec3d output_position_;
  Quatd output_rotation_;
  Vec3d raw_position_;
  Quatd raw_rotation_;
  double linear_speed_ = 0;
  double angular_speed_ = 0;
  mutable Line position_line_;
  mutable Line rotation_line_;
};

// Spherical interpolation from `from` (f = 0) towards `to` (f = 1) on the shorter arc; linear weights
// when the two are within about 1.8 degrees. The result is normalised.
Quatd slerp(Quatd from, Quatd to, double f);

// The rotation vector (axis times angle) of a unit quaternion, taken on the hemisphere w >= 0.
Vec3d rotation_vector(Quatd q);

}  // namespace korvane

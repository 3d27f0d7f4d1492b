// The head point that anchored body points are tied to.
//
// The server's head record carries the headset's pose and, in its extra vector, the offset from the
// headset to the head point in the headset's own frame. That offset is kept; each datagram's head
// point is its head record's position plus the rotated offset, and each frame's live head point is
// the host's current headset pose plus the same rotated offset, so anchored points follow the head
// between datagrams.
#pragma once

#include <optional>
#include <span>

#include "driver/openvr/interfaces.h"
#include "driver/poses.h"
#include "driver/vec.h"

namespace korvane {

// The head point of one datagram.
struct DatagramHead {
  std::optional<Vec3d> point;  // none without a usable head record
  bool refused = false;        // a head record was passed over for a value that is not finite
};

// The head of this frame, from the host's headset pose.
struct LiveHead {
  std::optional<Vec3d> point;  // none while the headset is not tracking or the offset is unknown
  Vec3d movement;              // metres since the previous frame's live head point
  Vec3d velocity;              // metres per second
};

class HeadAnchor {
 public:
  // Versions 3 and 4: the first head record (row 0) with tracking ok and only finite values gives the
  // head point and replaces the offset. Without one the offset stays as it was. Versions 1 and 2
  // carry no head point.
  DatagramHead on_datagram(std::span<const ReceivedPoint> points, uint8_t version);

  // Once per frame, with the host's raw pose of the headset.
  LiveHead live(const vr::TrackedDevicePose_t& headset);

  bool offset_known() const { return offset_known_; }
  Vec3d offset() const { return offset_; }

 private:
  bool offset_known_ = false;
  Vec3d offset_;
  bool previous_known_ = false;
  Vec3d previous_;
};

}  // namespace korvane

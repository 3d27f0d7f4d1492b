// The poses the SteamVR driver reports, and the head point the server sends back: plain records
// that the link's codec reads and writes and the engine works on.
#pragma once

#include <vector>

#include "common/quat.h"
#include "server/model/roles.h"

namespace korvane::model {

struct HeadsetPose {
  bool valid = false;
  Vec3 position;
  Quat rotation;
};
struct ControllerPose {
  Vec3 position;
  Quat rotation;
  Hand hand = Hand::unknown;
};
struct DriverFeedback {
  uint8_t version = 0;
  HeadsetPose headset;
  std::vector<ControllerPose> controllers;  // at most 16
};

// The head point that the SteamVR output sends: the headset pose and the offset from the headset
// to the head, in the headset's own frame.
struct HeadOutput {
  Quat rotation;
  Vec3 position;
  Vec3 offset;
};

}  // namespace korvane::model

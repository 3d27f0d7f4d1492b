// The driver's feedback datagrams on the server's link socket.
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "server/protocols/steamvr_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  auto feedback = protocols::parse_driver_feedback(fuzz::bytes(data, size));
  if (!feedback) return 0;
  if (feedback->headset.valid) {
    const Quat q = feedback->headset.rotation;
    fuzz::check(feedback->headset.position.finite() && q.finite(), "a valid headset pose is finite");
    // The Euclidean length of the four components. The identity rotation (0, 0, 0, 1) gives
    // exactly 1, and a valid rotation must land within 0.001 of that.
    const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    fuzz::check(std::fabs(norm - 1.0f) < 1e-3f, "a valid headset rotation has unit length");
  }
  // Every parsed controller is checked, not only valid ones, so each must have a finite position
  // and rotation.
  for (const auto& c : feedback->controllers) {
    fuzz::check(c.position.finite() && c.rotation.finite(), "a controller pose is finite");
  }
  return 0;
}

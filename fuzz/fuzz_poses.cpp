// POSES datagrams as the driver receives them.
#include <vector>

#include "driver/poses.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  // Static, so one vector serves every input; the record count is checked after each successful
  // parse.
  static std::vector<ReceivedPoint> points;
  PosesHeader header;
  if (!parse_poses_datagram(data, size, points, header)) return 0;
  fuzz::check(points.size() <= 255, "at most 255 records");
  return 0;
}

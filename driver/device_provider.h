// The driver's single device provider: the link to the server, the trackers and the answer.
//
// The host calls Init, then RunFrame once per frame, then Cleanup; the library has no thread,
// timer or lock of its own. Each RunFrame drains the link, reads every POSES datagram, maps its time
// onto the driver's clock, updates the head anchor, hands every body point to its tracker (creating
// and announcing it on first use), publishes every tracker's pose, and answers the server with the
// headset and controller poses. The clock is passed in so that tests can drive time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/feedback.h"
#include "driver/head_anchor.h"
#include "driver/host_context.h"
#include "driver/openvr/interfaces.h"
#include "driver/poses.h"
#include "driver/render_model.h"
#include "driver/stream_clock.h"
#include "driver/tracker_device.h"
#include "driver/udp_link.h"

namespace korvane {

// The port the server sends to unless the settings name another one.
inline constexpr uint16_t k_default_link_port = 21110;

class DeviceProvider final : public vr::IServerTrackedDeviceProvider {
 public:
  // Nanoseconds of a steady clock.
  using SteadyClock = std::function<int64_t()>;

  // `find_driver_folder` locates the driver folder for the render model check.
  explicit DeviceProvider(SteadyClock clock,
                          std::function<std::string()> find_driver_folder = korvane::find_driver_folder);
  DeviceProvider(const DeviceProvider&) = delete;
  DeviceProvider& operator=(const DeviceProvider&) = delete;

  // Fetches the host's interfaces (105 when one is missing), reads the port from the settings and
  // opens the link (200 when it cannot).
  vr::EVRInitError Init(vr::IVRDriverContext* driver_context) override;
  // Closes the link and forgets the host's interfaces; devices and stream state stay.
  void Cleanup() override;
  const char* const* GetInterfaceVersions() override;
  void RunFrame() override;
  bool ShouldBlockStandbyMode() override { return false; }
  void EnterStandby() override {}
  void LeaveStandby() override {}

  // State, for tests.
  const UdpLink& link() const { return link_; }
  const StreamOptions& stream_options() const { return stream_options_; }
  const StreamClock& stream_clock() const { return stream_clock_; }
  const HeadAnchor& head_anchor() const { return head_anchor_; }
  uint32_t feedback_sends() const { return feedback_sends_; }
  // The tracker of a row, or null before its first point (and always for row 0).
  TrackerDevice* device(uint8_t row) const { return row < k_device_rows ? devices_[row].get() : nullptr; }

  // The tracker of `row`, created and announced to the host on first use; null for rows outside 1 to
  // 19 and when the host refuses it (the next point of the row announces it again).
  TrackerDevice* get_or_add_tracker(uint8_t row);

 private:
  // One received datagram at local time `local_time`; true when it was a valid POSES datagram.
  bool take_datagram(const uint8_t* bytes, size_t length, double local_time);
  void send_feedback(std::span<const vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses);

  // Fields in the order of their lifetime: the link is closed last.
  UdpLink link_;
  HandTable controller_hands_{};
  uint32_t feedback_sends_ = 0;
  uint32_t discarded_datagrams_ = 0;
  bool first_message_logged_ = false;
  std::array<std::unique_ptr<TrackerDevice>, k_device_rows> devices_;  // destroyed from row 19 down
  std::vector<ReceivedPoint> received_;
  StreamOptions stream_options_;
  StreamClock stream_clock_;
  SteadyClock clock_;
  int64_t start_time_ = 0;
  HeadAnchor head_anchor_;
  int64_t last_frame_time_ = 0;  // 0: no frame yet
  uint32_t refused_head_records_ = 0;
  std::array<uint32_t, k_device_rows> refused_devices_{};
  RenderModelChoice render_model_;
  HostContext host_;
};

// The link port from the driver's settings: "port" of "driver_korvane" when it reads without error
// and lies in 1..65535, else 21110.
uint16_t read_link_port(vr::IVRSettings* settings);

}  // namespace korvane

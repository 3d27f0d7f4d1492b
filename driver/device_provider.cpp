/*
 * Connects the host's frame loop to the UDP link from the server. Init fetches the host interfaces
 * and opens the link on the configured port; each RunFrame takes a clamped frame step, reads the
 * headset pose, drains every datagram through take_datagram, then advances the stream clock,
 * updates and stale-checks every tracker and answers the peer. take_datagram parses a POSES
 * datagram, refreshes stream options, clock and head anchor, and feeds each point to a tracker
 * that get_or_add_tracker creates on first use. Counters keep repeated log lines to the first
 * five.
 */
#include "driver/device_provider.h"

#include <algorithm>
#include <string>

namespace korvane {

// A null settings interface, a read error or a value outside 1..65535 gives 21110; the range is
// checked on the int32 before narrowing, since the cast alone would turn 65536 into 0.
uint16_t read_link_port(vr::IVRSettings* settings) {
  if (!settings) return k_default_link_port;
  vr::EVRSettingsError error = vr::VRSettingsError_None;
  const int32_t value = settings->GetInt32(k_settings_section, "port", &error);
  if (error != vr::VRSettingsError_None || value < 1 || value > 65535) return k_default_link_port;
  return static_cast<uint16_t>(value);
}

// clock_ is declared before start_time_, so it is already set when start_time_ reads it; every
// local time in RunFrame counts from this reading.
DeviceProvider::DeviceProvider(SteadyClock clock, std::function<std::string()> find_driver_folder)
    : clock_(std::move(clock)), start_time_(clock_()), render_model_(std::move(find_driver_folder)) {
  received_.reserve(255);
}

// An interface error from the host is returned as it is, with no log line; any exception becomes
// Driver_Failed so nothing escapes to the host.
vr::EVRInitError DeviceProvider::Init(vr::IVRDriverContext* driver_context) {
  try {
    const vr::EVRInitError error = host_.init(driver_context);
    if (error != vr::VRInitError_None) return error;
    const uint16_t port = read_link_port(host_.settings());
    if (!link_.open(port)) {
      host_.driver_log("Could not open UDP port " + std::to_string(port) + " (is it in use?)");
      return vr::VRInitError_Driver_Failed;
    }
    host_.driver_log("Listening for the Korvane server on 127.0.0.1:" + std::to_string(port));
    return vr::VRInitError_None;
  } catch (...) {
    return vr::VRInitError_Driver_Failed;
  }
}

void DeviceProvider::Cleanup() {
  link_.close();
  host_.cleanup();
}

const char* const* DeviceProvider::GetInterfaceVersions() { return vr::k_InterfaceVersions; }

void DeviceProvider::RunFrame() {
  try {
    const int64_t now = clock_();
    // The first frame (last_frame_time_ still 0) and a clock that went back both give dt 0; a 0.5
    // s stall is clamped to 0.1 s.
    const double elapsed = last_frame_time_ != 0 ? static_cast<double>(now - last_frame_time_) / 1e9 : 0.0;
    const double dt = std::min(0.1, std::max(0.0, elapsed));
    last_frame_time_ = now;

    std::array<vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses{};
    vr::IVRServerDriverHost* host = host_.host();
    if (host) host->GetRawTrackedDevicePoses(0.0f, poses.data(), vr::k_unMaxTrackedDeviceCount);

    const double local_time = static_cast<double>(now - start_time_) / 1e9;
    bool valid_datagram = false;
    // The |= still calls take_datagram after a valid datagram, so the whole queue is read every
    // frame.
    while (const auto datagram = link_.receive())
      valid_datagram |= take_datagram(datagram->data(), datagram->size(), local_time);

    const LiveHead live_head = head_anchor_.live(poses[vr::k_unTrackedDeviceIndex_Hmd]);
    // The clock advances before stream_time is read, so this frame's lag change reaches every pose
    // update.
    stream_clock_.advance(dt);
    const double stream_time = stream_clock_.stream_time(local_time);
    for (auto& device : devices_)
      if (device)
        device->update_pose(live_head.point, live_head.movement, live_head.velocity, stream_time, dt, stream_options_);
    for (auto& device : devices_)
      if (device) device->check_stale(now);

    // A peer learnt from a refused datagram keeps the answers going; with neither, nothing is
    // sent.
    if (valid_datagram || link_.peer_known()) send_feedback(poses);

    if (host) {
      vr::VREvent_t event{};
      while (host->PollNextEvent(&event, sizeof event)) {
      }
    }
  } catch (...) {
    // Nothing may leave a call of the host; the next frame starts afresh.
  }
}

bool DeviceProvider::take_datagram(const uint8_t* bytes, size_t length, double local_time) {
  PosesHeader header;
  if (!parse_poses_datagram(bytes, length, received_, header)) {
    // The line reports the length and header.version as parsing left them; the tests expect
    // version 0 for a 3-byte or empty datagram.
    if (count_first_five(discarded_datagrams_))
      host_.driver_log("Ignored a datagram that is not a POSES message (" + std::to_string(length) +
                       " bytes, version " + std::to_string(header.version) + "; this driver speaks version " +
                       std::to_string(k_poses_version) + ")");
    return false;
  }
  // A message without points leaves the flag unset, so the line waits for the first message that
  // carries points.
  if (!first_message_logged_ && !received_.empty()) {
    first_message_logged_ = true;
    host_.driver_log("Receiving poses from the server: " + std::to_string(received_.size()) +
                     " body points in the first message");
  }
  stream_options_ = StreamOptions::from_header(header);
  const double sample_time = stream_clock_.on_datagram(header, local_time);
  // The head anchor sees the whole datagram before any point is handed on, so every point gets
  // this datagram's head point even when the head record comes last.
  const DatagramHead head = head_anchor_.on_datagram(received_, header.version);
  if (head.refused && count_first_five(refused_head_records_))
    host_.driver_log("Ignored a head record with a value that is not finite");
  const double stream_time = stream_clock_.stream_time(local_time);
  const int64_t arrival = clock_();
  for (const ReceivedPoint& point : received_)
    if (TrackerDevice* device = get_or_add_tracker(point.row))
      device->on_sample(point, head.point, sample_time, stream_time, stream_options_, arrival);
  return true;
}

TrackerDevice* DeviceProvider::get_or_add_tracker(uint8_t row) {
  if (!is_published_row(row)) return nullptr;
  if (devices_[row]) return devices_[row].get();
  vr::IVRServerDriverHost* host = host_.host();
  if (!host) return nullptr;
  const DeviceRow& entry = k_device_table[row];
  auto device = std::make_unique<TrackerDevice>(entry, host_, render_model_);
  // The role is written before each announcement, so a refused tracker writes it again on every
  // retry.
  if (entry.role)
    if (vr::IVRSettings* settings = host_.settings())
      settings->SetString("trackers", (std::string("/devices/korvane/") + entry.serial).c_str(), entry.role, nullptr);
  // On refusal the unique_ptr still owns the device, and it is destroyed when this returns.
  const bool accepted = host->TrackedDeviceAdded(entry.serial, vr::TrackedDeviceClass_GenericTracker, device.get());
  const std::string role = entry.role ? std::string(" as ") + entry.role : std::string(" (no SteamVR role)");
  if (accepted) {
    host_.driver_log(std::string("Added tracker ") + entry.serial + role);
    devices_[row] = std::move(device);
    return devices_[row].get();
  }
  // Announced again with the row's next point; the line only for the first five refusals of a row.
  if (count_first_five(refused_devices_[row]))
    host_.driver_log(std::string("SteamVR refused tracker ") + entry.serial + role);
  return nullptr;
}

void DeviceProvider::send_feedback(std::span<const vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses) {
  const uint32_t n = feedback_sends_++;
  // n counts the sends before this one, so the hands are read on the first send and then on every
  // 90th: sends 1, 91, 181.
  if (n % 90 == 0) refresh_controller_hands(host_.properties(), controller_hands_);
  const FeedbackDatagram datagram = feedback_from_poses(poses, controller_hands_);
  link_.send(datagram.bytes.data(), datagram.size);
}

}  // namespace korvane

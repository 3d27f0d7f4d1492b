#include "server/app/messages.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/utf8.h"
#include "common/version.h"
#include "server/engine/engine.h"
#include "server/model/settings_json.h"
#include "server/protocols/ui/hub.h"
#include "server/protocols/ui/views_json.h"

namespace korvane::app {
namespace {

using nlohmann::json;
using protocols::ui::f32_value;

// Compact text; a string that is not valid UTF-8 (a device's text) is repaired, never thrown on.
std::string compact_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json vec3_array(Vec3 v) { return json::array({f32_value(v.x), f32_value(v.y), f32_value(v.z)}); }
json quat_array(Quat q) { return json::array({f32_value(q.x), f32_value(q.y), f32_value(q.z), f32_value(q.w)}); }

}  // namespace

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

model::OutputStatus link_status(const engine::Engine& engine, Instant now) {
  model::OutputStatus status;
  status.steamvr_connected = younger_than(engine.feedback_at, now, seconds(2));
  status.hmd = younger_than(engine.headset_at, now, millis(500));
  if (auto latency = engine.latency[0].latency()) {
    // In single precision, as the estimate itself: 0.0415 s is 41.5 ms and shows as 42.
    const float ms = std::round(*latency * 1000.0f);
    if (!std::isnan(ms)) status.latency_ms = static_cast<uint16_t>(std::clamp(ms, 0.0f, 65535.0f));
  }
  return status;
}

std::string build_state_message(const engine::Engine& engine, const ServerConfig& config,
                                const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                                Instant now) {
  json profiles = json::array();
  for (const auto& [name, profile] : engine.profiles) profiles.push_back(name);

  json state = json::object();
  state["type"] = "state";
  state["version"] = kVersion;
  state["simulated"] = config.simulate_trackers;
  state["config_dir"] = settings_folder ? json(path_display_text(*settings_folder)) : json(nullptr);
  state["source"] = protocols::ui::serialize(engine.source);
  state["settings"] = model::settings_to_value(engine.settings);
  state["profiles"] = std::move(profiles);
  state["links"] = protocols::ui::serialize(link_status(engine, now));
  state["osc_error"] = optional_text(extras.osc_error);
  state["recording"] = optional_text(extras.recording);
  state["driver_install"] = extras.driver_install;
  state["firmware"] = extras.firmware;
  return compact_text(state);
}

std::pair<std::string, json> vec3_entry_to_json(std::string_view name, Vec3 v) {
  return {std::string(name), vec3_array(v)};
}

std::pair<std::string, json> pose_entry_to_json(std::string_view name, Quat q) {
  return {std::string(name), quat_array(q)};
}

json output_view_to_json(const OutputView& view) {
  return {{"point", body::name(view.point)},
          {"position", vec3_array(view.position)},
          {"rotation", quat_array(view.rotation)}};
}

std::string build_frame_message(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                                const model::DevicesView& devices) {
  json joints = json::object();
  for (const auto& [name, position] : skeleton.joints) joints.emplace(vec3_entry_to_json(name, position));
  json bones = json::object();
  for (const auto& [name, rotation] : skeleton.bones) bones.emplace(pose_entry_to_json(name, rotation));
  json outputs = json::array();
  for (const auto& pose : skeleton.poses) {
    outputs.push_back(output_view_to_json({.position = pose.position, .rotation = pose.rotation, .point = pose.point}));
  }

  json frame = json::object();
  frame["type"] = "frame";
  frame["trackers"] = protocols::ui::serialize(trackers);
  frame["skeleton"] = {{"joints", std::move(joints)}, {"bones", std::move(bones)}, {"outputs", std::move(outputs)}};
  frame["devices"] = protocols::ui::serialize(devices);
  return compact_text(frame);
}

std::string build_notice_message(std::string_view level, std::string_view message) {
  return compact_text({{"type", "notice"}, {"level", level}, {"message", message}});
}

void publish_state(Instant now, protocols::ui::UiHub& hub, const engine::Engine& engine, const ServerConfig& config,
                   const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras) {
  hub.publish_state_text(build_state_message(engine, config, settings_folder, extras, now));
}

void send_notice(protocols::ui::UiHub& hub, std::string_view level, std::string message) {
  hub.broadcast_json(build_notice_message(level, message));
}

}  // namespace korvane::app

// The former builders of "state", "frame" and "notice": an nlohmann value per message, then its
// dump. The main loop writes the texts straight (messages.cpp); these stay as the reference the
// direct writers are compared with, byte for byte, until they go.
#include "server/app/messages_tree.h"

#include "common/version.h"
#include "server/engine/engine.h"
#include "server/model/settings_json.h"
#include "server/protocols/ui/views_json.h"

namespace korvane::app {
namespace {

using nlohmann::json;
using protocols::ui::f32_value;

// An absent text becomes JSON null rather than a missing key, so "osc_error" and "recording" are
// always present in "state".
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json vec3_array(Vec3 v) { return json::array({f32_value(v.x), f32_value(v.y), f32_value(v.z)}); }
// Quaternions are written x, y, z, w, with w last.
json quat_array(Quat q) { return json::array({f32_value(q.x), f32_value(q.y), f32_value(q.z), f32_value(q.w)}); }

}  // namespace

// nlohmann::json keeps object members sorted by key, so the order of the assignments below does
// not decide the order of keys in the text.
std::string state_message_tree(const engine::Engine& engine, const ServerConfig& config,
                               const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                               Instant now) {
  json profiles = json::array();
  // Only the profile names go into the message, in the store's iteration order.
  for (const auto& [name, profile] : engine.profile_store()) profiles.push_back(name);

  json state = json::object();
  state["type"] = "state";
  state["version"] = kVersion;
  state["simulated"] = config.simulate_trackers;
  // When no settings folder is known, "config_dir" is null.
  state["config_dir"] = settings_folder ? json(path_display_text(*settings_folder)) : json(nullptr);
  state["source"] = protocols::ui::serialize(engine.source_status());
  state["settings"] = model::settings_to_value(engine.settings());
  state["profiles"] = std::move(profiles);
  // The link status is judged at `now`, so the same engine can give different "links" at different
  // times.
  state["links"] = protocols::ui::serialize(link_status(engine.steamvr_link(), now));
  state["osc_error"] = optional_text(extras.osc_error);
  state["recording"] = optional_text(extras.recording);
  state["driver_install"] = extras.driver_install;
  state["firmware"] = extras.firmware;
  return compact_text(state);
}

// Returning a key and value pair lets the caller emplace it straight into a JSON object.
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

std::string frame_message_tree(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                               const model::DevicesView& devices) {
  json joints = json::object();
  // Object emplace does not overwrite: if a name came twice, the first value would stay.
  for (const auto& [name, position] : skeleton.joints) joints.emplace(vec3_entry_to_json(name, position));
  json bones = json::object();
  for (const auto& [name, rotation] : skeleton.bones) bones.emplace(pose_entry_to_json(name, rotation));
  json outputs = json::array();
  for (const auto& pose : skeleton.poses) {
    // Only position, rotation and point of each pose reach the message; its other fields are
    // dropped.
    outputs.push_back(output_view_to_json({.position = pose.position, .rotation = pose.rotation, .point = pose.point}));
  }

  json frame = json::object();
  frame["type"] = "frame";
  frame["trackers"] = protocols::ui::serialize(trackers);
  frame["skeleton"] = {{"joints", std::move(joints)}, {"bones", std::move(bones)}, {"outputs", std::move(outputs)}};
  frame["devices"] = protocols::ui::serialize(devices);
  return compact_text(frame);
}

// Level and message are stored as JSON strings, so quotes or control characters in them are
// escaped when dumped.
std::string notice_message_tree(std::string_view level, std::string_view message) {
  return compact_text({{"type", "notice"}, {"level", level}, {"message", message}});
}

}  // namespace korvane::app

/*
 * Streams the server's three page messages ("state", "frame" and "notice") as compact JSON text
 * through a json::Writer, one member at a time, instead of building a value tree first. The calls
 * in each writer are written in ascending key order by hand, so a new member has to go in at its
 * sorted place. Values that already exist as nlohmann::json, such as the driver install outcome,
 * the firmware view and the settings, are dumped on their own and spliced in raw. Each write_
 * function appends to the caller's buffer, each build_ function wraps it with a fresh string, and
 * publish_state passes the built state text to the hub.
 */
#include "server/app/messages.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/version.h"
#include "server/engine/engine.h"
#include "server/model/settings_json.h"
#include "server/protocols/ui/hub.h"
#include "server/protocols/ui/views_json.h"

namespace korvane::app {
namespace {

using protocols::ui::write_quat;
using protocols::ui::write_vec3;

// Writes an absent text as null and a present one through lossy_string, so bytes that are not
// valid UTF-8 never reach the output unrepaired.
void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.lossy_string(*text);
  else
    w.null();
}

}  // namespace

std::string compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string path_display_text(const std::filesystem::path& path) {
  // Works on native() so the path's own bytes are used as they are, with no conversion step, and
  // utf8_lossy then repairs only the invalid sequences.
  const std::string& bytes = path.native();
  return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

model::OutputStatus link_status(const engine::SteamVrLinkView& link, Instant now) {
  model::OutputStatus status;
  // The freshness test is strict: the tests show a 1900 ms old feedback counts as connected and a
  // 2000 ms old one does not, and a time later than now counts as fresh.
  status.steamvr_connected = younger_than(link.feedback_at, now, seconds(2));
  status.hmd = younger_than(link.headset_at, now, millis(500));
  if (auto latency = link.latency) {
    // In single precision, as the estimate itself: 0.0415 s is 41.5 ms and shows as 42.
    const float ms = std::round(*latency * 1000.0f);
    // The NaN check comes before the cast because converting NaN to an integer is undefined. The
    // clamp maps -0.01 s (-10 ms) to 0 and 100 s (100000 ms) to 65535.
    if (!std::isnan(ms)) status.latency_ms = static_cast<uint16_t>(std::clamp(ms, 0.0f, 65535.0f));
  }
  return status;
}

void write_state_message(const engine::Engine& engine, const ServerConfig& config,
                         const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                         Instant now, std::string& out) {
  // The writer appends to out and leaves its earlier contents alone.
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key("config_dir");
  if (settings_folder)
    w.string(path_display_text(*settings_folder));
  else
    w.null();
  // Rare and small values built elsewhere: their own dump is their text.
  w.key("driver_install");
  // A null json value dumps as null, which is what "state" shows before any install or firmware
  // view exists.
  w.raw(compact_text(extras.driver_install));
  w.key("firmware");
  w.raw(compact_text(extras.firmware));
  w.key("links");
  protocols::ui::write_json(w, link_status(engine.steamvr_link(), now));
  w.key("osc_error");
  optional_text(w, extras.osc_error);
  w.key("profiles");
  w.begin_array();
  // Profile names appear in the store's own iteration order; the tests expect byte order, so "Sit"
  // comes before "walk".
  for (const auto& [name, profile] : engine.profile_store()) w.lossy_string(name);
  w.end_array();
  w.key("recording");
  optional_text(w, extras.recording);
  w.key("settings");
  // Settings go through their value form and its dump, so their text matches settings_to_value
  // exactly, including float and non-finite handling.
  w.raw(compact_text(model::settings_to_value(engine.settings())));
  w.key("simulated");
  w.boolean(config.simulate_trackers);
  w.key("source");
  protocols::ui::write_json(w, engine.source_status());
  w.key("type");
  w.string("state");
  w.key("version");
  w.string(kVersion);
  w.end_object();
}

std::string build_state_message(const engine::Engine& engine, const ServerConfig& config,
                                const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                                Instant now) {
  std::string out;
  write_state_message(engine, config, settings_folder, extras, now, out);
  return out;
}

void write_frame_message(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                         const model::DevicesView& devices, std::string& out) {
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key("devices");
  protocols::ui::write_json(w, devices);
  w.key("skeleton");
  w.begin_object();
  // The skeleton's maps iterate in ascending name order already.
  w.key("bones");
  w.begin_object();
  // Each bone name becomes a key, with its rotation as a four-number array.
  for (const auto& [name, rotation] : skeleton.bones) {
    w.key(name);
    write_quat(w, rotation);
  }
  w.end_object();
  w.key("joints");
  w.begin_object();
  for (const auto& [name, position] : skeleton.joints) {
    w.key(name);
    write_vec3(w, position);
  }
  w.end_object();
  w.key("outputs");
  w.begin_array();
  // Poses stay in the solve's own order as an array; only the object keys are sorted.
  for (const auto& pose : skeleton.poses) {
    w.begin_object();
    w.key("point");
    w.string(body::name(pose.point));
    w.key("position");
    write_vec3(w, pose.position);
    w.key("rotation");
    write_quat(w, pose.rotation);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("trackers");
  // Trackers are written in the order the caller passes them.
  protocols::ui::write_json(w, trackers);
  w.key("type");
  w.string("frame");
  w.end_object();
}

std::string build_frame_message(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                                const model::DevicesView& devices) {
  std::string out;
  write_frame_message(trackers, skeleton, devices, out);
  return out;
}

void write_notice_message(model::NoticeLevel level, std::string_view message, std::string& out) {
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key("level");
  w.string(model::name(level));
  w.key("message");
  // The user's text can carry device bytes, so it goes through lossy_string; the level name is
  // written as is.
  w.lossy_string(message);
  w.key("type");
  w.string("notice");
  w.end_object();
}

std::string build_notice_message(model::NoticeLevel level, std::string_view message) {
  std::string out;
  write_notice_message(level, message, out);
  return out;
}

void publish_state(Instant now, protocols::ui::UiHub& hub, const engine::Engine& engine, const ServerConfig& config,
                   const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras) {
  // Builds a fresh string on every call; nothing is cached on this side.
  hub.publish_state_text(build_state_message(engine, config, settings_folder, extras, now));
}

}  // namespace korvane::app

// The three messages the server sends its page: "state" (the slow picture), "frame" (the live
// trackers, the solved skeleton and the SteamVR devices) and "notice" (one message for the user).
//
// Every text is compact JSON whose objects list their members in ascending byte order of their
// keys at every level; 32-bit floats appear as the equal 64-bit number in its shortest form (1.0,
// 0.10000000149011612), and null when not finite; an absent optional is null. The builders keep
// nothing between calls and never fail. They run on the main loop, which alone decides when a
// message goes out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/quat.h"
#include "common/time.h"
#include "server/app/server_config.h"
#include "server/body/skeleton.h"
#include "server/model/notice.h"
#include "server/model/views.h"

namespace korvane::engine {
class Engine;
struct SteamVrLinkView;
}  // namespace korvane::engine
namespace korvane::protocols::ui {
class UiHub;
}

namespace korvane::app {

// The main loop's own values that "state" carries beside the engine's.
struct StateExtras {
  // Full text of the last failure to open the OSC output; cleared when one opens.
  std::optional<std::string> osc_error;
  // Display text of the running recording's file.
  std::optional<std::string> recording;
  // The driver registration's outcome in its JSON form; null when none was attempted.
  nlohmann::json driver_install;
  // The firmware manager's last view, carried unchanged; null until the first arrives.
  nlohmann::json firmware;
};

// The text a path is shown with: its bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The compact text of a value; a string that is not valid UTF-8 (a device's text) is repaired,
// never thrown on.
std::string compact_text(const nlohmann::json& value);

// The "state" text at `now`: settings, profiles, receiver status, SteamVR link, the loop's extras.
// The write_ forms append to `out`, so a caller can reuse one buffer.
void write_state_message(const engine::Engine& engine, const ServerConfig& config,
                         const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                         Instant now, std::string& out);
std::string build_state_message(const engine::Engine& engine, const ServerConfig& config,
                                const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                                Instant now);

// The SteamVR link status of "state": connected while the last driver feedback is younger than
// 2 s, the headset while its pose is younger than 0.5 s, and the headset latency in whole
// milliseconds (the live estimate, else the learned one), clamped to 0..65535.
model::OutputStatus link_status(const engine::SteamVrLinkView& link, Instant now);

// The "frame" text from the engine's tracker views (ascending id), the tick's solve and the
// SteamVR devices. The outputs are the solve's own poses, without the on-body placement.
void write_frame_message(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                         const model::DevicesView& devices, std::string& out);
std::string build_frame_message(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                                const model::DevicesView& devices);

// A "notice" text.
void write_notice_message(model::NoticeLevel level, std::string_view message, std::string& out);
std::string build_notice_message(model::NoticeLevel level, std::string_view message);

// Builds "state" and hands it to the hub, which caches it and broadcasts it.
void publish_state(Instant now, protocols::ui::UiHub& hub, const engine::Engine& engine, const ServerConfig& config,
                   const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras);

}  // namespace korvane::app

// The former nlohmann-value builders of "state", "frame" and "notice", kept as the reference that
// the direct writers of messages.h are compared with, byte for byte, until they go.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "server/app/messages.h"

namespace korvane::app {

// One solved point in the "outputs" of "frame".
struct OutputView {
  Vec3 position;
  Quat rotation;
  body::BodyPoint point = body::BodyPoint::head;
};

std::string state_message_tree(const engine::Engine& engine, const ServerConfig& config,
                               const std::optional<std::filesystem::path>& settings_folder, const StateExtras& extras,
                               Instant now);
std::string frame_message_tree(const std::vector<model::TrackerView>& trackers, const body::SkeletonOutput& skeleton,
                               const model::DevicesView& devices);
std::string notice_message_tree(std::string_view level, std::string_view message);

// Converters of the "skeleton" member.
nlohmann::json output_view_to_json(const OutputView& view);
std::pair<std::string, nlohmann::json> vec3_entry_to_json(std::string_view name, Vec3 v);
std::pair<std::string, nlohmann::json> pose_entry_to_json(std::string_view name, Quat q);

}  // namespace korvane::app

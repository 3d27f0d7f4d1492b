// Placeholders until the tick, poses and output operations land; each is removed with its real one.
#include "server/engine/engine.h"

namespace korvane::engine {

void Engine::update(Instant) {}

void Engine::apply_driver_feedback(const DriverFeedback&, Instant) {}

void Engine::update_headset_pose(const HeadsetPose&, Instant) {}

void Engine::update_controller_poses(std::vector<ControllerPose>, Instant) {}

void Engine::start_measurement(model::MeasureKind, Instant) {}

void Engine::complete_measurement(Instant) {}

// Returns a value-initialized view, whatever instant is given.
model::DevicesView Engine::devices_view(Instant) const { return {}; }

// Every one of the three device checks answers false for any instant, so neither headset nor link
// is reported.
bool Engine::headset_present(Instant) const { return false; }

bool Engine::headset_fresh(Instant) const { return false; }

bool Engine::link_alive(Instant) const { return false; }

body::SkeletonOutput Engine::output_frame(Instant) { return {}; }

model::RoleRotations Engine::role_rotations(Instant) const { return {}; }

// The rotations passed in are ignored, and the result is an empty role set.
model::RoleSet Engine::stale_roles(Instant, const model::RoleRotations&) const { return {}; }

std::optional<HeadOutput> Engine::head_output(Instant) const { return std::nullopt; }

// Answers true for any body point.
bool Engine::foot_offset_negligible(body::BodyPoint) const { return true; }

std::vector<model::TrackerView> Engine::tracker_views(Instant) const { return {}; }

// Both array entries are empty optionals whatever roles are passed, so no foot contact is known.
std::array<std::optional<bool>, 2> Engine::foot_contacts(Instant, TrackerRole, TrackerRole) const { return {}; }

}  // namespace korvane::engine

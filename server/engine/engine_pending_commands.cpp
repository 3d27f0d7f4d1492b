// Placeholders until the intake, command and reset operations land; each is removed with its real one.
#include "server/engine/engine.h"

namespace korvane::engine {

void Engine::handle_receiver_event(const input::InputEvent&, Instant) {}

bool Engine::legs_still(Instant) const { return true; }

void Engine::apply_command(const model::Command&, Instant) {}

void Engine::refresh_tracker_settings(uint8_t) {}

void Engine::apply_reset(model::ResetKind, Instant) {}

}  // namespace korvane::engine

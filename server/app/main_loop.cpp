/*
 * Runs the server's loop on one strand: each arm hands its input to the engine, and the tick turns
 * the engine's output into POSES datagrams, OSC bundles and the hub's "notice", "state" and
 * "frame" texts. A "notice" or "state" goes out at once only when no message waits and every save
 * asked of the store writer has settled. Otherwise it is queued in held_, tagged with the writer's
 * asked() count, and release_held sends it once settled() reaches that tag. Only one "state" is
 * queued at a time; state_due_ records that a newer one must be built when it leaves. OSC opening
 * is split between osc_step, which asks the network, and on_osc_opened, which installs the port or
 * keeps the error.
 */
#include "server/app/main_loop.h"

#include <utility>

#include "common/log.h"
#include "server/app/output_points.h"
#include "server/input/simulated_headset.h"
#include "server/protocols/steamvr_link.h"
#include "server/protocols/ui/command_codec.h"
#include "server/protocols/ui/hub.h"

namespace korvane::app {
namespace {

// The logger is looked up once, on first use, and then shared by every later call.
spdlog::logger& app_log() {
  static const auto logger = log::get("motion_tracker_server::app");
  return *logger;
}

// These three fields decide which port is open and what it sends, so a difference in any of them
// means a new port; `enabled` is checked separately by the callers.
bool same_output(const model::OscSettings& a, const model::OscSettings& b) {
  return a.address == b.address && a.port == b.port && a.send_head == b.send_head;
}

// The simulated headset and controllers reach the engine as the driver's poses do.
void feed_simulated_headset(engine::Engine& engine, uint64_t tick, Instant now) {
  // The loop's tick counter drives the simulated motion; both rotations are left at Quat{}.
  const input::SimulatedHeadset s = input::simulate_headset(tick);
  engine.update_headset_pose({.valid = true, .position = s.headset, .rotation = Quat{}}, now);
  engine.update_controller_poses({{.position = s.left_controller, .rotation = Quat{}, .hand = model::Hand::left},
                                  {.position = s.right_controller, .rotation = Quat{}, .hand = model::Hand::right}},
                                 now);
}

}  // namespace

MainLoop::MainLoop(LoopParts parts, LoopNetwork& network) : parts_(std::move(parts)), network_(network) {}

// An older queued message also counts as held, so a new one queues behind it even when every save
// has ended. Example: asked 3 and settled 2 means held.
bool MainLoop::nothing_held() const {
  const model::StoreWriter& saves = parts_.engine->store_writer();
  return held_.empty() && saves.settled() >= saves.asked();
}

// While a "state" is already queued, only the flag is set: release_held builds the newer one when
// the queued one leaves. This keeps the queue to at most one "state".
void MainLoop::publish(Instant now) {
  if (state_held_) {
    state_due_ = true;
    return;
  }
  if (nothing_held()) {
    publish_state(now, *parts_.hub, *parts_.engine, parts_.config, parts_.settings_folder, parts_.extras);
    return;
  }
  // The tag is the count of saves asked so far. Example: with asked 5 and settled 4, this "state"
  // waits until settled reaches 5, so it never shows data that is not yet written.
  held_.push_back({parts_.engine->store_writer().asked(),
                   build_state_message(*parts_.engine, parts_.config, parts_.settings_folder, parts_.extras, now),
                   true});
  state_held_ = true;
}

void MainLoop::notify(model::NoticeLevel level, std::string_view message) {
  // The buffer is reused between notices and frames, so it is emptied before each message is
  // written.
  text_buffer_.clear();
  write_notice_message(level, message, text_buffer_);
  if (nothing_held()) {
    parts_.hub->broadcast_json(text_buffer_);
    return;
  }
  // The text is copied into the queue because text_buffer_ is rewritten by the next notice or
  // frame.
  held_.push_back({parts_.engine->store_writer().asked(), text_buffer_, false});
}

void MainLoop::release_held(Instant now) {
  const uint64_t settled = parts_.engine->store_writer().settled();
  // Messages leave strictly in order: the loop stops at the first one whose saves have not
  // settled, even when later ones could go.
  while (!held_.empty() && held_.front().saves <= settled) {
    Held message = std::move(held_.front());
    held_.pop_front();
    if (!message.state) {
      parts_.hub->broadcast_json(std::move(message.text));
      continue;
    }
    // Clearing state_held_ before calling publish lets that call build a fresh "state" instead of
    // only setting the flag again.
    parts_.hub->publish_state_text(std::move(message.text));
    state_held_ = false;
    // Built now, it goes out at once when its saves have ended too, else it waits at the end.
    if (std::exchange(state_due_, false)) publish(now);
  }
}

void MainLoop::on_saves_settled(Instant now) { release_held(now); }

// --- Arms ---

void MainLoop::on_input_event(const input::InputEvent& event, Instant now) {
  // The recorder sees the event before the engine handles it, in the order events arrive.
  if (parts_.recorder) record_receiver_event(*parts_.recorder, event, now);
  parts_.engine->handle_receiver_event(event, now);
}

void MainLoop::on_command(model::Command command, Instant now) {
  app_log().debug("Command: {}", model::describe_command(command));
  // A command taken by the firmware path stops here, so it is neither recorded nor applied to the
  // engine.
  if (forward_firmware_command(parts_.firmware, command)) return;
  // Record is handled by the loop itself and never recorded. "state" is published at once, even
  // when nothing changed, so the page sees the recording path or its absence.
  if (const auto* record = command.get<model::cmd::Record>()) {
    record_control(record->on, now);
    publish(now);
    return;
  }
  // Every command that reaches the engine is recorded first, so a replay sees it before its
  // effects.
  if (parts_.recorder) record_command(*parts_.recorder, command, now);
  // The engine marks its state as changed; the next tick publishes it with any notices.
  parts_.engine->apply_command(command, now);
}

void MainLoop::on_firmware_view(nlohmann::json view, Instant now) {
  // The view is kept in extras, so every later "state" carries it. It goes out now, or waits
  // behind held messages.
  parts_.extras.firmware = std::move(view);
  publish(now);
}

void MainLoop::on_datagram(std::span<const uint8_t> bytes, Instant now) {
  // A datagram that does not parse as driver feedback is dropped without a log.
  auto feedback = protocols::parse_driver_feedback(bytes);
  if (!feedback) return;
  if (parts_.recorder) record_feedback(*parts_.recorder, *feedback, now);
  parts_.engine->apply_driver_feedback(*feedback, now);
}

void MainLoop::on_tick(Instant now) {
  engine::Engine& engine = *parts_.engine;
  // The counter is incremented first, so the first tick is 1 and frames go out on ticks 6, 12 and
  // so on: every 30 ms at the 5 ms tick.
  ++tick_;
  if (parts_.config.simulate_headset) feed_simulated_headset(engine, tick_, now);
  engine.update(now);
  const body::SkeletonOutput output = engine.output_frame(now);

  // osc_step runs on every tick, even with OSC off, so that it can close an open output once the
  // settings disable it.
  if (engine.settings().steamvr.enabled) send_poses(output, now);
  osc_step(output, now);

  // auto_stop_at_ is set only by a recording started from the page. The stop happens at the limit
  // itself: at exactly t+300 s, not one tick later.
  if (auto_stop_at_ && now >= *auto_stop_at_) {
    auto_stop_at_.reset();
    end_recording(model::NoticeLevel::info, "Grabación detenida a los 5 minutos: ");
    // The recording path was cleared, so a new "state" tells the page the recording ended.
    publish(now);
  }

  // Notices are sent before the "state" of the same tick, so on the page they come first, also
  // when both are held.
  for (const engine::Notice& notice : engine.take_notices()) notify(notice.level, notice.message);

  // take_state_changed clears the engine's flag, so each change yields one "state".
  if (engine.take_state_changed()) {
    sync_update_settings(parts_.firmware, engine.settings().updates);
    publish(now);
  }

  // Frames are built only while at least one UI client is connected; without one, the hub's last
  // frame stays as it was.
  if (is_every(tick_, kFrameEvery) && parts_.hub->ui_client_count() > 0) {
    text_buffer_.clear();
    write_frame_message(engine.tracker_views(now), output, engine.devices_view(now), text_buffer_);
    // The hub shares one copy with every session; the buffer keeps its room for the next frame.
    parts_.hub->publish_frame_text(text_buffer_);
  }
}

void MainLoop::send_poses(const body::SkeletonOutput& output, Instant now) {
  const engine::Engine& engine = *parts_.engine;
  const model::SteamVrSettings& steamvr = engine.settings().steamvr;
  // The points depend on the on_body setting and on the engine, not only on the solved poses.
  const auto points = collect_output_points(output.poses, engine, steamvr.on_body);
  // The timestamp is measured from parts_.start, not from the clock's epoch. The datagram is
  // rebuilt into the same buffer each tick.
  protocols::build_poses_datagram(points, engine.head_output(now),
                                  {.timestamp = protocols::poses_timestamp(parts_.start, now),
                                   .extra_smoothing_ms = steamvr.extra_smoothing_ms,
                                   .fluid = steamvr.fluid,
                                   .adaptive_smoothing = steamvr.adaptive_smoothing},
                                  poses_buffer_);
  network_.send_link(poses_buffer_, steamvr.driver_port);
}

// The OSC output follows the settings. Opening resolves the address away from the loop, one
// attempt at a time; a failing target is tried again at most once per second, and its warning and
// "state" go out only when the error text changes, not on every attempt.
void MainLoop::osc_step(const body::SkeletonOutput& output, Instant now) {
  const model::OscSettings& settings = parts_.engine->settings().osc;
  if (!settings.enabled) {
    osc_.reset();
    return;
  }
  // A port whose settings no longer match is closed. The branch below then starts a new attempt in
  // this same tick, because a successful open left no attempt behind.
  if (osc_ && !same_output(osc_->settings, settings)) osc_.reset();
  if (!osc_) {
    // Only one attempt runs at a time, even for other settings. The one-second wait applies only
    // to a repeat of the same settings: changed settings are tried at once. Example: a failure at
    // t gives the next try at t+1000 ms.
    const bool waiting = osc_attempt_ && osc_attempt_->pending;
    const bool too_soon = osc_attempt_ && same_output(osc_attempt_->settings, settings) &&
                          since(now, osc_attempt_->at) < kOscRetryInterval;
    if (!waiting && !too_soon) {
      osc_attempt_ = OscAttempt{settings, now};
      network_.open_osc(settings.address, settings.port);
    }
    return;
  }
  // A failed send only logs at debug level; the output stays open and the next tick tries again.
  if (auto sent = osc_->port->send_bundle(output.poses, osc_->settings.send_head); !sent) {
    app_log().debug("OSC send failed: {}", sent.error().text());
  }
}

void MainLoop::on_osc_opened(const std::string& address, uint16_t port, Result<std::unique_ptr<OscPort>> port_or_error,
                             Instant now) {
  // An outcome that arrives with no attempt pending is ignored.
  if (!osc_attempt_ || !osc_attempt_->pending) return;
  // The attempt stops being pending before anything else, so osc_step may start a new one after
  // any outcome.
  osc_attempt_->pending = false;
  const model::OscSettings& settings = parts_.engine->settings().osc;
  // Settings changed while the attempt ran: the next tick opens for the new ones.
  if (!settings.enabled || settings.address != address || settings.port != port ||
      !same_output(osc_attempt_->settings, settings)) {
    // The port of a dropped outcome is destroyed with port_or_error when this call returns.
    osc_attempt_.reset();
    return;
  }
  if (port_or_error) {
    app_log().info("OSC output to {}", (*port_or_error)->target_text());
    osc_ = OscOutput{settings, std::move(*port_or_error)};
    osc_attempt_.reset();
    // "state" is republished only when there was an error to clear.
    if (parts_.extras.osc_error) {
      parts_.extras.osc_error.reset();
      publish(now);
    }
    return;
  }
  // On failure the attempt is kept with its start time, which makes osc_step wait
  // kOscRetryInterval before trying the same settings again.
  std::string text = port_or_error.error().text();
  if (parts_.extras.osc_error != text) {
    app_log().warn("OSC disabled: {}", text);
    parts_.extras.osc_error = std::move(text);
    publish(now);
  }
}

// --- Recording ---

void MainLoop::record_control(bool on, Instant now) {
  // Off while nothing records gives no notice; on_command still publishes "state".
  if (!on) {
    if (!parts_.recorder) return;
    auto_stop_at_.reset();
    end_recording(model::NoticeLevel::success, "Sesión grabada en ");
    return;
  }
  // On while already recording changes nothing here; the caller still publishes "state".
  if (parts_.recorder) return;
  auto started = start_recording(parts_.settings_folder, *parts_.engine, now, unix_seconds_now());
  if (!started) {
    const std::string text = started.error().text();
    app_log().warn("Could not start a recording: {}", text);
    notify(model::NoticeLevel::error, "No se pudo grabar la sesión: " + text);
    return;
  }
  app_log().info("Recording the session to {}", started->path_text);
  notify(model::NoticeLevel::info, "Grabando la sesión en " + started->path_text);
  // The start notice was queued before extras.recording is set, so the "state" that on_command
  // publishes next carries the new path.
  parts_.recorder.emplace(std::move(started->recorder));
  write_recording_off_loop(*parts_.recorder);
  // Only recordings started here get the time limit; one opened at start-up never gets
  // auto_stop_at_.
  auto_stop_at_ = now + kRecordingLimit;
  parts_.extras.recording = std::move(started->path_text);
}

void MainLoop::end_recording(model::NoticeLevel level, std::string_view done_message) {
  // A default Status counts as success, so without a recorder the outcome depends only on whether
  // a path was set.
  Status finished;
  if (parts_.recorder) {
    finished = finish_recording(std::move(*parts_.recorder));
    parts_.recorder.reset();
  }
  // The path is read and cleared in one step. With no path there is nothing to report, and no
  // notice is sent.
  auto path = std::exchange(parts_.extras.recording, std::nullopt);
  if (!path) return;
  // A recording that lost lines is no success: the page says why.
  if (finished)
    notify(level, std::string(done_message) + *path);
  else
    notify(model::NoticeLevel::warning, "No se pudo grabar la sesión: " + finished.error().text());
}

// At shutdown the outcome is only logged: no notice is sent and no "state" is published.
void MainLoop::stop(Instant) {
  if (!parts_.recorder) return;
  auto finished = finish_recording(std::move(*parts_.recorder));
  parts_.recorder.reset();
  auto_stop_at_.reset();
  // The path defaults to empty so that the log line has something to print.
  const std::string path = parts_.extras.recording.value_or("");
  parts_.extras.recording.reset();
  if (finished)
    app_log().info("Recording saved to {}", path);
  else
    app_log().warn("Recording incomplete: {}", finished.error().text());
}

}  // namespace korvane::app

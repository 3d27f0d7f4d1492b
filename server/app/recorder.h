// Session recordings: JSON Lines files of everything that reached the engine from outside.
//
// Each line is {"t_us": <microseconds since the recording began>, "e": {<variant>: {...}}}: first
// the "start" event (the settings and calibration at that moment), then every receiver event but
// the pairing status, every parsed driver feedback and every engine command, in the order the main
// loop handled them. The files are meant for replay and analysis; nothing here reads them back.
//
// The recorder belongs to the main loop: lines go into an 8 KiB buffer, which is handed to the file
// when full and at most every 0.5 s (only when an event arrives). A handed-over buffer is written
// at once, or, once `write_off_thread` started the thread "recorder", there, in order, so a slow
// disk never holds up the loop. The first write error is logged once ("Recording stopped: ...",
// target motion_tracker_server::recording); later events are dropped and `finish_recording`
// reports it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/channel.h"
#include "common/error.h"
#include "common/time.h"
#include "server/engine/engine.h"
#include "server/input/packet.h"
#include "server/model/calibration.h"
#include "server/model/command.h"
#include "server/model/settings.h"

namespace korvane::app {

inline constexpr uint32_t kRecordingFormat = 1;

// The events of a recording, in the order of their JSON names: "start", "rotation", "telemetry",
// "registration", "link", "source", "feedback", "command".
namespace rec {
struct Start {
  model::Settings settings;
  model::CalibrationStore calibration;
};
struct Source {
  std::optional<std::string> name;    // the connected receivers' names
  std::optional<std::string> reason;  // why none is connected
};
struct Feedback {
  std::optional<engine::HeadsetPose> hmd;  // only a valid pose
  std::vector<engine::ControllerPose> controllers;
};
struct CommandEvent {
  model::Command command;
};
}  // namespace rec

using RecordingEvent = std::variant<rec::Start, input::Rotation, input::Telemetry, input::Registration, input::Link,
                                    rec::Source, rec::Feedback, rec::CommandEvent>;

class Recorder {
 public:
  static constexpr size_t kBufferSize = 8192;

  Recorder(Recorder&& other) noexcept = default;
  Recorder& operator=(Recorder&& other) noexcept = default;
  Recorder(const Recorder&) = delete;
  // Closes the file without writing what is buffered; `finish_recording` is the way to end one.
  ~Recorder();

  // From now on the buffers are written on the thread "recorder". Fails (and writes stay on the
  // calling thread) with "failed to spawn recorder thread" and the system's text.
  Status write_off_thread();

  // Writes one line stamped with the time from the start to `now`. Dropped once a write failed.
  void write(Instant now, const RecordingEvent& event);

  const std::filesystem::path& path() const { return path_; }
  // The system's text of the first write error (one on the recorder thread shows once it happened).
  std::optional<std::string> failure() const;

 private:
  friend Result<Recorder> open_recording_file(const std::filesystem::path&, std::FILE*, const engine::Engine&, Instant);
  friend Status finish_recording(Recorder recorder);

  // The open file, shared with the recorder thread while it runs.
  struct File;

  Recorder(std::filesystem::path path, std::FILE* file, Instant start);
  // Hands the buffer over (to the file, or to the recorder thread) and empties it; a failure stops
  // the recording (logged once).
  void hand_over_or_stop();
  // Ends the recorder thread after it wrote everything handed to it.
  void join_writer();

  std::filesystem::path path_;
  std::shared_ptr<File> file_;
  std::string buffer_;
  Instant start_;
  Instant last_flush_;
  ChannelSender<std::string> to_writer_;
  std::jthread writer_;
};

// Opens `path` for a recording, emptying an existing file; its folder must exist. Writes the
// "start" event from the engine's settings and calibration at t_us 0. Errors: "cannot create
// <path>" over the system's text; "cannot write <path>" when the start event cannot be written.
Result<Recorder> open_recording(const std::filesystem::path& path, const engine::Engine& engine, Instant now);

struct StartedRecording {
  Recorder recorder;
  std::string path_text;  // the file's display text
};

// A recording in "<settings folder>/recordings" (created with its parents), named
// "session-<unix seconds>.jsonl". A file of that name is never emptied: the recording then goes to
// "session-<S>-2.jsonl", "-3", ... whichever does not exist yet (created exclusively). Errors:
// "the settings are not kept in a folder", "cannot create <folder or file>" over the system's text.
Result<StartedRecording> start_recording(const std::optional<std::filesystem::path>& settings_folder,
                                         const engine::Engine& engine, Instant now, uint64_t unix_seconds);

// The receiver event as its line ("rotation", "telemetry", "registration", "link", or "source");
// a pairing status writes nothing.
void record_receiver_event(Recorder& recorder, const input::InputEvent& event, Instant now);
// A parsed driver feedback: the headset when valid, every controller.
void record_feedback(Recorder& recorder, const engine::DriverFeedback& feedback, Instant now);
// An engine command, as the page's JSON form.
void record_command(Recorder& recorder, const model::Command& command, Instant now);

// Moves the recording's file writes off the loop; when no thread can be started they stay on it
// (logged at debug level).
void write_recording_off_loop(Recorder& recorder);

// Writes what is buffered and closes the file. Fails with "cannot write <path>" over the system's
// text when any write of the recording failed (a final failure is also logged as "Could not finish
// the recording: ..."): the file then lacks lines.
Status finish_recording(Recorder recorder);

}  // namespace korvane::app

/*
 * Records the server's input events, driver feedback and commands as JSON lines, each holding the
 * microseconds since the recording started and one object named after the event. Recorder::write
 * appends lines to an in-memory buffer; when the buffer reaches kBufferSize, or when 500 ms have
 * passed since the last flush, the buffer goes either through a channel to a writer thread (once
 * write_off_thread has started one) or straight to the file. The recorder and that thread share
 * one File through a shared pointer; the first failed write sets its atomic flag and failure text,
 * and from then on every event is dropped. start_recording picks an unused name under
 * "recordings", and finish_recording joins the thread, writes what is left, closes the file and
 * returns the first failure.
 */
#include "server/app/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/json_writer.h"
#include "common/log.h"
#include "common/version.h"
#include "server/app/messages.h"
#include "server/model/settings_json.h"
#include "server/platform/thread.h"
#include "server/protocols/ui/command_codec.h"

namespace korvane::app {
namespace {

// Checked only inside write, so buffered lines wait for the next event or for finish_recording.
constexpr auto kFlushInterval = std::chrono::milliseconds(500);
// A UI recording looks for a free name this many times before giving up.
constexpr int kNameAttempts = 1000;

spdlog::logger& recording_log() {
  static const auto logger = log::get("motion_tracker_server::recording");
  return *logger;
}

// Turns an errno value into the system's wording.
std::string system_text(int error) { return std::system_category().message(error); }

// The cause is the system's text and `message` the context around it.
Error system_error(int error, std::string message) { return Error(system_text(error)).context(std::move(message)); }

// --- Value forms inside a line ---

void write_vec3(json::Writer& w, Vec3 v) {
  w.begin_array();
  w.f32(v.x);
  w.f32(v.y);
  w.f32(v.z);
  w.end_array();
}

void write_quat(json::Writer& w, Quat q) {
  w.begin_array();
  w.f32(q.x);
  w.f32(q.y);
  w.f32(q.z);
  w.f32(q.w);
  w.end_array();
}

// An empty optional is written as null, so every key of an event is always present.
template <class T, class Write>
void write_optional(json::Writer& w, const std::optional<T>& value, Write&& write) {
  if (value)
    write(*value);
  else
    w.null();
}

// --- The events: the variant's name, then its fields ---

void write_body(json::Writer& w, const rec::Start& e) {
  // The format number and the app version head every recording, before any event.
  w.key("start");
  w.begin_object();
  w.key("format");
  w.u64(kRecordingFormat);
  w.key("app");
  w.string(kVersion);
  w.key("settings");
  model::write_settings(w, e.settings);
  w.key("calibration");
  model::write_calibration_store(w, e.calibration);
  w.end_object();
}

void write_body(json::Writer& w, const input::Rotation& e) {
  w.key("rotation");
  w.begin_object();
  w.key("id");
  w.u64(e.id);
  w.key("q");
  write_quat(w, e.rotation);
  w.key("accel");
  write_optional(w, e.accel, [&](Vec3 a) { write_vec3(w, a); });
  w.end_object();
}

void write_body(json::Writer& w, const input::Telemetry& e) {
  w.key("telemetry");
  w.begin_object();
  w.key("id");
  w.u64(e.id);
  w.key("battery");
  write_optional(w, e.battery, [&](uint8_t b) { w.u64(b); });
  w.key("charging");
  write_optional(w, e.charging, [&](bool c) { w.boolean(c); });
  w.key("voltage");
  write_optional(w, e.voltage, [&](float v) { w.f32(v); });
  w.key("temperature");
  write_optional(w, e.temperature, [&](float t) { w.f32(t); });
  w.key("rssi");
  write_optional(w, e.rssi, [&](int16_t r) { w.i64(r); });
  w.key("firmware");
  write_optional(w, e.firmware, [&](const std::string& f) { w.string(f); });
  w.key("faults");
  write_optional(w, e.faults, [&](const input::FaultList& faults) {
    w.begin_array();
    for (auto f : faults) w.string(model::name(f));
    w.end_array();
  });
  w.key("calibration");
  write_optional(w, e.sensor_calibration, [&](const input::SensorCalibration& c) {
    w.begin_object();
    w.key("count");
    w.u64(c.count);
    w.key("kind");
    w.string(model::name(c.kind));
    w.key("age_min");
    w.u64(c.age_min);
    w.end_object();
  });
  w.end_object();
}

void write_body(json::Writer& w, const input::Registration& e) {
  w.key("registration");
  w.begin_object();
  w.key("id");
  w.u64(e.id);
  w.key("mac");
  w.begin_array();
  // The MAC is written as an array of byte values.
  for (uint8_t b : e.mac) w.u64(b);
  w.end_array();
  w.end_object();
}

void write_body(json::Writer& w, const input::Link& e) {
  w.key("link");
  w.begin_object();
  w.key("id");
  w.u64(e.id);
  w.key("packets");
  w.u64(e.packets);
  w.key("late");
  w.u64(e.late);
  w.key("slot_error_us");
  w.i64(e.slot_error_us);
  w.key("slots");
  w.u64(e.slots);
  w.key("slot");
  w.u64(e.slot);
  w.key("heard");
  w.boolean(e.heard);
  w.end_object();
}

// record_receiver_event fills either name (receiver names) or reason (a source message), leaving
// the other null.
void write_body(json::Writer& w, const rec::Source& e) {
  w.key("source");
  w.begin_object();
  w.key("name");
  write_optional(w, e.name, [&](const std::string& n) { w.string(n); });
  w.key("reason");
  write_optional(w, e.reason, [&](const std::string& r) { w.string(r); });
  w.end_object();
}

void write_body(json::Writer& w, const rec::Feedback& e) {
  w.key("feedback");
  w.begin_object();
  w.key("hmd");
  // record_feedback leaves hmd empty when the headset pose is not valid, which writes null here.
  write_optional(w, e.hmd, [&](const model::HeadsetPose& p) {
    w.begin_object();
    w.key("pos");
    write_vec3(w, p.position);
    w.key("rot");
    write_quat(w, p.rotation);
    w.end_object();
  });
  w.key("controllers");
  w.begin_array();
  for (const auto& c : e.controllers) {
    w.begin_object();
    w.key("hand");
    w.string(model::name(c.hand));
    w.key("pos");
    write_vec3(w, c.position);
    w.key("rot");
    write_quat(w, c.rotation);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_body(json::Writer& w, const rec::CommandEvent& e) {
  w.key("command");
  w.begin_object();
  w.key("command");
  protocols::ui::serialize_command(w, e.command);
  w.end_object();
}

// fopen mode "x": fail when the file exists, so no earlier recording is ever emptied. "e": close on
// exec, so no program started later holds the recording open.
enum class CreateMode { replace, exclusive };

std::FILE* create_file(const std::filesystem::path& path, CreateMode mode) {
  // Returns null with errno set when the file cannot be created, which the callers read right
  // away.
  std::FILE* file = std::fopen(path.c_str(), mode == CreateMode::exclusive ? "wbxe" : "wbe");
  // The recorder keeps its own buffer: every fwrite goes straight to the file and reports its error there.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// Shared by the recorder and its writer thread; whichever thread writes owns the file position and
// whole_bytes.
struct Recorder::File {
  explicit File(std::FILE* f) : file(f) {
    // For a newly created or emptied file this is 0; a failing ftello returns -1, which max turns
    // into 0.
    if (file) whole_bytes = std::max<long long>(0, ftello(file));
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (file) std::fclose(file);
  }

  // Writes whole lines; the system's error number on failure.
  std::optional<int> write(const std::string& lines) {
    if (lines.empty()) return std::nullopt;
    // errno is cleared so that a short write that sets no error number still reports EIO.
    errno = 0;
    const size_t size = lines.size();
    const size_t written = std::fwrite(lines.data(), 1, size, file);
    const int error = errno != 0 ? errno : EIO;
    if (written != size) {
      // What did not reach the file is lost either way; it is never offered twice. The chunk holds
      // whole lines only: cut off the part of one that reached the file (a device that cannot be
      // cut, like /dev/full, has nothing to cut).
      if (ftruncate(fileno(file), whole_bytes) == 0) fseeko(file, whole_bytes, SEEK_SET);
      return error;
    }
    // whole_bytes moves only after a complete write, so it always ends on a line boundary.
    whole_bytes += static_cast<long long>(size);
    return std::nullopt;
  }

  // Writes `lines` unless the recording already stopped; the first failure stops it (logged once).
  void write_or_stop(const std::string& lines) {
    // Acquire pairs with the release in stop, so a writer that sees the flag also sees the stored
    // failure.
    if (failed.load(std::memory_order_acquire)) return;
    if (auto error = write(lines)) stop(system_text(*error));
  }

  // May run on the loop thread or on the writer thread; the text is stored under the mutex before
  // the flag is raised.
  void stop(std::string text) {
    recording_log().warn("Recording stopped: {}", text);
    {
      std::lock_guard lock(mutex);
      failure = std::move(text);
    }
    failed.store(true, std::memory_order_release);
  }

  std::FILE* file;
  // Bytes of the file that hold whole lines: a failed write is cut back to here, so a full disk never
  // leaves a torn last line.
  long long whole_bytes = 0;
  std::atomic<bool> failed{false};
  mutable std::mutex mutex;
  std::optional<std::string> failure;  // under `mutex`
};

Recorder::Recorder(std::filesystem::path path, std::FILE* file, Instant start)
    : path_(std::move(path)), file_(std::make_shared<File>(file)), start_(start), last_flush_(start) {
  // Twice the threshold leaves room for the line that crosses it without growing the string.
  buffer_.reserve(kBufferSize * 2);
}

Recorder::~Recorder() { join_writer(); }

void Recorder::join_writer() {
  // Dropping the only sender closes the channel; without it the thread's loop would never end and
  // join would block.
  to_writer_ = {};  // the last sender: the thread writes what it holds, then ends
  if (writer_.joinable()) writer_.join();
}

Status Recorder::write_off_thread() {
  // A second call, or a recorder without a file, starts no thread and reports success.
  if (writer_.joinable() || !file_) return {};
  auto [sender, receiver] = make_channel<std::string>();
  auto thread = platform::start_named_thread("recorder", [file = file_, chunks = std::move(receiver)]() mutable {
    // Ends once the recorder has dropped its sender and every chunk handed over is written.
    while (!chunks.closed()) {
      // The one-second wait lets the loop see a closed channel even when no chunk arrives.
      if (auto chunk = chunks.pop_for(std::chrono::seconds(1))) file->write_or_stop(*chunk);
    }
  });
  // On failure to_writer_ stays empty, so hand_over_or_stop keeps writing on the caller's thread.
  if (!thread) return fail(std::move(thread.error()).context("failed to spawn recorder thread"));
  to_writer_ = std::move(sender);
  writer_ = std::move(*thread);
  return {};
}

std::optional<std::string> Recorder::failure() const {
  // The flag is read without the lock; the mutex is taken only once a failure exists.
  if (!file_ || !file_->failed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(file_->mutex);
  return file_->failure;
}

void Recorder::hand_over_or_stop() {
  if (buffer_.empty()) return;
  if (to_writer_) {
    // The whole buffer moves to the thread and a fresh one is reserved, so the loop never waits
    // for the file.
    to_writer_.send(std::exchange(buffer_, {}));
    buffer_.reserve(kBufferSize * 2);
  } else {
    // Without a writer thread the write happens here, and a failure stops the recording at once.
    file_->write_or_stop(buffer_);
    buffer_.clear();
  }
}

void Recorder::write(Instant now, const RecordingEvent& event) {
  // Once the recording has failed, events are dropped before any formatting.
  if (file_->failed.load(std::memory_order_acquire)) return;
  const auto t_us = std::chrono::duration_cast<std::chrono::microseconds>(since(now, start_)).count();
  json::Writer w(buffer_, json::Style::Compact);
  w.begin_object();
  w.key("t_us");
  w.u64(static_cast<uint64_t>(t_us));
  w.key("e");
  w.begin_object();
  // Each variant alternative picks its own write_body overload, which adds the event's name key
  // and its fields.
  std::visit([&](const auto& e) { write_body(w, e); }, event);
  w.end_object();
  w.end_object();
  // Each event ends with a newline, so the buffer and every chunk hold whole lines only, which
  // File::write relies on when it cuts back.
  buffer_ += '\n';

  if (buffer_.size() >= kBufferSize) hand_over_or_stop();
  // The failed check keeps a second hand-over from running right after the size flush failed.
  if (!file_->failed.load(std::memory_order_acquire) && since(now, last_flush_) >= kFlushInterval) {
    last_flush_ = now;
    hand_over_or_stop();
  }
}

Result<Recorder> open_recording_file(const std::filesystem::path& path, std::FILE* file, const engine::Engine& engine,
                                     Instant now) {
  // The recorder's clock starts at `now`, so the start line has t_us 0.
  Recorder recorder(path, file, now);
  recorder.write(now, rec::Start{engine.settings(), engine.calibration_store()});
  // Returning the error drops the recorder, which closes the file.
  if (recorder.failure()) return fail("cannot write {}", path_display_text(path));
  return recorder;
}

Result<Recorder> open_recording(const std::filesystem::path& path, const engine::Engine& engine, Instant now) {
  // Replace mode empties any file already at this path.
  std::FILE* file = create_file(path, CreateMode::replace);
  if (!file) {
    // errno is saved before anything else can change it.
    const int error = errno;
    return std::unexpected(system_error(error, "cannot create " + path_display_text(path)));
  }
  return open_recording_file(path, file, engine, now);
}

Result<StartedRecording> start_recording(const std::optional<std::filesystem::path>& settings_folder,
                                         const engine::Engine& engine, Instant now, uint64_t unix_seconds) {
  // Without a settings folder there is nowhere to keep recordings.
  if (!settings_folder) return fail("the settings are not kept in a folder");
  const auto folder = *settings_folder / "recordings";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context("cannot create " + path_display_text(folder)));

  for (int n = 1; n <= kNameAttempts; ++n) {
    // With unix_seconds 100, the names tried are "session-100.jsonl", then "session-100-2.jsonl",
    // "session-100-3.jsonl" and so on.
    const auto path = folder / (n == 1 ? fmt::format("session-{}.jsonl", unix_seconds)
                                       : fmt::format("session-{}-{}.jsonl", unix_seconds, n));
    std::FILE* file = create_file(path, CreateMode::exclusive);
    if (!file) {
      const int error = errno;
      // Only an existing file moves on to the next number; any other error ends the search.
      if (error == EEXIST) continue;
      return std::unexpected(system_error(error, "cannot create " + path_display_text(path)));
    }
    auto recorder = KORVANE_TRY(open_recording_file(path, file, engine, now));
    return StartedRecording{std::move(recorder), path_display_text(path)};
  }
  // After every name is taken, the error reports EEXIST against the first name.
  return std::unexpected(system_error(
      EEXIST,
      fmt::format("cannot create {}", path_display_text(folder / fmt::format("session-{}.jsonl", unix_seconds)))));
}

void record_receiver_event(Recorder& recorder, const input::InputEvent& event, Instant now) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // Pairing status is not recorded.
        if constexpr (std::is_same_v<T, input::PairingStatus>) {
          return;
        } else if constexpr (std::is_same_v<T, input::Receivers>) {
          // A receivers event becomes a source line with the names and a null reason.
          recorder.write(now, rec::Source{e.names, std::nullopt});
        } else if constexpr (std::is_same_v<T, input::SourceMessage>) {
          recorder.write(now, rec::Source{std::nullopt, e.message});
        } else {
          // Every other alternative is written through its own write_body.
          recorder.write(now, e);
        }
      },
      event);
}

void record_feedback(Recorder& recorder, const engine::DriverFeedback& feedback, Instant now) {
  rec::Feedback event;
  if (feedback.headset.valid) event.hmd = feedback.headset;
  event.controllers = feedback.controllers;
  recorder.write(now, event);
}

void record_command(Recorder& recorder, const model::Command& command, Instant now) {
  // The event owns its own copy of the command.
  recorder.write(now, rec::CommandEvent{command.clone()});
}

void write_recording_off_loop(Recorder& recorder) {
  // A thread that cannot be spawned is only logged: the recording keeps writing on the loop.
  if (auto moved = recorder.write_off_thread(); !moved)
    recording_log().debug("Recording writes stay on the loop: {}", moved.error().text());
}

// Takes the recorder by value, so the caller gives it up; the shared File is destroyed once the
// recorder and the writer thread are both gone.
Status finish_recording(Recorder recorder) {
  // Joining first lets the thread write every chunk it was handed before the rest of the buffer,
  // which keeps the lines in order.
  recorder.join_writer();
  Recorder::File& file = *recorder.file_;
  std::optional<int> error;
  // What is left in the buffer is written only while the recording has not failed.
  if (!file.failed.load(std::memory_order_acquire)) error = file.write(recorder.buffer_);
  recorder.buffer_.clear();
  // The pointer is taken out of File so its destructor does not close it a second time; a close
  // error counts only when the write had none.
  if (std::fclose(std::exchange(file.file, nullptr)) != 0 && !error) error = errno;
  std::optional<std::string> failure = recorder.failure();
  if (error) {
    recording_log().warn("Could not finish the recording: {}", system_text(*error));
    // A failure recorded earlier takes precedence over the text of an error found while finishing.
    if (!failure) failure = system_text(*error);
  }
  if (failure) return std::unexpected(Error(*failure).context("cannot write " + path_display_text(recorder.path_)));
  return {};
}

}  // namespace korvane::app

#include "server/app/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/json_writer.h"
#include "common/log.h"
#include "common/version.h"
#include "server/app/messages.h"
#include "server/model/settings_json.h"
#include "server/protocols/ui/command_codec.h"

namespace korvane::app {
namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(500);
// A UI recording looks for a free name this many times before giving up.
constexpr int kNameAttempts = 1000;

spdlog::logger& recording_log() {
  static const auto logger = log::get("motion_tracker_server::recording");
  return *logger;
}

std::string system_text(int error) { return std::system_category().message(error); }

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

template <class T, class Write>
void write_optional(json::Writer& w, const std::optional<T>& value, Write&& write) {
  if (value)
    write(*value);
  else
    w.null();
}

// --- The events: the variant's name, then its fields ---

void write_body(json::Writer& w, const rec::Start& e) {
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
  write_optional(w, e.hmd, [&](const engine::HeadsetPose& p) {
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

// fopen mode "x": fail when the file exists, so no earlier recording is ever emptied.
enum class CreateMode { replace, exclusive };

std::FILE* create_file(const std::filesystem::path& path, CreateMode mode) {
  std::FILE* file = std::fopen(path.c_str(), mode == CreateMode::exclusive ? "wbx" : "wb");
  // The recorder keeps its own buffer: every fwrite goes straight to the file and reports its error there.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

Recorder::Recorder(std::filesystem::path path, std::FILE* file, Instant start)
    : path_(std::move(path)), file_(file), start_(start), last_flush_(start) {
  buffer_.reserve(kBufferSize * 2);
  if (file_) whole_bytes_ = std::max<long long>(0, ftello(file_));
}

Recorder::Recorder(Recorder&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      whole_bytes_(other.whole_bytes_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      last_flush_(other.last_flush_),
      failure_(std::move(other.failure_)) {}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
    whole_bytes_ = other.whole_bytes_;
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
    last_flush_ = other.last_flush_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

std::optional<int> Recorder::hand_over() {
  if (buffer_.empty()) return std::nullopt;
  errno = 0;
  const size_t size = buffer_.size();
  const size_t written = std::fwrite(buffer_.data(), 1, size, file_);
  const int error = errno != 0 ? errno : EIO;
  // What did not reach the file is lost either way; it is never offered twice.
  buffer_.clear();
  if (written != size) {
    // The buffer holds whole lines only: cut off the part of one that reached the file (a device that
    // cannot be cut, like /dev/full, has nothing to cut).
    if (ftruncate(fileno(file_), whole_bytes_) == 0) fseeko(file_, whole_bytes_, SEEK_SET);
    return error;
  }
  whole_bytes_ += static_cast<long long>(size);
  return std::nullopt;
}

void Recorder::hand_over_or_stop() {
  if (auto error = hand_over()) {
    failure_ = system_text(*error);
    recording_log().warn("Recording stopped: {}", *failure_);
  }
}

void Recorder::write(Instant now, const RecordingEvent& event) {
  if (failure_) return;
  const auto t_us = std::chrono::duration_cast<std::chrono::microseconds>(since(now, start_)).count();
  json::Writer w(buffer_, json::Style::Compact);
  w.begin_object();
  w.key("t_us");
  w.u64(static_cast<uint64_t>(t_us));
  w.key("e");
  w.begin_object();
  std::visit([&](const auto& e) { write_body(w, e); }, event);
  w.end_object();
  w.end_object();
  buffer_ += '\n';

  if (buffer_.size() >= kBufferSize) hand_over_or_stop();
  if (!failure_ && since(now, last_flush_) >= kFlushInterval) {
    last_flush_ = now;
    hand_over_or_stop();
  }
}

Result<Recorder> open_recording_file(const std::filesystem::path& path, std::FILE* file, const engine::Engine& engine,
                                     Instant now) {
  Recorder recorder(path, file, now);
  recorder.write(now, rec::Start{engine.settings, engine.calibration});
  // Returning the error drops the recorder, which closes the file.
  if (recorder.failure()) return fail("cannot write {}", path_display_text(path));
  return recorder;
}

Result<Recorder> open_recording(const std::filesystem::path& path, const engine::Engine& engine, Instant now) {
  std::FILE* file = create_file(path, CreateMode::replace);
  if (!file) {
    const int error = errno;
    return std::unexpected(system_error(error, "cannot create " + path_display_text(path)));
  }
  return open_recording_file(path, file, engine, now);
}

Result<StartedRecording> start_recording(const std::optional<std::filesystem::path>& settings_folder,
                                         const engine::Engine& engine, Instant now, uint64_t unix_seconds) {
  if (!settings_folder) return fail("the settings are not kept in a folder");
  const auto folder = *settings_folder / "recordings";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context("cannot create " + path_display_text(folder)));

  for (int n = 1; n <= kNameAttempts; ++n) {
    const auto path = folder / (n == 1 ? fmt::format("session-{}.jsonl", unix_seconds)
                                       : fmt::format("session-{}-{}.jsonl", unix_seconds, n));
    std::FILE* file = create_file(path, CreateMode::exclusive);
    if (!file) {
      const int error = errno;
      if (error == EEXIST) continue;
      return std::unexpected(system_error(error, "cannot create " + path_display_text(path)));
    }
    auto recorder = KORVANE_TRY(open_recording_file(path, file, engine, now));
    return StartedRecording{std::move(recorder), path_display_text(path)};
  }
  return std::unexpected(system_error(
      EEXIST,
      fmt::format("cannot create {}", path_display_text(folder / fmt::format("session-{}.jsonl", unix_seconds)))));
}

void record_receiver_event(Recorder& recorder, const input::InputEvent& event, Instant now) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, input::PairingStatus>) {
          return;
        } else if constexpr (std::is_same_v<T, input::Receivers>) {
          recorder.write(now, rec::Source{e.names, std::nullopt});
        } else if constexpr (std::is_same_v<T, input::SourceMessage>) {
          recorder.write(now, rec::Source{std::nullopt, e.message});
        } else {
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
  recorder.write(now, rec::CommandEvent{command.clone()});
}

Status finish_recording(Recorder recorder) {
  std::optional<int> error = recorder.hand_over();
  std::FILE* file = std::exchange(recorder.file_, nullptr);
  if (std::fclose(file) != 0 && !error) error = errno;
  if (error) {
    recording_log().warn("Could not finish the recording: {}", system_text(*error));
    if (!recorder.failure_) recorder.failure_ = system_text(*error);
  }
  if (recorder.failure_) {
    return std::unexpected(Error(*recorder.failure_).context("cannot write " + path_display_text(recorder.path_)));
  }
  return {};
}

}  // namespace korvane::app

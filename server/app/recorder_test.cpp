/*
 * Tests the recorder through its public calls: each test opens a recording in a temporary folder
 * or on a special file, records events at chosen instants, and checks the bytes on disk line by
 * line. Lines are compared as exact JSON text, so key order, number formatting and null handling
 * are all pinned down. Write failures are produced with /dev/full and with a file size limit.
 * Off-thread writing is checked against a FIFO that nobody reads until the events are in. Tests
 * that need /dev/full skip where it does not exist.
 */
#include "server/app/recorder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/engine/engine.h"
#include "server/model/settings_json.h"

namespace korvane::app {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::TempDir;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Binary mode keeps the bytes as written; getline drops each '\n', and a trailing newline yields
// no empty last entry.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// All other fields stay at their defaults, which encode as the identity quaternion [0,0,0,1] and a
// null "accel".
input::Rotation rotation_of(uint8_t id) {
  input::Rotation r;
  r.id = id;
  return r;
}

// Every test gets its own folder and engine; t0 lies two hours after the zero Instant, so an
// instant such as t0 - 1 s can still be formed.
class RecorderTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<engine::Engine> engine = std::make_unique<engine::Engine>();
  Instant t0 = Instant{} + std::chrono::hours(2);
};

TEST_F(RecorderTest, FirstLineIsTheStartEventWithTheCurrentSettings) {
  auto set_osc_port = [&](uint16_t port) {
    model::OscSettings osc;
    osc.port = port;
    engine->apply_command(model::cmd::SetOsc{osc}, t0);
  };
  set_osc_port(9100);
  engine->apply_command(model::cmd::SetMounting{.tracker_id = 3, .mounting = model::MountingOrientation::front}, t0);
  auto recorder = open_recording(dir / "a.jsonl", *engine, t0);
  ASSERT_TRUE(recorder) << recorder.error().text();
  set_osc_port(1);  // later changes are not in the start event
  ASSERT_TRUE(finish_recording(std::move(*recorder)));

  std::string settings, calibration;
  // Restores the port so that the expected settings text matches the snapshot taken when the
  // recording opened.
  set_osc_port(9100);
  model::write_settings_compact(engine->settings(), settings);
  model::write_calibration_store_compact(engine->calibration_store(), calibration);
  EXPECT_EQ(file_text(dir / "a.jsonl"), R"({"t_us":0,"e":{"start":{"format":1,"app":"0.18.2","settings":)" + settings +
                                            R"(,"calibration":)" + calibration + "}}}\n");
}

// Every case is recorded at t0 + 5021 µs, so every expected line carries "t_us":5021; a NaN
// component is expected as null and 1e-7f as the short form 1e-7.
TEST_F(RecorderTest, EventsAsLines) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  input::Telemetry full{.id = 4,
                        .firmware = "1.2.3",
                        .faults = input::FaultList{model::TrackerFault::imu, model::TrackerFault::no_battery},
                        .voltage = 3.5f,
                        .temperature = 30.25f,
                        .rssi = -60,
                        .battery = 80,
                        .charging = false,
                        .sensor_calibration = input::SensorCalibration{model::CalibrationKind::six_side, 2, 15}};
  // An empty line marks the pairing status, which is expected to write nothing.
  const struct {
    input::InputEvent event;
    std::string line;  // empty: no line
  } cases[] = {
      {rotation_of(3), R"({"rotation":{"id":3,"q":[0.0,0.0,0.0,1.0],"accel":null}})"},
      {input::Rotation{.id = 1, .rotation = Quat{nan, 0.5f, 0, 1}, .accel = Vec3{0.1f, -2, 1e-7f}},
       R"({"rotation":{"id":1,"q":[null,0.5,0.0,1.0],"accel":[0.1,-2.0,1e-7]}})"},
      {input::Telemetry{.id = 2},
       R"({"telemetry":{"id":2,"battery":null,"charging":null,"voltage":null,"temperature":null,"rssi":null,"firmware":null,"faults":null,"calibration":null}})"},
      {input::Telemetry{.id = 2, .faults = input::FaultList{}},
       R"({"telemetry":{"id":2,"battery":null,"charging":null,"voltage":null,"temperature":null,"rssi":null,"firmware":null,"faults":[],"calibration":null}})"},
      {full,
       R"({"telemetry":{"id":4,"battery":80,"charging":false,"voltage":3.5,"temperature":30.25,"rssi":-60,"firmware":"1.2.3","faults":["imu","no_battery"],"calibration":{"count":2,"kind":"six_side","age_min":15}}})"},
      {input::Registration{.id = 9, .mac = {0, 1, 2, 0xaa, 0xbb, 255}},
       R"({"registration":{"id":9,"mac":[0,1,2,170,187,255]}})"},
      {input::Link{.id = 3, .packets = 120, .late = 2, .slot_error_us = -40, .slots = 8, .slot = 3, .heard = true},
       R"({"link":{"id":3,"packets":120,"late":2,"slot_error_us":-40,"slots":8,"slot":3,"heard":true}})"},
      {input::PairingStatus{.pairing = true}, ""},
      {input::Receivers{"Receiver A + Receiver B"}, R"({"source":{"name":"Receiver A + Receiver B","reason":null}})"},
      {input::SourceMessage{"No receiver \"found\""}, R"({"source":{"name":null,"reason":"No receiver \"found\""}})"},
  };
  auto recorder = open_recording(dir / "e.jsonl", *engine, t0);
  ASSERT_TRUE(recorder);
  for (const auto& c : cases) record_receiver_event(*recorder, c.event, t0 + microseconds(5021));
  ASSERT_TRUE(finish_recording(std::move(*recorder)));

  auto lines = lines_of(dir / "e.jsonl");
  // Drops the start event, which FirstLineIsTheStartEventWithTheCurrentSettings already checks.
  lines.erase(lines.begin());
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (!c.line.empty()) expected.push_back(R"({"t_us":5021,"e":)" + c.line + "}");
  }
  EXPECT_EQ(lines, expected);
}

// An invalid headset is expected as "hmd":null, and a default controller as hand "unknown" at the
// origin with the identity rotation.
TEST_F(RecorderTest, FeedbackAndCommands) {
  auto recorder = open_recording(dir / "f.jsonl", *engine, t0);
  ASSERT_TRUE(recorder);
  engine::DriverFeedback feedback;
  feedback.version = 4;
  record_feedback(*recorder, feedback, t0);
  feedback.headset.valid = true;
  feedback.headset.position = Vec3{0, 1.5f, 0};
  feedback.controllers.resize(2);
  feedback.controllers[0].position = Vec3{1, 2, 3};
  feedback.controllers[1].hand = model::Hand::right;
  record_feedback(*recorder, feedback, t0 + milliseconds(12));
  // 1.5 s after t0 is expected as 1500000 µs.
  record_command(*recorder, model::cmd::SetRole{.tracker_id = 3, .role = model::TrackerRole::waist}, t0 + seconds(1.5));
  // An instant before the start counts as the start.
  record_command(*recorder, model::cmd::ClearCalibration{}, t0 - seconds(1));
  ASSERT_TRUE(finish_recording(std::move(*recorder)));

  const auto lines = lines_of(dir / "f.jsonl");
  // The start line, two feedback lines and two command lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], R"({"t_us":0,"e":{"feedback":{"hmd":null,"controllers":[]}}})");
  EXPECT_EQ(lines[2],
            R"({"t_us":12000,"e":{"feedback":{"hmd":{"pos":[0.0,1.5,0.0],"rot":[0.0,0.0,0.0,1.0]},"controllers":[)"
            R"({"hand":"unknown","pos":[1.0,2.0,3.0],"rot":[0.0,0.0,0.0,1.0]},)"
            R"({"hand":"right","pos":[0.0,0.0,0.0],"rot":[0.0,0.0,0.0,1.0]}]}}})");
  EXPECT_EQ(lines[3],
            R"({"t_us":1500000,"e":{"command":{"command":{"type":"set_role","tracker_id":3,"role":"waist"}}}})");
  EXPECT_EQ(lines[4], R"({"t_us":0,"e":{"command":{"command":{"type":"clear_calibration"}}}})");
}

// The half second is counted from the start: at 100 ms nothing is on disk, at 500 ms the start
// line and two rotations are. At 900 ms only 400 ms have passed since that handover, so the third
// rotation stays buffered.
TEST_F(RecorderTest, BufferGoesToTheFileWhenFullOrHalfASecondLater) {
  const auto path = dir / "b.jsonl";
  auto recorder = open_recording(path, *engine, t0);
  ASSERT_TRUE(recorder);
  const input::InputEvent rotation = rotation_of(1);
  record_receiver_event(*recorder, rotation, t0 + milliseconds(100));
  EXPECT_EQ(file_text(path), "") << "buffered";
  record_receiver_event(*recorder, rotation, t0 + milliseconds(500));
  EXPECT_EQ(lines_of(path).size(), 3u) << "0.5 s after the start";
  record_receiver_event(*recorder, rotation, t0 + milliseconds(900));
  EXPECT_EQ(lines_of(path).size(), 3u);
  // A full buffer goes at once, whole lines only.
  for (int i = 0; i < 200; ++i) record_receiver_event(*recorder, rotation, t0 + milliseconds(901));
  const std::string text = file_text(path);
  EXPECT_GT(text.size(), Recorder::kBufferSize);
  EXPECT_EQ(text.back(), '\n');
  ASSERT_TRUE(finish_recording(std::move(*recorder)));
  // 1 start line + 3 rotations + 200 rotations.
  EXPECT_EQ(lines_of(path).size(), 204u);
}

TEST_F(RecorderTest, AWriteErrorStopsTheRecordingOnceAndIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture logs;
  // Opening succeeds because the start event is only buffered; the failure shows up at the first
  // handover.
  auto recorder = open_recording("/dev/full", *engine, t0);
  ASSERT_TRUE(recorder) << "the start event waits in the buffer";
  // 400 lines overflow the buffer several times, so several handovers are attempted, yet the log
  // line is expected once.
  for (int i = 0; i < 400; ++i) record_receiver_event(*recorder, rotation_of(1), t0 + milliseconds(i));
  EXPECT_TRUE(recorder->failure());
  EXPECT_EQ(logs.count_containing("Recording stopped: "), 1u);
  auto finished = finish_recording(std::move(*recorder));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().chain().front(), "cannot write /dev/full");
  // Finishing reports the error but does not log "Recording stopped" a second time.
  EXPECT_EQ(logs.count_containing("Recording stopped: "), 1u);
}

TEST_F(RecorderTest, AFullDiskLeavesOnlyWholeLines) {
  // A file size limit stands in for a full disk: the write that crosses it is cut short.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto path = dir / "cut.jsonl";
  auto recorder = open_recording(path, *engine, t0);
  ASSERT_TRUE(recorder);
  rlimit limited = old;
  // The limit is set only after opening; later handovers run into the 20000-byte cap partway
  // through a buffer.
  limited.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Stops as soon as a failure is seen; later events would be dropped anyway.
  for (int i = 0; i < 2000 && !recorder->failure(); ++i)
    record_receiver_event(*recorder, rotation_of(1), t0 + milliseconds(i));
  EXPECT_TRUE(recorder->failure());
  EXPECT_FALSE(finish_recording(std::move(*recorder)));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  // The limit is restored before the file is read; the surviving text must end on a newline, and
  // every line must parse as JSON.
  const std::string text = file_text(path);
  ASSERT_FALSE(text.empty());
  EXPECT_LT(text.size(), 20000u);
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : lines_of(path)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST_F(RecorderTest, OpeningErrors) {
  auto missing = open_recording(dir / "missing" / "x.jsonl", *engine, t0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().front(), "cannot create " + (dir / "missing" / "x.jsonl").string());
  EXPECT_EQ(missing.error().chain().size(), 2u) << "with the system's text";
  // open_recording does not create missing folders; only start_recording does.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  auto no_folder = start_recording(std::nullopt, *engine, t0, 1700000000);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "the settings are not kept in a folder");

  // A regular file stands where the settings folder should be, so creating "recordings" below it
  // fails.
  dir.write("file", "");
  auto blocked = start_recording(dir / "file", *engine, t0, 1700000000);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain().front(), "cannot create " + (dir / "file" / "recordings").string());
}

TEST_F(RecorderTest, UiRecordingsNeverEmptyAnEarlierFile) {
  const auto folder = dir / "settings";
  auto first = start_recording(folder, *engine, t0, 1700000000);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->path_text, (folder / "recordings" / "session-1700000000.jsonl").string());
  // Gives the first file a second line, so the final check shows it was not emptied by the later
  // starts.
  record_receiver_event(first->recorder, rotation_of(1), t0);
  ASSERT_TRUE(finish_recording(std::move(first->recorder)));

  // Same second: the next free name.
  auto second = start_recording(folder, *engine, t0, 1700000000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path_text, (folder / "recordings" / "session-1700000000-2.jsonl").string());
  auto third = start_recording(folder, *engine, t0, 1700000000);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->path_text, (folder / "recordings" / "session-1700000000-3.jsonl").string());
  ASSERT_TRUE(finish_recording(std::move(second->recorder)));
  ASSERT_TRUE(finish_recording(std::move(third->recorder)));
  EXPECT_EQ(lines_of(folder / "recordings" / "session-1700000000.jsonl").size(), 2u);
}

// Off the loop the file gets the same bytes, and a reader that does not read never holds up the
// events: a pipe nobody drains takes 64 KiB, the recording here is several times that.
TEST_F(RecorderTest, WritesOffTheLoopKeepTheBytesAndNeverWaitForTheDisk) {
  const auto fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening the read end without blocking succeeds at once, and the open write end then lets
  // open_recording open the FIFO without waiting.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto piped = open_recording(fifo, *engine, t0);
  ASSERT_TRUE(piped) << piped.error().text();
  ASSERT_TRUE(piped->write_off_thread());
  auto plain = open_recording(dir / "plain.jsonl", *engine, t0);
  ASSERT_TRUE(plain);
  // Both recorders get identical events; the piped one fills the pipe long before the loop ends,
  // and only its writer thread waits on it.
  for (int i = 0; i < 4000; ++i) {
    for (Recorder* r : {&*piped, &*plain}) record_receiver_event(*r, rotation_of(1), t0 + milliseconds(i));
  }

  std::string received;
  // Draining starts only after all events are recorded, which proves the recording loop never
  // waited on the full pipe.
  std::jthread drain([&] {
    fcntl(reader, F_SETFL, 0);  // blocking from here: read until the recording closes the pipe
    char chunk[65536];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(n));
  });
  // Finishing waits until the writer thread has written everything and then closes the pipe, so
  // the drain loop sees end of file.
  ASSERT_TRUE(finish_recording(std::move(*piped)));
  drain.join();
  close(reader);
  ASSERT_TRUE(finish_recording(std::move(*plain)));
  // More than four pipe capacities passed through, and the bytes equal those of the file written
  // on the loop.
  EXPECT_GT(received.size(), 4u * 65536u);
  EXPECT_EQ(received, file_text(dir / "plain.jsonl"));
}

TEST_F(RecorderTest, AWriteErrorOffTheLoopIsReportedTheSameWay) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture logs;
  auto recorder = open_recording("/dev/full", *engine, t0);
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->write_off_thread());
  // failure() is not checked here, since an error on the recorder thread shows only after it
  // happened; finishing waits for the thread and then reports it.
  for (int i = 0; i < 400; ++i) record_receiver_event(*recorder, rotation_of(1), t0 + milliseconds(i));
  auto finished = finish_recording(std::move(*recorder));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().chain().front(), "cannot write /dev/full");
  EXPECT_EQ(logs.count_containing("Recording stopped: "), 1u);
}

}  // namespace
}  // namespace korvane::app

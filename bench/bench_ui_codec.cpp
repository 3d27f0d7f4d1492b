// Decoding the page's commands (on the connection tasks) and writing the trackers of "frame"
// (on the main loop, every publication).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/json_writer.h"

#include "server/app/messages.h"
#include "server/app/messages_tree.h"
#include "server/protocols/ui/command_codec.h"
#include "server/protocols/ui/views_json.h"

namespace {

using namespace korvane;
using namespace korvane::model;

// The decoded result goes to DoNotOptimize, so the whole decode of this short text stays in the
// timed loop.
void BM_DecodeSetRole(benchmark::State& state) {
  const std::string text = R"({"type":"set_role","tracker_id":3,"role":"left_foot"})";
  for (auto _ : state) benchmark::DoNotOptimize(protocols::ui::decode_command(text));
}
BENCHMARK(BM_DecodeSetRole);

// Thirteen numeric fields under "body", so this mostly times number parsing and field lookup.
void BM_DecodeSetBody(benchmark::State& state) {
  const std::string text =
      R"({"type":"set_body","body":{"height":1.7,"head":0.102,"upper_spine":0.323,"lower_spine":0.1955,)"
      R"("pelvis":0.068,"hip_width":0.255,"upper_leg":0.4165,"lower_leg":0.4165,"foot":0.238,"ankle":0.068,)"
      R"("shoulder_width":0.374,"upper_arm":0.289,"lower_arm":0.255}})";
  for (auto _ : state) benchmark::DoNotOptimize(protocols::ui::decode_command(text));
}
BENCHMARK(BM_DecodeSetBody);

void BM_DecodeRefused(benchmark::State& state) {
  // Same shape as the set_role text above, but tracker_id 300 does not fit a uint8_t, so this
  // times the decoder on a command it turns down.
  const std::string text = R"({"type":"set_role","tracker_id":300,"role":"waist"})";
  for (auto _ : state) benchmark::DoNotOptimize(protocols::ui::decode_command(text));
}
BENCHMARK(BM_DecodeRefused);

// Every view gets the same values except id, name, role and the radio's second field. The id is
// cast to uint8_t, so 256 views use the ids 0 to 255, the role cycles as i mod kRoleCount and the
// radio field as i mod 8.
std::vector<TrackerView> sample_views(size_t count) {
  std::vector<TrackerView> views(count);
  for (size_t i = 0; i < count; ++i) {
    auto& v = views[i];
    v.id = static_cast<uint8_t>(i);
    v.name = "Tracker " + std::to_string(i + 1);
    v.role = static_cast<TrackerRole>(i % kRoleCount);
    v.active = true;
    // A unit quaternion: 0.01 + 0.04 + 0.09 + 0.86 = 1.
    v.rotation = {0.1f, 0.2f, 0.3f, 0.9273618f};
    v.rate = 99.8f;
    v.battery = 80;
    v.charging = false;
    v.voltage = 3.95f;
    v.temperature = 31.5f;
    v.rssi = -60;
    v.firmware = "0.9.4";
    v.mac = "AA:BB:CC:DD:EE:0F";
    v.calibrated = true;
    v.mounting_angle = 180.0f;
    v.drift_correction = 1.25f;
    v.latency_ms = 18;
    v.learned_mounting = {2.5f, -1.0f};
    v.radio = RadioView{8, static_cast<uint8_t>(i % 8), -12, 0.1f, 3, true};
  }
  return views;
}

// Builds the "trackers" value and its text, as one "frame" does.
void BM_WriteTrackerViews(benchmark::State& state) {
  // range(0) is the number of views, 16 or 256 as registered below.
  auto views = sample_views(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Both building the JSON value and dumping it to text are timed.
    std::string text = protocols::ui::serialize(views).dump();
    benchmark::DoNotOptimize(text);
  }
  // Counting one item per view makes the rate a per-tracker figure that can be compared across 16
  // and 256.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteTrackerViews)->Arg(16)->Arg(256);

// The value alone, without its text.
void BM_BuildTrackerViews(benchmark::State& state) {
  auto views = sample_views(static_cast<size_t>(state.range(0)));
  // The value is built and discarded without dump, so the difference from the benchmark above is
  // the cost of the text.
  for (auto _ : state) benchmark::DoNotOptimize(protocols::ui::serialize(views));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTrackerViews)->Arg(16)->Arg(256);

body::SkeletonOutput sample_skeleton() {
  body::SkeletonOutput s;
  float f = 0.013f;
  // f changes sign and grows by 7% at each joint (0.013, −0.01391, 0.01488, …), then shrinks by 7%
  // at each bone, so no two numbers are alike or round.
  for (size_t i = 0; i < body::kJointCount; ++i, f *= -1.07f) s.joints[static_cast<body::Joint>(i)] = {f, 1.0f, -f};
  for (size_t i = 0; i < body::kBoneCount; ++i, f *= 0.93f)
    s.bones[static_cast<body::Bone>(i)] = {f, 0.1f, 0.2f, 0.97f};
  // One pose per body point, each tagged with its own point index.
  s.poses.resize(body::kBodyPointCount);
  for (size_t i = 0; i < s.poses.size(); ++i) {
    s.poses[i].point = static_cast<body::BodyPoint>(i);
    s.poses[i].position = {0.1f * static_cast<float>(i), 1.2f, -0.3f};
    s.poses[i].rotation = {0.1f, 0.2f, 0.3f, 0.9273618f};
  }
  return s;
}

DevicesView sample_devices() {
  DevicesView d;
  d.hmd = Vec3{0.0f, 1.63625f, 0.0f};
  d.controllers = {{Hand::left, {-0.4f, 0.02f, -0.3f}}, {Hand::right, {0.3f, 1.01f, -0.3f}}};
  return d;
}

// The whole "frame" text, written straight into a reused buffer as the main loop does.
void BM_FrameText(benchmark::State& state) {
  const auto views = sample_views(static_cast<size_t>(state.range(0)));
  const auto skeleton = sample_skeleton();
  const auto devices = sample_devices();
  // Declared outside the loop and only cleared, so after the first iteration the writer appends
  // into capacity that already exists.
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    app::write_frame_message(views, skeleton, devices, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  // The size left by the last iteration, which is the same for every iteration because the inputs
  // do not change.
  state.counters["bytes"] = static_cast<double>(buffer.size());
}
BENCHMARK(BM_FrameText)->Arg(20)->Arg(256);

// The same text through a JSON value first (the former path), for comparison.
void BM_FrameTextThroughValue(benchmark::State& state) {
  const auto views = sample_views(static_cast<size_t>(state.range(0)));
  const auto skeleton = sample_skeleton();
  const auto devices = sample_devices();
  // Times building the JSON tree for the same three inputs, for comparison with the direct writer
  // above.
  for (auto _ : state) benchmark::DoNotOptimize(app::frame_message_tree(views, skeleton, devices));
}
BENCHMARK(BM_FrameTextThroughValue)->Arg(20)->Arg(256);

// The numbers of a frame alone: floats widened to double, as the page's messages write them, through
// the writer's own digits and through the library's, side by side.
std::vector<double> sample_numbers() {
  std::vector<double> numbers;
  float f = 0.0137f;
  // f changes sign and grows by 1.37% at each step, from 0.0137 to roughly 1e4 after 1000 steps.
  // Widening to double keeps the float's rounding, so the shortest text of each double is longer
  // than the float's own.
  for (int i = 0; i < 1000; ++i, f *= -1.0137f) numbers.push_back(static_cast<double>(f));
  return numbers;
}

void BM_NumberText(benchmark::State& state) {
  const auto numbers = sample_numbers();
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    // Appends each number's text straight onto the buffer, with nothing between numbers.
    for (double x : numbers) json::append_f64(buffer, x);
    benchmark::DoNotOptimize(buffer.data());
  }
  // One item per number, so the rate reads as numbers written per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_NumberText);

void BM_NumberTextLibrary(benchmark::State& state) {
  const auto numbers = sample_numbers();
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    for (double x : numbers) {
      char text[64];
      // to_chars returns the end of the digits it wrote into the 64-byte scratch, and append
      // copies exactly that span.
      buffer.append(text, nlohmann::detail::to_chars(text, text + sizeof text, x));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_NumberTextLibrary);

}  // namespace

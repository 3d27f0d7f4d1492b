// From a settings command to the "state" that shows it: the built motion-tracker program with
// every simulation on, its settings folder on the real disk, one page over the WebSocket.
//
// Each iteration pauses as a person does between clicks (the argument, in milliseconds), sends one
// "set_tap" with a new window and reads until the "state" that carries it; the counters give the
// median, the 99th percentile and the slowest in milliseconds, and `on_disk` the share of those
// states whose value settings.json already held when they arrived. Commands sent back to back
// would hide a delayed answer: each one carries the acknowledgement the server's last send waits for.
// KORVANE_BENCH_SERVER names another build of the program to compare with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "tests/e2e/server_process.h"

namespace korvane::e2e {
namespace {

std::string server_program() {
  const char* other = std::getenv("KORVANE_BENCH_SERVER");
  return other ? other : KORVANE_MOTION_TRACKER;
}

std::string set_tap(int window_ms) { return Json{{"type", "set_tap"}, {"tap", {{"window_ms", window_ms}}}}.dump(); }

int stored_window(const korvane::testing::TempDir& dir) {
  const Json stored = Json::parse(dir.read("settings/settings.json"), nullptr, false);
  if (!stored.is_object() || !stored.contains("tap")) return -1;
  return stored["tap"].value("window_ms", -1);
}

void BM_SettingsCommandToState(benchmark::State& state) {
  korvane::testing::TempDir dir;
  dir.write("settings/settings.json", R"({"revision": 2})");
  Process server({server_program(), "--simulate", "--settings-dir", (dir / "settings").string(), "--port", "0"},
                 dir / "server.log");
  const auto port = ui_port_from_log(server);
  UiClient page;
  if (!port || !page.connect(*port)) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::vector<double> millis;
  int on_disk = 0;
  int window = 500;
  const auto pause = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    window = window >= 9000 ? 500 : window + 1;
    std::this_thread::sleep_for(pause);
    const auto start = std::chrono::steady_clock::now();
    page.send(set_tap(window));
    const auto shown = page.wait_for(
        [&](const Json& m) { return m.value("type", "") == "state" && m["settings"]["tap"]["window_ms"] == window; },
        10s);
    const auto stop = std::chrono::steady_clock::now();
    if (!shown) {
      state.SkipWithError("no state showed the command");
      return;
    }
    on_disk += stored_window(dir) == window;
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    millis.push_back(seconds * 1e3);
  }
  std::ranges::sort(millis);
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
  state.counters["max_ms"] = millis.back();
  state.counters["on_disk"] = static_cast<double>(on_disk) / static_cast<double>(millis.size());
}
BENCHMARK(BM_SettingsCommandToState)
    ->ArgName("pause_ms")
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::e2e

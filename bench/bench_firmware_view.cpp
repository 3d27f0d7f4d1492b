// The firmware view: built and compared on every publication of the thread "firmware" (each scan,
// every 1.5 s), and turned into JSON when it changed.
#include <string>

#include <benchmark/benchmark.h>

#include "server/firmware/manager.h"

namespace {

using namespace korvane::firmware;

// Thirteen devices (receivers, trackers, cradles) and an eight-row dock batch.
FirmwareManager busy_manager() {
  FirmwareManager m(nullptr, [](FirmwareView) {});
  m.enabled = true;
  m.dock = true;
  m.published = Manifest{.tracker = "0.5.3", .receiver = "0.11.0", .files = {}};
  for (int i = 0; i < 13; ++i) {
    FirmwareDevice d;
    d.port.name = "/dev/ttyACM" + std::to_string(i);
    d.port.serial = "SN" + std::to_string(1000 + i);
    d.port.receiver = i % 4 == 0;
    d.info.title = d.port.receiver ? "Korvane Receiver" : "Korvane Tracker";
    d.info.name = "korvane";
    d.info.version = "0.5." + std::to_string(i % 3);
    d.info.board = "promicro_nrf52840";
    d.info.device_address = "AABBCCDDEE" + std::to_string(10 + i);
    d.info.commands = {"info", "list", "pair", "exit", "remove-address", "reboot", "dfu"};
    if (d.port.receiver) d.stored_addresses = std::vector<std::string>{"0A0B0C0D0E0F", "0A0B0C0D0E10"};
    m.devices.push_back(std::move(d));
  }
  for (int i = 0; i < 8; ++i) {
    m.batch.push_back(FirmwareJob{.device = "/dev/ttyUSB" + std::to_string(i),
                                  .from = "0.4.9",
                                  .to = "0.5.3",
                                  .file = FirmwareFile::tracker_nano,
                                  .stage = Stage::writing,
                                  .progress = 0.5f});
  }
  m.drives = {{"/media/user/NICENANO", "nice!nano"}};
  m.dock_ports = 9;
  return m;
}

void BM_PublishUnchanged(benchmark::State& state) {
  FirmwareManager m = busy_manager();
  publish_firmware_view(m);
  for (auto _ : state) publish_firmware_view(m);  // built, compared, not sent
}
BENCHMARK(BM_PublishUnchanged);

void BM_ViewJson(benchmark::State& state) {
  const FirmwareView view = build_firmware_view(busy_manager());
  for (auto _ : state) benchmark::DoNotOptimize(firmware_view_json(view));
}
BENCHMARK(BM_ViewJson);

}  // namespace

// The firmware manager's backend without hardware: thirteen devices in memory, their consoles, UF2
// drives and bootloaders, the Nordic driver installer and the release server.
//
// Every operation runs under the shared state's one mutex, one short critical section at a time;
// the simulated waits (a UF2 write: ten steps of 300 ms; a download: five of 300 ms; the driver: 2 s)
// run outside it, so that cradle workers keep talking to their links meanwhile. The links of
// `open_dfu_port`, `open_cradle_port` and `open_dock_port` are the simulated bootloaders.
#pragma once

#include <memory>

#include "server/firmware/hardware.h"
#include "server/firmware/simulated/simulated_state.h"

namespace korvane::firmware {

class SimulatedHardware final : public Hardware {
 public:
  // `time_scale` stretches every simulated wait (1: real time, the program's; tests pass less).
  // `pairing` follows the first receiver's pairing mode (the simulated trackers fall silent on it).
  explicit SimulatedHardware(double time_scale = 1.0, input::PairingFlag pairing = {});

  // The simulated waits, and the links' reads and writes, stop with the thread's stop too.
  void set_stop(std::stop_token stop) override;

  Duration now() override;
  void sleep(Duration d) override;
  std::vector<PortEntry> serial_ports() override;
  IoResult<std::string> console(std::string_view port, std::string_view command, Duration deadline) override;
  std::vector<Uf2Drive> uf2_drives() override;
  IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) override;
  std::vector<std::string> dfu_ports() override;
  IoResult<std::unique_ptr<DfuLink>> open_dfu_port(std::string_view port) override;
  IoResult<std::unique_ptr<SerialLink>> open_cradle_port(std::string_view port) override;
  IoResult<std::unique_ptr<SerialLink>> open_dock_port(std::string_view port) override;
  void close_dock_listeners() override {}
  std::expected<void, TextError> install_driver() override;
  // The release server under `firmware_base_url`; the byte cap is not applied.
  std::expected<std::vector<uint8_t>, TextError> fetch(std::string_view url, uint64_t cap,
                                                       const ProgressFn& progress) override;

  // A copy of the devices as they are now (for tests and diagnostics).
  std::vector<SimulatedDevice> devices() const;
  // The shared state, for tests that set up a situation the consoles cannot reach.
  const std::shared_ptr<SimulatedShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<SimulatedShared> shared_;
};

// The "versions.json" the simulated release server publishes: compact, "files" in name order.
std::string simulated_versions_json(const SimulatedState& state);

}  // namespace korvane::firmware

/*
 * Simulates the machine's serial ports, UF2 drives, DFU ports and release server over one
 * SimulatedShared state. Every query locks the shared mutex and derives its list from the device
 * records. The port openers check those records and hand out bootloader links that hold the same
 * shared pointer, so what a link changes shows up in later queries. Paced waits for copies,
 * downloads and driver installs run outside the mutex. fetch serves the generated versions
 * manifest and the simulated images by file name.
 */
#include "server/firmware/simulated/simulated_hardware.h"

#include <algorithm>
#include <chrono>

#include "common/json_writer.h"
#include "server/firmware/base_url.h"
#include "server/firmware/published.h"
#include "server/firmware/simulated/simulated_bootloaders.h"

namespace korvane::firmware {

namespace {

using namespace std::chrono_literals;

constexpr Duration kCopyStep = 300ms;      // one of ten steps of a UF2 write
constexpr Duration kDownloadStep = 300ms;  // one of five steps of an image download
constexpr Duration kDriverInstall = 2s;

IoError no_such_port() { return {IoErrorKind::not_found, "no such port"}; }

// The path of `url` below the release server's folder: empty for any other address.
std::string_view release_path(std::string_view url) {
  if (!url.starts_with(firmware_base_url)) return {};
  // The rest after the base; the leading slashes are dropped next, so base +
  // "/Korvane-receiver-HolyIoT.hex" gives just the file name.
  std::string_view rest = url.substr(firmware_base_url.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest;
}

}  // namespace

std::string simulated_versions_json(const SimulatedState& state) {
  // Relies on the FirmwareFile values running from 0 up to the key count. The pairs sort by file
  // name first, so the manifest lists files alphabetically whatever the enum order.
  std::vector<std::pair<std::string_view, FirmwareFile>> files;
  for (size_t k = 0; k < kFirmwareFileKeys.size(); ++k) {
    const auto kind = static_cast<FirmwareFile>(k);
    files.emplace_back(firmware_file_name(kind), kind);
  }
  std::ranges::sort(files);
  std::string out;
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key("tracker");
  w.string(state.tracker_version);
  w.key("receiver");
  w.string(state.receiver_version);
  w.key("server");
  w.string("0.0.0");
  w.key("files");
  w.begin_object();
  for (const auto& [name, kind] : files) {
    // Hash and size come from the same generated image that fetch serves, so a download matches
    // its manifest entry while the state is unchanged.
    const auto image = simulated_image(state, kind);
    w.key(name);
    w.begin_object();
    w.key("sha256");
    w.string(sha256_hex(image));
    w.key("size");
    w.u64(image.size());
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

SimulatedHardware::SimulatedHardware(double time_scale, input::PairingFlag pairing)
    : shared_(std::make_shared<SimulatedShared>(time_scale)) {
  // The initial state replaces whatever SimulatedShared started with, and then the pairing flag is
  // moved in.
  shared_->state = initial_simulated_state();
  shared_->state.pairing = std::move(pairing);
}

Duration SimulatedHardware::now() { return shared_->pace.now(); }

void SimulatedHardware::set_stop(std::stop_token stop) {
  shared_->pace.set_stop(stop);
  Hardware::set_stop(std::move(stop));
}

void SimulatedHardware::sleep(Duration d) { shared_->pace.sleep(d); }

std::vector<PortEntry> SimulatedHardware::serial_ports() {
  std::lock_guard lock(shared_->mutex);
  std::vector<PortEntry> ports;
  for (const auto& d : shared_->state.devices) {
    // Cradled devices are listed whether in their bootloader or not; any other device only while
    // its application runs.
    if (d.in_cradle || !d.in_bootloader)
      ports.push_back({.name = d.name, .receiver = d.is_receiver, .dock = d.in_cradle});
  }
  return ports;
}

IoResult<std::string> SimulatedHardware::console(std::string_view port, std::string_view command, Duration) {
  // The stop request is checked before the lock is taken. The timeout goes unused because the
  // answer is computed at once.
  shared_->pace.check_stop();
  std::lock_guard lock(shared_->mutex);
  return simulated_console(shared_->state, port, command);
}

std::vector<Uf2Drive> SimulatedHardware::uf2_drives() {
  std::lock_guard lock(shared_->mutex);
  std::vector<Uf2Drive> drives;
  for (const auto& d : shared_->state.devices) {
    // Relies on enum order: only kinds before receiver_holyiot get a UF2 drive, named by
    // boot_name.
    if (d.in_bootloader && d.kind < FirmwareFile::receiver_holyiot) drives.push_back({d.boot_name, "nice!nano"});
  }
  return drives;
}

IoStatus SimulatedHardware::write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image,
                                      const ProgressFn& progress) {
  // The ten paced steps run without the lock, so other queries are not held up during the copy.
  for (int step = 1; step <= 10; ++step) {
    sleep(kCopyStep);
    if (progress) progress(step == 10 ? 1.0f : static_cast<float>(step) / 10.0f);
  }
  std::lock_guard lock(shared_->mutex);
  // A device that took the image restarts, and its drive goes with it before the copy is closed.
  if (install_simulated_image(shared_->state, drive.root, image)) {
    return std::unexpected(IoError{IoErrorKind::other, "the drive is gone"});
  }
  // When no device took the image, the copy reports success.
  return {};
}

std::vector<std::string> SimulatedHardware::dfu_ports() {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> ports;
  for (const auto& d : shared_->state.devices) {
    if (d.in_bootloader && d.kind == FirmwareFile::receiver_holyiot) ports.push_back(d.boot_name);
  }
  return ports;
}

IoResult<std::unique_ptr<DfuLink>> SimulatedHardware::open_dfu_port(std::string_view port) {
  // dfu_ports takes the lock itself, so the lock is not held here.
  const auto ports = dfu_ports();
  if (std::ranges::find(ports, port) == ports.end()) return std::unexpected(no_such_port());
  return std::make_unique<SimulatedDfuBootloader>(std::string(port), shared_);
}

IoResult<std::unique_ptr<SerialLink>> SimulatedHardware::open_cradle_port(std::string_view port) {
  std::lock_guard lock(shared_->mutex);
  const auto& devices = shared_->state.devices;
  // Any cradled device qualifies, whether in its application or its bootloader.
  if (std::ranges::none_of(devices, [&](const SimulatedDevice& d) { return d.in_cradle && d.name == port; })) {
    return std::unexpected(no_such_port());
  }
  return std::make_unique<SimulatedSmpBootloader>(std::string(port), shared_, false);
}

IoResult<std::unique_ptr<SerialLink>> SimulatedHardware::open_dock_port(std::string_view port) {
  std::lock_guard lock(shared_->mutex);
  const auto& devices = shared_->state.devices;
  if (std::ranges::none_of(devices, [&](const SimulatedDevice& d) {
        // Only a dock receiver outside a cradle has this port.
        return d.kind == FirmwareFile::receiver_dock && !d.in_cradle && d.name == port;
      })) {
    return std::unexpected(IoError{IoErrorKind::not_found, "not a receiver of the dock"});
  }
  return std::make_unique<SimulatedSmpBootloader>(std::string(port), shared_, true);
}

std::expected<void, TextError> SimulatedHardware::install_driver() {
  sleep(kDriverInstall);
  return {};
}

std::expected<std::vector<uint8_t>, TextError> SimulatedHardware::fetch(std::string_view url, uint64_t,
                                                                        const ProgressFn& progress) {
  std::vector<uint8_t> image;
  {
    std::lock_guard lock(shared_->mutex);
    const std::string_view path = release_path(url);
    // The manifest is returned at once, without the paced download steps.
    if (path == kManifestFileName) {
      const std::string text = simulated_versions_json(shared_->state);
      return std::vector<uint8_t>(text.begin(), text.end());
    }
    // Linear search for the kind whose file name equals the path; k ends at the key count when
    // none matches.
    size_t k = 0;
    while (k < kFirmwareFileKeys.size() && firmware_file_name(static_cast<FirmwareFile>(k)) != path) ++k;
    // An empty path means the address was outside the release folder.
    if (path.empty() || k == kFirmwareFileKeys.size()) return std::unexpected(TextError{"404 Not Found"});
    image = simulated_image(shared_->state, static_cast<FirmwareFile>(k));
  }
  // The image was copied out under the lock, so the five paced steps run without it; progress
  // reaches 1.0 at step 5.
  for (int step = 1; step <= 5; ++step) {
    sleep(kDownloadStep);
    if (progress) progress(static_cast<float>(step) / 5.0f);
  }
  return image;
}

std::vector<SimulatedDevice> SimulatedHardware::devices() const {
  std::lock_guard lock(shared_->mutex);
  // Returns a copy, so callers can inspect it without holding the lock.
  return shared_->state.devices;
}

}  // namespace korvane::firmware

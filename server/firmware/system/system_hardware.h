// The hardware backend of the real machine: serial ports found by their USB identity, device
// consoles, the dock's ports and its receiver's reader, UF2 drives, downloads over HTTPS.
//
// The dock shows several serial ports of one USB identity, one per cradle (a text console at
// 115200 baud) and one for the dock receiver (binary frames at 1,000,000 baud); only their answers
// tell them apart. The backend keeps the dock ports open between dock scans, hands a port that
// answers two scans in a row with binary bytes to a dock reader thread, takes it back when the
// reader finds no dock receiver there (and leaves it alone for a while), routes console commands
// for the dock receiver through its reader, and takes the port from the reader for an update,
// restarting the reader once the update's link is released.
//
// Every operation runs on the thread "firmware"; the maps below are touched by no other thread.
// Readers share only their own `DockShared` record and write queue with it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/time.h"
#include "server/firmware/hardware.h"
#include "server/firmware/system/serial_links.h"
#include "server/input/dock_reader.h"
#include "server/input/registry.h"
#include "server/platform/drives.h"
#include "server/platform/http_client.h"
#include "server/platform/serial.h"

namespace korvane::firmware {

using PortLister = std::function<Result<std::vector<platform::SerialPortInfo>>()>;
using PortOpener =
    std::function<Result<std::unique_ptr<platform::SerialPort>>(const std::string& name, uint32_t baud, Duration)>;

// What the backend is built from. Empty callables mean the machine's own; tests inject theirs.
struct SystemOptions {
  PortLister list_ports;
  PortOpener open_port;
  ClockFn clock;
  Duration hello_wait = std::chrono::seconds(4);          // a reader without a hello by then gives up
  Duration not_receiver_hold = std::chrono::seconds(20);  // a port a reader gave up on rests this long
  input::DockOptions dock;                                // the readers' own limits (silence, follow)
  platform::DriveSource drives;
  // The User-Agent and the 90 s limit are set by the backend; the rest (a test CA file) is kept.
  platform::HttpOptions http;
};

class SystemHardware : public Hardware {
 public:
  explicit SystemHardware(SystemOptions options = {});
  // Stops every reader and waits for it, so no reader thread outlives the backend.
  ~SystemHardware() override;

  // The server's receiver registry, where found dock receivers are listed. Without one no dock
  // reader is ever started and no dock port is relabelled.
  void set_registry(std::shared_ptr<input::ReceiverRegistry> registry) { registry_ = std::move(registry); }

  Duration now() override;
  void sleep(Duration d) override;
  std::vector<PortEntry> serial_ports() override;
  IoResult<std::string> console(std::string_view port, std::string_view command, Duration deadline) override;
  std::vector<ConsoleReply> console_many(std::span<const std::string> ports, std::string_view command,
                                         Duration deadline) override;
  std::vector<Uf2Drive> uf2_drives() override;
  IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) override;
  std::vector<std::string> dfu_ports() override;
  IoResult<std::unique_ptr<DfuLink>> open_dfu_port(std::string_view port) override;
  IoResult<std::unique_ptr<SerialLink>> open_cradle_port(std::string_view port) override;
  IoResult<std::unique_ptr<SerialLink>> open_dock_port(std::string_view port) override;
  void close_dock_listeners() override;
  std::expected<void, TextError> install_driver() override;
  std::expected<std::vector<uint8_t>, TextError> fetch(std::string_view url, uint64_t cap,
                                                       const ProgressFn& progress) override;

 private:
  using PortPtr = std::unique_ptr<platform::SerialPort>;

  Instant clock() const { return options_.clock(); }
  // The kept-open port of a dock port, opened (115200 baud, 10 ms) when it is not open yet.
  IoResult<platform::SerialPort*> port(const std::string& name);
  void start_dock_receiver_reader(const std::string& name, PortPtr port);
  std::string read_console_reply(platform::SerialPort& port, Duration deadline);
  std::vector<std::optional<IoError>> write_to_ports(std::span<const std::string> names, std::string_view command);
  std::string console_through_reader(input::DockReader& reader, std::string_view command, Duration deadline);
  IoResult<std::string> console_on_own_port(const std::string& name, std::string_view command, Duration deadline);
  // Ends the readers that are gone from the dock or have ended, taking back the ports of those that
  // found no dock receiver.
  void end_readers(Instant t);

  SystemOptions options_;
  std::map<std::string, PortPtr> open_ports_;
  std::set<std::string> dock_ports_;
  std::map<std::string, input::DockReader> dock_readers_;
  std::set<std::string> resume_readers_;
  std::map<std::string, Instant> not_receivers_;
  std::map<std::string, uint8_t> binary_counts_;
  // Dock ports handed out in a link: alive while the link lives (on any thread).
  std::map<std::string, std::weak_ptr<void>> taken_;
  std::shared_ptr<input::ReceiverRegistry> registry_;
  Instant started_;
};

// A reply holds binary bytes: anything outside 0x21-0x7E but tab, line feed, carriage return,
// escape and space.
bool is_binary_reply(std::string_view reply);

}  // namespace korvane::firmware

// A scripted machine for the firmware manager's tests.
//
// `FakeHardware` answers every `Hardware` operation from a script and records each call. Copies
// share one machine: a test keeps one copy to script and inspect, and hands another to the manager
// (which may run on the thread "firmware"; every operation locks the shared state).
//
//   FakeHardware fake;
//   fake.set_ports({{.name = "COM3", .receiver = true}});
//   fake.reply("COM3", "info\r", "Korvane Receiver\nkorvane 0.6.1\nBoard: promicro\n");
//   fake.answer("https://…/versions.json", bytes);
//   FirmwareManager m(std::make_unique<FakeHardware>(fake), sink);
//
// Time: `now` is a virtual clock from zero that only `sleep` (of the backend or of a link) and the
// console cost move; nothing ever waits for real.
// Consoles: a reply is looked up by (port, command bytes): first the one-shot replies in order, then
// the standing reply, then `on_console`; otherwise silence (an empty text).
// Drives and fetches: `write_uf2` and `fetch` report progress after each piece of `piece` bytes.
// Links: each `open_…` hands out a `FakeLink` over the `LinkScript` given for that port; its reads
// give the pending bytes (at most `read_limit` per read), and `respond` may add pending bytes for
// each write; `link_to` makes one whose far end is a device model.
// Changes over time: `on_sleep` runs after every sleep with the new clock, so a script can plug
// devices in or out while the manager waits.
// Stopping: the stop token handed to any copy holds for all. Once it is requested, `sleep`,
// `console`, `write_uf2`, `install_driver`, `fetch` and every link operation throw `StopRequested`;
// `hang` makes an operation wait for real until then, as a device or server that never answers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/firmware/hardware.h"
#include "server/firmware/testing/scripted_links.h"

namespace korvane::firmware::testing {

// One recorded call: the operation's name, the port, drive root or URL it was about, and the command
// or data it carried.
struct FakeCall {
  std::string op{};
  std::string target{};
  std::string data{};
  Duration deadline{};
  friend bool operator==(const FakeCall&, const FakeCall&) = default;
};

// The far end of one link, shared by the test and the links opened over it.
struct LinkScript {
  std::mutex mutex;
  std::deque<uint8_t> pending{};                // bytes the device has sent and the link not read yet
  std::vector<std::vector<uint8_t>> written{};  // every write, in order
  int resets = 0;
  size_t read_limit = 61;                // most bytes one read gives
  std::optional<IoError> write_error{};  // every write fails with it while set
  std::optional<IoError> read_error{};   // every read fails with it while set
  // Called with each write (under the script's lock); its bytes become pending.
  std::function<std::vector<uint8_t>(std::span<const uint8_t>)> respond{};

  void push(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex);
    pending.insert(pending.end(), bytes.begin(), bytes.end());
  }
};

// A link whose far end is `device` (a bootloader model, say): its answers become pending bytes.
std::shared_ptr<LinkScript> link_to(std::shared_ptr<Responder> device);

struct FetchAnswer {
  std::expected<std::vector<uint8_t>, TextError> body{};
  bool announce_length = true;  // without it, no progress is reported
};

class FakeHardware final : public Hardware {
 public:
  FakeHardware();
  FakeHardware(const FakeHardware&);
  FakeHardware& operator=(const FakeHardware&) = delete;
  ~FakeHardware() override;

  // --- Script ---
  void set_ports(std::vector<PortEntry> ports);
  void reply(std::string port, std::string command, ConsoleReply reply);
  void reply_once(std::string port, std::string command, ConsoleReply reply);
  void on_console(std::function<ConsoleReply(std::string_view port, std::string_view command)> answer);
  // Called after every sleep (of the backend or a link) with the clock's new reading, outside the
  // lock, so the script may change the machine.
  void on_sleep(std::function<void(Duration now)> script);
  // Virtual time one console exchange takes (zero by default).
  void set_console_cost(Duration cost);
  void set_drives(std::vector<Uf2Drive> drives);
  void set_uf2_result(IoStatus result);
  void set_dfu_ports(std::vector<std::string> ports);
  // Links for the three `open_…` operations; without one the port is not found.
  void link_dfu(std::string port, std::shared_ptr<LinkScript> script);
  void link_cradle(std::string port, std::shared_ptr<LinkScript> script);
  void link_dock(std::string port, std::shared_ptr<LinkScript> script);
  void refuse_open(std::string port, IoError error);
  void set_install_result(std::expected<void, TextError> result);
  void answer(std::string url, FetchAnswer answer);
  void set_piece(size_t bytes);
  // Every later call of `op` ("sleep", "console", "write_uf2", "install_driver" or "fetch") is
  // recorded, then waits until the stop is requested and throws `StopRequested`; without a stop
  // token it goes on as usual.
  void hang(std::string op);

  // --- Record ---
  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls_of(std::string_view op) const;
  void clear_calls();
  // The images written to UF2 drives, by root.
  std::map<std::string, std::vector<uint8_t>> uf2_written() const;
  // How many copies of this machine exist (the manager's included); waits up to `timeout` for the
  // count to fall to `count`, for tests whose manager runs on a thread that ends by itself.
  bool wait_for_copies(long count, Duration timeout) const;
  // Waits up to `timeout` until a call waits in `hang`.
  bool wait_for_hang(Duration timeout) const;

  // --- Hardware ---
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
  void close_dock_listeners() override;
  std::expected<void, TextError> install_driver() override;
  std::expected<std::vector<uint8_t>, TextError> fetch(std::string_view url, uint64_t cap,
                                                       const ProgressFn& progress) override;

 private:
  struct State;
  friend class FakeLink;
  void record(FakeCall call);
  // Where a call of `op` may wait: throws once the stop was requested, hangs when `op` is to hang.
  void stop_point(std::string_view op) const;
  IoResult<std::shared_ptr<LinkScript>> open(std::string_view op, std::string_view port);
  std::shared_ptr<State> state_;
};

// A link handed out by `FakeHardware`; both kinds of link in one. Its `sleep` moves the machine's
// virtual clock.
class FakeLink final : public SerialLink, public DfuLink {
 public:
  FakeLink(std::shared_ptr<LinkScript> script, const FakeHardware& machine);
  IoStatus reset() override;
  IoStatus write(std::span<const uint8_t> bytes) override;
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override;
  void sleep(Duration d) override;

 private:
  std::shared_ptr<LinkScript> script_;
  FakeHardware machine_;
};

}  // namespace korvane::firmware::testing

// The firmware manager and its thread "firmware".
//
// One thread owns one `FirmwareManager` without a lock: commands come in over an unbounded queue,
// complete views go out over the firmware view queue (as JSON values), only when they changed.
// Long work (a download, a write, a dock batch, a pairing tick) runs inside the handling of one
// command or time-out; later commands wait in the queue in order.
//
// Teardown: the thread is owned (`FirmwareThread`). It ends by itself once every sender of the
// command queue is gone and the commands still queued have been handled. Its owner lets it go by
// dropping its sender, requesting the stop and joining: the idle wait wakes at once and the
// commands already queued are still handled, but a step that waits on the hardware (a download, a
// write, a serial exchange, a pause), running or among those commands, notices the stop within
// `kStopBound` (`StopRequested`) and ends where it is, without a failure view or notice; the thread
// then ends with one info line, the commands behind it unhandled. The manager, and the backend with
// it (which joins its dock receivers' readers), go with the thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/time.h"
#include "server/firmware/firmware_command.h"
#include "server/firmware/hardware.h"
#include "server/firmware/records.h"
#include "server/firmware/steps.h"
#include "server/firmware/view.h"
#include "server/input/channel.h"

namespace korvane::firmware {

using CommandSender = input::ChannelSender<FirmwareCommand>;
using CommandReceiver = input::ChannelReceiver<FirmwareCommand>;
// Each element is one whole view as JSON (or null), carried unchanged into "state".
using ViewSender = input::ChannelSender<nlohmann::json>;
// Publication: takes each view that is to go out.
using ViewSink = std::function<void(FirmwareView)>;

// How long the loop waits for a command before it scans (or, while pairing, ticks).
struct FirmwareWaits {
  Duration idle = std::chrono::milliseconds(1500);
  Duration pairing = std::chrono::milliseconds(700);
};

// The steps other modules own (steps.h). The defaults are the real ones; tests put recorders in.
struct FirmwareSteps {
  std::function<void(FirmwareManager&)> scan = scan_devices;
  std::function<void(FirmwareManager&, bool)> refresh = refresh_published_firmware;
  std::function<void(FirmwareManager&, const std::string&, bool)> update = run_device_update;
  std::function<void(FirmwareManager&, const DockRequest&)> dock_batch = run_dock_batch;
  std::function<void(FirmwareManager&, const std::string&, FirmwareFile)> recover = recover_device;
  std::function<void(FirmwareManager&)> install_driver = install_nordic_driver_job;
  std::function<void(FirmwareManager&, const std::optional<std::string>&, const std::optional<std::string>&)>
      start_pairing = firmware::start_pairing;
  std::function<void(FirmwareManager&)> pairing_tick = firmware::pairing_tick;
  std::function<bool(FirmwareManager&, const std::string&)> forget = forget_paired_tracker;
  std::function<void(FirmwareManager&, const PairingSession&, bool)> leave_pairing = firmware::leave_pairing;
  std::function<void(FirmwareManager&, PairingSession, const PairingEnd&)> finish_pairing = firmware::finish_pairing;
};

// Everything the thread "firmware" knows. Owned by that thread alone; nothing of it is saved.
struct FirmwareManager {
  FirmwareManager(std::unique_ptr<Hardware> hardware, ViewSink sink);

  std::unique_ptr<Hardware> hardware;
  ViewSink sink;
  bool enabled = false;                 // update checks
  bool dock = false;                    // the dock switch
  std::vector<FirmwareDevice> devices;  // of the last scan, in scan order
  std::vector<Uf2Drive> drives;         // UF2 bootloader drives of the last scan
  std::vector<std::string> dfu_ports;   // Nordic bootloader ports of the last scan
  std::optional<Manifest> published;    // the last list read successfully
  OptInstant last_refresh;              // the last request for the list (system monotonic clock)
  bool last_refresh_ok = false;
  std::optional<FirmwareJob> job;  // the single update job, kept after it ends
  std::vector<FirmwareJob> batch;  // rows of the last dock batch
  std::optional<uint64_t> rescued;
  uint64_t dock_ports = 0;
  std::optional<PairingSession> pairing;
  std::optional<PairingView> pairing_result;  // the last finished session
  std::map<std::string, bool> verdicts;       // the user's answers, by serial number (or id without one)
  std::optional<FirmwareView> last_view;      // the last view handed to `sink`
  FirmwareSteps steps;
  // The system's monotonic clock, which times the published list's schedule with either backend.
  std::function<Instant()> monotonic_now = [] { return Clock::now(); };

  // A job runs while it is neither done nor failed.
  bool job_running() const { return job && is_running(*job); }
};

// Builds the view of the manager's state now.
FirmwareView build_firmware_view(const FirmwareManager& m);
// Sends `view` when it differs from the last view sent, and keeps it.
void publish_view(FirmwareManager& m, FirmwareView view);
// Builds the current view and sends it when it changed. Never fails.
inline void publish_firmware_view(FirmwareManager& m) { publish_view(m, build_firmware_view(m)); }

// Turns `view` into JSON and puts it on the queue; dropped silently when the receiver is gone.
void emit_firmware_view(const ViewSender& views, FirmwareView view);
// The sink of a manager whose views go to `views`.
ViewSink view_queue_sink(ViewSender views);

// The progress reporter of one image write: a report of at least 1.0, or at least 0.02 above the
// last one, moves the job's progress (capped at 1) and resends the last view with it, unrebuilt.
ProgressFn report_write_progress(FirmwareManager& m);

// Applies one command: the guards first (a refused command leaves no trace), then its steps.
void handle_firmware_command(FirmwareManager& m, FirmwareCommand command);

// The loop of the thread: waits for a command up to the idle or pairing wait, handles it, or on a
// time-out scans (or ticks the pairing session); returns once the queue is closed and empty, or once
// `stop` is requested and nothing is queued.
void firmware_thread_loop(FirmwareManager& m, CommandReceiver& commands, const FirmwareWaits& waits = {},
                          const std::stop_token& stop = {});

// How the thread runs: its waits, and the steps its manager takes (tests put recorders in).
struct FirmwareThreadOptions {
  FirmwareWaits waits;
  FirmwareSteps steps;
};

// The running thread "firmware" and a sending end of its command queue. Destroying it (or `stop`)
// drops that sender, requests the stop and joins (see Teardown above).
class FirmwareThread {
 public:
  FirmwareThread() = default;
  FirmwareThread(CommandSender commands, std::jthread thread)
      : commands_(std::move(commands)), thread_(std::move(thread)) {}
  FirmwareThread(FirmwareThread&&) noexcept = default;
  FirmwareThread& operator=(FirmwareThread&& other) noexcept;
  ~FirmwareThread() { stop(); }

  // The owner's sender; copies of it are further senders.
  const CommandSender& commands() const { return commands_; }
  // Lets the thread go; returns once it has ended. Does nothing the second time.
  void stop();

 private:
  CommandSender commands_;
  std::jthread thread_;
};

// Starts the thread "firmware" over `hardware`, whose views go to `views`, or fails with "failed to
// spawn firmware thread".
Result<FirmwareThread> spawn_firmware_thread(std::unique_ptr<Hardware> hardware, ViewSender views,
                                             FirmwareThreadOptions options = {});

}  // namespace korvane::firmware

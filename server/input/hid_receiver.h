// The USB HID receivers: one search thread and one reader thread per open receiver.
//
// The search thread "hid-receiver" lists the receivers, gives each a slot, opens it and starts its
// reader "hid-receiver-<slot>", which hands every decoded packet to the registry. A reader ends on
// a read error (typically an unplugged receiver) or an exception (logged) and tells the search
// thread, which joins it, unlists the receiver and then searches quickly for a while so that a
// receiver plugged back in is read again at once, under the same slot. The search thread owns its
// readers: it ends only with the run flag lowered, then joins every reader still running (each ends
// within its read timeout). HID packets do not pass the diversity filter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/time.h"
#include "server/input/hid_backend.h"
#include "server/input/input_queue.h"
#include "server/input/registry.h"
#include "server/input/usb_ids.h"

namespace korvane::input {

inline constexpr uint16_t kReceiverVendorId = kReceiverUsb.vendor;
inline constexpr std::array<uint16_t, 1> kReceiverProductIds{kReceiverUsb.product};

// A tracker plugged in by USB has the receiver's ids; its product string has the word "tracker".
bool is_hid_receiver(uint16_t vendor_id, uint16_t product_id, const std::optional<std::string>& product);

struct HidReceiverInfo {
  HidDeviceInfo device;
  std::string key;   // identifies the receiver in the registry and the search thread
  std::string name;  // "<manufacturer> <product>", with "Unknown" / "Receiver" for missing strings
};

// From `cursor` on, skips devices that are not receivers and gives the next receiver (advancing
// `cursor` past it), or none at the end.
std::optional<HidReceiverInfo> next_hid_receiver(std::span<const HidDeviceInfo> devices, size_t& cursor);

// The receivers among the library's devices, sorted by key, each key once.
Result<std::vector<HidReceiverInfo>> list_hid_receivers(HidBackend& backend);

// "Failed to open the receiver" with the library's error as its cause.
Error hid_open_error(Error library);

// Reads reports until the run flag clears, a stop is requested, a read fails or the engine's queue
// is closed; returns why it ended.
std::string hid_reader_thread(HidDevice& device, uint8_t slot, ReceiverRegistry& registry,
                              const std::atomic<bool>& run_flag, Duration read_timeout, std::stop_token stop = {});

struct HidTimings {
  Duration read_timeout = std::chrono::milliseconds(50);
  Duration after_loss = std::chrono::milliseconds(100);  // the quick passes after a disconnection
  uint32_t quick_passes = 20;
  Duration none_open = std::chrono::seconds(2);
  Duration some_open = std::chrono::seconds(5);
};

// The search thread's state and its steps; the thread is a loop over `search_pass` and `wait`.
class HidDiscovery {
 public:
  HidDiscovery(std::shared_ptr<HidBackend> backend, std::shared_ptr<ReceiverRegistry> registry, RunFlag run_flag,
               HidTimings timings = {});
  HidDiscovery(const HidDiscovery&) = delete;
  HidDiscovery& operator=(const HidDiscovery&) = delete;
  // Joins the readers still running: the run flag must be lowered first.
  ~HidDiscovery();

  // Lists the receivers, opens the new ones and starts their readers; shows why none could be used.
  void search_pass();
  // How long the next wait lasts.
  Duration next_wait() const;
  // Waits up to `next_wait()` for readers that ended and unlists their receivers.
  void wait();
  // Ends a `wait` at once (from any thread): the owner lowered the run flag.
  void wake();

  const std::vector<std::string>& open_keys() const { return open_; }

 private:
  struct Exit {
    std::string key, reason;
  };
  void start_reader(const HidReceiverInfo& receiver, uint8_t slot, std::unique_ptr<HidDevice> device);
  // False for a wake-up, which unlists nothing.
  bool handle_exit(const Exit& exit);

  std::shared_ptr<HidBackend> backend_;
  std::shared_ptr<ReceiverRegistry> registry_;
  RunFlag run_flag_;
  HidTimings timings_;
  std::vector<std::string> open_;
  std::map<std::string, std::jthread> readers_;  // by key, until their exit is handled
  ChannelSender<Exit> exits_tx_;
  ChannelReceiver<Exit> exits_;
  bool lost_ = false;
  uint32_t passes_since_loss_ = 0;
};

// The body of "hid-receiver": starts the library, then searches while the run flag is set and no
// stop is requested; a stop request also lowers the run flag, so that the readers end too.
void hid_discovery_thread(std::shared_ptr<HidBackend> backend, std::shared_ptr<ReceiverRegistry> registry,
                          RunFlag run_flag, HidTimings timings = {}, std::stop_token stop = {});

// Starts "hid-receiver"; the error is "failed to spawn HID thread" with the system's text.
// Destroying the thread stops the search and its readers and joins them.
Result<std::jthread> spawn_hid_discovery(std::shared_ptr<ReceiverRegistry> registry, RunFlag run_flag,
                                         std::shared_ptr<HidBackend> backend, HidTimings timings = {});

}  // namespace korvane::input

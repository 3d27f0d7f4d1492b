/*
 * Finds the USB HID receivers, opens them and reads their reports on threads of their own. A
 * search pass lists the receivers by key, skips those already open, gets each new one a slot from
 * the registry, opens it and starts a reader thread that decodes reports and forwards each event
 * to the registry under that slot. A reader that ends closes its device and sends its key and
 * reason over the exit channel; `wait` takes these, joins the thread, unlists the receiver and
 * shortens the next waits for a while. The run flag and a stop request end both the search loop
 * and every reader.
 */
#include "server/input/hid_receiver.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "common/log.h"
#include "server/platform/thread.h"

namespace korvane::input {
namespace {

auto logger() { return log::get("motion_tracker_server::platform::hid"); }

constexpr std::string_view kNotFound = "Receiver not found";

// The four-iterator form of `std::equal` makes texts of different lengths unequal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Each id as four lowercase hex digits, separated by ", " inside brackets.
std::string product_ids_text() {
  std::string out = "[";
  for (size_t i = 0; i < kReceiverProductIds.size(); ++i)
    out += fmt::format("{}{:04x}", i ? ", " : "", kReceiverProductIds[i]);
  return out + "]";
}

}  // namespace

bool is_hid_receiver(uint16_t vendor_id, uint16_t product_id, const std::optional<std::string>& product) {
  if (vendor_id != kReceiverVendorId) return false;
  if (std::find(kReceiverProductIds.begin(), kReceiverProductIds.end(), product_id) == kReceiverProductIds.end())
    return false;
  // A device without a product string is taken as a receiver.
  if (!product) return true;
  std::string_view text = *product;
  size_t at = 0;
  // The product string is split on whitespace; a whole word equal to "tracker" in any case rejects
  // the device, so "USB Tracker" is rejected while "Trackers" is not.
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at && equals_ignoring_ascii_case(text.substr(at, end - at), "tracker")) return false;
    at = end;
  }
  return true;
}

std::optional<HidReceiverInfo> next_hid_receiver(std::span<const HidDeviceInfo> devices, size_t& cursor) {
  while (cursor < devices.size()) {
    const auto& d = devices[cursor++];
    if (!is_hid_receiver(d.vendor_id, d.product_id, d.product)) continue;
    return HidReceiverInfo{d, d.key, d.manufacturer.value_or("Unknown") + " " + d.product.value_or("Receiver")};
  }
  return std::nullopt;
}

Result<std::vector<HidReceiverInfo>> list_hid_receivers(HidBackend& backend) {
  auto devices = backend.enumerate(kReceiverVendorId);
  if (!devices) return fail(std::move(devices.error()).context("Failed to enumerate HID devices"));
  std::vector<HidReceiverInfo> out;
  size_t cursor = 0;
  while (auto receiver = next_hid_receiver(*devices, cursor)) out.push_back(std::move(*receiver));
  // A device with several matching interfaces is listed more than once; the first of a key is kept.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
            out.end());
  return out;
}

Error hid_open_error(Error library) { return std::move(library).context("Failed to open the receiver"); }

std::string hid_reader_thread(HidDevice& device, uint8_t slot, ReceiverRegistry& registry,
                              const std::atomic<bool>& run_flag, Duration read_timeout, std::stop_token stop) {
  std::array<uint8_t, 64> report{};
  std::vector<InputEvent> events;
  events.reserve(8);
  // Both flags are checked between reads, so a stop is seen within one read timeout.
  while (run_flag.load() && !stop.stop_requested()) {
    auto n = device.read(report, read_timeout);
    // The read error's text becomes the reason the reader ended.
    if (!n) return n.error().text();
    events.clear();
    // Only the bytes read are decoded; a time-out gives an empty span.
    decode_packets(std::span(report).first(*n), events);
    for (auto& event : events)
      if (!registry.forward(slot, std::move(event))) return "server stopped";
  }
  return "server stopped";
}

HidDiscovery::HidDiscovery(std::shared_ptr<HidBackend> backend, std::shared_ptr<ReceiverRegistry> registry,
                           RunFlag run_flag, HidTimings timings)
    : backend_(std::move(backend)), registry_(std::move(registry)), run_flag_(std::move(run_flag)), timings_(timings) {
  // Each reader gets a copy of the sending side, and this object keeps the receiving side for
  // `wait`.
  std::tie(exits_tx_, exits_) = make_channel<Exit>();
}

void HidDiscovery::search_pass() {
  std::optional<std::string> status;
  auto receivers = list_hid_receivers(*backend_);
  if (!receivers) {
    status = receivers.error().text();
  } else {
    for (const auto& receiver : *receivers) {
      if (std::find(open_.begin(), open_.end(), receiver.key) != open_.end()) continue;
      auto slot = registry_->slot_of(receiver.key);
      if (!slot) continue;  // every slot is taken for this run; tried again, silently, next pass
      auto device = backend_->open(receiver.device.path);
      if (!device) {
        // A failed open sets the status but the other receivers are still tried; the last failure
        // is the one shown.
        status = hid_open_error(std::move(device.error())).text();
        continue;
      }
      logger()->info("Receiver connected: {} (trackers from {})", receiver.name, *slot * kTrackersPerSlot);
      start_reader(receiver, *slot, std::move(*device));
    }
    // An empty list means "not found"; a listing that failed keeps its own error instead.
    if (receivers->empty()) status = std::string(kNotFound);
  }
  // Only shown while nothing is open; "Receiver not found" is the normal idle state, not a warning.
  if (status && open_.empty() && registry_->set_message(*status) && *status != kNotFound) logger()->warn("{}", *status);
}

HidDiscovery::~HidDiscovery() {
  // Each reader is asked to stop and sees it within its read timeout; the jthreads join here.
  readers_.clear();
}

void HidDiscovery::start_reader(const HidReceiverInfo& receiver, uint8_t slot, std::unique_ptr<HidDevice> device) {
  // The body owns the device, so the device lives exactly as long as the thread's body; `mutable`
  // lets it reset the device and move the key and reason.
  auto body = [device = std::move(device), slot, key = receiver.key, registry = registry_, run_flag = run_flag_,
               exits = exits_tx_, read_timeout = timings_.read_timeout](std::stop_token stop) mutable {
    std::string reason;
    try {
      reason = hid_reader_thread(*device, slot, *registry, *run_flag, read_timeout, std::move(stop));
    } catch (const std::exception& e) {
      // A fault in a reader ends that reader only: the search thread unlists the receiver and opens
      // it again on its next pass.
      logger()->error("Receiver reader {} stopped by an exception: {}", slot, e.what());
      reason = fmt::format("stopped by an exception: {}", e.what());
    }
    // Closed before telling the search thread, which may open the same receiver again at once.
    device.reset();
    exits.send(Exit{std::move(key), std::move(reason)});
  };
  auto thread = platform::start_named_thread(fmt::format("hid-receiver-{}", slot), std::move(body));
  if (!thread) return;  // the device was closed with the body; the next pass tries again
  // Recorded and listed only once the thread is running, so a failed start leaves no trace to
  // undo.
  readers_.insert_or_assign(receiver.key, std::move(*thread));
  open_.push_back(receiver.key);
  registry_->add(receiver.key, receiver.name);
}

Duration HidDiscovery::next_wait() const {
  // After a loss the first `quick_passes` waits are short: with the defaults 20 waits of 100 ms,
  // then 2 s while none is open or 5 s otherwise.
  if (lost_ && passes_since_loss_ < timings_.quick_passes) return timings_.after_loss;
  return open_.empty() ? timings_.none_open : timings_.some_open;
}

void HidDiscovery::wait() {
  auto exit = exits_.pop_for(next_wait());
  // The count stops at its maximum instead of wrapping back into the quick passes.
  if (passes_since_loss_ < std::numeric_limits<uint32_t>::max()) ++passes_since_loss_;
  if (!exit) return;
  bool lost = handle_exit(*exit);
  while (auto more = exits_.try_pop()) lost |= handle_exit(*more);
  if (!lost) return;
  lost_ = true;
  // Any real exit restarts the quick passes from the first.
  passes_since_loss_ = 0;
}

// An exit with an empty key is a wake-up only.
void HidDiscovery::wake() { exits_tx_.send(Exit{}); }

bool HidDiscovery::handle_exit(const Exit& exit) {
  if (exit.key.empty()) return false;  // a wake-up from `wake`
  // The reader has sent its last word: joining it is immediate.
  readers_.erase(exit.key);
  logger()->warn("Receiver disconnected: {}", exit.reason);
  std::erase(open_, exit.key);
  registry_->remove(exit.key, exit.reason);
  return true;
}

void hid_discovery_thread(std::shared_ptr<HidBackend> backend, std::shared_ptr<ReceiverRegistry> registry,
                          RunFlag run_flag, HidTimings timings, std::stop_token stop) {
  // Without the library there is no search: the message is set and the thread ends.
  if (auto started = backend->init(); !started) {
    registry->set_message("HID unavailable: " + started.error().text());
    return;
  }
  logger()->info("Searching for receiver (VID=0x{:04x}, PIDs={})", kReceiverVendorId, product_ids_text());
  HidDiscovery discovery(std::move(backend), std::move(registry), run_flag, timings);
  // Declared after the discovery object, so it is removed before that object is destroyed; it
  // lowers the flag so the readers end and wakes a wait in progress so the loop sees the flag at
  // once.
  const std::stop_callback on_stop(stop, [&] {
    run_flag->store(false);
    discovery.wake();
  });
  // When the loop ends, the discovery's destructor joins the readers still running.
  while (run_flag->load()) {
    discovery.search_pass();
    discovery.wait();
  }
}

Result<std::jthread> spawn_hid_discovery(std::shared_ptr<ReceiverRegistry> registry, RunFlag run_flag,
                                         std::shared_ptr<HidBackend> backend, HidTimings timings) {
  auto thread = platform::start_named_thread(
      "hid-receiver", [backend = std::move(backend), registry = std::move(registry), run_flag = std::move(run_flag),
                       timings](std::stop_token stop) mutable {
        hid_discovery_thread(std::move(backend), std::move(registry), run_flag, timings, std::move(stop));
      });
  if (!thread) return fail(std::move(thread.error()).context("failed to spawn HID thread"));
  return thread;
}

}  // namespace korvane::input

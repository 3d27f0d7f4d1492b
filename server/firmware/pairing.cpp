// Pairing trackers with a receiver through their text consoles.
//
// A general pairing opens the receiver's window for 120 s and reports the trackers it stored
// meanwhile; a pairing with a tracker plugged in by USB opens it for 45 s, puts the tracker into
// pairing mode and succeeds as soon as the tracker names the receiver and the receiver lists it. The
// receiver is told a window 30 s longer than ours, so it never closes before we stop asking. Each
// loop time-out runs one tick: the receiver's "list" and, with a plugged tracker, its "info"; four
// failed exchanges in a row end the run.
#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "server/firmware/console.h"
#include "server/firmware/manager.h"
#include "server/firmware/scan.h"

namespace korvane::firmware {

namespace {

using std::chrono::seconds;

constexpr Duration kGeneralWindow = seconds(120);
constexpr Duration kTrackerWindow = seconds(45);
// Whole seconds, since the value is written into the receiver's pair command.
constexpr seconds kReceiverExtra{30};
// Failed exchanges in a row that a run survives.
constexpr uint8_t kMaxMisses = 3;

spdlog::logger& pairing_log() {
  static const auto logger = log::get("motion_tracker_server::firmware::pairing");
  return *logger;
}

// Sends a command whose answer is not awaited.
IoResult<std::string> send_no_wait(Hardware& hardware, const std::string& port, const std::string& command) {
  return hardware.console(port, command, Duration::zero());
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::ranges::find(list, text) != list.end();
}

// Saturates at 255, so a long run of misses cannot wrap to 0 and look like an answer.
uint8_t one_more(uint8_t count) { return count == 255 ? count : uint8_t(count + 1); }

bool port_still_there(const std::vector<PortEntry>& ports, const PortEntry& entry) {
  return std::ranges::find(ports, entry) != ports.end();
}

// Whole seconds, rounded up.
uint32_t seconds_rounded_up(Duration d) {
  // For example 44.2 s gives 45; zero or negative gives 0, and huge values stop at UINT32_MAX.
  const auto whole = std::chrono::ceil<seconds>(d).count();
  return whole <= 0 ? 0 : uint32_t(std::min<int64_t>(whole, UINT32_MAX));
}

// A start that cannot go on: the view built so far becomes a failed result.
void refuse_pairing(FirmwareManager& m, PairingView view, PairingFailure failure, std::string detail) {
  pairing_log().warn("Pairing failed ({}): {}", log_name(failure), detail);
  // Leaves no session behind, so later ticks do nothing, and the failed view becomes the published
  // result.
  m.pairing.reset();
  view.stage = PairStage::failed;
  view.failure = failure;
  view.detail = std::move(detail);
  view.seconds_left = 0;
  m.pairing_result = std::move(view);
  publish_firmware_view(m);
}

const FirmwareDevice* choose_tracker(const FirmwareManager& m, const std::string& name) {
  for (const auto& device : m.devices) {
    // The tracker must be on the named port, not flagged as a receiver, and one of ours.
    if (device.port.name == name && !device.port.receiver && is_our_device(m, device)) return &device;
  }
  return nullptr;
}

const FirmwareDevice* choose_receiver(const FirmwareManager& m, const std::optional<std::string>& name) {
  for (const auto& device : m.devices) {
    // The first of our receivers not marked follows whose console gave an address, restricted to
    // the named port when one is given.
    if (device.port.receiver && !device.port.follows && is_our_device(m, device) && device.info.device_address &&
        (!name || device.port.name == *name)) {
      return &device;
    }
  }
  return nullptr;
}

// Ends a run that failed during a tick: consoles closed first, then the result.
void fail_run(FirmwareManager& m, PairingSession session, bool reboot, PairingFailure failure, std::string detail) {
  // The exit, and a reboot when asked for, go out before finish_pairing clears and rescans the
  // devices.
  leave_pairing(m, session, reboot);
  finish_pairing(m, std::move(session), PairingEnd{failure, std::move(detail)});
}

}  // namespace

void start_pairing(FirmwareManager& m, const std::optional<std::string>& tracker_name,
                   const std::optional<std::string>& receiver_name) {
  Hardware& hardware = *m.hardware;
  PairingView view;
  view.tracker = tracker_name;
  // A plugged tracker starts in waiting and a general pairing in listening; a refused start keeps
  // that stage until it is overwritten with failed.
  view.stage = tracker_name ? PairStage::waiting : PairStage::listening;

  const FirmwareDevice* tracker = nullptr;
  if (tracker_name) {
    tracker = choose_tracker(m, *tracker_name);
    if (!tracker)
      return refuse_pairing(m, std::move(view), PairingFailure::tracker_gone, "no tracker of ours on " + *tracker_name);
  }
  const FirmwareDevice* receiver = choose_receiver(m, receiver_name);
  if (!receiver) {
    return refuse_pairing(m, std::move(view), PairingFailure::no_receiver, "no receiver answered on its console");
  }

  PairingSession session;
  session.window = tracker ? kTrackerWindow : kGeneralWindow;
  view.receiver = receiver->port.name;
  view.seconds_left = seconds_rounded_up(session.window);
  // A tracker whose info lacks a pair state is flagged as running old firmware.
  view.old_firmware = tracker && !tracker->info.pair_state;
  session.receiver = receiver->port;
  session.receiver_address = receiver->info.device_address;
  session.receiver_line_ending = receiver->line_ending;
  if (tracker) {
    session.tracker = tracker->port;
    session.tracker_address = tracker->info.device_address;
    session.tracker_line_ending = tracker->line_ending;
    // Set when the tracker already reports a receiver; it decides whether failing or cancelling
    // reboots the tracker, while success always does.
    session.reboot_tracker = tracker->info.receiver_address.has_value();
  }
  session.started = hardware.now();
  const std::string& receiver_port = session.receiver.name;
  const std::string& receiver_end = session.receiver_line_ending;

  // The stored list taken before the window opens is the baseline, and addresses beyond it later
  // count as added. An unparsable list leaves an empty baseline, so every stored address would
  // then count.
  const auto listed = hardware.console(receiver_port, "list" + receiver_end, kConsoleReplyWait);
  if (!listed) {
    return refuse_pairing(m, std::move(view), PairingFailure::console, "receiver: " + listed.error().message);
  }
  session.known = parse_stored_devices(*listed).value_or(std::vector<std::string>{});

  // A tracker the receiver already stores takes no new place in it.
  const bool already_stored = session.tracker_address && contains(session.known, *session.tracker_address);
  // Refused when the receiver's reported count has reached its capacity, unless the tracker
  // already holds a place.
  if (!already_stored && receiver->info.stored && receiver->info.stored->first >= receiver->info.stored->second) {
    const auto [count, capacity] = *receiver->info.stored;
    return refuse_pairing(m, std::move(view), PairingFailure::full,
                          std::to_string(count) + " of " + std::to_string(capacity) + " trackers stored");
  }

  const auto receiver_seconds = std::chrono::duration_cast<seconds>(session.window) + kReceiverExtra;
  // With a tracker the receiver gets pair 75 (45 + 30); in a general pairing it gets pair 150.
  const std::string pair_command = "pair " + std::to_string(receiver_seconds.count()) + receiver_end;
  if (auto sent = send_no_wait(hardware, receiver_port, pair_command); !sent) {
    return refuse_pairing(m, std::move(view), PairingFailure::console, "receiver: " + sent.error().message);
  }
  if (session.tracker) {
    if (auto sent = send_no_wait(hardware, session.tracker->name, "pair" + session.tracker_line_ending); !sent) {
      // The receiver's window is already open, so it is told to exit; whether that exit arrives is
      // not checked.
      send_no_wait(hardware, receiver_port, "exit" + receiver_end);
      return refuse_pairing(m, std::move(view), PairingFailure::console, "tracker: " + sent.error().message);
    }
  }

  pairing_log().info("Pairing {} with the receiver on {}",
                     session.tracker ? session.tracker->name : std::string("trackers by radio"), receiver_port);
  // Only a fully started session is stored, so pairing_tick sees nothing after any refusal.
  session.view = std::move(view);
  m.pairing = std::move(session);
  publish_firmware_view(m);
}

void pairing_tick(FirmwareManager& m) {
  if (!m.pairing) return;
  // The session is taken out of the manager; only the paths that keep the run going put it back,
  // so every other return ends it.
  PairingSession session = std::move(*m.pairing);
  m.pairing.reset();
  Hardware& hardware = *m.hardware;

  const Duration elapsed = hardware.now() - session.started;
  // Clamped at zero, so an overdue run shows 0 seconds and takes the ending paths below.
  const Duration remaining = std::max(Duration::zero(), session.window - elapsed);
  session.view.seconds_left = seconds_rounded_up(remaining);

  const std::vector<PortEntry> ports = hardware.serial_ports();
  // Ports are read once per tick and serve both the receiver check and the tracker check.
  if (!port_still_there(ports, session.receiver)) {
    // Its console is gone: nothing to close.
    return finish_pairing(m, std::move(session),
                          PairingEnd{PairingFailure::receiver_gone, "the receiver is not plugged in any more"});
  }

  const auto listed = hardware.console(session.receiver.name, "list" + session.receiver_line_ending, kConsoleReplyWait);
  std::optional<std::vector<std::string>> stored;
  if (listed) stored = parse_stored_devices(*listed);
  // added is rebuilt from each fresh list; when listing fails or cannot be parsed, the previous
  // tick's additions stay.
  if (stored) {
    session.view.added.clear();
    for (const auto& address : *stored) {
      if (!contains(session.known, address)) session.view.added.push_back(address);
    }
  }

  if (!session.tracker) {
    // Here only a failed list exchange is a miss, and a reply that cannot be parsed still resets
    // the count. Misses 1, 2 and 3 survive; the fourth exceeds kMaxMisses.
    session.misses = listed ? 0 : one_more(session.misses);
    if (session.misses > kMaxMisses) {
      return fail_run(m, std::move(session), false, PairingFailure::console, "the receiver stopped answering");
    }
    if (remaining > Duration::zero()) {
      m.pairing = std::move(session);
      return publish_firmware_view(m);
    }
    // The window ran out: a general pairing ends as done even when nothing was added.
    leave_pairing(m, session, false);
    return finish_pairing(m, std::move(session), PairingEnd{});
  }

  if (!port_still_there(ports, *session.tracker)) {
    return fail_run(m, std::move(session), false, PairingFailure::tracker_gone,
                    "the tracker is not plugged in any more");
  }

  const auto answer = hardware.console(session.tracker->name, "info" + session.tracker_line_ending, kConsoleReplyWait);
  const ConsoleInfo reply = answer ? parse_console_info(*answer) : ConsoleInfo{};
  // With a tracker, misses follow only its info: a failed exchange and a reply without a device
  // address both count, while failed receiver lists do not.
  session.misses = reply.device_address ? 0 : one_more(session.misses);
  if (session.misses > kMaxMisses) {
    // An exchange that worked but gave no address reads as stopped answering; a failed one carries
    // the console's message.
    std::string detail = answer ? "the tracker stopped answering" : "tracker: " + answer.error().message;
    const bool reboot = session.reboot_tracker;
    return fail_run(m, std::move(session), reboot, PairingFailure::console, std::move(detail));
  }

  // The address learned at the start wins; otherwise this reply's address is used.
  const std::optional<std::string> address = session.tracker_address ? session.tracker_address : reply.device_address;
  const bool receiver_lists_it = address && stored && contains(*stored, *address);
  // Both sides must hold the same receiver address; an empty one on either side never matches.
  const bool names_receiver = reply.receiver_address && reply.receiver_address == session.receiver_address;
  // A tracker that reports no pair state is taken as paired once the other two tests hold.
  const bool says_paired = !reply.pair_state || reply.pair_state == ConsolePairState::paired;
  if (receiver_lists_it && names_receiver && says_paired) {
    // Success always reboots the tracker, whatever reboot_tracker says, and reports only this
    // tracker as added.
    leave_pairing(m, session, true);
    session.view.tracker_id = reply.tracker_id;
    session.view.added = {*address};
    return finish_pairing(m, std::move(session), PairingEnd{});
  }

  if (remaining > Duration::zero()) {
    m.pairing = std::move(session);
    return publish_firmware_view(m);
  }
  // At time-out the tracker is rebooted only if it already had a receiver at the start.
  const bool reboot = session.reboot_tracker;
  fail_run(m, std::move(session), reboot, PairingFailure::timeout, "the tracker got no receiver in time");
}

void leave_pairing(FirmwareManager& m, const PairingSession& session, bool reboot) {
  send_no_wait(*m.hardware, session.receiver.name, "exit" + session.receiver_line_ending);
  // The exit's result is ignored, and a reboot goes only to a session with a tracker.
  if (reboot && session.tracker)
    send_no_wait(*m.hardware, session.tracker->name, "reboot" + session.tracker_line_ending);
}

void finish_pairing(FirmwareManager& m, PairingSession session, const PairingEnd& end) {
  PairingView& view = session.view;
  view.seconds_left = 0;
  // A PairingEnd with no failure means success.
  if (end.failure) {
    pairing_log().warn("Pairing failed ({}): {}", log_name(*end.failure), end.detail);
    view.stage = PairStage::failed;
    view.failure = end.failure;
    view.detail = end.detail;
  } else {
    pairing_log().info("Pairing finished: {} tracker(s) added", view.added.size());
    view.stage = PairStage::done;
  }
  m.pairing_result = std::move(view);
  // Stored lists and the trackers' states have changed: learn every device again.
  m.devices.clear();
  m.steps.scan(m);
  publish_firmware_view(m);
}

void stop_pairing(FirmwareManager& m) {
  // Callable only while a session runs, since m.pairing is read without a check.
  PairingSession session = std::move(*m.pairing);
  m.pairing.reset();
  // Goes through m.steps rather than calling the free functions directly, unlike the tick.
  m.steps.leave_pairing(m, session, session.reboot_tracker);
  // A general pairing that already stored trackers ends as done, so its additions are reported.
  // Anything else is cancelled with no new result, and the devices are rescanned.
  if (!session.tracker && !session.view.added.empty()) {
    m.steps.finish_pairing(m, std::move(session), PairingEnd{});
    return;
  }
  pairing_log().info("Pairing cancelled");
  m.devices.clear();
  m.steps.scan(m);
  publish_firmware_view(m);
}

bool forget_paired_tracker(FirmwareManager& m, const std::string& text) {
  std::string address = text;
  for (char& c : address) {
    // Folded to upper case, so a1b2c3d4e5f6 and A1B2C3D4E5F6 are checked and logged alike.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  const bool valid = address.size() == 12 && std::ranges::all_of(address, [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                     });
  if (!valid) return false;  // the page checks the address; a bad one is dropped without a word

  // The receiver asked must be one of ours, not marked follows, offering remove-address and
  // listing the address among its stored ones.
  const auto receiver = std::ranges::find_if(m.devices, [&](const FirmwareDevice& d) {
    return d.port.receiver && !d.port.follows && is_our_device(m, d) && d.info.has_command("remove-address") &&
           d.stored_addresses && contains(*d.stored_addresses, address);
  });
  if (receiver == m.devices.end()) {
    pairing_log().warn("No plugged receiver can remove the tracker {}", address);
    return false;
  }

  // The receiver is sent the lowercase form, for example remove a1b2c3d4e5f6 plus its line ending.
  std::string lower = address;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  const std::string& port = receiver->port.name;
  const auto sent = m.hardware->console(port, "remove " + lower + receiver->line_ending, kConsoleReplyWait);
  if (sent) {
    pairing_log().info("Tracker {} removed from the receiver on {}", address, port);
  } else {
    pairing_log().warn("Could not remove the tracker {} from the receiver on {}: {}", address, port,
                       sent.error().message);
  }
  // True once a receiver was found and asked, even if the exchange failed; false only for a bad
  // address or when no receiver qualifies.
  return true;
}

}  // namespace korvane::firmware

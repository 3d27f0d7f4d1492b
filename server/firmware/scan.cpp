// The device scan: one `FirmwareDevice` per serial port, each learnt through its console, and the
// status every device shows.
//
// A scan costs little once every device is known: ports are listed, the dock's cradles are asked
// together in one short exchange, and only devices that have not identified themselves yet are
// probed (at most four times each). Receivers are asked for their stored trackers once, and again
// whenever a tracker identified itself, since it may have just been paired.
#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "server/firmware/console.h"
#include "server/firmware/manager.h"
#include "server/firmware/published.h"
#include "server/firmware/scan.h"

namespace korvane::firmware {

namespace {

spdlog::logger& firmware_log() {
  static const auto logger = log::get("motion_tracker_server::firmware");
  return *logger;
}

// The board text the log lines show: the target when there is one, else the board.
const std::optional<std::string>& shown_board(const ConsoleInfo& info) {
  return info.target ? info.target : info.board;
}

FirmwareDevice* find_cradle(std::vector<FirmwareDevice>& devices, const std::string& name) {
  const auto found =
      std::ranges::find_if(devices, [&](const FirmwareDevice& d) { return d.port.dock && d.port.name == name; });
  return found == devices.end() ? nullptr : &*found;
}

// One cradle's answer to the dock scan. A single reply without a version is taken for a hiccup; the
// second in a row means the cradle is empty.
void take_cradle_reply(FirmwareDevice& cradle, const ConsoleReply& reply) {
  const ConsoleInfo reading = reply ? parse_console_info(*reply) : ConsoleInfo{};
  if (is_identified(reading)) {
    if (cradle.info.version != reading.version || cradle.info.device_address != reading.device_address) {
      firmware_log().info("Dock cradle {}: firmware {}, board {}", cradle.port.name, optional_text(reading.version),
                          optional_text(shown_board(reading)));
    }
    cradle.info = reading;
    cradle.empty_replies = 0;
    return;
  }
  if (cradle.empty_replies < 255) ++cradle.empty_replies;
  if (cradle.empty_replies >= 2 && is_identified(cradle.info)) {
    firmware_log().info("Dock cradle {}: empty", cradle.port.name);
    cradle.info = ConsoleInfo{};
  }
}

void scan_cradles(FirmwareManager& m) {
  std::vector<std::string> names;
  for (const auto& device : m.devices) {
    if (device.port.dock) names.push_back(device.port.name);
  }
  if (names.empty()) return;
  const std::vector<ConsoleReply> replies = m.hardware->console_many(names, "\ninfo\n", kCradleReplyWait);
  // The backend promises one reply per name; a short list leaves the rest unanswered this time.
  for (size_t i = 0; i < names.size() && i < replies.size(); ++i) {
    if (FirmwareDevice* cradle = find_cradle(m.devices, names[i])) {
      take_cradle_reply(*cradle, replies[i]);
    }
  }
}

// Asks the receiver for its stored trackers; a reply without the list's heading keeps what was known.
void list_stored_trackers(Hardware& hardware, FirmwareDevice& receiver) {
  receiver.listed = true;
  const auto reply = hardware.console(receiver.port.name, "list" + receiver.line_ending, kConsoleReplyWait);
  if (!reply) return;
  if (auto stored = parse_stored_devices(*reply)) receiver.stored_addresses = std::move(*stored);
}

// The user's answer for the device: by its serial number, or its port name without one.
std::optional<bool> verdict_of(const FirmwareManager& m, const FirmwareDevice& device) {
  const auto found = m.verdicts.find(device.port.serial.value_or(device.port.name));
  if (found == m.verdicts.end()) return std::nullopt;
  return found->second;
}

bool is_experimental(FirmwareFile file) {
  return file == FirmwareFile::receiver_holyiot || file == FirmwareFile::tracker_nano ||
         file == FirmwareFile::receiver_dock;
}

// Whether the device is on the maker's list of trackers its receivers know: null when that cannot be
// told (a receiver, a cradle, a device not of ours, no listed receiver plugged in).
std::optional<bool> paired_state(const FirmwareManager& m, const FirmwareDevice& device) {
  const ConsoleInfo& info = device.info;
  if (device.port.receiver || device.port.dock || !info.device_address || !is_our_device(m, device)) {
    return std::nullopt;
  }
  const bool says_paired =
      info.pair_state != ConsolePairState::unpaired && info.pair_state != ConsolePairState::pairing;
  bool any_receiver = false;
  bool paired = false;
  for (const auto& receiver : m.devices) {
    if (device_class(receiver) != DeviceKind::receiver || !receiver.info.device_address ||
        !is_our_device(m, receiver)) {
      continue;
    }
    any_receiver = true;
    const bool stores_it =
        !receiver.stored_addresses ||
        std::ranges::find(*receiver.stored_addresses, *info.device_address) != receiver.stored_addresses->end();
    if (receiver.info.device_address == info.receiver_address && says_paired && stores_it) paired = true;
  }
  if (!any_receiver) return std::nullopt;
  return paired;
}

}  // namespace

void query_device_info(Hardware& hardware, FirmwareDevice& device) {
  ++device.info_tries;
  struct Attempt {
    std::string_view command;
    std::string_view line_ending;
  };
  for (const Attempt attempt : {Attempt{"info\r", "\r"}, Attempt{"\ninfo\n", "\n"}}) {
    const auto reply = hardware.console(device.port.name, attempt.command, kConsoleReplyWait);
    if (!reply) {
      firmware_log().debug("Console of {} not available: {}", device.port.name, reply.error().message);
      return;
    }
    ConsoleInfo reading = parse_console_info(*reply);
    if (!is_identified(reading)) continue;
    firmware_log().info("{} on {}: firmware {}, board {}", log_name(device_class(device)), device.port.name,
                        optional_text(reading.version), optional_text(shown_board(reading)));
    device.info = std::move(reading);
    device.line_ending = attempt.line_ending;
    return;
  }
}

bool is_our_device(const FirmwareManager& m, const FirmwareDevice& device) {
  if (!is_identified(device.info)) return false;
  if (device.info.mentions_product_word()) return true;
  return verdict_of(m, device).value_or(false);
}

void scan_devices(FirmwareManager& m) {
  if (m.pairing) return;  // the session owns the consoles; nothing is scanned or published meanwhile
  if (m.enabled) m.steps.refresh(m, false);

  std::vector<PortEntry> ports = m.hardware->serial_ports();
  m.dock_ports = uint64_t(std::ranges::count_if(ports, [](const PortEntry& p) { return p.dock; }));
  if (!m.dock) std::erase_if(ports, [](const PortEntry& p) { return p.dock; });

  // A device lives while its port entry stays equal in every field; a changed entry starts afresh.
  std::erase_if(m.devices, [&](const FirmwareDevice& d) { return std::ranges::find(ports, d.port) == ports.end(); });
  for (auto& port : ports) {
    if (std::ranges::find(m.devices, port, &FirmwareDevice::port) == m.devices.end()) {
      m.devices.push_back(FirmwareDevice{.port = std::move(port)});
    }
  }

  scan_cradles(m);

  bool tracker_identified = false;
  for (auto& device : m.devices) {
    if (device.port.dock || is_identified(device.info) || device.info_tries >= kMaxInfoProbes) continue;
    query_device_info(*m.hardware, device);
    if (device_class(device) == DeviceKind::tracker && is_identified(device.info)) tracker_identified = true;
  }

  for (auto& device : m.devices) {
    if (device_class(device) != DeviceKind::receiver || !is_identified(device.info)) continue;
    if (!device.listed || tracker_identified) list_stored_trackers(*m.hardware, device);
  }

  if (m.enabled) {
    m.drives = m.hardware->uf2_drives();
    m.dfu_ports = m.hardware->dfu_ports();
  } else {
    m.drives.clear();
    m.dfu_ports.clear();
  }
  publish_firmware_view(m);
}

DeviceView build_device_view(const FirmwareManager& m, const FirmwareDevice& device) {
  const ConsoleInfo& info = device.info;
  const DeviceKind kind = device_class(device);
  const bool on_dock = device.port.dock;

  DeviceView view;
  view.id = device.port.name;
  view.kind = kind;
  view.name = info.title;
  view.version = info.version;
  view.board = info.board;
  view.address = info.device_address;
  view.dock = on_dock;

  // The Tracker Nano is handled only in a cradle, and a cradle holds nothing else.
  const std::optional<FirmwareFile> board_kind = firmware_kind_for_board(kind, info);
  const bool board_fits = board_kind && ((*board_kind == FirmwareFile::tracker_nano) == on_dock);
  const std::optional<FirmwareFile> foreign_kind =
      info.mentions_product_word() || on_dock ? std::nullopt : foreign_firmware_kind(kind, info);
  const std::optional<bool> verdict = verdict_of(m, device);
  const std::optional<FirmwareFile> effective = board_fits ? board_kind : verdict == true ? foreign_kind : std::nullopt;

  const Manifest* published = m.enabled && m.published ? &*m.published : nullptr;
  view.file = effective;
  view.experimental = effective && is_experimental(*effective);
  if (effective && published) view.latest = published_version_for_kind(*published, *effective);

  if (!info.version) {
    view.status = DeviceStatus::unknown;
  } else if (!effective) {
    if (!info.board && !info.target) {
      view.status = DeviceStatus::unknown;
    } else if (!foreign_kind) {
      view.status = DeviceStatus::unsupported;
    } else if (!verdict) {
      view.status = DeviceStatus::unconfirmed;
    } else {
      view.status = DeviceStatus::unsupported;
    }
  } else if (!view.latest) {
    const bool class_published =
        published && (kind == DeviceKind::tracker ? published->tracker : published->receiver).has_value();
    view.status = class_published ? DeviceStatus::unpublished : DeviceStatus::unknown;
  } else if (!board_fits) {
    // The user vouched for other firmware on known hardware: any published version replaces it.
    view.status = DeviceStatus::update;
  } else {
    view.status = compare_versions(*view.latest, *info.version) ? DeviceStatus::update : DeviceStatus::up_to_date;
  }

  view.paired = paired_state(m, device);
  if (kind == DeviceKind::receiver) view.stored = device.stored_addresses;
  view.can_forget = kind == DeviceKind::receiver && is_our_device(m, device) && info.has_command("remove-address");
  return view;
}

}  // namespace korvane::firmware

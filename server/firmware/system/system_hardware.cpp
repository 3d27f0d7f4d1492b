/*
 * Implements Hardware on the real machine: serial ports found by USB id, consoles over them, links
 * for updates, UF2 drives, and HTTPS downloads. Dock ports carry most of the state: console ports
 * kept open, background dock readers for ports that proved to be receivers, a timed not-receiver
 * list, and leases on ports lent out for updates. serial_ports rebuilds the set of dock ports and
 * prunes the rest of this state on every scan, so console and link calls for a dock port depend on
 * a scan having listed it. Waiting steps check the shared stop token and throw StopRequested once
 * it is requested.
 */
#include "server/firmware/system/system_hardware.h"
#include "server/input/usb_ids.h"

#include <algorithm>

#include "common/log.h"
#include "common/utf8.h"
#include "server/firmware/system/fetch.h"
#include "server/firmware/system/io_errors.h"
#include "server/firmware/system/uf2_drives.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;

auto logger() { return log::get("motion_tracker_server::firmware::system"); }

constexpr uint32_t kConsoleBaud = 115200;
constexpr uint32_t kReaderBaud = 1000000;
constexpr uint32_t kDockUpdateBaud = 230400;
// Per-read time-out of ports that stay open, and the poll step used when there is nothing to read.
constexpr Duration kKeptOpenTimeout = 10ms;
constexpr Duration kConsoleTimeout = 50ms;
constexpr Duration kDfuTimeout = 100ms;
// A reply counts as finished after this much silence following its first byte.
constexpr Duration kQuiet = 250ms;
constexpr Duration kReaderPoll = 10ms;
// Upper bound on one console reply, in bytes.
constexpr size_t kReplyLimit = 65536;
constexpr size_t kReadPiece = 512;

constexpr std::string_view kInstallDriverAnswer =
    "the Nordic bootloader needs no driver on Linux: it is a USB serial port (cdc_acm); if it does not show up, "
    "give your user access with motion-tracker --udev";

using input::UsbId;
constexpr UsbId kReceiver = input::kReceiverUsb;
constexpr UsbId kTracker = input::kTrackerUsb;
constexpr UsbId kDock = input::kDockUsb;
constexpr UsbId kNordicBootloader = input::kNordicBootloaderUsb;

// Matches vendor and product ids of USB ports only; names starting with "/dev/tty." never match.
bool is(const platform::SerialPortInfo& info, UsbId id) {
  return info.usb && !info.name.starts_with("/dev/tty.") && info.vendor_id == id.vendor &&
         info.product_id == id.product;
}

// Keeps only receivers, trackers and dock bridges. A dock entry starts without a serial;
// serial_ports later promotes it to a receiver once its reader has a hello.
std::vector<PortEntry> classify(const std::vector<platform::SerialPortInfo>& infos) {
  std::vector<PortEntry> out;
  for (const auto& info : infos) {
    PortEntry entry;
    entry.name = info.name;
    if (is(info, kReceiver)) {
      entry.serial = info.serial_number;
      entry.receiver = true;
    } else if (is(info, kTracker)) {
      entry.serial = info.serial_number;
    } else if (is(info, kDock)) {
      entry.dock = true;  // a cradle's bridge reports no serial of the device behind it
    } else {
      continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// A byte view over the string's own storage, with no copy.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// Binary means any byte is outside printable ASCII 0x21–0x7E and is not tab, LF, CR, ESC or space.
// "ok\r\n" is text, while a 0x00 or any byte from 0x80 up makes a reply binary, so non-ASCII UTF-8
// counts as binary too.
bool is_binary_reply(std::string_view reply) {
  return std::any_of(reply.begin(), reply.end(), [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return !(c >= 0x21 && c <= 0x7E) && c != 0x09 && c != 0x0A && c != 0x0D && c != 0x1B && c != 0x20;
  });
}

// Hooks the caller left empty get system defaults. The user agent, the 90 s time-out and the
// 10-redirect limit always replace whatever the caller passed.
SystemHardware::SystemHardware(SystemOptions options) : options_(std::move(options)) {
  if (!options_.list_ports) options_.list_ports = platform::list_serial_ports;
  if (!options_.open_port) options_.open_port = platform::open_serial_port;
  if (!options_.clock) options_.clock = [] { return Clock::now(); };
  if (!options_.dock.clock) options_.dock.clock = options_.clock;
  if (!options_.drives.mount_table) options_.drives = platform::system_drive_source();
  options_.http.user_agent = server_user_agent();
  options_.http.timeout = 90s;
  options_.http.max_redirects = 10;
  started_ = clock();
}

SystemHardware::~SystemHardware() {
  // Each reader notices its stop flag within one read time-out; its port closes with it.
  for (auto& [name, reader] : dock_readers_) reader.take_port();
}

// Time since construction.
Duration SystemHardware::now() { return since(clock(), started_); }

void SystemHardware::sleep(Duration d) { sleep_unless_stopped(d, stop_); }

// --- ports and dock receivers ---

std::vector<PortEntry> SystemHardware::serial_ports() {
  // When listing fails, the scan returns an empty list and leaves every piece of state untouched.
  auto listed = options_.list_ports();
  if (!listed) return {};
  auto entries = classify(*listed);
  const Instant t = clock();

  // dock_ports_ is rebuilt from this scan. Open ports and not-receiver marks of ports that
  // vanished are dropped, and a not-receiver mark also expires after not_receiver_hold, so the
  // port can be tried as a receiver again.
  dock_ports_.clear();
  for (const auto& e : entries)
    if (e.dock) dock_ports_.insert(e.name);
  std::erase_if(open_ports_, [&](const auto& p) { return !dock_ports_.contains(p.first); });
  std::erase_if(not_receivers_, [&](const auto& p) {
    return !dock_ports_.contains(p.first) || since(t, p.second) >= options_.not_receiver_hold;
  });
  end_readers(t);
  std::erase_if(resume_readers_, [&](const auto& name) { return !dock_ports_.contains(name); });

  // A dock receiver whose port was taken for an update is read again once its link is gone.
  for (const auto& name : resume_readers_) {
    // A resume waits while a reader or console port already holds the name, and while the lease in
    // taken_ has not expired, meaning the update link still owns the port.
    if (dock_readers_.contains(name) || open_ports_.contains(name)) continue;
    if (auto it = taken_.find(name); it != taken_.end()) {
      if (!it->second.expired()) continue;
      taken_.erase(it);
    }
    // A failed open leaves the name in resume_readers_, so the next scan tries again.
    if (auto opened = options_.open_port(name, kReaderBaud, kKeptOpenTimeout))
      start_dock_receiver_reader(name, std::move(*opened));
  }

  for (auto& e : entries) {
    if (!e.dock) continue;
    auto it = dock_readers_.find(e.name);
    // A dock port whose reader has a hello is reported as a receiver with serial "dock-" plus its
    // address. follows is set when the registry knows a diversity partner for "dock:" plus that
    // address.
    if (it == dock_readers_.end() || it->second.status() != input::DockStatus::hello) continue;
    auto hello = it->second.hello_info();
    if (!hello) continue;
    e.receiver = true;
    e.dock = false;
    e.serial = "dock-" + hello->address;
    if (registry_) e.follows = registry_->diversity_partner("dock:" + hello->address).has_value();
  }
  return entries;
}

void SystemHardware::end_readers(Instant t) {
  std::vector<std::string> ending;
  // Names are collected first because extracting map entries inside this loop would invalidate it.
  // Ports leave when no longer listed, or when their reader's status casts to 2 or more.
  for (const auto& [name, reader] : dock_readers_)
    if (!dock_ports_.contains(name) || static_cast<uint8_t>(reader.status()) >= 2) ending.push_back(name);
  for (const auto& name : ending) {
    auto node = dock_readers_.extract(name);
    const auto status = node.mapped().status();
    PortPtr port = node.mapped().take_port();
    // Only a reader that ended without a hello keeps its port: the port stops being resumed, is
    // marked not a receiver at time t, and is kept as a console port at console baud if still
    // listed. If setting the baud fails, it closes.
    if (status != input::DockStatus::no_hello) continue;  // the port (if any) closes here
    resume_readers_.erase(name);
    not_receivers_[name] = t;
    if (port && dock_ports_.contains(name)) {
      if (port->set_baud_rate(kConsoleBaud)) open_ports_[name] = std::move(port);
    }
  }
}

// Opens on first use and caches; the returned pointer is owned by open_ports_ and stays valid
// until that entry is erased.
IoResult<platform::SerialPort*> SystemHardware::port(const std::string& name) {
  if (auto it = open_ports_.find(name); it != open_ports_.end()) return it->second.get();
  auto opened = options_.open_port(name, kConsoleBaud, kKeptOpenTimeout);
  if (!opened) return std::unexpected(io_error(opened.error()));
  auto* raw = opened->get();
  open_ports_[name] = std::move(*opened);
  return raw;
}

void SystemHardware::start_dock_receiver_reader(const std::string& name, PortPtr port) {
  // Without a registry no reader starts, and the port closes when this function returns.
  if (!registry_) return;
  Status ready = port->set_baud_rate(kReaderBaud);
  if (ready) ready = port->clear_input();
  if (!ready) {
    logger()->debug("Port {} could not be listened to for a dock receiver: {}", name, ready.error().text());
    return;
  }
  // A thread that cannot start closes the port; the next dock scans may try again.
  auto reader = input::start_dock_reader(std::move(port), name, registry_, options_.hello_wait, options_.dock);
  if (!reader) return;
  dock_readers_.insert_or_assign(name, std::move(*reader));
}

// --- consoles ---

std::string SystemHardware::read_console_reply(platform::SerialPort& port, Duration deadline) {
  // Reads until the deadline, until 250 ms of silence after the first byte, or until the limit is
  // reached. The limit is checked before each read, so a reply can run up to one piece past it.
  // For example, with a 1 s deadline and a device that answers at 100 ms and then falls silent,
  // this returns at about 350 ms.
  std::string reply;
  const Instant start = clock();
  Instant last = start;
  uint8_t buffer[kReadPiece];
  for (;;) {
    throw_if_stopped(stop_);  // between reads of at most 50 ms
    const Instant t = clock();
    if (since(t, start) >= deadline) break;
    // Silence counts only once something has arrived, so a slow device still has until the
    // deadline to start answering.
    if (!reply.empty() && (since(t, last) >= kQuiet || reply.size() >= kReplyLimit)) break;
    auto n = port.read(buffer);
    if (!n) break;  // the device went away: what came so far is the reply
    if (*n > 0) {
      reply.append(reinterpret_cast<const char*>(buffer), *n);
      last = clock();
    }
  }
  return reply;
}

std::vector<std::optional<IoError>> SystemHardware::write_to_ports(std::span<const std::string> names,
                                                                   std::string_view command) {
  std::vector<std::optional<IoError>> errors(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Names held by a dock reader are skipped and keep no error; they have no entry in
    // open_ports_, so console_many never reads them.
    if (dock_readers_.contains(name)) continue;
    auto p = port(name);
    if (!p) {
      errors[i] = p.error();
      continue;
    }
    (void)(*p)->clear_input();
    Status written = (*p)->write_all(bytes_of(command));
    if (written) written = (*p)->flush();
    if (!written) {
      errors[i] = io_error(written.error());
      // Dropping the cached port also means console_many reads nothing for this name, and its
      // error is what gets reported.
      open_ports_.erase(name);  // the next transaction opens it afresh
    }
  }
  return errors;
}

std::string SystemHardware::console_through_reader(input::DockReader& reader, std::string_view command,
                                                   Duration deadline) {
  // A reader without a hello gives an empty reply, not an error.
  if (reader.status() != input::DockStatus::hello) return {};
  (void)reader.take_console();
  reader.send(bytes_of(command));
  const Instant sent = clock();
  // Polls every 10 ms until the reader has been quiet for 250 ms or the deadline passes.
  while (since(clock(), sent) < deadline) {
    if (reader.quiet_for(kQuiet, clock())) break;
    sleep(kReaderPoll);
  }
  return reader.take_console();
}

IoResult<std::string> SystemHardware::console_on_own_port(const std::string& name, std::string_view command,
                                                          Duration deadline) {
  // This port is not cached and closes when the function returns. Failures of set_dtr, clear_input
  // and flush are ignored; only a failed write is an error.
  auto opened = options_.open_port(name, kConsoleBaud, kConsoleTimeout);
  if (!opened) return std::unexpected(io_error(opened.error()));
  auto& p = **opened;
  (void)p.set_dtr(true);
  (void)p.clear_input();
  if (auto written = p.write_all(bytes_of(command)); !written) return std::unexpected(io_error(written.error()));
  (void)p.flush();
  return utf8_lossy(read_console_reply(p, deadline));
}

IoResult<std::string> SystemHardware::console(std::string_view port_name, std::string_view command, Duration deadline) {
  throw_if_stopped(stop_);
  const std::string name(port_name);
  // The order is: a dock reader, then a known dock port on its kept-open port, then a fresh port
  // of its own.
  if (auto it = dock_readers_.find(name); it != dock_readers_.end())
    return console_through_reader(it->second, command, deadline);
  if (dock_ports_.contains(name)) {
    const std::string names[] = {name};
    if (auto errors = write_to_ports(names, command); errors[0]) return std::unexpected(*errors[0]);
    auto p = port(name);
    if (!p) return std::unexpected(p.error());
    return utf8_lossy(read_console_reply(**p, deadline));
  }
  return console_on_own_port(name, command, deadline);
}

std::vector<ConsoleReply> SystemHardware::console_many(std::span<const std::string> names, std::string_view command,
                                                       Duration deadline) {
  throw_if_stopped(stop_);
  const bool all_dock = std::all_of(names.begin(), names.end(), [&](const auto& n) { return dock_ports_.contains(n); });
  // Falls back to the base class's one-port-at-a-time version unless every name is a dock port.
  if (!names.empty() && (dock_ports_.empty() || !all_dock)) return Hardware::console_many(names, command, deadline);

  auto errors = write_to_ports(names, command);
  std::vector<std::string> replies(names.size());
  const Instant start = clock();
  uint8_t buffer[kReadPiece];
  // Reads every open port in turn until the deadline, with no stop on silence, so this takes the
  // whole deadline.
  while (since(clock(), start) < deadline) {
    throw_if_stopped(stop_);  // between rounds of reads of at most 10 ms each
    bool read_any = false;
    for (size_t i = 0; i < names.size(); ++i) {
      auto it = open_ports_.find(names[i]);
      if (it == open_ports_.end()) continue;
      read_any = true;
      auto n = it->second->read(buffer);
      if (!n || *n == 0) continue;
      // Each reply is capped at 64 KiB; once it is full, further bytes are still read but dropped.
      const size_t room = kReplyLimit - std::min(kReplyLimit, replies[i].size());
      replies[i].append(reinterpret_cast<const char*>(buffer), std::min(*n, room));
    }
    // No port to read (all held by readers, or failed): wait as a read would, instead of spinning.
    if (!read_any) sleep(kKeptOpenTimeout);
  }

  if (registry_) {
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      // A binary reply is cleared and counted, with the count stopping at 255; a text reply resets
      // the count. On the second binary reply in a row, a port not marked as a non-receiver is
      // handed to a new dock reader.
      if (!is_binary_reply(replies[i])) {
        binary_counts_.erase(name);
        continue;
      }
      replies[i].clear();
      uint8_t& count = binary_counts_[name];
      if (count < 255) ++count;
      if (count < 2 || not_receivers_.contains(name)) continue;
      binary_counts_.erase(name);
      // Starts a reader only if the port is still open; a port dropped after a failed write starts
      // none.
      if (auto node = open_ports_.extract(name)) start_dock_receiver_reader(name, std::move(node.mapped()));
    }
  }

  std::vector<ConsoleReply> out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // A write error wins over whatever was read.
    if (errors[i])
      out.push_back(std::unexpected(*errors[i]));
    else
      out.push_back(utf8_lossy(replies[i]));
  }
  return out;
}

// --- links ---

IoResult<std::unique_ptr<SerialLink>> SystemHardware::open_cradle_port(std::string_view port_name) {
  const std::string name(port_name);
  if (!dock_ports_.contains(name)) return std::unexpected(IoError{IoErrorKind::not_found, "not a port of the dock"});
  if (dock_readers_.contains(name))
    return std::unexpected(IoError{IoErrorKind::busy, "a receiver of the dock, not a cradle"});
  // Makes sure the port is open, then moves its ownership into the link. It has no lease and is
  // not resumed, so console calls reopen the port after the link is gone.
  if (auto p = port(name); !p) return std::unexpected(p.error());
  auto node = open_ports_.extract(name);
  return make_serial_link(std::move(node.mapped()), options_.clock, stop_);
}

IoResult<std::unique_ptr<SerialLink>> SystemHardware::open_dock_port(std::string_view port_name) {
  const std::string name(port_name);
  if (!dock_ports_.contains(name)) return std::unexpected(IoError{IoErrorKind::not_found, "not a port of the dock"});
  PortPtr taken;
  // The reader is removed for good; serial_ports starts a new one after the link is gone, through
  // resume_readers_ and the lease.
  if (auto node = dock_readers_.extract(name)) {
    taken = node.mapped().take_port();
    if (!taken) return std::unexpected(IoError{IoErrorKind::other, "the reader of the port died"});
  } else {
    if (auto p = port(name); !p) return std::unexpected(p.error());
    taken = std::move(open_ports_.extract(name).mapped());
  }
  if (auto baud = taken->set_baud_rate(kDockUpdateBaud); !baud) return std::unexpected(io_error(baud.error()));
  resume_readers_.insert(name);
  // taken_ keeps a reference that expires once the link, the lease's only owner, is destroyed;
  // serial_ports checks it before reading the port again.
  auto lease = std::make_shared<int>(0);
  taken_[name] = lease;
  return make_serial_link(std::move(taken), options_.clock, stop_, std::move(lease));
}

IoResult<std::unique_ptr<DfuLink>> SystemHardware::open_dfu_port(std::string_view port_name) {
  // Opened fresh on every call with a 100 ms per-read time-out; DTR is raised and both buffers
  // cleared, and failures of these three steps are ignored.
  auto opened = options_.open_port(std::string(port_name), kConsoleBaud, kDfuTimeout);
  if (!opened) return std::unexpected(io_error(opened.error()));
  (void)(*opened)->set_dtr(true);
  (void)(*opened)->clear_input();
  (void)(*opened)->clear_output();
  return make_dfu_link(std::move(*opened), options_.clock, stop_);
}

void SystemHardware::close_dock_listeners() {
  open_ports_.clear();
  // Open ports go first, then readers; the lists of resumes, non-receivers and binary counts are
  // emptied, so the next scans start from nothing.
  dock_readers_.clear();  // each reader is stopped and joined (one pass) and closes its port
  resume_readers_.clear();
  not_receivers_.clear();
  binary_counts_.clear();
}

std::vector<std::string> SystemHardware::dfu_ports() {
  auto listed = options_.list_ports();
  if (!listed) return {};
  std::vector<std::string> out;
  for (const auto& info : *listed)
    if (is(info, kNordicBootloader)) out.push_back(info.name);
  return out;
}

// --- drives, driver, downloads ---

std::vector<Uf2Drive> SystemHardware::uf2_drives() { return list_drives(options_.drives); }

IoStatus SystemHardware::write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) {
  throw_if_stopped(stop_);
  auto written = firmware::write_uf2(drive, image, progress, stop_);
  // A failure that follows a stop request becomes StopRequested rather than an I/O error.
  if (!written) throw_if_stopped(stop_);
  return written;
}

// The bootloader's port is a plain USB serial port (cdc_acm) on Linux: there is nothing to install,
// only access to grant, which the udev rules printed by motion-tracker --udev do.
std::expected<void, TextError> SystemHardware::install_driver() {
  throw_if_stopped(stop_);
  // Always fails with the explanatory text, after the stop check.
  return std::unexpected(TextError{std::string(kInstallDriverAnswer)});
}

std::expected<std::vector<uint8_t>, TextError> SystemHardware::fetch(std::string_view url, uint64_t cap,
                                                                     const ProgressFn& progress) {
  throw_if_stopped(stop_);
  auto body = fetch_within(url, cap, progress, options_.http, stop_);
  // As in write_uf2, a download that failed because of the stop is rethrown as StopRequested.
  if (!body) throw_if_stopped(stop_);
  return body;
}

}  // namespace korvane::firmware

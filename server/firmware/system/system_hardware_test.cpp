#include "server/firmware/system/system_hardware.h"

#include <gtest/gtest.h>

#include "server/firmware/testing/device_pty.h"
#include "server/input/input_queue.h"
#include "server/input/serial_frames.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;
using platform::SerialPortInfo;
using testing::DevicePty;
using testing::PortLog;
using testing::RecordingPort;
using testing::Reply;

SerialPortInfo usb(std::string name, uint16_t vendor, uint16_t product, std::optional<std::string> serial = {}) {
  SerialPortInfo info;
  info.name = std::move(name);
  info.usb = true;
  info.vendor_id = vendor, info.product_id = product, info.serial_number = std::move(serial);
  return info;
}

SerialPortInfo not_usb(std::string name) {
  SerialPortInfo info;
  info.name = std::move(name);
  return info;
}

PortEntry entry_of(std::string name, std::optional<std::string> serial, bool receiver, bool dock = false,
                   bool follows = false) {
  PortEntry e;
  e.name = std::move(name);
  e.serial = std::move(serial);
  e.receiver = receiver, e.dock = dock, e.follows = follows;
  return e;
}
PortEntry dock_entry(std::string name) { return entry_of(std::move(name), std::nullopt, false, true); }

std::string frame(uint8_t type, std::string_view payload) {
  auto bytes = input::encode_serial_frame(type, std::vector<uint8_t>(payload.begin(), payload.end()));
  return std::string(bytes.begin(), bytes.end());
}
// A dock receiver's hello: kind, version, firmware 2.1.0, count, address 060504030201, name.
std::string hello_frame() { return frame(3, std::string("\x02\x01\x02\x01\x00\x07\x01\x02\x03\x04\x05\x06", 12)); }
std::string console_frame(std::string_view text) { return frame(2, text); }

// A dock receiver on the wire: hellos at a steady pace, console text in answer to "version".
std::unique_ptr<DevicePty> dock_receiver() {
  return std::make_unique<DevicePty>(
      [](std::string_view got) {
        return got.find("version\n") != std::string_view::npos ? Reply{{0ms, console_frame("v2.1.0")}} : Reply{};
      },
      [] { return hello_frame(); });
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class SystemHardwareTest : public ::testing::Test {
 protected:
  SystemHardware& hw(bool with_registry = true) {
    if (!hw_) {
      SystemOptions options;
      options.list_ports = [this]() -> Result<std::vector<SerialPortInfo>> {
        if (!enumerates) return fail("no enumeration");
        return ports;
      };
      options.open_port = [this](const std::string& name, uint32_t baud,
                                 Duration timeout) -> Result<std::unique_ptr<platform::SerialPort>> {
        log->add("open " + name + " " + std::to_string(baud));
        auto port = KORVANE_TRY(platform::open_serial_port(name, baud, timeout));
        return std::make_unique<RecordingPort>(std::move(port), log);
      };
      options.hello_wait = 300ms;
      options.not_receiver_hold = 1500ms;
      hw_.emplace(std::move(options));
      if (with_registry) hw_->set_registry(registry);
    }
    return *hw_;
  }
  void add_dock_port(const std::string& path) { ports.push_back(usb(path, 0x1A86, 0x7523, "bridge")); }
  // Two dock scans answered in binary hand the port to a reader.
  void scan(const std::string& name, Duration deadline = 150ms) {
    const std::string names[] = {name};
    auto replies = hw().console_many(names, "\ninfo\n", deadline);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].has_value());
    last_reply = *replies[0];
  }
  std::optional<PortEntry> entry(const std::string& name) {
    for (auto& e : hw().serial_ports())
      if (e.name == name) return e;
    return std::nullopt;
  }

  std::vector<SerialPortInfo> ports;
  bool enumerates = true;
  std::shared_ptr<PortLog> log = std::make_shared<PortLog>();
  std::pair<input::InputSender, input::InputReceiver> queue = input::make_input_queue();
  std::shared_ptr<input::ReceiverRegistry> registry = std::make_shared<input::ReceiverRegistry>(queue.first);
  std::string last_reply;
  std::optional<SystemHardware> hw_;
};

TEST_F(SystemHardwareTest, PortsAreClassedByTheirUsbIdentity) {
  ports = {
      not_usb("/dev/ttyS0"),
      usb("/dev/ttyACM0", 0x1209, 0x7690, "R1"),        // receiver
      usb("/dev/ttyACM1", 0x1209, 0x7692),              // tracker without a serial
      usb("/dev/ttyUSB0", 0x1A86, 0x7523, "bridge"),    // dock: serial dropped
      usb("/dev/tty.usbmodem1", 0x1209, 0x7690, "R2"),  // never listed
      usb("/dev/ttyACM2", 0x1915, 0x521F),              // Nordic bootloader
      usb("/dev/ttyACM3", 0x2E8A, 0x000A),              // someone else's device
      usb("/dev/tty.usbmodem2", 0x1915, 0x521F),
  };
  const std::vector<PortEntry> expected = {
      entry_of("/dev/ttyACM0", "R1", true),
      entry_of("/dev/ttyACM1", std::nullopt, false),
      dock_entry("/dev/ttyUSB0"),
  };
  EXPECT_EQ(hw().serial_ports(), expected);
  EXPECT_EQ(hw().dfu_ports(), std::vector<std::string>{"/dev/ttyACM2"});

  enumerates = false;
  EXPECT_TRUE(hw().serial_ports().empty());
  EXPECT_TRUE(hw().dfu_ports().empty());
}

TEST_F(SystemHardwareTest, ConsoleOnATrackersOwnPort) {
  DevicePty tracker([](std::string_view got) {
    if (got != "\ninfo\n") return Reply{};
    return Reply{{0ms, "Korvane Tracker\r\n"}, {50ms, "firmware 1.2.3\r\n\xff"}};
  });
  ports = {usb(tracker.path(), 0x1209, 0x7692, "T1")};
  hw().serial_ports();

  // The reply spans the 50 ms gap and ends once the device is quiet; invalid UTF-8 is replaced.
  EXPECT_EQ(hw().console(tracker.path(), "\ninfo\n", 10s), "Korvane Tracker\r\nfirmware 1.2.3\r\n\xEF\xBF\xBD");
  const std::vector<std::string> opened = {"open " + tracker.path() + " 115200", "dtr 1", "clear in",
                                           "close " + tracker.path()};
  EXPECT_EQ(log->take(), opened);

  // A zero deadline sends and returns at once; a silent device gives an empty text, not an error.
  EXPECT_EQ(hw().console(tracker.path(), "reboot\n", 0s), "");
  EXPECT_TRUE(eventually([&] { return tracker.received().ends_with("reboot\n"); }));
  EXPECT_EQ(hw().console(tracker.path(), "nothing\n", 300ms), "");

  auto missing = hw().console("/dev/does-not-exist", "\ninfo\n", 1s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (IoError{IoErrorKind::other, "/dev/does-not-exist: No such file or directory"}));
}

TEST_F(SystemHardwareTest, DockReceiverIsFoundReadAndTakenForAnUpdate) {
  auto dock = dock_receiver();
  const std::string name = dock->path();
  add_dock_port(name);
  // Another dock receiver already listed first: with diversity on, this one follows it.
  registry->slot_of("dock:AAAAAAAAAAAA");
  registry->add("dock:AAAAAAAAAAAA", input::kDockReceiverName);
  registry->set_address("dock:AAAAAAAAAAAA", "AAAAAAAAAAAA");
  registry->set_diversity(true);
  EXPECT_EQ(entry(name), dock_entry(name));

  ASSERT_NO_FATAL_FAILURE(scan(name));
  EXPECT_EQ(last_reply, "");  // binary answers reach the caller as empty texts
  EXPECT_EQ(log->count("baud 1000000"), 0u);
  ASSERT_NO_FATAL_FAILURE(scan(name));
  EXPECT_EQ(log->count("baud 1000000"), 1u);  // the second binary answer hands the port over

  const PortEntry identified = entry_of(name, "dock-060504030201", true, false, true);
  ASSERT_TRUE(eventually([&] { return entry(name) == identified; }));
  auto cradle = hw().open_cradle_port(name);
  ASSERT_FALSE(cradle.has_value());
  EXPECT_EQ(cradle.error(), (IoError{IoErrorKind::busy, "a receiver of the dock, not a cradle"}));

  // The console goes through the reader and ends once the text has stopped.
  EXPECT_EQ(hw().console(name, "version\n", 5s), "v2.1.0\n");
  EXPECT_TRUE(dock->received().ends_with("version\n"));

  // An update takes the port from the reader at 230400 baud; the reader resumes after the link.
  log->take();
  auto link = hw().open_dock_port(name);
  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(log->count("baud 230400"), 1u);
  const std::string smp = "smp";
  ASSERT_TRUE((*link)->write(std::span(reinterpret_cast<const uint8_t*>(smp.data()), smp.size())));
  EXPECT_TRUE(eventually([&] { return dock->received().ends_with("smp"); }));
  EXPECT_EQ(entry(name), dock_entry(name));  // no reader while the link lives
  EXPECT_EQ(log->count("open " + name + " 1000000"), 0u);
  link->reset();
  EXPECT_EQ(log->count("close " + name), 1u);
  ASSERT_TRUE(eventually([&] { return entry(name) == identified; }));
  EXPECT_EQ(log->count("open " + name + " 1000000"), 1u);
}

TEST_F(SystemHardwareTest, PortWithoutHelloRestsBeforeItIsTriedAgain) {
  DevicePty noise([](std::string_view) { return Reply{}; }, [] { return std::string("\x01\x02\xff", 3); });
  const std::string name = noise.path();
  add_dock_port(name);
  hw().serial_ports();
  ASSERT_NO_FATAL_FAILURE(scan(name));
  ASSERT_NO_FATAL_FAILURE(scan(name));
  ASSERT_EQ(log->count("baud 1000000"), 1u);

  // The reader gives up after its hello wait; the port returns to the scans at 115200 baud.
  EXPECT_EQ(hw().console(name, "x\n", 0s), "");  // while the reader waits: nothing sent
  EXPECT_EQ(noise.received().find("x\n"), std::string::npos);
  log->take();
  ASSERT_TRUE(eventually([&] {
    hw().serial_ports();
    return log->count("baud 115200") == 1;
  }));
  EXPECT_EQ(log->take(), std::vector<std::string>{"baud 115200"});
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(scan(name));
  EXPECT_EQ(log->count("baud 1000000"), 0u);  // resting: no reader

  std::this_thread::sleep_for(1500ms);
  hw().serial_ports();
  ASSERT_NO_FATAL_FAILURE(scan(name));  // the count is already past two: one binary answer is enough
  EXPECT_EQ(log->count("baud 1000000"), 1u);
}

TEST_F(SystemHardwareTest, BinaryThenTextNeverGoesToAReader) {
  int asked = 0;
  DevicePty cradle([&](std::string_view got) {
    if (got != "\ninfo\n") return Reply{};
    return ++asked % 2 == 1 ? Reply{{0ms, std::string("\x01\x02", 2)}} : Reply{{0ms, "Tracker Nano\r\n"}};
  });
  add_dock_port(cradle.path());
  hw().serial_ports();
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(scan(cradle.path()));
  EXPECT_EQ(last_reply, "Tracker Nano\r\n");
  EXPECT_EQ(log->count("baud 1000000"), 0u);

  // A cradle opens as a link at 115200 and the port is closed with it.
  auto link = hw().open_cradle_port(cradle.path());
  ASSERT_TRUE(link.has_value());
  link->reset();
  EXPECT_EQ(log->count("close " + cradle.path()), 1u);
}

TEST_F(SystemHardwareTest, WithoutARegistryNoReaderStarts) {
  auto dock = dock_receiver();
  add_dock_port(dock->path());
  hw(false).serial_ports();
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(scan(dock->path()));
  EXPECT_FALSE(last_reply.empty());  // the binary answer is passed on as it is
  EXPECT_EQ(log->count("baud 1000000"), 0u);
  EXPECT_EQ(entry(dock->path()), dock_entry(dock->path()));
}

TEST_F(SystemHardwareTest, LinksRefuseWhatIsNotOfTheDock) {
  ports = {usb("/dev/ttyACM0", 0x1209, 0x7690, "R1")};
  hw().serial_ports();
  const IoError not_dock{IoErrorKind::not_found, "not a port of the dock"};
  EXPECT_EQ(hw().open_cradle_port("/dev/ttyACM0").error(), not_dock);
  EXPECT_EQ(hw().open_dock_port("/dev/ttyACM0").error(), not_dock);
  EXPECT_EQ(hw().install_driver().error().message,
            "the Nordic bootloader needs no driver on Linux: it is a USB serial port (cdc_acm); if it does not show "
            "up, give your user access with motion-tracker --udev");
}

TEST_F(SystemHardwareTest, LinksOverARealPort) {
  DevicePty bootloader([](std::string_view got) { return Reply{{0ms, "<" + std::string(got) + ">"}}; });
  auto dfu = hw().open_dfu_port(bootloader.path());
  ASSERT_TRUE(dfu.has_value());
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"open " + bootloader.path() + " 115200", "dtr 1", "clear in", "clear out"}));
  uint8_t buffer[16];
  EXPECT_EQ((*dfu)->read(buffer, 0s), 0u);  // one short read even with no time to wait
  const uint8_t ping[] = {'p'};
  ASSERT_TRUE((*dfu)->write(ping));
  std::string got;
  while (got.size() < 3) {
    auto n = (*dfu)->read(buffer, 1s);
    ASSERT_TRUE(n.has_value());
    ASSERT_GT(*n, 0u);
    got.append(reinterpret_cast<char*>(buffer), *n);
  }
  EXPECT_EQ(got, "<p>");

  // A cradle link's reset: request-to-send off, both buffers emptied, request-to-send on.
  DevicePty cradle([](std::string_view) { return Reply{}; });
  add_dock_port(cradle.path());
  hw().serial_ports();
  auto link = hw().open_cradle_port(cradle.path());
  ASSERT_TRUE(link.has_value());
  log->take();
  ASSERT_TRUE((*link)->reset());
  EXPECT_EQ(log->take(), (std::vector<std::string>{"rts 0", "clear in", "clear out", "rts 1"}));
}

}  // namespace
}  // namespace korvane::firmware

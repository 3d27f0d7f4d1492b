/*
 * Tests receiver discovery against a scripted HID backend. FakeHid lists the devices the test
 * plugs in and opens them. Each opened path gets one FakeDeviceState, which is kept across closes,
 * so a reopened path shares the queue of reads and the open flag with the test. FakeDevice::read
 * takes the next queued report or error from that state. The tests drive HidDiscovery through
 * search_pass, wait and next_wait, then check the events drained from the input queue and the
 * captured log lines. Unplugging queues a read error, which wakes the reader thread so it reports
 * the disconnect.
 */
#include "server/input/hid_receiver.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/input/receivers.h"
#include "server/platform/thread.h"

namespace korvane::input {
namespace {

using namespace std::chrono_literals;
using spdlog::level::info;
using spdlog::level::warn;

// One fake receiver: the test queues reports and read errors; a read waits for one or times out.
struct FakeDeviceState {
  // Guards every field below. `ready` is signalled by push and by a test that sets throw_on_read,
  // so a blocked read wakes for either.
  std::mutex mutex;
  std::condition_variable ready;
  // Consumed front first, one entry per read. An entry holds either the bytes that read returns or
  // the error it fails with.
  std::deque<Result<std::vector<uint8_t>>> reads;
  std::string reader_name;
  // Set by FakeHid::open and cleared by the FakeDevice destructor, so a test can tell whether the
  // receiver code has released the device.
  bool open = false;
  bool throw_on_read = false;  // a fault in the reading code, not a read error

  void push(Result<std::vector<uint8_t>> read) {
    {
      std::lock_guard lock(mutex);
      reads.push_back(std::move(read));
    }
    ready.notify_all();
  }
  bool is_open() {
    std::lock_guard lock(mutex);
    return open;
  }
  std::string reader() {
    std::lock_guard lock(mutex);
    return reader_name;
  }
};

class FakeDevice : public HidDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : state_(std::move(state)) {}
  ~FakeDevice() override {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
  }
  // Records the calling thread's name so tests can check reader naming. It then checks, in order:
  // a pending throw, a timeout with nothing queued, a queued error, and finally bytes copied up to
  // the buffer's size.
  Result<size_t> read(std::span<uint8_t> buffer, Duration timeout) override {
    std::unique_lock lock(state_->mutex);
    state_->reader_name = platform::current_thread_name();
    state_->ready.wait_for(lock, timeout, [&] { return !state_->reads.empty() || state_->throw_on_read; });
    // exchange clears the flag, so only one read throws and the reader started after the reopen
    // reads normally.
    if (std::exchange(state_->throw_on_read, false)) throw std::runtime_error("bad report length");
    // A timeout returns zero bytes rather than an error.
    if (state_->reads.empty()) return 0;
    auto read = std::move(state_->reads.front());
    state_->reads.pop_front();
    if (!read) return fail(read.error());
    // A queued report longer than the buffer is cut to the buffer's size and the rest is dropped.
    size_t n = std::min(buffer.size(), read->size());
    std::copy_n(read->begin(), n, buffer.begin());
    return n;
  }

 private:
  std::shared_ptr<FakeDeviceState> state_;
};

class FakeHid : public HidBackend {
 public:
  Status init() override {
    if (init_error) return fail(Error(*init_error));
    return {};
  }
  Result<std::vector<HidDeviceInfo>> enumerate(uint16_t vendor_id) override {
    std::lock_guard lock(mutex);
    if (enumerate_error) return fail(Error(*enumerate_error));
    std::vector<HidDeviceInfo> out;
    for (const auto& d : devices)
      if (d.vendor_id == vendor_id) out.push_back(d);
    return out;
  }
  Result<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    std::lock_guard lock(mutex);
    // An error entry for the path is checked before `opens` is counted, so failed opens leave the
    // counter untouched.
    if (auto e = open_errors.find(path); e != open_errors.end()) return fail(Error(e->second));
    ++opens;
    // operator[] creates the entry on first open. A later open of the same path reuses that state,
    // so reports the test queued earlier are still read.
    auto& state = states[path];
    if (!state) state = std::make_shared<FakeDeviceState>();
    state->open = true;
    return std::make_unique<FakeDevice>(state);
  }

  void plug(const std::string& path, const std::string& key) {
    std::lock_guard lock(mutex);
    // Every plugged device carries the manufacturer "Acme" and product "Receiver", which is where
    // the display name "Acme Receiver" in the tests comes from.
    devices.push_back({kReceiverVendorId, 0x7690, path, key, "Acme", "Receiver", std::nullopt, 0});
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex);
    std::erase_if(devices, [&](const auto& d) { return d.path == path; });
    // Pushes an error only if the path was opened before. It wakes a reader blocked in read so the
    // reader ends with the text "device disconnected".
    if (auto& s = states[path]) s->push(fail(Error("device disconnected")));
  }
  std::shared_ptr<FakeDeviceState> state(const std::string& path) {
    std::lock_guard lock(mutex);
    // operator[] inserts an empty entry for a path never opened, so callers get a null pointer
    // until the first open.
    return states[path];
  }

  std::mutex mutex;
  std::vector<HidDeviceInfo> devices;
  std::optional<std::string> init_error, enumerate_error;
  std::map<std::string, std::string> open_errors;
  std::map<std::string, std::shared_ptr<FakeDeviceState>> states;
  // Counts successful opens only. Read it under `mutex` while reader threads run.
  int opens = 0;
};

// Writes one signal packet (type 6, then the id) at every 16-byte step of a zeroed report, leaving
// the rssi byte zero. For example, {3, 4, 5} with 40 bytes puts packets at 0 and 16 and the start
// of a third at 32, inside an 8-byte tail that the decoder drops. `size` must reach past the last
// packet's start plus one.
std::vector<uint8_t> signal_packets(std::initializer_list<uint8_t> ids, size_t size) {
  std::vector<uint8_t> report(size, 0);
  size_t at = 0;
  for (uint8_t id : ids) {
    report[at] = 6;
    report[at + 1] = id;
    at += 16;
  }
  return report;
}

TEST(HidReceiverList, RecognisesReceiversAndNamesThem) {
  struct Case {
    uint16_t vendor, product;
    std::optional<std::string> product_string;
    bool receiver;
  };
  const Case cases[] = {
      {0x1209, 0x7690, "Receiver", true},     {0x1209, 0x7690, "Korvane tracker", false},
      {0x1209, 0x7690, "TRACKER v2", false},  {0x1209, 0x7690, "Wireless\tTracker", false},
      {0x1209, 0x7690, "Trackers hub", true}, {0x1209, 0x7690, std::nullopt, true},
      {0x1209, 0x7691, "Receiver", false},    {0x1234, 0x7690, "Receiver", false},
  };
  // The cases cover different casing and whitespace in product strings, a missing product string,
  // and a wrong product or vendor id.
  for (const auto& c : cases)
    EXPECT_EQ(is_hid_receiver(c.vendor, c.product, c.product_string), c.receiver) << c.product_string.value_or("-");

  FakeHid hid;
  hid.devices = {
      {0x1209, 0x7690, "/dev/hidraw2", "1-3:1.0", std::nullopt, "Dongle", std::nullopt, 0},
      {0x1209, 0x7690, "/dev/hidraw1", "1-2:1.0", std::nullopt, std::nullopt, std::nullopt, 0},
      {0x1209, 0x7690, "/dev/hidraw9", "1-3:1.0", "Other", "Copy", std::nullopt, 0},
      {0x1209, 0x7690, "/dev/hidraw3", "1-1:1.0", "Acme", "Tracker", std::nullopt, 0},
  };
  // Four devices go in. The tracker is dropped, and of the two with key "1-3:1.0" only the first
  // listed, /dev/hidraw2, is kept.
  auto list = list_hid_receivers(hid);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);  // sorted by key, the second "1-3:1.0" and the tracker left out
  EXPECT_EQ((*list)[0].key, "1-2:1.0");
  // With no manufacturer the name starts with "Unknown", and with no product string it ends in
  // "Receiver".
  EXPECT_EQ((*list)[0].name, "Unknown Receiver");
  EXPECT_EQ((*list)[1].name, "Unknown Dongle");
  EXPECT_EQ((*list)[1].device.path, "/dev/hidraw2");

  hid.enumerate_error = "udev failed";
  // The backend's error text comes back with a fixed prefix.
  EXPECT_EQ(list_hid_receivers(hid).error().text(), "Failed to enumerate HID devices: udev failed");
}

TEST(HidReceiverKey, UsbPortAndInterfaceFromSysfs) {
  // The key is the USB port and interface component that sits just above the HID node.
  EXPECT_EQ(usb_interface_key("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:1209:7690.0005"),
            "1-2.3:1.0");
  // A virtual (uhid) device has no USB interface in its path, so it has no key.
  EXPECT_EQ(usb_interface_key("/sys/devices/virtual/misc/uhid/0005:046D:B33D.0001"), std::nullopt);

  // The hidraw node's device link, as sysfs lays it out; an unknown node keeps its path as key.
  testing::TempDir sys;
  auto device = sys / "devices/usb1/1-2/1-2.3/1-2.3:1.0/0003:1209:7690.0005";
  std::filesystem::create_directories(device);
  std::filesystem::create_directories(sys / "class/hidraw/hidraw3");
  std::filesystem::create_symlink(device, sys / "class/hidraw/hidraw3/device");
  // Resolves the hidraw node's device symlink under the given sysfs root.
  EXPECT_EQ(hidraw_port_key("/dev/hidraw3", sys.path().string()), "1-2.3:1.0");
  EXPECT_EQ(hidraw_port_key("/dev/hidraw4", sys.path().string()), "/dev/hidraw4");
}

class HidDiscoveryTest : public ::testing::Test {
 protected:
  ~HidDiscoveryTest() override {
    // Every reader ends on the run flag and reports back before the fakes go away.
    run_flag->store(false);
    // Bounded to 100 rounds so teardown cannot wait forever on a reader that never reports back.
    for (int i = 0; i < 100 && !discovery.open_keys().empty(); ++i) discovery.wait();
  }
  std::vector<InputEvent> events() {
    std::vector<InputEvent> out;
    queue.second.drain(out);
    return out;
  }
  // Waits for the next event a reader thread sends.
  std::optional<InputEvent> next_event() { return queue.second.pop_for(5s); }

  // With a receiver open the wait lasts until a reader reports back, which the tests cause.
  static constexpr HidTimings timings{1ms, 1ms, 20, 2ms, 5s};
  // Members are built in declaration order: the queue before the registry that takes its sender,
  // and the run flag before the discovery that shares it. The destructor body runs before any of
  // them is destroyed.
  std::shared_ptr<FakeHid> hid = std::make_shared<FakeHid>();
  std::pair<InputSender, InputReceiver> queue = make_input_queue();
  std::shared_ptr<ReceiverRegistry> registry = std::make_shared<ReceiverRegistry>(queue.first);
  RunFlag run_flag = make_run_flag();
  HidDiscovery discovery{hid, registry, run_flag, timings};
  testing::LogCapture logs;
};

TEST_F(HidDiscoveryTest, NoReceiverIsShownOnceWithoutALogLine) {
  // A second pass with nothing plugged finds the same message and sends nothing more.
  discovery.search_pass();
  discovery.search_pass();
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"Receiver not found"}});
  EXPECT_EQ(logs.count_containing("Receiver not found"), 0u);
  EXPECT_EQ(discovery.next_wait(), timings.none_open);
}

TEST_F(HidDiscoveryTest, ReadsWholePacketsUnderTheReceiversSlot) {
  // The registry hands out slots in order, so this receiver gets slot 1 and, per the log line,
  // tracker ids starting at 32.
  registry->slot_of("dock:somewhere");  // slot 0 is taken: this receiver gets slot 1
  hid->plug("/dev/hidraw4", "1-2:1.0");
  // Both nodes have the same key, so only the first is opened.
  hid->plug("/dev/hidraw5", "1-2:1.0");  // listed twice: opened once
  discovery.search_pass();
  EXPECT_EQ(hid->opens, 1);
  EXPECT_TRUE(logs.has(info, "Receiver connected: Acme Receiver (trackers from 32)"));
  EXPECT_EQ(events(), std::vector<InputEvent>{Receivers{"Acme Receiver"}});

  hid->state("/dev/hidraw4")->push(signal_packets({3, 4, 5}, 40));  // 40 bytes: two whole packets
  hid->state("/dev/hidraw4")->push(signal_packets({6}, 16));
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i)
    if (auto e = next_event()) ids.push_back(std::get<Telemetry>(*e).id);
  // Slot 1 adds 32 to each id: 3 becomes 35 and 4 becomes 36. Id 5 sits in the incomplete tail and
  // is lost, and 6 becomes 38.
  EXPECT_EQ(ids, (std::vector<int>{35, 36, 38}));
  // The reader thread's name carries the receiver's slot.
  EXPECT_EQ(hid->state("/dev/hidraw4")->reader(), "hid-receiver-1");
  // A pass that finds the already open key does not open it again.
  discovery.search_pass();
  EXPECT_EQ(hid->opens, 1);
  EXPECT_EQ(discovery.next_wait(), timings.some_open);
}

TEST_F(HidDiscoveryTest, UnpluggedReceiverComesBackUnderTheSameSlot) {
  registry->slot_of("first");
  hid->plug("/dev/hidraw4", "1-2:1.0");
  discovery.search_pass();
  events();
  hid->unplug("/dev/hidraw4");
  // Returns once the reader thread reports that it ended.
  discovery.wait();  // returns with the reader's notice
  EXPECT_TRUE(logs.has(warn, "Receiver disconnected: device disconnected"));
  // The reader destroyed its device, which closes it.
  EXPECT_FALSE(hid->state("/dev/hidraw4")->is_open());
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"device disconnected"}});
  EXPECT_TRUE(discovery.open_keys().empty());

  // Twenty quick passes, then back to the idle pace.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(discovery.next_wait(), timings.after_loss) << i;
    // Each loop is one pass with nothing plugged and then one wait, which with nothing open lasts
    // the short time shown by next_wait.
    discovery.search_pass();
    discovery.wait();
  }
  EXPECT_EQ(discovery.next_wait(), timings.none_open);

  // Plugged back into the same port: a new hidraw node, the same key, slot and thread name.
  hid->plug("/dev/hidraw7", "1-2:1.0");
  discovery.search_pass();
  // The reader's disconnect text was the last message shown, so "Receiver not found" differs from
  // it and is sent once before the reconnect.
  EXPECT_EQ(events(), (std::vector<InputEvent>{SourceMessage{"Receiver not found"}, Receivers{"Acme Receiver"}}));
  hid->state("/dev/hidraw7")->push(signal_packets({2}, 16));
  auto e = next_event();
  ASSERT_TRUE(e.has_value());
  // Id 2 plus the slot's 32 gives 34: the reconnected receiver kept slot 1.
  EXPECT_EQ(std::get<Telemetry>(*e).id, 34);
  EXPECT_EQ(hid->state("/dev/hidraw7")->reader(), "hid-receiver-1");
}

TEST_F(HidDiscoveryTest, OpenFailureIsShownOnlyWhileNothingIsOpen) {
  const std::string denied = "Failed to open a device with path '/dev/hidraw4': Permission denied";
  hid->plug("/dev/hidraw4", "1-2:1.0");
  hid->open_errors["/dev/hidraw4"] = denied;
  discovery.search_pass();
  discovery.search_pass();  // the same text again: neither sent nor logged twice
  const std::string shown = "Failed to open the receiver: " + denied;
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{shown}});
  EXPECT_EQ(logs.count_containing(shown), 1u);
  // Every open failed, so none was counted.
  EXPECT_EQ(hid->opens, 0);

  hid->plug("/dev/hidraw5", "1-3:1.0");
  logs.clear();
  // A second receiver on another key opens. The first still fails, but with a receiver open the
  // error is neither sent nor logged.
  discovery.search_pass();
  discovery.search_pass();
  EXPECT_EQ(events(), std::vector<InputEvent>{Receivers{"Acme Receiver"}});
  EXPECT_EQ(logs.count_containing("Permission denied"), 0u);
  EXPECT_EQ(discovery.next_wait(), timings.some_open);
}

TEST_F(HidDiscoveryTest, NinthKeyIsSkippedSilently) {
  // Fills eight slots with other keys. The test shows that the receiver's key then gets no slot
  // and is never opened.
  for (int i = 0; i < 8; ++i) registry->slot_of("key" + std::to_string(i));
  hid->plug("/dev/hidraw4", "1-2:1.0");
  discovery.search_pass();
  EXPECT_EQ(hid->opens, 0);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(HidDiscoveryTest, EnumerationFailureIsShownAndLogged) {
  hid->enumerate_error = "udev failed";
  discovery.search_pass();
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"Failed to enumerate HID devices: udev failed"}});
  EXPECT_TRUE(logs.has(warn, "Failed to enumerate HID devices: udev failed"));
}

TEST(HidDiscoveryThread, LibraryFailureEndsTheSearch) {
  auto [tx, rx] = make_input_queue();
  auto registry = std::make_shared<ReceiverRegistry>(tx);
  auto hid = std::make_shared<FakeHid>();
  hid->init_error = "no hidraw";
  // The thread is still spawned. Backend init fails inside it, the search ends, and the failure
  // text is left on the registry.
  auto thread = spawn_hid_discovery(registry, make_run_flag(), hid);
  ASSERT_TRUE(thread.has_value());
  thread->join();

  EXPECT_EQ(registry->message(), "HID unavailable: no hidraw");
}

TEST(HidDiscoveryThread, StartReceiversSearchesUntilTheRunFlagClears) {
  testing::LogCapture logs;
  auto [tx, rx] = make_input_queue();
  auto run_flag = make_run_flag();
  auto hid = std::make_shared<FakeHid>();
  auto started = start_receivers(tx, run_flag, hid, HidTimings{1ms, 1ms, 20, 1ms, 1ms});
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(rx.pop_for(5s), InputEvent(SourceMessage{"Receiver not found"}));
  EXPECT_TRUE(logs.has(info, "Searching for receiver (VID=0x1209, PIDs=[7690])"));
  hid->plug("/dev/hidraw4", "1-2:1.0");
  EXPECT_EQ(rx.pop_for(5s), InputEvent(Receivers{"Acme Receiver"}));
  run_flag->store(false);
  // Destroying the search thread joins it and the reader it started: the receiver is closed and
  // nothing holds the backend or the registry any more.
  started->search = std::jthread();
  EXPECT_FALSE(hid->state("/dev/hidraw4")->is_open());
  // Only the test's own pointers remain, so both threads have released their shared references.
  EXPECT_EQ(hid.use_count(), 1);
  EXPECT_EQ(started->registry.use_count(), 1);
}

TEST(HidDiscoveryThread, AReaderKilledByAnExceptionIsLoggedAndTheReceiverReadAgain) {
  testing::LogCapture logs;
  auto [tx, rx] = make_input_queue();
  auto hid = std::make_shared<FakeHid>();
  auto started = start_receivers(tx, make_run_flag(), hid, HidTimings{1ms, 1ms, 20, 1ms, 1ms});
  ASSERT_TRUE(started.has_value());
  hid->plug("/dev/hidraw4", "1-2:1.0");
  // Waits until the search has opened the receiver and the reader holds the device.
  ASSERT_TRUE(testing::eventually([&] { return hid->state("/dev/hidraw4") && hid->state("/dev/hidraw4")->is_open(); }));
  {
    auto state = hid->state("/dev/hidraw4");
    std::lock_guard lock(state->mutex);
    // Set under the device's mutex and then notified, so a read blocked in wait_for wakes and
    // throws.
    state->throw_on_read = true;
    state->ready.notify_all();
  }
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(hid->mutex);
    // A second open shows the search picked the receiver up again after the reader died.
    return hid->opens >= 2;
  })) << "the search opened the receiver again";
  EXPECT_TRUE(logs.has(spdlog::level::err, "Receiver reader 0 stopped by an exception: bad report length"));
  EXPECT_TRUE(logs.has(warn, "Receiver disconnected: stopped by an exception: bad report length"));
  // The new reader reads as before.
  hid->state("/dev/hidraw4")->push(signal_packets({3}, 64));
  EXPECT_TRUE(testing::eventually([&] {
    // Drains everything, because Receivers and SourceMessage events may come before the telemetry.
    while (auto event = rx.try_pop()) {
      if (std::holds_alternative<Telemetry>(*event)) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace korvane::input

/*
 * Tests the dock receiver's serial session and its thread. DockSessionTest builds one DockSession
 * over a scripted serial port, a shared status block, a stop flag, a command channel and a
 * receiver registry, then drives it one `pass()` at a time on a clock of its own. Each test pushes
 * frames or errors into the script and checks the outcome: events drained from the input queue,
 * bytes written to the port, the shared status and the logs. The DockReaderThread tests use
 * `start_dock_reader` instead, with real short waits, and check that commands reach the port, that
 * the port can be taken back and that dropping the handle joins the thread.
 */
#include "server/input/dock_reader.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "server/platform/fake_serial.h"
#include "server/platform/thread.h"

namespace korvane::input {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedSerialPort;
using platform::SerialScript;
using spdlog::level::info;
using spdlog::level::warn;

const std::vector<uint8_t> kAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};  // text 060504030201

// The payload ends with the six address bytes, so the address the session reports is built from
// these; with the default it is the text checked against the log and the registry key.
std::vector<uint8_t> hello_frame(const std::vector<uint8_t>& address = kAddress) {
  std::vector<uint8_t> payload = {2, 1, 0, 7, 12, 1};
  payload.insert(payload.end(), address.begin(), address.end());
  return encode_serial_frame(3, payload);
}
// One TrackerPacket per id, the id in byte 1; the session adds its slot's first tracker, so id 3
// read by the dock in slot 1 (trackers from 32) comes out as 35.
std::vector<uint8_t> packets_frame(std::initializer_list<uint8_t> ids) {
  std::vector<uint8_t> payload;
  for (uint8_t id : ids) {
    TrackerPacket p{};
    p[0] = 6, p[1] = id, p[15] = 50;
    payload.insert(payload.end(), p.begin(), p.end());
  }
  return encode_serial_frame(1, payload);
}
// The text goes without a newline; the session adds the "\n" that the console checks expect.
std::vector<uint8_t> console_frame(std::string_view text) {
  return encode_serial_frame(2, std::vector<uint8_t>(text.begin(), text.end()));
}
// A valid frame the tests give no other role, used only as a sign of life.
std::vector<uint8_t> other_frame() { return encode_serial_frame(9, std::vector<uint8_t>{1}); }

// A session driven pass by pass. The clock is the test's: every empty read stands for one 10 ms
// read time-out and advances it, so the time limits are reached without waiting.
class DockSessionTest : public ::testing::Test {
 protected:
  DockSessionTest() {
    // Only empty reads call `on_idle`, so a pass that reads a frame leaves the clock alone; with
    // 10 ms per empty read, the 4 s hello limit takes 400 empty passes.
    script->on_idle = [this] { clock += 10ms; };
  }

  DockSession& session() {
    // Built lazily so that each test can fill the registry, script and flags before the session
    // first looks at them; the 4 s and the two 5 s values are the limits the hello, silence and
    // follow tests measure.
    if (!session_)
      session_.emplace(port, "COM7", shared, stop, commands.second, registry, 4s,
                       DockOptions{5s, 5s, [this] { return clock; }});
    return *session_;
  }
  std::optional<DockEnd> pass() { return session().pass(); }
  // Runs passes until the session ends; gives the end and the time it took.
  std::pair<DockEnd, Duration> run_to_end() {
    const Instant from = clock;
    // 10000 empty passes are 100 s of test clock, far past every limit, so a session that never
    // ends fails the test instead of hanging it.
    for (int i = 0; i < 10000; ++i)
      if (auto end = pass()) return {*end, clock - from};
    ADD_FAILURE() << "the session did not end";
    // A default end and zero duration, reached only after the failure is recorded.
    return {};
  }
  std::vector<InputEvent> events() {
    std::vector<InputEvent> out;
    // Draining empties the queue, so each call sees only what came since the last; tests call
    // `events()` on its own to discard earlier events.
    queue.second.drain(out);
    return out;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    // Receivers, SourceMessage and other non-telemetry events are dropped here.
    for (auto& e : events())
      if (auto* t = std::get_if<Telemetry>(&e)) out.push_back(t->id);
    return out;
  }
  // A listed dock receiver other than this one, so diversity can pair them.
  void other_dock(std::string address) {
    // Asking for the slot first gives the other dock the next free one, slot 0 when nothing else
    // is listed, before it is added and given its address.
    registry->slot_of("dock:" + address);
    registry->add("dock:" + address, kDockReceiverName);
    registry->set_address("dock:" + address, address);
  }

  Instant clock = Clock::now();
  std::shared_ptr<SerialScript> script = std::make_shared<SerialScript>();
  ScriptedSerialPort port{script};
  std::shared_ptr<DockShared> shared = std::make_shared<DockShared>();
  std::atomic<bool> stop{false};
  std::pair<ChannelSender<Bytes>, ChannelReceiver<Bytes>> commands = make_channel<Bytes>();
  std::pair<InputSender, InputReceiver> queue = make_input_queue();
  std::shared_ptr<ReceiverRegistry> registry = std::make_shared<ReceiverRegistry>(queue.first);
  testing::LogCapture logs;
  // Declared last, so it is destroyed first, before the members passed to its constructor.
  std::optional<DockSession> session_;
};

TEST_F(DockSessionTest, PacketsCountOnlyAfterTheHello) {
  // Taking slot 0 for another key leaves slot 1 to the dock.
  registry->slot_of("hid");  // this dock gets slot 1
  script->push(packets_frame({3}));
  // Packets before a hello neither end the session nor yield events.
  EXPECT_EQ(pass(), std::nullopt);
  EXPECT_TRUE(events().empty());

  script->push(hello_frame());
  pass();
  EXPECT_TRUE(logs.has(info, "Dock receiver on COM7: firmware 0.7.12, address 060504030201 (trackers from 32)"));
  EXPECT_EQ(events(), std::vector<InputEvent>{Receivers{"Korvane Dock Receiver"}});
  // The registry key is "dock:" plus the address text.
  EXPECT_EQ(registry->slot_of("dock:060504030201"), 1);
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->status, DockStatus::hello);
    EXPECT_EQ(shared->hello->address, "060504030201");
  }
  script->push(packets_frame({3, 4}));
  script->push(hello_frame());  // a later hello registers nothing again
  pass();
  pass();
  // Only the packets read after the first hello count, offset by slot 1: ids 3 and 4 become 35 and
  // 36.
  EXPECT_EQ(ids(), (std::vector<int>{35, 36}));
  EXPECT_EQ(script->written(), "");  // no diversity: nothing to follow
}

TEST_F(DockSessionTest, NoHelloWithinTheTimeout) {
  script->push(packets_frame({1}));
  // After the one packets frame every read is empty, so the clock moves 10 ms per pass until the
  // hello limit ends the session.
  auto [end, took] = run_to_end();
  EXPECT_EQ(end, (DockEnd{DockStatus::no_hello, ""}));
  EXPECT_EQ(took, 4s);
  session().finish(end);
  EXPECT_EQ(shared->status, DockStatus::no_hello);
  EXPECT_TRUE(events().empty());
  // Nothing was ever registered, so neither a log line nor an event is expected.
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(DockSessionTest, SilenceAfterTheHelloUnlistsTheReceiver) {
  script->push(hello_frame());
  pass();
  events();
  // Two seconds stay under the 5 s silence limit; the valid frame that follows restarts the count,
  // so the end comes 5 s later rather than 3 s.
  clock += 2s;
  script->push(other_frame());  // any valid frame is a sign of life
  pass();
  // Bytes that do not make a valid frame; they are read but do not restart the silence count.
  script->push({0x05, 0x01, 0x00});  // an invalid frame is not
  auto [end, took] = run_to_end();
  EXPECT_EQ(end, (DockEnd{DockStatus::ended, "the dock receiver went silent"}));
  EXPECT_EQ(took, 5s);
  session().finish(end);
  EXPECT_TRUE(logs.has(info, "Dock receiver on COM7 no longer read: the dock receiver went silent"));
  // `finish` unlists the receiver, which posts the end's reason as a SourceMessage.
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"the dock receiver went silent"}});
  EXPECT_EQ(shared->status, DockStatus::ended);
}

TEST_F(DockSessionTest, SecondaryIsToldWhomToFollow) {
  // Called before this dock registers, so this one becomes the secondary and follows the primary's
  // address.
  other_dock("AAAAAAAAAAAA");  // slot 0: the primary
  registry->set_diversity(true);
  script->push(hello_frame());
  pass();
  EXPECT_EQ(script->written(), "");  // the hello was read in this pass; the follow comes next
  const Instant first = clock;
  pass();
  EXPECT_EQ(script->written(), "follow AAAAAAAAAAAA\n");
  // Repeated every 5 s while frames keep coming.
  while (script->written() == "follow AAAAAAAAAAAA\n" && clock - first < 6s) {
    script->push(other_frame());
    clock += 10ms;
    pass();
  }
  // Exactly 5 s between the two follows shows the repeat interval.
  EXPECT_EQ(clock - first, 5s);
  EXPECT_EQ(script->written(), "follow AAAAAAAAAAAA\nfollow AAAAAAAAAAAA\n");
  registry->set_diversity(false);
  // Two passes: the change is seen in one and the "follow off" is written in the next.
  pass();
  pass();
  EXPECT_EQ(script->written(), "follow AAAAAAAAAAAA\nfollow AAAAAAAAAAAA\nfollow off\n");
  // One flush per command line written.
  EXPECT_EQ(script->flushes, 3u);
}

TEST_F(DockSessionTest, ConsoleTextIsKeptWithinItsLimit) {
  script->push(console_frame("ok"));
  pass();
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->console, "ok\n");
    EXPECT_EQ(shared->last_text, clock);
    // Filled under the lock, 3 bytes below the limit, to probe the size check.
    shared->console.assign(DockShared::kConsoleLimit - 3, 'x');
  }
  clock += 1s;
  // The four letters would pass the limit by one, so the text is dropped while `last_text` still
  // moves.
  script->push(console_frame("four"));  // would pass the limit: dropped, but it still counts as text
  pass();
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->console.size(), DockShared::kConsoleLimit - 3);
    EXPECT_EQ(shared->last_text, clock);
  }
  script->push(console_frame("3by"));
  pass();
  std::lock_guard lock(shared->mutex);
  // The check counts the text without its newline: 3 more bytes reach the limit exactly and are
  // kept, and the added "\n" makes the size limit + 1.
  EXPECT_EQ(shared->console.size(), DockShared::kConsoleLimit + 1);
  EXPECT_TRUE(shared->console.ends_with("3by\n"));
}

TEST_F(DockSessionTest, QueuedCommandsAreWrittenBeforeTheRead) {
  commands.first.send(Bytes{'p', 'a', 'i', 'r', '\n'});
  commands.first.send(Bytes{'e', 'x', 'i', 't', '\n'});
  pass();
  EXPECT_EQ(script->written(), "pair\nexit\n");
  // Each queued command is written and flushed on its own.
  EXPECT_EQ(script->flushes, 2u);
  script->write_error = "Input/output error";
  commands.first.send(Bytes{'x'});
  // A failed write ends the session at once with the port's error text.
  EXPECT_EQ(pass(), (DockEnd{DockStatus::ended, "Input/output error"}));
}

TEST_F(DockSessionTest, ReadErrorEndsAndUnlists) {
  script->push(hello_frame());
  pass();
  events();
  // The next read fails with this text instead of returning data.
  script->push_error("Input/output error");
  auto end = pass();
  ASSERT_EQ(end, (DockEnd{DockStatus::ended, "Input/output error"}));
  session().finish(*end);
  EXPECT_EQ(events(), std::vector<InputEvent>{SourceMessage{"Input/output error"}});
}

TEST_F(DockSessionTest, NinthReceiverIsListedButNotRead) {
  // Eight other keys fill the slots, so the dock is listed without a slot.
  for (int i = 0; i < 8; ++i) registry->slot_of("key" + std::to_string(i));
  script->push(hello_frame());
  pass();
  EXPECT_TRUE(logs.has(warn, "Dock receiver on COM7: too many receivers, its trackers are not read"));
  EXPECT_EQ(registry->joined_names(), "Korvane Dock Receiver");
  events();
  script->push(packets_frame({1}));
  script->push(console_frame("still here"));
  pass();
  pass();
  // Without a slot its packets yield no events, while console text is still kept.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(shared->console, "still here\n");
}

TEST_F(DockSessionTest, StopEndsAtTheNextPassWithoutReading) {
  script->push(hello_frame());
  pass();
  script->push(packets_frame({1}));
  script->push(packets_frame({2}));
  pass();
  // The flag is checked before reading, so the queued frame stays unread.
  stop = true;
  EXPECT_EQ(pass(), (DockEnd{DockStatus::ended, "the port was taken to do something else"}));
  EXPECT_EQ(script->reads.size(), 1u);  // the second frame was never read
}

TEST_F(DockSessionTest, ClosedInputQueueStopsTheReader) {
  script->push(hello_frame());
  pass();
  // Closing the receiving side makes forwarding fail; the session then raises the stop flag itself
  // and ends on the next pass as if stopped.
  queue.second.close();
  script->push(packets_frame({1}));
  pass();
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(pass(), (DockEnd{DockStatus::ended, "the port was taken to do something else"}));
}

// The thread itself, over a scripted port with real (short) waits.
using testing::eventually;

TEST(DockReaderThread, SendsCommandsAndGivesThePortBack) {
  testing::LogCapture logs;
  auto [tx, rx] = make_input_queue();
  auto registry = std::make_shared<ReceiverRegistry>(tx);
  auto script = std::make_shared<SerialScript>();
  // Each empty read waits 1 ms of real time.
  script->idle_wait = 1ms;
  std::string thread_name;
  // Records which thread does the reads, checked against the reader's thread name at the end.
  script->on_idle = [&] { thread_name = platform::current_thread_name(); };
  auto reader = start_dock_reader(std::make_unique<ScriptedSerialPort>(script), "COM7", registry, 4s);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->hello_info(), std::nullopt);
  script->push(hello_frame());
  EXPECT_EQ(rx.pop_for(5s), InputEvent(Receivers{"Korvane Dock Receiver"}));
  ASSERT_TRUE(eventually([&] { return reader->status() == DockStatus::hello; }));
  EXPECT_EQ(reader->hello_info()->address, "060504030201");

  // `quiet_for` is false until console text has arrived at all.
  EXPECT_FALSE(reader->quiet_for(0s));  // no console text yet
  reader->send(std::vector<uint8_t>{'v', '\n'});
  script->push(console_frame("v1.2"));
  // True once text has arrived and nothing newer came for the given time; with 1 h it stays false.
  ASSERT_TRUE(eventually([&] { return reader->quiet_for(0s); }));
  EXPECT_FALSE(reader->quiet_for(1h));
  EXPECT_EQ(reader->take_console(), "v1.2\n");
  // Taking the console resets it to the state before any text.
  EXPECT_FALSE(reader->quiet_for(0s));
  EXPECT_EQ(script->written(), "v\n");

  // Taking the port ends the thread and hands the port back still open.
  auto port = reader->take_port();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->name(), "COM7");
  EXPECT_FALSE(script->closed);
  EXPECT_EQ(reader->status(), DockStatus::ended);
  EXPECT_EQ(thread_name, "dock-receiver-C");
  EXPECT_TRUE(logs.has(info, "Dock receiver on COM7 no longer read: the port was taken to do something else"));
  reader->send(std::vector<uint8_t>{'x'});  // after the end: dropped quietly
}

TEST(DockReaderThread, DroppingTheReaderOfASilentPortJoinsItsThread) {
  auto [tx, rx] = make_input_queue();
  auto script = std::make_shared<SerialScript>();
  // Every read waits its full 50 ms, so dropping the handle has to wait out a read in progress.
  script->idle_wait = 50ms;  // a silent port: every read waits its whole time-out
  {
    auto reader = start_dock_reader(std::make_unique<ScriptedSerialPort>(script), "COM8",
                                    std::make_shared<ReceiverRegistry>(tx), 4s);
    ASSERT_TRUE(reader.has_value());
    script->push(hello_frame());
    ASSERT_TRUE(eventually([&] { return reader->status() == DockStatus::hello; }));
  }
  // The thread has ended by the time the handle is gone: it closed the port and unlisted its receiver.
  {
    std::lock_guard lock(script->mutex);
    EXPECT_TRUE(script->closed);
  }
  std::vector<InputEvent> events;
  rx.drain(events);
  ASSERT_FALSE(events.empty());
  // The thread's last act is unlisting the receiver, so its message is the newest event.
  EXPECT_EQ(events.back(), InputEvent(SourceMessage{"the port was taken to do something else"}));
}

}  // namespace
}  // namespace korvane::input

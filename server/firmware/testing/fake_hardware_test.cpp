/*
 * Exercises FakeHardware through two handles on one machine: the console's lookup order and
 * virtual clock, then a DFU link's short reads, a fetch's progress and cap, and a write of an
 * empty UF2 image.
 */
#include "server/firmware/testing/fake_hardware.h"

#include <gtest/gtest.h>

namespace korvane::firmware::testing {
namespace {

using std::chrono::milliseconds;

TEST(FakeHardware, ConsoleRepliesOnceThenStandingThenScriptThenSilence) {
  FakeHardware fake;
  // Scripting goes through fake and calls go through machine; the results match only because the
  // copy shares its state.
  FakeHardware machine(fake);  // a copy shares the machine
  fake.reply("COM3", "info\r", std::string("standing"));
  // The one-shot reply wins over the standing one for the same port and command, but only once.
  fake.reply_once("COM3", "info\r", std::string("first"));
  fake.reply_once("COM4", "list\r", std::unexpected(IoError{IoErrorKind::busy, "Device or resource busy"}));
  fake.on_console([](std::string_view port, std::string_view command) -> ConsoleReply {
    return std::string(port) + " heard " + std::string(command);
  });
  fake.set_console_cost(milliseconds(250));

  EXPECT_EQ(machine.console("COM3", "info\r", milliseconds(1200)), "first");
  EXPECT_EQ(machine.console("COM3", "info\r", milliseconds(1200)), "standing");
  // COM4 has no standing reply, so once its one-shot error is used up, the next call falls through
  // to on_console.
  EXPECT_EQ(machine.console("COM4", "list\r", milliseconds(1200)).error().message, "Device or resource busy");
  EXPECT_EQ(machine.console("COM4", "list\r", milliseconds(1200)), "COM4 heard list\r");
  const std::vector<std::string> ports{"COM3", "COM5"};
  EXPECT_EQ(machine.console_many(ports, "\ninfo\n", milliseconds(400)).size(), 2u);
  // Four single exchanges plus the two of console_many, each costing 250 ms of virtual time, put
  // the clock at 1500 ms.
  EXPECT_EQ(fake.now(), milliseconds(6 * 250));
  machine.sleep(milliseconds(500));
  EXPECT_EQ(fake.now(), milliseconds(2000));
  // The record keeps the deadline each call was given, along with its port and command.
  EXPECT_EQ(fake.calls_of("console")[0], (FakeCall{"console", "COM3", "info\r", milliseconds(1200)}));
}

TEST(FakeHardware, LinksFetchesAndDrives) {
  FakeHardware fake;
  auto script = std::make_shared<LinkScript>();
  script->read_limit = 7;
  // Each write is answered with its bytes twice, so the five bytes written below leave ten
  // pending: a read of 7, then 3, then none.
  script->respond = [](std::span<const uint8_t> bytes) {
    std::vector<uint8_t> echo(bytes.begin(), bytes.end());
    echo.insert(echo.end(), echo.begin(), echo.end());
    return echo;
  };
  fake.link_dfu("COM9", script);
  auto link = fake.open_dfu_port("COM9");
  ASSERT_TRUE(link);
  const std::vector<uint8_t> hello{1, 2, 3, 4, 5};
  ASSERT_TRUE((*link)->write(hello));
  std::array<uint8_t, 64> buffer{};
  EXPECT_EQ((*link)->read(buffer, milliseconds(5)), 7u) << "at most the read limit";
  EXPECT_EQ((*link)->read(buffer, milliseconds(5)), 3u);
  EXPECT_EQ((*link)->read(buffer, milliseconds(5)), 0u);
  // Only the empty read moved the clock; the two reads that found bytes took no virtual time.
  EXPECT_EQ(fake.now(), milliseconds(5)) << "an empty read waits out its time-out on the virtual clock";
  EXPECT_EQ(fake.open_cradle_port("COM9").error().kind, IoErrorKind::not_found);

  std::vector<float> progress;
  // With pieces of 4 bytes, a 10-byte body reports after 4, 8 and 10 bytes: 0.4, 0.8 and 1.0.
  fake.set_piece(4);
  fake.answer("https://korvane.example/firmware/versions.json", {std::vector<uint8_t>(10, 'x')});
  auto body = fake.fetch("https://korvane.example/firmware/versions.json", 10, [&](float f) { progress.push_back(f); });
  ASSERT_TRUE(body);
  EXPECT_EQ(progress, (std::vector<float>{0.4f, 0.8f, 1.0f}));
  // The body has 10 bytes, one over the cap of 9.
  EXPECT_FALSE(fake.fetch("https://korvane.example/firmware/versions.json", 9, {})) << "over the cap";
  EXPECT_FALSE(fake.fetch("https://korvane.example/firmware/other.bin", 9, {}));

  progress.clear();
  const Uf2Drive drive{"/media/NANO", "nice!nano"};
  // The empty write still succeeds and is recorded under its root, with a size of 0.
  ASSERT_TRUE(fake.write_uf2(drive, {}, [&](float f) { progress.push_back(f); }));
  EXPECT_TRUE(progress.empty()) << "an empty image reports nothing";
  EXPECT_EQ(fake.uf2_written().at("/media/NANO").size(), 0u);
}

}  // namespace
}  // namespace korvane::firmware::testing

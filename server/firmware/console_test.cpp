/*
 * Tests the console readers on replies written inline. It covers a full receiver reply under both
 * line endings, key lines that overwrite earlier values, the version line and banner title,
 * version normalizing and comparing, addresses, trimming, the product word, and the stored-device
 * list. The table-driven tests print the failing input alongside each failed expectation.
 */
#include "server/firmware/console.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::firmware {
namespace {

using Opt = std::optional<std::string>;

TEST(ConsoleInfo, ReadsAReceiverReplyWithEitherLineEnding) {
  // The banner repeats its first word and the version carries "+0", so the title rule and the
  // version cut are both exercised. The "SOC:" line matches no key and changes nothing.
  const std::string crlf =
      "Korvane Korvane Receiver\r\nKorvane-Tracker-nRF-Receiver 0.9.0+0\r\n\r\nBoard: promicro_uf2\r\nSOC: "
      "nrf52840\r\nTarget: promicro_uf2/nrf52840\r\n\r\nDevice address: 106ADFCB42FF\r\n\r\nStored devices: 2 of "
      "24\r\nCommands: pair-time remove-address\r\nRadio: on, listening to paired trackers\r\n";
  ConsoleInfo info = parse_console_info(crlf);
  EXPECT_EQ(info.title, Opt("Korvane Receiver"));
  EXPECT_EQ(info.name, Opt("Korvane-Tracker-nRF-Receiver"));
  EXPECT_EQ(info.version, Opt("0.9.0"));
  EXPECT_EQ(info.board, Opt("promicro_uf2"));
  EXPECT_EQ(info.target, Opt("promicro_uf2/nrf52840"));
  EXPECT_EQ(info.device_address, Opt("106ADFCB42FF"));
  EXPECT_EQ(info.stored, (std::pair<uint32_t, uint32_t>(2, 24)));
  EXPECT_EQ(info.commands, (std::vector<std::string>{"pair-time", "remove-address"}));
  EXPECT_EQ(info.radio_pairing, false);
  // The reply has no "IMU:", "Receiver address:", "Tracker ID:" or "Pair state:" line, so these
  // fields must stay absent.
  EXPECT_FALSE(info.imu || info.receiver_address || info.tracker_id || info.pair_state);
  EXPECT_TRUE(info.has_command("remove-address"));
  // has_command matches whole entries only: "remove" is just a prefix of "remove-address".
  EXPECT_FALSE(info.has_command("remove"));
  EXPECT_TRUE(info.mentions_product_word());

  std::string lf = crlf;
  std::erase(lf, '\r');
  // With every carriage return removed, the record must still match field for field under the
  // defaulted operator==.
  EXPECT_EQ(parse_console_info(lf), info);
}

// One key line after an earlier value, and what the record then holds for that field.
struct KeyCase {
  std::string line;
  std::function<bool(const ConsoleInfo&)> holds;
};

TEST(ConsoleInfo, KeyLinesOverwriteWithTheirOwnValueRules) {
  auto address = [](Opt want) { return [want](const ConsoleInfo& i) { return i.device_address == want; }; };
  auto id = [](std::optional<uint8_t> want) { return [want](const ConsoleInfo& i) { return i.tracker_id == want; }; };
  auto stored = [](std::optional<std::pair<uint32_t, uint32_t>> want) {
    return [want](const ConsoleInfo& i) { return i.stored == want; };
  };
  auto radio = [](std::optional<bool> want) {
    return [want](const ConsoleInfo& i) { return i.radio_pairing == want; };
  };
  auto pair = [](std::optional<ConsolePairState> want) {
    return [want](const ConsoleInfo& i) { return i.pair_state == want; };
  };
  // `before` gives each tested field a known value. A case can then tell an overwrite (the field
  // changes or becomes absent) from an ignored line (stored stays 1 of 2).
  const std::string before =
      "Board: old\nDevice address: AAAAAAAAAAAA\nTracker ID: 9\nStored devices: 1 of 2\nRadio: pairing\nPair "
      "state: paired\n";
  // An empty value clears board. Addresses with separators or eleven digits are refused. IDs are
  // bounded by uint8_t, so 256 gives nothing. "Paired" fails because state names are matched
  // case-sensitively.
  const std::vector<KeyCase> cases = {
      {"Board:", [](const ConsoleInfo& i) { return !i.board; }},
      {"Board:   new  ", [](const ConsoleInfo& i) { return i.board == Opt("new"); }},
      {"Device address: 0a1b2c3d4e5f", address("0A1B2C3D4E5F")},
      {"Device address: 0a:1b:2c:3d:4e:5f", address(std::nullopt)},
      {"Device address: 0a1b2c3d4e5", address(std::nullopt)},
      {"Tracker ID: +7", id(7)},
      {"Tracker ID: 255", id(255)},
      {"Tracker ID: 256", id(std::nullopt)},
      {"Tracker ID: -1", id(std::nullopt)},
      {"Tracker ID: +", id(std::nullopt)},
      {"Tracker ID:", id(std::nullopt)},
      {"Stored devices: 3 of 24", stored(std::pair(3u, 24u))},
      {"Stored devices: +3  of  +24", stored(std::pair(3u, 24u))},
      {"Stored devices: x of 24", stored(std::nullopt)},
      {"Stored devices: 3 of", stored(std::pair(1u, 2u))},  // no " of ": the line changes nothing
      {"Stored devices: 3", stored(std::pair(1u, 2u))},
      {"Radio: on, pairing ", radio(true)},
      {"Radio: on, listening", radio(false)},
      {"Pair state: pairing", pair(ConsolePairState::pairing)},
      {"Pair state: Paired", pair(std::nullopt)},
  };
  for (const auto& c : cases) {
    // The tested line comes after `before`, so it is the later key line that decides each field.
    EXPECT_TRUE(c.holds(parse_console_info(before + c.line + "\n"))) << c.line;
  }
  // Without a "Radio:" line, radio_pairing stays absent rather than false.
  EXPECT_FALSE(parse_console_info("Board: x\n").radio_pairing.has_value());
}

TEST(ConsoleInfo, VersionLineAndBannerTitle) {
  struct Case {
    std::string reply;
    Opt title, name, version;
  };
  // This is one byte over the 79 a title may hold, so that case gets no title while the 79-byte
  // banner keeps its own.
  const std::string long_banner(80, 'x');
  // "rx 0.11.0\nBoard: b" has no line above the version, so it gets no title. The all-absent case
  // fails on two parts, four parts and a missing second word. The Unicode case has a no-break
  // space in front, an ideographic space between the words and a line separator at the end.
  const std::vector<Case> cases = {
      {"Korvane Korvane Receiver\nrx v0.11.0\n", "Korvane Receiver", "rx", "0.11.0"},
      {"** Korvane Korvane Receiver **\r\nrx 0.11.0-sim\r\n", "Korvane Receiver", "rx", "0.11.0"},
      {"Korvane Tracker Nano\n\n\nnano 1.2.3\n", "Korvane Tracker Nano", "nano", "1.2.3"},
      {"rx 0.11.0\nBoard: b\n", std::nullopt, "rx", "0.11.0"},
      {long_banner + "\nrx 0.11.0\n", std::nullopt, "rx", "0.11.0"},
      {std::string(79, 'y') + "\nrx 0.11.0\n", std::string(79, 'y'), "rx", "0.11.0"},
      // an uptime line is not a version; the banner above the real version line is the uptime line
      {"Banner\nUptime 12.5\nrx 0.6.0\nlater 9.9.9\n", "Uptime 12.5", "rx", "0.6.0"},
      {"rx 0.11\nrx 0.1.2.3\nrx\n", std::nullopt, std::nullopt, std::nullopt},
      {"\xc2\xa0 rx\xe3\x80\x80"
       "1.0.0\xe2\x80\xa8",
       std::nullopt, "rx", "1.0.0"},  // Unicode spaces separate and trim
  };
  for (const auto& c : cases) {
    ConsoleInfo info = parse_console_info(c.reply);
    EXPECT_EQ(info.title, c.title) << c.reply;
    EXPECT_EQ(info.name, c.name) << c.reply;
    EXPECT_EQ(info.version, c.version) << c.reply;
  }
  // A reply with no key line and no version line must equal a default record.
  EXPECT_EQ(parse_console_info("nothing known here\n"), ConsoleInfo{});
}

TEST(ConsoleText, NormalizeVersion) {
  // "V1.2.3" fails because only lower-case "v" is skipped, and "123456.0.0" has a six-digit part.
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"1.2.3", "1.2.3"},           {" vv1.2.3+0 ", "1.2.3"}, {"0.11.0-sim", "0.11.0"},  {"12345.0.0", "12345.0.0"},
      {"V1.2.3", std::nullopt},     {"1.2", std::nullopt},    {"1.2.3.4", std::nullopt}, {"1..3", std::nullopt},
      {"123456.0.0", std::nullopt}, {"", std::nullopt},       {"1.2.", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(normalize_version(text), want) << text;
}

TEST(ConsoleText, CompareVersions) {
  struct Case {
    std::string a, b;
    bool newer;
  };
  // "0.5.3+1" is not newer than "0.5.3" because the suffix is cut off. "1.0" is not a version, so
  // it is never newer, even against "0.1.0".
  const std::vector<Case> cases = {
      {"0.5.4", "0.5.3", true},    {"0.6.0", "0.5.9", true},  {"0.10.0", "0.9.0", true},
      {"v1.0.0", "0.99.99", true}, {"0.5.3", "0.5.3", false}, {"0.5.3", "0.5.4", false},
      {"0.5.3+1", "0.5.3", false}, {"1.0", "0.1.0", false},   {"1.0.0", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ConsoleText, AddressesTrimmingAndProductWord) {
  EXPECT_EQ(normalize_address(" abcdef012345\t"), Opt("ABCDEF012345"));
  EXPECT_EQ(normalize_address("abcdef01234g"), std::nullopt);
  // White space and stars interleave at both ends, and the trailing carriage return goes too.
  EXPECT_EQ(trim_console_value(" ** Title * \r"), "Title");
  EXPECT_EQ(trim_white_space("\xe2\x80\x83x y\xc2\x85"), "x y");
  EXPECT_EQ(trim_white_space("\x85x"), "\x85x");  // a lone continuation byte is not white space
  EXPECT_TRUE(text_mentions_product_word("my KORVANE dock"));
  // The space inside breaks the word, so nothing matches.
  EXPECT_FALSE(text_mentions_product_word("korvan e"));
  ConsoleInfo info;
  // Only `target` is set, and mentions_product_word checks it along with name, board and title.
  info.target = "korvane_nano/nrf54l15";
  EXPECT_TRUE(info.mentions_product_word());
}

TEST(StoredDevices, ListAfterTheHeading) {
  using List = std::optional<std::vector<std::string>>;
  // In the first case an echoed "list" line comes before the heading. The leading space is trimmed
  // and the lower-case address raised. "ok" ends the list, so the address after it is dropped. A
  // heading with no line feed still opens an empty list, while a heading with a count is not one.
  const std::vector<std::pair<std::string, List>> cases = {
      {"list\r\nStored devices:\r\n d4e5f6a1b2c3\r\nA1B2C3D4E5F6\r\nok\r\n112233445566\r\n",
       std::vector<std::string>{"D4E5F6A1B2C3", "A1B2C3D4E5F6"}},
      {"Stored devices:\n\n112233445566\n", std::vector<std::string>{}},
      {"Stored devices:", std::vector<std::string>{}},
      {"Stored devices: 2 of 24\n112233445566\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(parse_stored_devices(reply), want) << reply;
}

}  // namespace
}  // namespace korvane::firmware

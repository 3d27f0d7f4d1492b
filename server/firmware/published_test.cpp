// The published firmware list: its format, the refresh schedule and the checks of a downloaded image.
#include "server/firmware/published.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/firmware/base_url.h"
#include "server/firmware/image_checks.h"
#include "server/firmware/manager.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware {
namespace {

using korvane::testing::LogCapture;
using testing::FakeHardware;
using testing::FetchAnswer;

// Views the characters of text as unsigned bytes without copying, so the span stays valid only
// while text's storage lives.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The list is accepted as an object keyed by kind or as an array of tracker, receiver and an
// optional files map; each file entry is an object or a two-element array of digest and size. A
// list naming no version is refused, a version must be a string or null, and an error is checked
// only by how its text starts.
TEST(ParseManifest, AcceptsAndRefusesAsTheFormatSays) {
  const struct {
    std::string_view text;
    bool valid;
    std::string_view error_start = {};
  } cases[] = {
      {R"({"tracker": "0.5.3"})", true},
      {R"({"tracker": null, "receiver": "0.11.0"})", true},
      {R"({"tracker": "0.5.3", "other": [1, {"x": null}], "files": {"a": {"sha256": null, "size": 3, "y": 1}}})", true},
      {R"(["0.5.3", "0.11.0"])", true},
      {R"(["0.5.3", null, {"a": ["00", 12]}])", true},
      {"{\"tracker\": \"0.5.3\"}  \n", true},
      {"{}", false, "no firmware versions in the list"},
      {R"({"files": {}})", false, "no firmware versions in the list"},
      {R"({"tracker": "0.5.3", "files": null})", false, "invalid type: null"},
      {R"({"tracker": "0.5.3", "files": {"a": {"size": -1}}})", false, "invalid value"},
      {R"({"tracker": "0.5.3", "files": {"a": {"size": 1.5}}})", false, "invalid type"},
      {R"({"tracker": "0.5.3", "tracker": "0.5.4"})", false, "duplicate field `tracker`"},
      {R"({"tracker": "0.5.3"} x)", false, "trailing characters"},
      {R"(["0.5.3"])", false, "invalid length 1"},
      {R"(["0.5.3", "1", {}, 4])", false, "trailing characters"},
      {R"({"tracker": "0.5.3", "files": {"a": ["00"]}})", false, "invalid length 1"},
      {R"({"tracker": "0.5.3", "files": {"a": ["00", 1, 2]}})", false, "trailing characters"},
      {R"({"tracker": 5})", false, "invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(bytes_of(c.text));
    EXPECT_EQ(m.has_value(), c.valid) << c.text;
    // The text is compared only when a refusal was both expected and got: a wrong validity is
    // already reported above, and m.error() must not be read from a value.
    if (!m && !c.valid) {
      EXPECT_TRUE(m.error().text().starts_with(c.error_start)) << c.text << " gave " << m.error().text();
    }
  }
}

// Unlike a repeated version key, a repeated file name does not refuse the list: the later entry,
// size 2, replaces the first.
TEST(ParseManifest, KeepsTheLastEntryOfAFileNamedTwice) {
  auto m = parse_manifest(bytes_of(R"({"receiver": "0.11.0", "files": {"f": {"size": 1}, "f": {"size": 2}}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->files.at("f").size, 2u);
  EXPECT_FALSE(m->tracker);
  EXPECT_EQ(m->receiver, "0.11.0");
}

// Both nRF52840 tracker images and receiver_holyiot take the list's version as soon as it names
// one. tracker_nano and receiver_dock get it only once their own file name is a key in files; the
// entries added are empty, so only the key counts.
TEST(PublishedVersion, SmallTrackerAndDockReceiverCountOnlyWithTheirImage) {
  Manifest m{.tracker = "0.7.0", .receiver = "0.11.0", .files = {}};
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::tracker_lsm6dsv), "0.7.0");
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::tracker_icm45686), "0.7.0");
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::receiver_holyiot), "0.11.0");
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::tracker_nano), std::nullopt);
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::receiver_dock), std::nullopt);
  m.files["Korvane-tracker-nano.bin"] = {};
  m.files["Korvane-receiver-dock.bin"] = {};
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::tracker_nano), "0.7.0");
  EXPECT_EQ(published_version_for_kind(m, FirmwareFile::receiver_dock), "0.11.0");
}

// The digest is compared without regard to case or surrounding whitespace, and an absent digest or
// size skips that check. The last case is wrong in both size and digest and reports the size, so
// the size is checked first.
TEST(ImageIntegrity, DigestAndSize) {
  const std::vector<uint8_t> image(402000, 0x5a);
  const std::string digest = sha256_hex(image);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string one_off = digest;
  // Replaces the eleventh hex digit with a different one, whatever it was, so the digest differs
  // in exactly one character.
  one_off[10] = one_off[10] == '0' ? '1' : '0';
  const auto file = FirmwareFile::tracker_nano;
  const std::string name(firmware_file_name(file));
  const struct {
    FileEntry entry;
    std::string_view error;
  } cases[] = {
      {{digest, 402000}, ""},
      {{upper, std::nullopt}, ""},
      {{"  " + digest + "\n", std::nullopt}, ""},
      {{std::nullopt, std::nullopt}, ""},
      {{one_off, std::nullopt}, "the checksum does not match the published one"},
      {{digest.substr(1), std::nullopt}, "the checksum does not match the published one"},
      {{one_off, 402432}, "402000 bytes, the list says 402432"},
  };
  for (const auto& c : cases) {
    const auto outcome = check_image_integrity({{name, c.entry}}, file, image);
    EXPECT_EQ(outcome ? "" : outcome.error().text(), c.error) << c.entry.sha256.value_or("-");
  }
  EXPECT_TRUE(check_image_integrity({}, file, image));  // a file the list does not describe
  // Ties sha256_hex to the lowercase hexadecimal SHA-256 of a known three-byte input.
  EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// After a good read the list is due again at 21600 s (six hours), and after a failed read at 300
// s. Each limit is due exactly at its value but not 0.1 s before it, and force makes a read due at
// any time.
TEST(RefreshSchedule, WholeSecondsAgainstTheRuleOfTheLastAttempt) {
  const Instant t0{};
  const auto at = [&](double s) { return t0 + seconds(s); };
  EXPECT_TRUE(refresh_due(std::nullopt, false, t0, false));  // the first call always reads
  const struct {
    bool ok;
    double after;
    bool force;
    bool due;
  } cases[] = {
      {true, 10, false, false},  {true, 10, true, true},        {false, 299.9, false, false},
      {false, 300, false, true}, {true, 21599.9, false, false}, {true, 21600, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refresh_due(t0, c.ok, at(c.after), c.force), c.due) << c.ok << " " << c.after << " " << c.force;
}

// The target is matched without regard to case. The korvane_uf2 nRF52840 target needs its clk or
// noclk suffix to choose an IMU image, the nano target counts only for a tracker, and board stands
// in when target is absent. The last case lacks the name that info sets and gets no image.
TEST(FirmwareKind, FromTheBoardOfTheMakersFirmware) {
  const auto info = [](std::optional<std::string> target, std::optional<std::string> board = std::nullopt) {
    ConsoleInfo i;
    i.name = "Korvane";
    i.target = std::move(target);
    i.board = std::move(board);
    return i;
  };
  const struct {
    DeviceKind kind;
    ConsoleInfo info;
    std::optional<FirmwareFile> file;
  } cases[] = {
      {DeviceKind::tracker, info("KORVANE_UF2/NRF52840/CLK"), FirmwareFile::tracker_icm45686},
      {DeviceKind::tracker, info("korvane_uf2/nrf52840/noclk"), FirmwareFile::tracker_lsm6dsv},
      {DeviceKind::tracker, info("korvane_uf2"), std::nullopt},
      {DeviceKind::tracker, info("korvane_nano/nrf54l15/cpuapp"), FirmwareFile::tracker_nano},
      {DeviceKind::receiver, info("korvane_nano/nrf54l15/cpuapp"), std::nullopt},
      {DeviceKind::receiver, info("korvane_dock_rx/nrf54l15/cpuapp"), FirmwareFile::receiver_dock},
      {DeviceKind::receiver, info(std::nullopt, "holyiot_21017/nrf52840"), FirmwareFile::receiver_holyiot},
      {DeviceKind::receiver, info("promicro_uf2/nrf52840"), FirmwareFile::receiver_promicro},
      {DeviceKind::receiver, ConsoleInfo{.target = "promicro_uf2/nrf52840"}, std::nullopt},  // no product word
  };
  for (const auto& c : cases) EXPECT_EQ(firmware_kind_for_board(c.kind, c.info), c.file) << c.info.target.value_or("-");
}

// A receiver running other firmware is known by its target or its board, compared without regard
// to case. When both are given, a target whose first segment names another board refuses the
// match, but an empty first segment does not. A tracker is known by its IMU, and only two sensors
// map to an image.
TEST(FirmwareKind, OfSupportedHardwareRunningOtherFirmware) {
  const struct {
    DeviceKind kind;
    ConsoleInfo info;
    std::optional<FirmwareFile> file;
  } cases[] = {
      {DeviceKind::receiver, {.target = "HolyIoT_21017/nRF52840"}, FirmwareFile::receiver_holyiot},
      {DeviceKind::receiver, {.board = "PROMICRO_UF2"}, FirmwareFile::receiver_promicro},
      {DeviceKind::receiver, {.board = "promicro_uf2", .target = "/x"}, FirmwareFile::receiver_promicro},
      {DeviceKind::receiver, {.board = "promicro_uf2", .target = "other/x"}, std::nullopt},
      {DeviceKind::tracker, {.imu = "ICM-45686"}, FirmwareFile::tracker_icm45686},
      {DeviceKind::tracker, {.imu = "LSM6DSV"}, FirmwareFile::tracker_lsm6dsv},
      {DeviceKind::tracker, {.imu = "BMI270"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(foreign_firmware_kind(c.kind, c.info), c.file)
        << c.info.target.value_or("-") << " " << c.info.board.value_or("-") << " " << c.info.imu.value_or("-");
}

std::vector<uint8_t> bytes_vector(std::string_view text) { return {text.begin(), text.end()}; }

std::string url_of(std::string_view file) { return std::string(firmware_base_url) + "/" + std::string(file); }

// A manager over a fake machine whose views are collected.
struct ManagerFixture {
  FakeHardware hw;
  std::vector<FirmwareView> sent;
  Instant clock{};
  // hw, sent and clock are declared first, so they are built before m; m's hardware is made from
  // hw, and its callback appends every published view to sent.
  FirmwareManager m{std::make_unique<FakeHardware>(hw), [this](FirmwareView v) { sent.push_back(std::move(v)); }};
  ManagerFixture() {
    // The manager reads time through this hook, so advancing clock drives the refresh schedule
    // without real waiting.
    m.monotonic_now = [this] { return clock; };
  }
  void publish(const Manifest& manifest) { m.published = manifest; }
};

// The first call reads at once and logs. A call 10 s later is skipped, and a forced one reads but
// logs nothing because the list is equal. A changed digest brings a new line; a failed read warns,
// clears last_refresh_ok and keeps the previous list.
TEST(RefreshPublishedFirmware, ReadsOnScheduleAndLogsOnlyAChangedList) {
  LogCapture logs;
  ManagerFixture f;
  const std::string list_url = url_of("versions.json");
  f.hw.answer(list_url, {bytes_vector(R"({"tracker": "0.5.3", "files": {"a": {"sha256": "00"}}})")});
  refresh_published_firmware(f.m, false);
  // Versions are logged through optional_text, so a present one reads Some("...") and an absent
  // one None.
  EXPECT_TRUE(logs.has(spdlog::level::info, R"(Published firmware: tracker Some("0.5.3"), receiver None)"));
  ASSERT_TRUE(f.m.published);
  EXPECT_TRUE(f.m.last_refresh_ok);

  f.clock += std::chrono::seconds(10);
  refresh_published_firmware(f.m, false);  // fresh: not read
  EXPECT_EQ(f.hw.calls_of("fetch").size(), 1u);
  refresh_published_firmware(f.m, true);  // forced: read, equal, nothing logged
  EXPECT_EQ(f.hw.calls_of("fetch").size(), 2u);
  EXPECT_EQ(logs.count_containing("Published firmware"), 1u);

  f.hw.answer(list_url, {bytes_vector(R"({"tracker": "0.5.3", "files": {"a": {"sha256": "01"}}})")});
  refresh_published_firmware(f.m, true);
  EXPECT_EQ(logs.count_containing("Published firmware"), 2u);

  f.hw.answer(list_url, {std::unexpected(TextError{"HTTP 500"})});
  refresh_published_firmware(f.m, true);
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Could not read the list of published firmware: HTTP 500"));
  EXPECT_FALSE(f.m.last_refresh_ok);
  EXPECT_EQ(f.m.published->files.at("a").sha256, "01") << "a failed read keeps the last good list";
}

// The image must be checkable before any download: without a read list, or without a digest for
// its file, nothing is fetched and the failure is integrity. A fetched body is checked for its
// format as well as its digest.
TEST(FetchFirmwareImage, RefusesWhatCannotBeCheckedAndChecksWhatCame) {
  const std::vector<uint8_t> uf2 = build_uf2_image(4);
  const std::vector<uint8_t> mcuboot = build_mcuboot_image(1000, 7);
  const std::string hex_name(firmware_file_name(FirmwareFile::receiver_holyiot));
  const std::string uf2_name(firmware_file_name(FirmwareFile::tracker_lsm6dsv));
  const std::string nano_name(firmware_file_name(FirmwareFile::tracker_nano));

  {  // no list ever read: nothing fetched
    ManagerFixture f;
    auto image = fetch_firmware_image(f.m, FirmwareFile::tracker_lsm6dsv);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), (ImageFailure{JobFailure::integrity,
                                           "the list of published firmware could not be read, so the image "
                                           "cannot be checked"}));
    EXPECT_TRUE(f.hw.calls_of("fetch").empty());
  }
  {  // no digest for the file: nothing fetched
    ManagerFixture f;
    f.publish({.tracker = "0.7.0", .files = {{uf2_name, {.size = uf2.size()}}}});
    auto image = fetch_firmware_image(f.m, FirmwareFile::tracker_lsm6dsv);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().detail, "the list of published firmware gives no checksum for this file");
    EXPECT_TRUE(f.hw.calls_of("fetch").empty());
  }
  {
    ManagerFixture f;
    // These bytes are not valid UTF-8, so the receiver_holyiot image matches its published digest
    // yet fails the .hex format check.
    const std::vector<uint8_t> not_utf8{':', 0xff, '\n'};
    f.publish({.tracker = "0.7.0",
               .receiver = "0.11.0",
               .files = {{uf2_name, {sha256_hex(uf2), uf2.size()}},
                         {nano_name, {sha256_hex(mcuboot), std::nullopt}},
                         {hex_name, {sha256_hex(not_utf8), std::nullopt}}}});
    f.hw.answer(url_of(uf2_name), {uf2});
    f.hw.answer(url_of(nano_name), {mcuboot});
    f.hw.answer(url_of(hex_name), {not_utf8});
    EXPECT_EQ(fetch_firmware_image(f.m, FirmwareFile::tracker_lsm6dsv), uf2);
    EXPECT_EQ(fetch_firmware_image(f.m, FirmwareFile::tracker_nano), mcuboot);
    EXPECT_EQ(fetch_firmware_image(f.m, FirmwareFile::receiver_holyiot).error(),
              (ImageFailure{JobFailure::integrity, "not a .hex file"}));

    // One byte short breaks both size and digest, so the image is refused for integrity.
    f.hw.answer(url_of(uf2_name), {std::vector<uint8_t>(uf2.begin(), uf2.end() - 1)});
    EXPECT_EQ(fetch_firmware_image(f.m, FirmwareFile::tracker_lsm6dsv).error().failure, JobFailure::integrity);
    f.hw.answer(url_of(uf2_name), {std::unexpected(TextError{"connection reset"})});
    EXPECT_EQ(fetch_firmware_image(f.m, FirmwareFile::tracker_lsm6dsv).error(),
              (ImageFailure{JobFailure::download, "connection reset"}));
  }
}

// Nothing is sent before any view has been published. After that, a report goes out only when the
// fraction has moved at least two hundredths: 0.01 and 0.31 are held back, while 0.30, 0.33 and
// 1.0 are sent. Each sent view carries the fraction on the job and on every batch row.
TEST(DownloadProgress, StepsOfTwoPerCentMoveTheJobAndEveryRow) {
  ManagerFixture f;
  auto report = report_download_progress(f.m);
  report(0.5f);  // nothing published yet: remembered, not sent
  EXPECT_TRUE(f.sent.empty());

  // A published view, a downloading job and two downloading rows give progress somewhere to show.
  f.m.last_view = FirmwareView{};
  f.m.job = FirmwareJob{.stage = Stage::downloading};
  f.m.batch = {FirmwareJob{.stage = Stage::downloading}, FirmwareJob{.stage = Stage::downloading}};
  auto fresh = report_download_progress(f.m);
  const struct {
    float fraction;
    bool sent;
  } steps[] = {{0.01f, false}, {0.30f, true}, {0.31f, false}, {0.33f, true}, {1.0f, true}};
  for (const auto& s : steps) {
    const size_t before = f.sent.size();
    fresh(s.fraction);
    EXPECT_EQ(f.sent.size(), before + (s.sent ? 1 : 0)) << s.fraction;
  }
  ASSERT_FALSE(f.sent.empty());
  EXPECT_EQ(f.sent.back().job->progress, 1.0f);
  for (const auto& row : f.sent.back().batch) EXPECT_EQ(row.progress, 1.0f);
}

TEST(OptionalText, EscapesWhatWouldBreakTheLine) {
  EXPECT_EQ(optional_text(std::nullopt), "None");
  EXPECT_EQ(optional_text("0.5.3"), "Some(\"0.5.3\")");
  EXPECT_EQ(optional_text("a\"b\\c\nd\x01"), "Some(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

}  // namespace
}  // namespace korvane::firmware

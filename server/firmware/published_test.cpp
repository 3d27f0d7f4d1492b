// The published firmware list: its format, the refresh schedule and the checks of a downloaded image.
#include "server/firmware/published.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::firmware {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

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
    if (!m && !c.valid) {
      EXPECT_TRUE(m.error().text().starts_with(c.error_start)) << c.text << " gave " << m.error().text();
    }
  }
}

TEST(ParseManifest, KeepsTheLastEntryOfAFileNamedTwice) {
  auto m = parse_manifest(bytes_of(R"({"receiver": "0.11.0", "files": {"f": {"size": 1}, "f": {"size": 2}}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->files.at("f").size, 2u);
  EXPECT_FALSE(m->tracker);
  EXPECT_EQ(m->receiver, "0.11.0");
}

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

TEST(ImageIntegrity, DigestAndSize) {
  const std::vector<uint8_t> image(402000, 0x5a);
  const std::string digest = sha256_hex(image);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string one_off = digest;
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
  EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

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

}  // namespace
}  // namespace korvane::firmware

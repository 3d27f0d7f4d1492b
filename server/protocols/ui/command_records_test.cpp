/*
 * Tests the reading of settings records as UI commands carry them: defaults for missing fields,
 * the array form, each field kind's range and type checks, and the exact error texts. It also
 * checks that the records decode inside whole commands. Each record is read through `read`, which
 * builds the same position-free reader the codec uses.
 */
#include "server/protocols/ui/command_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server/protocols/ui/command_codec.h"

namespace korvane::protocols::ui {
namespace {

using namespace model;

template <class R>
Result<R> read(std::string_view text) {
  // Positions off, as in the codec, so refusals carry no "at line … column …" suffix.
  json::Reader r(text, /*positions=*/false);
  return read_settings_record_for_command<R>(r);
}

template <class R>
void expect_refused(std::string_view text, std::string_view error) {
  auto got = read<R>(text);
  ASSERT_FALSE(got.has_value()) << text;
  EXPECT_EQ(got.error().text(), error) << text;
}

TEST(CommandRecords, MissingFieldsTakeTheRecordsDefaults) {
  EXPECT_EQ(read<OscSettings>("{}").value(), OscSettings{});
  EXPECT_EQ(read<OscSettings>(R"({"port": 9001})").value(), (OscSettings{.port = 9001}));
  EXPECT_EQ(read<BodyProportions>(R"({"height": 0, "foot": -0.5})").value(),
            (BodyProportions{.height = 0.0f, .foot = -0.5f}));
  // An empty object yields the record's own defaults, here mode `none` and amount 0.2.
  EXPECT_EQ(read<FilteringSettings>("{}").value(), (FilteringSettings{FilterMode::none, 0.2f}));
  // Unknown members are skipped whatever they hold, also twice.
  EXPECT_EQ(read<SteamVrSettings>(R"({"x": {"y": [1]}, "x": null, "on_body": false})").value(),
            (SteamVrSettings{.on_body = false}));
}

TEST(CommandRecords, ArrayFormFillsFieldsInOrder) {
  // The one element fills the first field, and the second takes its default, which is false.
  EXPECT_EQ(read<DriftSettings>("[false]").value(), (DriftSettings{false, false}));
  EXPECT_EQ(read<DriftSettings>("[]").value(), DriftSettings{});
  // Three of the four OSC fields are given in declared order, and the fourth takes its default,
  // true.
  EXPECT_EQ(read<OscSettings>(R"([true, "10.0.0.2", 1])").value(), (OscSettings{true, "10.0.0.2", 1, true}));
  // More elements than the record's two fields is refused, and the text names the count and the
  // limit.
  expect_refused<DriftSettings>("[true, false, true]",
                                "invalid length 3, expected struct DriftSettings with at most 2 elements");
}

TEST(CommandRecords, FieldKinds) {
  EXPECT_EQ(read<TapSettings>(R"({"threshold": 8})")->threshold, 8.0f);
  EXPECT_EQ(read<TapSettings>(R"({"threshold": 0, "window_ms": 4294967295})").value(),
            (TapSettings{.threshold = 0.0f, .window_ms = 4294967295u}));
  // 1e60 exceeds the float range and reads as positive infinity rather than an error.
  EXPECT_EQ(read<FilteringSettings>(R"({"amount": 1e60})")->amount, std::numeric_limits<float>::infinity());
  // 255 is the largest u8; 256 is refused below.
  EXPECT_EQ(read<SteamVrSettings>(R"({"extra_smoothing_ms": 255})")->extra_smoothing_ms, 255);
  EXPECT_EQ(read<OscSettings>(R"({"address": " not an address "})")->address, " not an address ");
  // The map form of a mode accepts null or an empty object as the variant's value, but not a
  // number.
  EXPECT_EQ(read<FilteringSettings>(R"({"mode": {"prediction": null}})")->mode, FilterMode::prediction);
  EXPECT_EQ(read<FilteringSettings>(R"({"mode": {"smoothing": {}}})")->mode, FilterMode::smoothing);

  expect_refused<OscSettings>("null", "invalid type: null, expected struct OscSettings");
  expect_refused<OscSettings>(R"("osc")", R"(invalid type: string "osc", expected struct OscSettings)");
  expect_refused<OscSettings>(R"({"enabled": null})", "invalid type: null, expected a boolean");
  expect_refused<OscSettings>(R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean");
  expect_refused<OscSettings>(R"({"port": 70000})", "invalid value: integer `70000`, expected u16");
  expect_refused<OscSettings>(R"({"port": -1})", "invalid value: integer `-1`, expected u16");
  // An integral value written as a float, or in exponent form as on the next line, is still
  // refused for an integer field, and both are shown as `9000.0`.
  expect_refused<OscSettings>(R"({"port": 9000.0})", "invalid type: floating point `9000.0`, expected u16");
  expect_refused<OscSettings>(R"({"port": 9e3})", "invalid type: floating point `9000.0`, expected u16");
  expect_refused<OscSettings>(R"({"port": 1, "port": 1})", "duplicate field `port`");
  expect_refused<OscSettings>(R"({"address": 5})", "invalid type: integer `5`, expected a string");
  expect_refused<SteamVrSettings>(R"({"extra_smoothing_ms": 256})", "invalid value: integer `256`, expected u8");
  expect_refused<TapSettings>(R"({"window_ms": 4294967296})", "invalid value: integer `4294967296`, expected u32");
  expect_refused<TapSettings>(R"({"threshold": "8"})", R"(invalid type: string "8", expected f32)");
  // Variant names are case-sensitive.
  expect_refused<FilteringSettings>(R"({"mode": "Smoothing"})",
                                    "unknown variant `Smoothing`, expected one of `none`, `smoothing`, `prediction`");
  expect_refused<FilteringSettings>(R"({"mode": 1})", "invalid type: integer `1`, expected string or map");
  // A map form needs exactly one key.
  expect_refused<FilteringSettings>(R"({"mode": {}})", "invalid value: map, expected map with a single key");
  expect_refused<FilteringSettings>(R"({"mode": {"none": 0}})", "invalid type: integer `0`, expected unit variant");
  // The first error ends the reading.
  expect_refused<FeetSettings>(R"({"plant": 1, "plant": true})", "invalid type: integer `1`, expected a boolean");
}

TEST(CommandRecords, InsideTheirCommands) {
  // Object form of a command: the `type` member picks the command, and the given fields override
  // the record's defaults.
  auto osc = decode_command(R"({"type":"set_osc","osc":{"port":9001,"enabled":false}})");
  ASSERT_TRUE(osc.has_value()) << osc.error().text();
  EXPECT_EQ(osc->get<cmd::SetOsc>()->osc, (OscSettings{.enabled = false, .port = 9001}));

  // Array form: the tag comes first, then the record in its own array form, where 1.8 fills
  // `height`.
  auto body = decode_command(R"(["set_body",[1.8]])");
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(body->get<cmd::SetBody>()->body, BodyProportions{.height = 1.8f});

  auto filtering = decode_command(R"({"type":"set_filtering","filtering":{"mode":"smoothing","amount":0.5}})");
  ASSERT_TRUE(filtering.has_value()) << filtering.error().text();
  EXPECT_EQ(filtering->get<cmd::SetFiltering>()->filtering, (FilteringSettings{FilterMode::smoothing, 0.5f}));

  // A refusal inside the record carries no position.
  EXPECT_EQ(decode_command(R"({"type":"set_feet","feet":{"plant":"yes"}})").error().text(),
            R"(invalid type: string "yes", expected a boolean)");
}

}  // namespace
}  // namespace korvane::protocols::ui

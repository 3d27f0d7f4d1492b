/*
 * Pins down the UI command codec by its outputs. Tables of accepted texts give the command each
 * must decode to, and tables of refused texts give the exact refusal, including the position
 * suffix that only errors up to the tag carry. A nesting test probes the 127-level limit.
 * one_of_each supplies one command per variant in tag order; it drives a round trip through
 * serialize_command and decode_command and the route counts. A table of compact texts fixes the
 * writer's exact output, defaults included.
 */
#include "server/protocols/ui/command_codec.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace korvane::protocols::ui {
namespace {

using namespace model;

// What a number beyond the float range must decode to.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A text and the command it must decode to, compared with ==, so every field counts, defaults
// included.
struct Accepted {
  const char* text;
  Command command;
};

TEST(DecodeCommand, Accepts) {
  // Covers object and array forms, with members in any order. clear_calibration has no fields, so
  // every other member is ignored whatever it holds. Enums take a name, or a one-key map whose
  // value is null or {}. Fields with defaults may be left out in either form, as reinstall and the
  // pair_start fields show. A settings record in array form may stop early, as set_drift with
  // [false] does. A negative number past 64 bits still reads as a float.
  const Accepted cases[] = {
      {R"({"type":"set_role","tracker_id":3,"role":"waist"})", cmd::SetRole{3, TrackerRole::waist}},
      // Member order does not matter; unknown members are ignored whatever they hold.
      {R"({"tracker_id":3,"role":"waist","type":"set_role"})", cmd::SetRole{3, TrackerRole::waist}},
      {R"({"type":"set_role","tracker_id":3,"role":"waist","x":[1,{"a":null}],"x":"again"})",
       cmd::SetRole{3, TrackerRole::waist}},
      {R"({"type":"clear_calibration","tracker_id":"no","kind":5,"type2":null})", cmd::ClearCalibration{}},
      {R"({"type":"set_role","tracker_id":255,"role":{"right_wrist":null}})",
       cmd::SetRole{255, TrackerRole::right_wrist}},
      {R"({"type":"set_role","tracker_id":0,"role":{"waist":{}}})", cmd::SetRole{0, TrackerRole::waist}},
      // The tag's member name is compared after escapes are resolved.
      {R"({"t\u0079pe":"reset","kind":"yaw"})", cmd::Reset{ResetKind::yaw}},
      {R"({"type":"reset","kind":"foot_mounting"})", cmd::Reset{ResetKind::foot_mounting}},
      {R"({"type":"set_mounting","tracker_id":7,"mounting":"left"})", cmd::SetMounting{7, MountingOrientation::left}},
      {R"({"type":"set_mounting_angle","tracker_id":1,"degrees":-90.5})", cmd::SetMountingAngle{1, -90.5f}},
      {R"({"type":"set_height","height":2})", cmd::SetHeight{2.0f}},
      {R"({"type":"set_height","height":1.75})", cmd::SetHeight{1.75f}},
      // Beyond the float range: an infinity of the number's sign, for the engine to refuse.
      {R"({"type":"set_height","height":1e39})", cmd::SetHeight{kInf}},
      {R"({"type":"set_height","height":-1e39})", cmd::SetHeight{-kInf}},
      {R"({"type":"set_height","height":-18446744073709551617})", cmd::SetHeight{-18446744073709551617.0f}},
      {R"({"type":"set_joint_limits","enabled":false})", cmd::SetJointLimits{false}},
      {R"({"type":"measure_mark","mark":"hip"})", cmd::MeasureMark{BodyMark::hip}},
      {R"({"type":"save_profile","name":""})", cmd::SaveProfile{""}},
      {R"({"type":"load_profile","name":"Caf\u00e9 \"1\""})", cmd::LoadProfile{"Café \"1\""}},
      {R"({"type":"record","on":true})", cmd::Record{true}},
      {R"({"type":"firmware_update","device":"COM7"})", cmd::FirmwareUpdate{"COM7", false}},
      {R"({"type":"firmware_update","device":"COM7","reinstall":true})", cmd::FirmwareUpdate{"COM7", true}},
      {R"({"type":"firmware_update_dock","devices":[]})", cmd::FirmwareUpdateDock{{}, false}},
      {R"({"type":"firmware_update_dock","devices":["a","b"],"reinstall":false})",
       cmd::FirmwareUpdateDock{{"a", "b"}, false}},
      {R"({"type":"firmware_recover","bootloader":"E:\\","file":"tracker_nano"})",
       cmd::FirmwareRecover{"E:\\", "tracker_nano"}},
      {R"({"type":"firmware_confirm","device":"d","ours":true})", cmd::FirmwareConfirm{"d", true}},
      {R"({"type":"pair_start"})", cmd::PairStart{}},
      {R"({"type":"pair_start","tracker":null,"receiver":null})", cmd::PairStart{}},
      {R"({"type":"pair_start","receiver":"r1"})", cmd::PairStart{std::nullopt, "r1"}},
      {R"({"type":"pair_forget","address":"AA:BB:CC:DD:EE:FF"})", cmd::PairForget{"AA:BB:CC:DD:EE:FF"}},
      {R"({"type":"set_osc","osc":{}})", cmd::SetOsc{}},
      {R"({"type":"set_drift","drift":[false]})", cmd::SetDrift{{false, false}}},
      // Array form: the tag, then the fields in declared order.
      {R"(["set_role",3,"waist"])", cmd::SetRole{3, TrackerRole::waist}},
      {R"(["firmware_update","COM7"])", cmd::FirmwareUpdate{"COM7", false}},
      {R"(["pair_start",null])", cmd::PairStart{}},
      {R"(["set_osc",{"port":9001}])", cmd::SetOsc{{.port = 9001}}},
      {R"(["measure_arms"])", cmd::MeasureArms{}},
      // White space around the value.
      {" \n\t{ \"type\" : \"measure_floor\" }\r\n ", cmd::MeasureFloor{}},
  };
  // ASSERT stops at the first text that fails to decode, and the message gives the refusal's text.
  for (const auto& c : cases) {
    auto decoded = decode_command(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().text();
    EXPECT_TRUE(*decoded == c.command) << c.text << " gave " << describe_command(*decoded);
  }
}

// For a float field -0 keeps its sign, although the same text is refused as a tracker id.
TEST(DecodeCommand, NegativeZeroKeepsItsSign) {
  auto decoded = decode_command(R"({"type":"set_height","height":-0})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::signbit(decoded->get<cmd::SetHeight>()->height));
}

// The expected tag list: each tag in backticks, joined by ", ", in kCommandTags order.
std::string all_tags() {
  std::string list;
  for (auto tag : kCommandTags) list += (list.empty() ? "`" : ", `") + std::string(tag) + "`";
  return list;
}

// Exact refusal texts. Up to and including the tag, the column is that of the last character read.
// In {"type":"Set_Role" the tag string spans columns 9 to 18, so the column is 18; in ["Set_Role"
// it spans 2 to 11. Field refusals carry no position and come before any trailing-text refusal, as
// with sideways followed by x. Members are read in order, so a bad first kind fails before the
// repeat is seen. The array form reads its fields before checking their number, so
// ["set_role","3"] fails on the type.
TEST(DecodeCommand, Refuses) {
  // Tags are matched exactly, so Set_Role matches none, and the refusal lists every tag.
  const std::string unknown_tag = "unknown variant `Set_Role`, expected one of " + all_tags();
  // A refused value is quoted with at most 200 characters, whatever its size.
  const std::string long_value = std::string(150, 'a') + std::string(1 << 20, 'b');
  // The expected quote: the first 200 characters, 150 a and 50 b, then an ellipsis.
  const std::string cut = std::string(150, 'a') + std::string(50, 'b') + "\u2026";
  // Syntax errors come from the first pass over the whole text, so they carry a position even
  // inside a field or an ignored member, as 1e400 does at column 35. The reset object ends at
  // column 29, so " x" is reported at 31, and a second brace or a NUL at 30. A tracker id must be
  // a plain integer: 3.0, -0 and 2^64 are refused by kind, while 256 and -1 are refused by value.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      // Up to and including the tag: with the position.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {R"("set_role")", R"(invalid type: string "set_role", expected a command object or array at line 1 column 10)"},
      {"5", "invalid type: integer `5`, expected a command object or array at line 1 column 1"},
      {"null", "invalid type: null, expected a command object or array at line 1 column 4"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"kind":"yaw"})", "missing field `type` at line 1 column 14"},
      {R"({"type":"reset","type":"reset","kind":"yaw"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":5})", "invalid type: integer `5`, expected a command tag at line 1 column 9"},
      {R"(["set_role"x])", "expected `,` or `]` at line 1 column 12"},
      {R"({"type":"Set_Role","tracker_id":3,"role":"waist"})", unknown_tag + " at line 1 column 18"},
      // Nothing after a bad tag is read.
      {R"({"type":"Set_Role","tracker_id":)", unknown_tag + " at line 1 column 18"},
      {R"(["Set_Role")", unknown_tag + " at line 1 column 11"},
      // Syntax errors anywhere, also in ignored members, also after the fields.
      {R"({"type":"clear_calibration","x":[1,}})", "expected value at line 1 column 36"},
      {R"({"x":01,"type":"clear_calibration"})", "invalid number at line 1 column 7"},
      {R"({"type":"set_height","height":1e400})", "number out of range at line 1 column 35"},
      {R"({"type":"reset","kind":"yaw"} x)", "trailing characters at line 1 column 31"},
      {R"({"type":"reset","kind":"yaw"}})", "trailing characters at line 1 column 30"},
      {std::string(R"({"type":"reset","kind":"yaw"})") + '\0' + "x", "trailing characters at line 1 column 30"},
      {std::string(R"({"type":"reset","kind":"yaw"} )") + '\0', "trailing characters at line 1 column 31"},
      // The fields: no position.
      {R"({"type":"set_role","tracker_id":256,"role":"waist"})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"set_role","tracker_id":300,"role":"waist"})", "invalid value: integer `300`, expected u8"},
      {R"({"type":"forget_tracker","tracker_id":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"forget_tracker","tracker_id":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"type":"forget_tracker","tracker_id":"3"})", R"(invalid type: string "3", expected u8)"},
      {R"({"type":"forget_tracker","tracker_id":null})", "invalid type: null, expected u8"},
      {R"({"type":"forget_tracker","tracker_id":-0})", "invalid type: floating point `-0.0`, expected u8"},
      {R"({"type":"forget_tracker","tracker_id":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u8"},
      {R"({"type":"set_role","tracker_id":3,"role":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"type":"set_role","tracker_id":3,"role":"Waist"})",
       "unknown variant `Waist`, expected one of `generic`, `waist`, `chest`, `left_foot`, `right_foot`, "
       "`left_knee`, `right_knee`, `left_elbow`, `right_elbow`, `left_ankle`, `right_ankle`, `head`, "
       "`left_hand`, `right_hand`, `neck`, `upper_chest`, `hip`, `left_shoulder`, `right_shoulder`, "
       "`left_wrist`, `right_wrist`"},
      {R"({"type":"set_role","tracker_id":3,"role":{"waist":null,"hip":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"set_role","tracker_id":3,"role":{"waist":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"type":"reset","kind":"sideways"} x)",
       "unknown variant `sideways`, expected one of `full`, `yaw`, `mounting`, `foot_mounting`"},
      {R"({"type":"measure_mark","mark":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"type":"set_mounting","tracker_id":1,"mounting":"up"})",
       "unknown variant `up`, expected one of `back`, `front`, `left`, `right`"},
      {R"({"type":"reset","kind":"yaw","kind":"yaw"})", "duplicate field `kind`"},
      {R"({"type":"reset","kind":"bad","kind":"yaw"})",
       "unknown variant `bad`, expected one of `full`, `yaw`, `mounting`, `foot_mounting`"},
      {R"({"type":"set_role"})", "missing field `tracker_id`"},
      {R"({"type":"set_role","role":"waist"})", "missing field `tracker_id`"},
      {R"({"type":"set_role","tracker_id":1})", "missing field `role`"},
      {R"({"type":"firmware_update","reinstall":true})", "missing field `device`"},
      {R"({"type":"firmware_update","device":"d","reinstall":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"firmware_update_dock","devices":"a"})",
       R"(invalid type: string "a", expected a sequence of strings)"},
      {R"({"type":"firmware_update_dock","devices":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"save_profile","name":null})", "invalid type: null, expected a string"},
      {R"({"type":"pair_start","tracker":5})", "invalid type: integer `5`, expected a string or null"},
      {R"({"type":"set_joint_limits","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_height","height":"1.7"})", R"(invalid type: string "1.7", expected f32)"},
      {R"({"type":"set_height","height":null})", "invalid type: null, expected f32"},
      {R"({"type":"set_height","height":")" + long_value + R"("})",
       R"(invalid type: string ")" + cut + R"(", expected f32)"},
      {R"({"type":"reset","kind":")" + long_value + R"("})",
       "unknown variant `" + cut + "`, expected one of `full`, `yaw`, `mounting`, `foot_mounting`"},
      {R"({"type":"set_osc"})", "missing field `osc`"},
      {R"({"type":"set_osc","osc":null})", "invalid type: null, expected struct OscSettings"},
      {R"({"type":"set_osc","osc":{},"osc":{}})", "duplicate field `osc`"},
      {R"({"type":"set_osc","osc":{"port":-1},"osc":{}})", "invalid value: integer `-1`, expected u16"},
      // Array form: the number of elements.
      {R"(["set_role",3])", "invalid length 1, expected struct variant SetRole with 2 elements"},
      {R"(["set_role",3,"waist",1])", "invalid length 3, expected struct variant SetRole with 2 elements"},
      {R"(["set_role","3"])", R"(invalid type: string "3", expected u8)"},
      {R"(["clear_calibration",1])", "invalid length 1, expected struct variant ClearCalibration with 0 elements"},
      {R"(["firmware_update"])", "invalid length 0, expected struct variant FirmwareUpdate with 1 to 2 elements"},
      {R"(["firmware_update","d",true,1])",
       "invalid length 3, expected struct variant FirmwareUpdate with 1 to 2 elements"},
      {R"(["set_osc"])", "invalid length 0, expected struct variant SetOsc with 1 elements"},
      {R"(["set_osc",{},{}])", "invalid length 2, expected struct variant SetOsc with 1 elements"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_command(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text << " gave " << describe_command(*decoded);
    EXPECT_EQ(decoded.error().text(), c.error) << c.text;
  }
}

// The command object is level 1, and the ignored member adds levels - 1 arrays, so nested(128)
// reaches 128 levels. Its text has 24 characters before the brackets, so the 127th bracket, which
// opens level 128, sits at column 151.
TEST(DecodeCommand, NestsAtMost127Levels) {
  auto nested = [](int levels) {
    // The command is level 1; the ignored member holds the other levels.
    return R"({"type":"pair_stop","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(decode_command(nested(127)).has_value());
  auto refused = decode_command(nested(128));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 151");
}

// One command per variant, pushed in tag order, with values that test the writer: quotes, a
// newline and non-ASCII in a name, -0.0f, 1e-7f, 255 and the largest 32-bit value.
std::vector<Command> one_of_each() {
  std::vector<Command> all;
  all.emplace_back(cmd::SetRole{3, TrackerRole::waist});
  all.emplace_back(cmd::SetName{4, "Tobillo \"izq\"\n\u00f1"});
  all.emplace_back(cmd::SetMounting{5, MountingOrientation::front});
  all.emplace_back(cmd::SetMountingAngle{6, -45.25f});
  all.emplace_back(cmd::Reset{ResetKind::mounting});
  all.emplace_back(cmd::ClearCalibration{});
  all.emplace_back(cmd::ForgetTracker{255});
  all.emplace_back(cmd::ForgetUnpaired{});
  all.emplace_back(cmd::SetOsc{{false, "192.168.1.20", 9001, false}});
  all.emplace_back(cmd::SetSteamvr{{false, 21111, false, 255, false, false}});
  all.emplace_back(cmd::SetDrift{{false, true}});
  all.emplace_back(cmd::SetTap{{false, 4, 0.1f, 4294967295u, 0, 1}});
  all.emplace_back(cmd::SetUpdates{{false, true, true}});
  all.emplace_back(cmd::SetLatency{{false}});
  all.emplace_back(cmd::SetFiltering{{FilterMode::smoothing, 5.0f}});
  all.emplace_back(cmd::SetFeet{{false, true, true}});
  all.emplace_back(cmd::SetJointLimits{true});
  all.emplace_back(cmd::SetHeight{1.75f});
  all.emplace_back(cmd::SetBody{{.height = 1.8f, .pelvis = -0.0f, .lower_arm = 1e-7f}});
  all.emplace_back(cmd::MeasureFloor{});
  all.emplace_back(cmd::MeasureHeight{});
  all.emplace_back(cmd::MeasureArms{});
  all.emplace_back(cmd::MeasureMark{BodyMark::knee});
  all.emplace_back(cmd::SaveProfile{"uno"});
  all.emplace_back(cmd::LoadProfile{""});
  all.emplace_back(cmd::DeleteProfile{"tres"});
  all.emplace_back(cmd::SetBodyFit{true});
  all.emplace_back(cmd::UndoBodyFit{});
  all.emplace_back(cmd::Record{true});
  all.emplace_back(cmd::FirmwareUpdate{"dev", true});
  all.emplace_back(cmd::FirmwareUpdateDock{{"a", "b"}, true});
  all.emplace_back(cmd::FirmwareRescueDock{});
  all.emplace_back(cmd::FirmwareRetryDock{});
  all.emplace_back(cmd::FirmwareRecover{"/media/BOOT", "receiver_dock"});
  all.emplace_back(cmd::FirmwareConfirm{"dev", false});
  all.emplace_back(cmd::FirmwareDismiss{});
  all.emplace_back(cmd::FirmwareInstallDriver{});
  all.emplace_back(cmd::FirmwareRefresh{});
  all.emplace_back(cmd::PairStart{"t", std::nullopt});
  all.emplace_back(cmd::PairForget{"AA:BB:CC:DD:EE:FF"});
  all.emplace_back(cmd::PairStop{});
  all.emplace_back(cmd::PairDismiss{});
  return all;
}

TEST(SerializeCommand, EveryVariantRoundTrips) {
  auto all = one_of_each();
  // Fails when a variant has no entry in one_of_each.
  ASSERT_EQ(all.size(), Command::kCount);
  for (size_t i = 0; i < all.size(); ++i) {
    // The index equals the tag, so each variant sits at its tag's position.
    ASSERT_EQ(all[i].tag(), i);
    std::string text = serialize_command(all[i]);
    auto decoded = decode_command(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().text();
    EXPECT_TRUE(*decoded == all[i]) << text;
    // Writing the decoded command again gives the same text, so the text is stable across a round
    // trip.
    EXPECT_EQ(serialize_command(*decoded), text);
  }
}

// Every field is written, defaults included: an absent optional as null, an empty list as [].
// Floats are written as 32-bit values, so a whole number keeps its .0, and a body default such as
// 0.19550002 shows the float's own digits.
TEST(SerializeCommand, CompactTexts) {
  const struct {
    Command command;
    const char* text;
  } cases[] = {
      {cmd::SetRole{3, TrackerRole::waist}, R"({"type":"set_role","tracker_id":3,"role":"waist"})"},
      {cmd::ClearCalibration{}, R"({"type":"clear_calibration"})"},
      {cmd::SetMountingAngle{0, 90.0f}, R"({"type":"set_mounting_angle","tracker_id":0,"degrees":90.0})"},
      {cmd::SetHeight{kInf}, R"({"type":"set_height","height":null})"},
      {cmd::FirmwareUpdate{"a\"b", false}, R"({"type":"firmware_update","device":"a\"b","reinstall":false})"},
      {cmd::PairStart{}, R"({"type":"pair_start","tracker":null,"receiver":null})"},
      {cmd::FirmwareUpdateDock{}, R"({"type":"firmware_update_dock","devices":[],"reinstall":false})"},
      {cmd::SetOsc{},
       R"({"type":"set_osc","osc":{"enabled":true,"address":"127.0.0.1","port":9000,"send_head":true}})"},
      {cmd::SetSteamvr{},
       R"({"type":"set_steamvr","steamvr":{"enabled":true,"driver_port":21110,"fluid":true,"extra_smoothing_ms":0,)"
       R"("adaptive_smoothing":true,"on_body":true}})"},
      {cmd::SetTap{},
       R"({"type":"set_tap","tap":{"enabled":true,"taps":3,"threshold":8.0,"window_ms":1200,"debounce_ms":120,)"
       R"("cooldown_ms":2000}})"},
      {cmd::SetFiltering{}, R"({"type":"set_filtering","filtering":{"mode":"none","amount":0.2}})"},
      {cmd::SetBody{},
       R"({"type":"set_body","body":{"height":1.7,"head":0.102,"upper_spine":0.323,"lower_spine":0.19550002,)"
       R"("pelvis":0.068,"hip_width":0.25500003,"upper_leg":0.41650003,"lower_leg":0.41650003,"foot":0.238,)"
       R"("ankle":0.068,"shoulder_width":0.374,"upper_arm":0.289,"lower_arm":0.25500003}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_command(c.command), c.text);
  // An infinite number is written as null, which then does not decode.
  EXPECT_EQ(decode_command(serialize_command(cmd::SetHeight{-kInf})).error().text(),
            "invalid type: null, expected f32");
}

// The 42 tags split into 28 engine, 1 recording and 13 firmware. UndoBodyFit, at index 27, is the
// last engine tag, and Record, at 28, is the recording tag. FirmwareUpdate and PairDismiss are the
// first and last firmware tags.
TEST(CommandRoute, SplitsByTag) {
  auto all = one_of_each();
  std::multiset<CommandRoute> routes;
  for (const auto& c : all) routes.insert(command_route(c));
  EXPECT_EQ(routes.count(CommandRoute::engine), 28u);
  EXPECT_EQ(routes.count(CommandRoute::recording), 1u);
  EXPECT_EQ(routes.count(CommandRoute::firmware), 13u);
  EXPECT_EQ(command_route(cmd::UndoBodyFit{}), CommandRoute::engine);
  EXPECT_EQ(command_route(cmd::Record{false}), CommandRoute::recording);
  EXPECT_EQ(command_route(cmd::FirmwareUpdate{}), CommandRoute::firmware);
  EXPECT_EQ(command_route(cmd::PairDismiss{}), CommandRoute::firmware);
}

}  // namespace
}  // namespace korvane::protocols::ui

/*
 * Covers the command variant's tag and name tables, deep copying by clone, and the debug texts
 * that describe_command builds from each variant's field table. It also checks two helpers from
 * views.h: the sync threshold of slot_synced and the mapping between body marks and measure kinds.
 * Each case table pairs an input with the exact expected result.
 */
#include "server/model/command.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server/model/views.h"

namespace korvane::model {
namespace {

TEST(Command, TagsFollowTheVariantOrder) {
  // An ASSERT rather than an EXPECT, so the indexed checks below never run against a variant list
  // of a different length.
  ASSERT_EQ(Command::kCount, 42u);
  EXPECT_EQ(kCommandTags.front(), "set_role");
  EXPECT_EQ(kCommandTags[27], "undo_body_fit");
  EXPECT_EQ(kCommandTags[Command::kRecordTag], "record");
  EXPECT_EQ(kCommandTags.back(), "pair_dismiss");
  EXPECT_EQ(kCommandNames[9], "SetSteamvr");
  // tag() is the variant's index: PairDismiss is the last of 42 variants, so 41, matching
  // kCommandTags.back().
  EXPECT_EQ(Command(cmd::PairDismiss{}).tag(), 41);
  EXPECT_EQ(Command(cmd::SetBody{}).tag(), 18);
  // What a queue hands along with an error: nothing that changes a setting.
  EXPECT_TRUE(Command().get<cmd::FirmwareRefresh>() != nullptr);
}

TEST(Command, CloneCopiesTextsAndLists) {
  Command original(cmd::FirmwareUpdateDock{{"dock-A", "dock-B"}, true});
  Command copy = original.clone();
  // The original is changed only after cloning. The copy still holding "dock-A" shows that the
  // devices vector was copied, not shared.
  std::get<cmd::FirmwareUpdateDock>(original.value()).devices[0] = "changed";
  EXPECT_EQ(copy.get<cmd::FirmwareUpdateDock>()->devices, (std::vector<std::string>{"dock-A", "dock-B"}));
  EXPECT_TRUE(copy.get<cmd::FirmwareUpdateDock>()->reinstall);
  // After the change the two differ. A fresh clone of the copy compares equal, so == looks at the
  // contents.
  EXPECT_FALSE(copy == original);
  EXPECT_TRUE(copy.clone() == copy);
}

TEST(Command, DebugTexts) {
  const struct {
    Command command;
    const char* text;
  } cases[] = {
      {cmd::SetRole{3, TrackerRole::left_foot}, "SetRole { tracker_id: 3, role: LeftFoot }"},
      {cmd::ClearCalibration{}, "ClearCalibration"},
      {cmd::Reset{ResetKind::foot_mounting}, "Reset { kind: FootMounting }"},
      {cmd::SetMounting{255, MountingOrientation::right}, "SetMounting { tracker_id: 255, mounting: Right }"},
      {cmd::MeasureMark{BodyMark::shoulder}, "MeasureMark { mark: Shoulder }"},
      {cmd::SetHeight{std::numeric_limits<float>::infinity()}, "SetHeight { height: inf }"},
      {cmd::SetMountingAngle{1, 90.0f}, "SetMountingAngle { tracker_id: 1, degrees: 90.0 }"},
      {cmd::SetName{0, "a \"b\""}, R"(SetName { tracker_id: 0, name: "a \"b\"" })"},
      {cmd::PairStart{"AA:BB", std::nullopt}, R"(PairStart { tracker: Some("AA:BB"), receiver: None })"},
      {cmd::FirmwareUpdateDock{{"a", "b"}, false}, R"(FirmwareUpdateDock { devices: ["a", "b"], reinstall: false })"},
      {cmd::SetOsc{}, R"(SetOsc { osc: {"enabled":true,"address":"127.0.0.1","port":9000,"send_head":true} })"},
      {cmd::SetFiltering{{FilterMode::prediction, 0.5f}},
       R"(SetFiltering { filtering: {"mode":"prediction","amount":0.5} })"},
  };
  // Between them the cases cover every way a field is printed: enums through their capitalised
  // names, floats with a decimal point or as inf, strings quoted with inner quotes escaped,
  // optionals as Some or None, lists in brackets, and settings records as compact JSON. SetOsc{}
  // prints the initialisers of OscSettings.
  for (const auto& c : cases) EXPECT_EQ(describe_command(c.command), c.text);
}

TEST(Command, CapitalisedNames) {
  EXPECT_EQ(capitalised_name("right_wrist"), "RightWrist");
  EXPECT_EQ(capitalised_name("foot_mounting"), "FootMounting");
  EXPECT_EQ(capitalised_name("back"), "Back");
}

TEST(Views, SlotSyncedUsesTheMagnitudeInAWiderType) {
  const struct {
    int16_t error_us;
    bool synced;
  } cases[] = {{0, true}, {150, true}, {-150, true}, {151, false}, {-151, false}, {-32768, false}, {32767, false}};
  // The limit is inclusive: a magnitude of 150 is synced and 151 is not. The magnitude of -32768
  // is 32768, which int16_t cannot hold.
  for (const auto& c : cases) EXPECT_EQ(slot_synced(c.error_us), c.synced) << c.error_us;
}

TEST(Views, MeasureKindsOfMarks) {
  EXPECT_EQ(measure_mark(BodyMark::hip), MeasureKind::hip_mark);
  EXPECT_EQ(measured_mark(MeasureKind::shoulder_mark), BodyMark::shoulder);
  EXPECT_EQ(measured_mark(MeasureKind::floor), std::nullopt);
  // Pins the numeric value of MeasureKind::arms at 5.
  EXPECT_EQ(static_cast<int>(MeasureKind::arms), 5);
}

}  // namespace
}  // namespace korvane::model

/*
 * Checks the exact JSON text the page receives, the error code of every failure kind, and the scan
 * for a vrserver process over a fake process table built in a temporary folder. The status case
 * sets the state's guarded fields directly, since the state is local to the test.
 */
#include "ui/shell/update/status.h"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "ui/shell/update/system.h"

namespace korvane::shell::update {
namespace {

TEST(UpdateStatus, WrittenInMemberOrderWithoutBlanks) {
  // An empty state must still write all five members, with each empty optional written as null.
  UpdateState state(std::nullopt);
  EXPECT_EQ(write_update_status(update_status(state)).dump(),
            R"({"phase":"idle","downloaded":0,"total":null,"outcome":null,"previous":null})");

  state.guarded.phase = UpdatePhase::downloading;
  state.guarded.downloaded = 12;
  state.guarded.total = 40;
  state.guarded.persisted.previous = "0.18.1";
  state.guarded.outcome = UpdateOutcome{UpdateOutcome::Kind::rolled_back, "0.18.2", "0.18.1"};
  EXPECT_EQ(write_update_status(update_status(state)).dump(),
            R"({"phase":"downloading","downloaded":12,"total":40,)"
            R"("outcome":{"kind":"rolled_back","from":"0.18.2","to":"0.18.1"},"previous":"0.18.1"})");

  EXPECT_EQ(write_update_outcome({UpdateOutcome::Kind::failed, "", "0.19.0"}).dump(),
            R"({"kind":"failed","to":"0.19.0"})");
  EXPECT_EQ(write_update_outcome({UpdateOutcome::Kind::updated, "0.18.1", "0.18.2"}).dump(),
            R"({"kind":"updated","from":"0.18.1","to":"0.18.2"})");
  EXPECT_EQ(write_update_info({"0.19.0", "0.18.2", std::nullopt, true}).dump(),
            R"({"version":"0.19.0","current":"0.18.2","notes":null,"skipped":true})");
  EXPECT_EQ(write_update_error({"busy", "an update is already running"}).dump(),
            R"({"code":"busy","detail":"an update is already running"})");
}

TEST(ClassifyUpdateError, CodesByKind) {
  struct Case {
    FailureKind kind;
    const char* code;
  } cases[] = {
      {FailureKind::no_release_json, "network"},
      {FailureKind::http, "network"},
      {FailureKind::download, "network"},
      {FailureKind::unsupported, "unsupported"},
      {FailureKind::signature, "signature"},
      {FailureKind::insecure_endpoint, "install"},
      {FailureKind::invalid_url, "install"},
      {FailureKind::manifest, "install"},
      {FailureKind::io, "install"},
      {FailureKind::archive, "install"},
      {FailureKind::install, "install"},
  };
  // The cases cover all eleven FailureKind values, so a kind added later and left out here goes
  // unchecked.
  for (const auto& c : cases) EXPECT_EQ(classify_update_error({c.kind, "why"}), (UpdateError{c.code, "why"}));
}

TEST(SteamVrCheck, ScansProcessNames) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> processes;  // pid folder, comm
    bool running;
  } cases[] = {
      {{{"1", "systemd\n"}, {"42", "vrserver\n"}}, true},
      {{{"7", "VRSERVER\n"}}, true},
      {{{"1", "systemd\n"}, {"self", "vrserver\n"}, {"9", "vrmonitor\n"}}, false},
      {{}, false},
  };
  // Each case writes its pid folders and comm files into a fresh folder. The third case expects
  // false because "self" is not all digits and "vrmonitor" does not contain the name.
  for (const auto& c : cases) {
    testing::TempDir proc;
    for (const auto& [pid, comm] : c.processes) proc.write(pid + "/comm", comm);
    EXPECT_EQ(is_steamvr_running(proc.path()), c.running);
  }
  // A table that is missing counts as no vrserver running, not as an error.
  EXPECT_FALSE(is_steamvr_running("/nonexistent-proc"));
  // Against the real /proc the answer depends on the machine, so the test only checks that nothing
  // is thrown.
  EXPECT_NO_THROW(is_steamvr_running());
}

}  // namespace
}  // namespace korvane::shell::update

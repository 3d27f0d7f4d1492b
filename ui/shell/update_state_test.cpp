/*
 * Checks the version grammar and order that settling relies on, the record's exact text layout,
 * and which texts its reader accepts or refuses. It also runs the settle and record flows against
 * real files. Each file test uses its own TempDir plus a LogCapture to check what was written and
 * logged. One test uses the platform's rename hook to make a save fail before its rename.
 */
#include "ui/shell/update_state.h"

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/platform/files.h"
#include "ui/shell/semver.h"

namespace korvane::shell {
namespace {

using testing::LogCapture;
using testing::TempDir;
using Kind = UpdateOutcome::Kind;

// Accepted forms have no v prefix, no padding, no leading zero in a number or numeric pre-release,
// no empty identifier and at most one +. A major above 18446744073709551615, the largest 64-bit
// unsigned value, is refused.
TEST(SemVer, GrammarAcceptsOnlyTheStrictForm) {
  for (std::string_view good : {"0.0.0", "1.2.3", "1.0.0-rc.1", "1.0.0-0.3.7", "1.0.0-x-y.z--", "1.0.0+01.a-b",
                                "1.0.0-alpha+001", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semver(good)) << good;
  for (std::string_view bad :
       {"", "v1.0.0", "1.0", "1.0.0.0", "01.0.0", "1.0.0 ", " 1.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b",
        "1.0.0+a..b", "1.0.0-a_b", "18446744073709551616.0.0", "1.-1.0", "1.0.0+a+b"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// Pre-release ranks below release, and numeric identifiers compare by value, so beta.2 is below
// beta.11, even past 64 bits. Build metadata is ranked too: none is below some, and +1 is below
// +01.
TEST(SemVer, OrderRanksPreReleaseAndBuildMetadata) {
  // Each pair: lower, higher.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"0.18.1", "0.18.2"},
      {"0.9.0", "0.10.0"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0", "1.0.0+1"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.0"},
      {"1.0.0-1", "1.0.0-99999999999999999999999"},
  };
  for (auto [lo, hi] : pairs) {
    auto a = parse_semver(lo), b = parse_semver(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less) << lo << " < " << hi;
    EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater) << hi << " > " << lo;
  }
  // A version compares equal to itself even with pre-release and build parts.
  auto same = parse_semver("1.0.0-rc.1+b");
  EXPECT_EQ(compare_semver(*same, *same), std::strong_ordering::equal);
}

TEST(UpdateStateFile, WrittenLayoutReadsBack) {
  // The previous text carries a quote, so escaping is checked in both directions.
  Persisted record{Attempt{"0.18.1", "0.19.0"}, "0.17.\"0\"", std::nullopt};
  const std::string golden =
      "{\n"
      "  \"pending\": {\n"
      "    \"from\": \"0.18.1\",\n"
      "    \"to\": \"0.19.0\"\n"
      "  },\n"
      "  \"previous\": \"0.17.\\\"0\\\"\",\n"
      "  \"skipped\": null\n"
      "}";
  EXPECT_EQ(update_state_text(record), golden);
  // Reading the golden text gives back the same record, so the layout and the reader agree.
  EXPECT_EQ(read_update_state(golden), record);
  EXPECT_EQ(update_state_text({}), "{\n  \"pending\": null,\n  \"previous\": null,\n  \"skipped\": null\n}");
}

TEST(UpdateStateFile, ReaderAcceptsAndRefuses) {
  // A leading space, a trailing line feed and an unknown key with nested values are all accepted.
  auto only_skipped = read_update_state(" {\"skipped\": \"1.0.0\", \"extra\": [1, {\"a\": 2}]}\n");
  ASSERT_TRUE(only_skipped);
  EXPECT_EQ(*only_skipped, (Persisted{std::nullopt, std::nullopt, "1.0.0"}));
  // Pending keys may come in any order, and an unknown key inside is ignored.
  auto extra_in_pending = read_update_state(R"({"pending": {"to": "2", "from": "1", "why": 3}})");
  ASSERT_TRUE(extra_in_pending);
  EXPECT_EQ(extra_in_pending->pending, (Attempt{"1", "2"}));

  // Refused in turn: non-object tops, trailing content, a repeated key, a number for a text,
  // pending without to, pending as a text, a leading byte-order mark, empty text and an array.
  for (std::string_view bad :
       {"3", "\"x\"", "{} {}", "{}x", R"({"previous": "a", "previous": "b"})", R"({"previous": 1})",
        R"({"pending": {"from": "1"}})", R"({"pending": "1"})", "\xEF\xBB\xBF{}", "", "[null, null, null]"})
    EXPECT_FALSE(read_update_state(bad)) << bad;
}

// The settling table: what was pending, what runs, what comes out and what the file then holds.
TEST(SettleUpdateAttempt, OutcomesAndRecords) {
  struct Case {
    std::string file;
    std::string_view running;
    std::optional<UpdateOutcome> outcome;
    Persisted after;
  };
  // Appended to a pending object to set both previous and skipped and close the object; the failed
  // row shows both kept.
  const std::string prev_skip = R"(, "previous": "0.1.0", "skipped": "0.2.0"})";
  // Rows trace each branch. An exact match upward gives updated, with previous set to from and
  // skipped cleared. A match downward gives rolled_back, with skipped set to from and previous
  // cleared. A mismatch gives failed and keeps the rest. Equal versions or an empty from count as
  // updated. 1.0.0+1 to 1.0.0+01 is updated because +01 ranks higher, and a v prefix or trailing
  // space fails on exact text.
  const Case cases[] = {
      {R"({"pending": {"from": "0.18.1", "to": "0.18.2"}, "skipped": "0.18.0"})",
       "0.18.2",
       UpdateOutcome{Kind::updated, "0.18.1", "0.18.2"},
       {std::nullopt, "0.18.1", std::nullopt}},
      {R"({"pending": {"from": "0.18.2", "to": "0.18.1"}, "previous": "0.18.0"})",
       "0.18.1",
       UpdateOutcome{Kind::rolled_back, "0.18.2", "0.18.1"},
       {std::nullopt, std::nullopt, "0.18.2"}},
      {R"({"pending": {"from": "0.18.1", "to": "0.19.0"})" + prev_skip,
       "0.18.1",
       UpdateOutcome{Kind::failed, "", "0.19.0"},
       {std::nullopt, "0.1.0", "0.2.0"}},
      {R"({"pending": {"from": "0.18.2", "to": "0.18.2"}})",
       "0.18.2",
       UpdateOutcome{Kind::updated, "0.18.2", "0.18.2"},
       {std::nullopt, "0.18.2", std::nullopt}},
      {R"({"pending": {"from": "", "to": "0.18.2"}})",
       "0.18.2",
       UpdateOutcome{Kind::updated, "", "0.18.2"},
       {std::nullopt, "", std::nullopt}},
      {R"({"pending": {"from": "1.0.0", "to": "1.0.0-rc.1"}})",
       "1.0.0-rc.1",
       UpdateOutcome{Kind::rolled_back, "1.0.0", "1.0.0-rc.1"},
       {std::nullopt, std::nullopt, "1.0.0"}},
      {R"({"pending": {"from": "1.0.0+10", "to": "1.0.0+2"}})",
       "1.0.0+2",
       UpdateOutcome{Kind::rolled_back, "1.0.0+10", "1.0.0+2"},
       {std::nullopt, std::nullopt, "1.0.0+10"}},
      {R"({"pending": {"from": "1.0.0+1", "to": "1.0.0"}})",
       "1.0.0",
       UpdateOutcome{Kind::rolled_back, "1.0.0+1", "1.0.0"},
       {std::nullopt, std::nullopt, "1.0.0+1"}},
      {R"({"pending": {"from": "1.0.0+1", "to": "1.0.0+01"}})",
       "1.0.0+01",
       UpdateOutcome{Kind::updated, "1.0.0+1", "1.0.0+01"},
       {std::nullopt, "1.0.0+1", std::nullopt}},
      {R"({"pending": {"from": "0.18.1", "to": "v0.18.2"}})", "0.18.2", UpdateOutcome{Kind::failed, "", "v0.18.2"}, {}},
      {R"({"pending": {"from": "0.18.1", "to": "0.18.2 "}})", "0.18.2", UpdateOutcome{Kind::failed, "", "0.18.2 "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // The record sits in a subfolder, so the save writes into a folder that already exists.
    auto path = dir.write("app/update-state.json", c.file);
    LogCapture logs;
    auto state = settle_update_attempt(path, c.running);
    EXPECT_EQ(state->guarded.outcome, c.outcome);
    EXPECT_EQ(state->guarded.persisted, c.after);
    EXPECT_EQ(state->guarded.phase, UpdatePhase::idle);
    // Every row has a pending attempt, so the file is always rewritten and must equal the text of
    // the expected record.
    EXPECT_EQ(dir.read("app/update-state.json"), update_state_text(c.after));
    EXPECT_TRUE(logs.has(spdlog::level::info, "Update attempt settled: " + debug_text(*c.outcome)));
  }
}

TEST(SettleUpdateAttempt, NothingPendingWritesNothing) {
  // Files with nothing to settle: absent, a plain record, and texts that the reader or the UTF-8
  // check refuses.
  for (std::string_view file : {"", R"({"skipped": "0.18.0"})", "3", "{} x", R"({"previous": 1})", "\xEF\xBB\xBF{}",
                                "{\"previous\": \"\xff\"}"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    std::optional<std::filesystem::path> path = dir / "update-state.json";
    if (!file.empty()) {
      dir.write("update-state.json", file);
    }
    LogCapture logs;
    auto state = settle_update_attempt(path, "0.18.2");
    EXPECT_FALSE(state->guarded.outcome);
    // No outcome means no info line, and an unchanged record means no save and so no warning.
    EXPECT_TRUE(logs.records().empty());
    // Nothing was saved, so the file exists only if the test wrote it, and it keeps its exact
    // bytes.
    EXPECT_EQ(std::filesystem::exists(*path), !file.empty());
    if (!file.empty()) {
      EXPECT_EQ(dir.read("update-state.json"), file);
    }
  }
  // Without a folder the record lives in memory only.
  auto state = settle_update_attempt(std::nullopt, "0.18.2");
  record_pending_attempt(*state, Attempt{"0.18.2", "0.19.0"});
  EXPECT_EQ(state->guarded.persisted.pending, (Attempt{"0.18.2", "0.19.0"}));
}

TEST(SettleUpdateAttempt, UnwritableFolderStillSettlesAndWarns) {
  TempDir dir;
  // A file named blocker takes the folder's place, so the state file can be neither read nor saved
  // there.
  dir.write("blocker", "a file where the folder should be");
  auto path = dir / "blocker/update-state.json";
  LogCapture logs;
  // Nothing is pending, so no save is tried, and settling still returns a state with no outcome.
  auto state = settle_update_attempt(path, "0.18.2");
  EXPECT_FALSE(state->guarded.outcome);

  // The folder exists but the state file is a directory: the rename fails.
  dir.write("stuck/update-state.json/x", "");
  std::filesystem::path stuck = dir / "stuck/update-state.json";
  // Built directly, without settling, so its record starts empty.
  auto stuck_state = std::make_shared<UpdateState>(stuck);
  record_pending_attempt(*stuck_state, Attempt{"a", "b"});
  EXPECT_EQ(stuck_state->guarded.persisted.pending, (Attempt{"a", "b"}));
  // Exactly one warning, because the blocked settle above saved nothing and so logged nothing.
  EXPECT_EQ(logs.count_containing("Could not save the update state to " + stuck.string() + ": "), 1u);
}

TEST(RecordPendingAttempt, SavesAndAnInterruptedSaveKeepsTheOldFile) {
  TempDir dir;
  auto path = dir.write("update-state.json", R"({"previous": "0.18.1"})");
  auto state = settle_update_attempt(path, "0.18.2");
  // Clearing an attempt that was never there still rewrites the file.
  record_pending_attempt(*state, std::nullopt);
  EXPECT_EQ(dir.read("update-state.json"), update_state_text({std::nullopt, "0.18.1", std::nullopt}));

  record_pending_attempt(*state, Attempt{"0.18.2", "0.19.0"});
  const std::string saved = dir.read("update-state.json");
  // The saved file reads back with the new pending attempt.
  EXPECT_EQ(read_update_state(saved)->pending, (Attempt{"0.18.2", "0.19.0"}));

  // Makes the step before the rename fail with "interrupted", so the temporary file never replaces
  // the old one.
  platform::set_before_rename_hook_for_testing(
      [](const std::filesystem::path&) -> Status { return fail("interrupted"); });
  LogCapture logs;
  record_pending_attempt(*state, std::nullopt);
  // Reset at once so that later saves are not interrupted.
  platform::set_before_rename_hook_for_testing(nullptr);
  // Memory now holds no pending attempt, but the file still holds the one saved before.
  EXPECT_EQ(dir.read("update-state.json"), saved);
  EXPECT_EQ(logs.count_containing("Could not save the update state to " + path.string() + ": interrupted"), 1u);
  // The next start settles from the old file.
  EXPECT_EQ(settle_update_attempt(path, "0.19.0")->guarded.outcome, (UpdateOutcome{Kind::updated, "0.18.2", "0.19.0"}));
}

}  // namespace
}  // namespace korvane::shell

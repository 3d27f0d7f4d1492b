/*
 * Tests the settings-folder stores on real temporary folders. Sample records of each store are
 * saved and loaded back. Broken, unreadable or misplaced files are planted to show that loading
 * falls back to defaults with the expected warnings. The platform's before-rename hook interrupts
 * atomic writes to show that the old file survives. LogCapture collects the log lines, so each
 * test checks exactly which warnings the stores emitted. Tests that change the environment or the
 * rename hook put them back before they end.
 */
#include "server/model/stores.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/model/settings_json.h"
#include "server/platform/files.h"

namespace korvane::model {
namespace {

namespace fs = std::filesystem;
using korvane::testing::LogCapture;
using korvane::testing::TempDir;

constexpr auto kWarn = spdlog::level::warn;

// One record of each store with something in it.
Settings sample_settings() {
  Settings s;
  // Two numbered trackers, one with only a name and one with only a MAC, plus a parked entry keyed
  // by MAC, so optional fields make the round trip both present and absent.
  s.trackers[3] = {.role = TrackerRole::waist, .name = "belt", .mac = std::nullopt};
  s.trackers[40] = {.role = TrackerRole::left_foot, .name = std::nullopt, .mac = "AA:BB:CC:DD:EE:FF"};
  s.parked["11:22:33:44:55:66"] = {.role = TrackerRole::chest, .name = std::nullopt, .mac = std::nullopt};
  s.floor_offset = 0.25f;
  return s;
}

CalibrationStore sample_calibration() {
  CalibrationStore c;
  // Creates tracker 3's record for the waist role and marks it as holding a full reset.
  c.get_or_create(3, TrackerRole::waist).has_full_reset = true;
  c.parked["11:22:33:44:55:66"] = TrackerCalibration::for_role(TrackerRole::left_knee);
  return c;
}

// One profile nested from the sample trackers and calibration, so profiles round-trip the records
// of both other stores.
ProfileMap sample_profiles() { return {{"casa", Profile{sample_settings().trackers, sample_calibration()}}}; }

LearnedState sample_learned() {
  // Every field is set to a non-default value, so a field lost on the way through the file breaks
  // the equality check.
  LearnedState l;
  l.saved_at = 1700000000;
  l.fingerprint = 0xf00dfeedcafebeefull;
  l.drift[TrackerRole::waist] = -0.75f;
  l.hinge[TrackerRole::right_ankle] = {0.05f, -0.1f};
  l.latency = 0.03f;
  return l;
}

// The log line of a store file its parser refused, for the file at `path`.
size_t invalid_lines(const LogCapture& log, const fs::path& path) {
  // This returns a count rather than a flag, so a case can require the line to appear exactly
  // once.
  return log.count_containing("Ignoring invalid " + path.string() + ": ");
}

TEST(Stores, DefaultFolderFollowsTheRoamingFolder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Only variables that were set before the test are put back at the end; ones that were unset
  // stay unset.
  std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";

  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(settings_folder(), fs::path("/tmp/cfg/korvane"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/tmp/someone", 1);
  EXPECT_EQ(settings_folder(), fs::path("/tmp/someone/.config/korvane"));
  // Without either, the account's home from the password database.
  unsetenv("HOME");
  // The account's home differs between machines, so only the last two path components are checked.
  EXPECT_EQ(settings_folder().filename(), "korvane");
  EXPECT_EQ(settings_folder().parent_path().filename(), ".config");

  if (xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

TEST(Stores, WithoutFolderNothingIsReadOrWritten) {
  const SettingsFolder none;
  LogCapture log;
  Settings settings = load_settings(none);
  EXPECT_EQ(settings, Settings{});
  // The migration runs even on the default. Its result equals a plain Settings{}, whose revision
  // is already 2.
  EXPECT_EQ(settings.revision, 2u);
  EXPECT_EQ(load_calibration(none), CalibrationStore{});
  EXPECT_EQ(load_learned(none), LearnedState{});
  EXPECT_TRUE(load_profiles(none).empty());

  // The learned writer reports no_folder without touching the disk.
  EXPECT_EQ(write_learned_file(none, sample_learned()), SaveOutcome::no_folder);
  // A record that cannot be written is not even looked at.
  Settings broken;
  broken.floor_offset = std::nanf("");
  EXPECT_EQ(save_json_store(none, kSettingsFile, broken, settings_file_text), SaveOutcome::no_folder);
  // No warning at all: save_json_store returned before converting the NaN record, and no load read
  // anything.
  EXPECT_TRUE(log.records().empty());
}

TEST(Stores, EachStoreRoundTrips) {
  TempDir dir;
  const SettingsFolder folder = dir.path();
  save_settings(folder, sample_settings());
  save_calibration(folder, sample_calibration());
  save_profiles(folder, sample_profiles());
  // Only the learned writer's outcome is checked here. The other savers return nothing, or a
  // Status that is ignored.
  EXPECT_EQ(write_learned_file(folder, sample_learned()), SaveOutcome::written);

  EXPECT_EQ(load_settings(folder), sample_settings());
  EXPECT_EQ(load_calibration(folder), sample_calibration());
  EXPECT_EQ(load_profiles(folder), sample_profiles());
  EXPECT_EQ(load_learned(folder), sample_learned());
  // The file form, with no temporary file left behind.
  EXPECT_EQ(dir.read("calibration.json"), calibration_file_text(sample_calibration()).value());
  EXPECT_EQ(dir.read("learned.json"), learned_file_text(sample_learned()));
  for (auto name : {"settings.json.tmp", "calibration.json.tmp", "profiles.json.tmp", "learned.json.tmp"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST(Stores, LoadMigratesSettings) {
  TempDir dir;
  // A revision-1 file with prediction filtering and one tracker entry left empty.
  dir.write("settings.json", R"({"revision": 1, "filtering": {"mode": "prediction"}, "trackers": {"3": {}}})");
  Settings s = load_settings(dir.path());
  EXPECT_EQ(s.revision, 2u);
  // Migration lifts the revision to 2 and turns prediction into none. The empty tracker entry
  // survives.
  EXPECT_EQ(s.filtering.mode, FilterMode::none);
  EXPECT_EQ(s.trackers.size(), 1u);
  // Nothing is written by loading.
  EXPECT_EQ(dir.read("settings.json").substr(0, 14), R"({"revision": 1)");
}

TEST(Stores, LoadCutsStoredNamesTo64Characters) {
  TempDir dir;
  std::string long_name;
  // Seventy two-byte characters make 140 bytes, which is 6 characters over the limit.
  for (int i = 0; i < 70; ++i) long_name += "\xC3\xB1";  // ñ: the limit counts characters, not bytes
  dir.write("settings.json", R"({"trackers": {"3": {"name": ")" + long_name +
                                 R"("}}, "parked": {"AA:AA:AA:AA:AA:AA": )" + R"({"name": ")" + long_name + R"("}}})");
  Settings s = load_settings(dir.path());
  // Sixty-four characters of two bytes each are the first 128 bytes, so the cut lands on a
  // character boundary.
  const std::string cut = long_name.substr(0, 128);
  EXPECT_EQ(s.trackers.at(3).name, cut);
  EXPECT_EQ(s.parked.at("AA:AA:AA:AA:AA:AA").name, cut);
}

TEST(Stores, InvalidFilesGiveDefaultsAndStayUntouched) {
  struct Case {
    const char* file;
    const char* text;
    const char* error;  // the reader's message, with its position
  };
  // Each case breaks one store. For the learned case only the count of warnings is checked, not
  // the reader's text.
  const Case cases[] = {
      {"settings.json", "", "EOF while parsing a value at line 1 column 0"},
      {"settings.json", "{\"osc\": {}, }", "trailing comma at line 1 column 13"},
      {"calibration.json", "{\"trackers\": {}} {}", "trailing characters at line 1 column 18"},
      {"profiles.json", "[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"learned.json", "{\"drift\": {\"pelvis\": 1}}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const SettingsFolder folder = dir.path();
    auto path = dir.write(c.file, c.text);
    LogCapture log;
    // All four loaders run, but only the broken store logs: the other files are absent and stay
    // silent, so the count is exactly one.
    EXPECT_EQ(load_settings(folder), Settings{});
    EXPECT_EQ(load_calibration(folder), CalibrationStore{});
    EXPECT_TRUE(load_profiles(folder).empty());
    EXPECT_EQ(load_learned(folder), LearnedState{});
    EXPECT_EQ(invalid_lines(log, path), 1u);
    if (c.error) {
      EXPECT_TRUE(log.has(kWarn, "Ignoring invalid " + path.string() + ": " + c.error));
    }
    for (const auto& r : log.records()) EXPECT_EQ(r.target, "motion_tracker_server::settings");
    // Loading never rewrites or deletes the broken file.
    EXPECT_EQ(dir.read(c.file), c.text);
  }

  // The next save of that store replaces the broken file.
  TempDir dir;
  dir.write("settings.json", "{\"osc\": ");
  save_settings(dir.path(), sample_settings());
  EXPECT_EQ(load_settings(dir.path()), sample_settings());
}

TEST(Stores, UnreadableFilesAndStaleTemporariesAreSilent) {
  TempDir dir;
  const SettingsFolder folder = dir.path();
  // A folder where a store file should be, and a temporary file of an earlier failed save.
  fs::create_directory(dir / "calibration.json");
  dir.write("settings.json.tmp", "{\"osc\": ");
  dir.write("learned.json.tmp", "garbage");
  LogCapture log;
  // A directory in the store file's place cannot be read, so it is treated like a missing file:
  // default, no warning.
  EXPECT_EQ(load_calibration(folder), CalibrationStore{});
  EXPECT_EQ(load_settings(folder), Settings{});
  EXPECT_EQ(load_learned(folder), LearnedState{});
  // The stale .tmp files are never read, so their broken text logs nothing either.
  EXPECT_TRUE(log.records().empty());

  // With the real file present, the temporary one is still never read, and the next save replaces it.
  save_settings(folder, sample_settings());
  // A successful save renames its own temporary file over settings.json, so none is left under
  // that name.
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  dir.write("settings.json.tmp", "{\"osc\": ");
  EXPECT_EQ(load_settings(folder), sample_settings());
}

TEST(Stores, FirstSaveCreatesTheFolderWithItsParents) {
  TempDir dir;
  const SettingsFolder folder = dir / "a/b/korvane";
  EXPECT_EQ(load_settings(folder), Settings{});
  // Loading never creates the folder; only the save below creates it, together with both missing
  // parents.
  EXPECT_FALSE(fs::exists(dir / "a"));
  save_profiles(folder, sample_profiles());
  EXPECT_EQ(load_profiles(folder), sample_profiles());
}

TEST(Stores, FolderThatIsAFile) {
  TempDir dir;
  auto file = dir.write("korvane", "not a folder");
  // The folder path names a regular file, so reading under it fails silently and creating it fails
  // on save.
  const SettingsFolder folder = file;
  LogCapture log;
  EXPECT_EQ(load_settings(folder), Settings{});
  EXPECT_TRUE(log.records().empty());

  save_settings(folder, sample_settings());
  EXPECT_EQ(log.count_containing("Failed to save settings.json: "), 1u);
  // Exactly one warning, the save failure; the load before it logged nothing.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, kWarn);
  EXPECT_EQ(log.records()[0].target, "motion_tracker_server::settings");
  // The learned writer reports the same failure as an outcome.
  EXPECT_EQ(write_learned_file(folder, sample_learned()), SaveOutcome::failed);
  // The file standing in the folder's place is left as it was.
  EXPECT_EQ(dir.read("korvane"), "not a folder");
}

TEST(Stores, RecordWithoutAFileFormKeepsTheOldFile) {
  TempDir dir;
  const SettingsFolder folder = dir.path();
  save_settings(folder, sample_settings());
  Settings broken = sample_settings();
  // A NaN height leaves the record without a file form: settings_file_text returns an error for
  // it.
  broken.body.height = std::nanf("");
  LogCapture log;
  save_settings(folder, broken);
  // The warning carries the converter's own error text after the prefix.
  EXPECT_TRUE(log.has(kWarn, "Failed to save settings.json: " + settings_file_text(broken).error().text()));
  // The file from the first save is still on disk, unchanged.
  EXPECT_EQ(load_settings(folder), sample_settings());
}

// Stops every atomic write after its temporary file is complete, as a crash there would.
class InterruptedWrites {
 public:
  InterruptedWrites() {
    // The hook runs once the temporary file is complete and before the rename. Its failure stops
    // the save there and becomes the logged cause.
    platform::set_before_rename_hook_for_testing(
        [](const fs::path&) -> Status { return fail("interrupted before the rename"); });
  }
  // Clearing the hook on destruction keeps the interruption from reaching later tests.
  ~InterruptedWrites() { platform::set_before_rename_hook_for_testing(nullptr); }
};

TEST(Stores, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
  TempDir dir;
  const SettingsFolder folder = dir.path();
  // An empty store gives a known old file to compare against.
  save_calibration(folder, CalibrationStore{});
  const std::string old_text = dir.read("calibration.json");
  {
    InterruptedWrites interrupted;
    LogCapture log;
    save_calibration(folder, sample_calibration());
    EXPECT_TRUE(log.has(kWarn, "Failed to save calibration.json: interrupted before the rename"));
  }
  // The old file is whole, the new text waits complete beside it, and loading sees only the old one.
  EXPECT_EQ(dir.read("calibration.json"), old_text);
  EXPECT_EQ(dir.read("calibration.json.tmp"), calibration_file_text(sample_calibration()).value());
  // Loading reads only calibration.json, so it still sees the empty store.
  EXPECT_EQ(load_calibration(folder), CalibrationStore{});

  // The next uninterrupted save overwrites the waiting temporary file and renames it, leaving none
  // behind.
  save_calibration(folder, sample_calibration());
  EXPECT_EQ(load_calibration(folder), sample_calibration());
  EXPECT_FALSE(fs::exists(dir / "calibration.json.tmp"));
}

TEST(Stores, FailedLearnedWriteIsRetried) {
  TempDir dir;
  const SettingsFolder folder = dir.path();
  LearnedState last;
  LearnedSnapshot snapshot{.any_tracker_active = true,
                           .unix_now = 1000,
                           .fingerprint = 5,
                           .drift = {{TrackerRole::chest, 0.2f}},
                           .hinge = {},
                           .current_latency = 0.02f};

  {
    InterruptedWrites interrupted;
    // The interrupted write leaves last_saved as it was.
    save_learned_state(folder, snapshot, last, false);
  }
  // Not counted as saved: the next scheduled attempt writes the same values.
  EXPECT_EQ(last, LearnedState{});
  snapshot.unix_now = 1030;
  save_learned_state(folder, snapshot, last, false);
  // At time 1030 the same values are written and become last_saved, stamped 1030.
  EXPECT_EQ(last.saved_at, 1030u);
  EXPECT_EQ(load_learned(folder), last);

  // Unchanged: nothing written; forced: written with the new time.
  snapshot.unix_now = 1060;
  save_learned_state(folder, snapshot, last, false);
  EXPECT_EQ(load_learned(folder).saved_at, 1030u);
  save_learned_state(folder, snapshot, last, true);
  EXPECT_EQ(load_learned(folder).saved_at, 1060u);

  // Without a folder the record counts as saved (nothing to retry).
  LearnedState unsaved;
  save_learned_state(SettingsFolder{}, snapshot, unsaved, false);
  // The record stamped 1060 is taken as saved, though no file was written.
  EXPECT_EQ(unsaved.saved_at, 1060u);
}

}  // namespace
}  // namespace korvane::model

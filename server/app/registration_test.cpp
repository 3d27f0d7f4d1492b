/*
 * Checks registration against a registry file and driver folders that Registry builds in one
 * temporary folder. The tests check outcomes, the exact bytes written, that failures leave the
 * file and no ".tmp" behind, and how openvr_paths_file follows HOME and XDG_CONFIG_HOME. InFolder
 * and ScopedEnv change process-wide state (the current folder, the environment) for one scope and
 * restore it in their destructors.
 */
#include "server/app/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/testing/temp_dir.h"
#include "server/platform/files.h"

namespace korvane::app {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// Its "name" equals kDriverName, so any folder holding it counts as a copy of this driver,
// whatever the folder is called.
constexpr std::string_view kOwnManifest = R"({"name": "korvane", "directory": ""})";

// A registry file and driver folders inside one temporary folder.
class Registry {
 public:
  // Only the path is set; nothing exists there until write is called, so each test starts without
  // a registry file.
  Registry() { file_ = dir_ / "openvr/openvrpaths.vrpath"; }

  const fs::path& file() const { return file_; }
  void write(std::string_view text) const { dir_.write("openvr/openvrpaths.vrpath", text); }
  std::string text() const { return dir_.read("openvr/openvrpaths.vrpath"); }
  json value() const { return json::parse(text()); }
  // Compact JSON with a "version" member beside the list, so tests can see other members survive a
  // rewrite.
  void write_list(const json& list) const { write(json{{"external_drivers", list}, {"version", 1}}.dump()); }

  // A folder holding a manifest (own driver by default); returns its path as text.
  std::string driver(std::string_view name, std::string_view manifest = kOwnManifest) const {
    dir_.write(std::string(name) + "/driver.vrdrivermanifest", manifest);
    return (dir_ / name).string();
  }
  // A path under the temporary folder where nothing is written: a folder without a manifest.
  std::string gone(std::string_view name) const { return (dir_ / name).string(); }
  bool tmp_exists() const { return fs::exists(dir_ / "openvr/openvrpaths.vrpath.tmp"); }

 private:
  TempDir dir_;
  fs::path file_;
};

TEST(Registration, WithoutTheRegistryFileSteamVrIsMissing) {
  Registry r;
  const std::string folder = r.driver("korvane");
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::steam_vr_missing());
  // Even a folder without the driver: the missing file is reported first.
  EXPECT_EQ(register_driver_in(r.file(), r.gone("empty")), DriverInstall::steam_vr_missing());
  // The parent is the "openvr" folder; its absence shows that neither the file nor its folder was
  // made.
  EXPECT_FALSE(fs::exists(r.file().parent_path())) << "nothing is created";
  EXPECT_EQ(register_driver_in(std::nullopt, folder), DriverInstall::steam_vr_missing());

  auto removed = unregister_driver_in(r.file());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  // Without a path, unregistering is an error, while a missing file is success with an empty list.
  auto no_home = unregister_driver_in(std::nullopt);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().text(), "No user profile directory");
}

TEST(Registration, AddedThenRegisteredKeepingEveryOtherMember) {
  Registry r;
  // The members are out of key order, and one holds a non-ASCII character and an escaped newline.
  // The expected text shows keys sorted, two-space indent, "ñ" kept raw and the newline escaped
  // again.
  r.write(R"({"version": 1, "jsonid": "vrpathreg", "runtime": ["/rt"], "log": [],
              "extra": {}, "scale": 1.5, "name": "ñ/b\n"})");
  const std::string folder = r.driver("korvane");
  // The trailing "//" is trimmed, so the outcome names the folder itself. Nothing is replaced
  // because there was no list.
  EXPECT_EQ(register_driver_in(r.file(), folder + "//"), DriverInstall::added_at(folder, {}));
  const std::string expected =
      "{\n"
      "  \"external_drivers\": [\n"
      "    \"" +
      folder +
      "\"\n"
      "  ],\n"
      "  \"extra\": {},\n"
      "  \"jsonid\": \"vrpathreg\",\n"
      "  \"log\": [],\n"
      "  \"name\": \"ñ/b\\n\",\n"
      "  \"runtime\": [\n"
      "    \"/rt\"\n"
      "  ],\n"
      "  \"scale\": 1.5,\n"
      "  \"version\": 1\n"
      "}";
  EXPECT_EQ(r.text(), expected);
  EXPECT_FALSE(r.tmp_exists());

  // The second call finds the entry and returns registered, and the text is byte-identical because
  // nothing is rewritten.
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::registered_at(folder));
  EXPECT_EQ(r.text(), expected);
}

TEST(Registration, AlreadyListedLeavesTheBytesAlone) {
  Registry r;
  const std::string folder = r.driver("korvane");
  // The entry with a trailing slash matches the folder, and the number 7 is skipped as a
  // non-string. Nothing is taken out, so even this compact, unsorted text stays exactly as it was.
  const std::string original = R"({"version":1,"external_drivers":[")" + folder + R"(/", 7],"config":[]})";
  r.write(original);
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::registered_at(folder));
  EXPECT_EQ(r.text(), original);
}

TEST(Registration, DuplicatesAndOtherCopiesOfTheDriverAreTakenOut) {
  Registry r;
  const std::string folder = r.driver("current/korvane");
  const std::string older = r.driver("older/korvane");
  const std::string other_driver = r.driver("other/korvane", R"({"name": "someone-else"})");
  const std::string gone = r.gone("removed/KORVANE");
  const std::string not_ours = r.driver("lighthouse", R"({"name": "lighthouse"})");

  // This folder first, then copies: the first keeps its place.
  r.write_list(json::array({folder, not_ours, folder + "/", older, 42, nullptr, gone, other_driver}));
  // folder+"/" is missing from replaced because duplicates of this folder are not reported.
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::added_at(folder, {older, gone}));
  EXPECT_EQ(r.value()["external_drivers"], json::array({folder, not_ours, 42, nullptr, other_driver}));

  // Only a duplicate of this folder: added, nothing replaced.
  r.write_list(json::array({folder + "/", folder}));
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::added_at(folder, {}));
  // The first entry, folder+"/", is kept as it stood, slash and all; the later exact folder is the
  // one taken out.
  EXPECT_EQ(r.value()["external_drivers"], json::array({folder + "/"}));

  // Another copy only: taken out, this folder appended at the end.
  r.write_list(json::array({older + "/", not_ours}));
  EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::added_at(folder, {older + "/"}));
  // No entry matches, so folder goes to the end after the copy is taken out.
  EXPECT_EQ(r.value()["external_drivers"], json::array({not_ours, folder}));
}

TEST(Registration, FoldersAreComparedAsTheFileSystemNamesThem) {
  Registry r;
  const std::string lower = r.driver("a/korvane");
  const std::string upper = r.driver("A/korvane");
  // Another folder on a case-sensitive file system: not the same entry, but a copy of the driver.
  r.write_list(json::array({upper}));
  // Both folders hold the own manifest. Their bytes differ, so upper is not a duplicate but is
  // taken out as another copy.
  EXPECT_EQ(register_driver_in(r.file(), lower), DriverInstall::added_at(lower, {upper}));

  EXPECT_TRUE(same_driver_path("/opt/korvane///", "/opt/korvane"));
  EXPECT_FALSE(same_driver_path("/opt/Korvane", "/opt/korvane"));
  EXPECT_FALSE(same_driver_path("/opt/./korvane", "/opt/korvane"));
  EXPECT_EQ(registration_text("/opt/korvane///"), "/opt/korvane");
  EXPECT_EQ(registration_text("/"), "/");
  // The invalid byte 0xFF becomes EF BF BD, the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(registration_text(fs::path(std::string("/opt/k\xFFv"))), "/opt/k\xEF\xBF\xBDv");
}

// Runs the test body from inside `dir`, then goes back.
class InFolder {
 public:
  // Changes the whole process's current folder until destruction; fs::current_path throws if the
  // folder cannot be entered.
  explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(Registration, RelativeFoldersAreStoredAbsolute) {
  Registry r;
  const std::string folder = r.driver("install/korvane");
  r.write_list(json::array());
  {
    InFolder here(fs::path(folder).parent_path());
    EXPECT_EQ(registration_text("./korvane/"), folder);
    // From "install", "korvane" resolves to folder, which is appended. "../install/korvane" folds
    // lexically to the same text, so the next call finds it and writes nothing.
    EXPECT_EQ(register_driver_in(r.file(), "korvane"), DriverInstall::added_at(folder, {}));
    EXPECT_EQ(register_driver_in(r.file(), "../install/korvane"), DriverInstall::registered_at(folder));
  }
  EXPECT_EQ(r.value()["external_drivers"], json::array({folder}));
}

TEST(Registration, ExternalDriversThatIsNoList) {
  Registry r;
  const std::string folder = r.driver("korvane");
  // A null, a string, a number or an object under "external_drivers" is replaced by a one-entry
  // array, and "version" survives.
  for (const json& value : {json(nullptr), json("text"), json(3), json::object()}) {
    SCOPED_TRACE(value.dump());
    r.write(json{{"external_drivers", value}, {"version", 1}}.dump());
    EXPECT_EQ(register_driver_in(r.file(), folder), DriverInstall::added_at(folder, {}));
    EXPECT_EQ(r.value(), (json{{"external_drivers", {folder}}, {"version", 1}}));
  }
}

TEST(Registration, FailuresLeaveTheFileUntouched) {
  Registry r;
  const std::string folder = r.driver("korvane");
  const std::string path = r.file().string();
  const struct {
    const char* name;
    std::string content;
    std::string message_start;
  } cases[] = {
      {"top level array", R"(["/x"])", "openvrpaths.vrpath no es un objeto JSON"},
      {"malformed", R"({"external_drivers": [)", path + " no es JSON válido: "},
      {"trailing text", R"({} {})", path + " no es JSON válido: "},
      {"not UTF-8", "{\"a\": \"\xC3\x28\"}", "No se pudo leer " + path + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.write(c.content);
    const DriverInstall outcome = register_driver_in(r.file(), folder);
    EXPECT_EQ(outcome.kind, DriverInstall::Kind::failed);
    EXPECT_TRUE(outcome.message.starts_with(c.message_start)) << outcome.message;
    EXPECT_EQ(r.text(), c.content);
    // Every failure happens before any write, so the content is unchanged and no temporary file is
    // left.
    EXPECT_FALSE(r.tmp_exists());
  }
  // The parser's text says where it stopped.
  r.write("{\n  \"a\": x\n}");
  // Because only the tag is stripped from the parser's text, its position stays in the message.
  EXPECT_NE(register_driver_in(r.file(), folder).message.find("line 2"), std::string::npos);

  r.write("{}");
  // A folder without a manifest fails after the registry has been read, and the file stays "{}".
  EXPECT_EQ(register_driver_in(r.file(), r.gone("nothing-here")),
            DriverInstall::failed(r.gone("nothing-here") + " no contiene el driver"));
  EXPECT_EQ(r.text(), "{}");

  // Unregistering reads the same way; an array at the top holds nothing to take out.
  r.write(R"(["/x"])");
  auto removed = unregister_driver_in(r.file());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  r.write("{");
  removed = unregister_driver_in(r.file());
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().text().starts_with(path + " no es JSON válido: "));
}

// Made to fail before the rename; its text becomes the cause after the write context, joined by ":
// ".
Status refuse_rename(const fs::path&) { return fail("disk on fire"); }

TEST(Registration, AFailedWriteIsReported) {
  Registry r;
  const std::string folder = r.driver("korvane");
  r.write("{}");
  platform::set_before_rename_hook_for_testing(refuse_rename);
  const DriverInstall outcome = register_driver_in(r.file(), folder);
  // Cleared before the checks, so the hook cannot reach later tests.
  platform::set_before_rename_hook_for_testing(nullptr);
  EXPECT_EQ(outcome, DriverInstall::failed("No se pudo escribir " + r.file().string() + ": disk on fire"));
  EXPECT_EQ(r.text(), "{}");
}

TEST(Unregistration, TakesOutEveryCopyOfTheDriver) {
  Registry r;
  const std::string folder = r.driver("current/korvane");
  const std::string older = r.driver("older/korvane");
  const std::string gone = r.gone("removed/Korvane");
  const std::string other_driver = r.driver("other/korvane", R"({"name": "someone-else"})");
  const std::string not_ours = r.driver("lighthouse", R"({"name": "lighthouse"})");
  r.write(
      json{{"external_drivers", {folder, 1, not_ours, older, gone, other_driver}}, {"z", {{"b", 1}, {"a", 2}}}}.dump());
  auto removed = unregister_driver_in(r.file());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{folder, older, gone}));
  EXPECT_EQ(r.value(), (json{{"external_drivers", {1, not_ours, other_driver}}, {"z", {{"a", 2}, {"b", 1}}}}));

  // Nothing of ours left: no write at all.
  const std::string unsorted = R"({"z": 1, "external_drivers": [")" + not_ours + R"("]})";
  r.write(unsorted);
  removed = unregister_driver_in(r.file());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(r.text(), unsorted);
}

TEST(Registration, OwnDriverFolderTest) {
  Registry r;
  const struct {
    const char* name;
    std::string entry;
    bool own;
  } cases[] = {
      {"manifest named korvane", r.driver("x/any-name"), true},
      {"manifest of another driver in a korvane folder", r.driver("y/korvane", R"({"name": "other"})"), false},
      {"manifest name in capitals", r.driver("z/any", R"({"name": "Korvane"})"), false},
      {"manifest that is no object", r.driver("w/korvane", R"(["korvane"])"), false},
      {"unreadable manifest, korvane folder", r.driver("v/KorVane", "{not json"), true},
      {"no manifest, korvane folder with slashes", r.gone("u/KORVANE//"), true},
      {"no manifest, korvane folder with a dot", r.gone("u/korvane/."), true},
      {"no manifest, other folder", r.gone("t/korvane-old"), false},
      {"dot-dot", r.gone("korvane/.."), false},
      {"root", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_driver_folder(c.entry), c.own) << c.name;
}

TEST(Registration, JsonForms) {
  EXPECT_EQ(DriverInstall::registered_at("/d").serialize(), (json{{"status", "registered"}, {"path", "/d"}}));
  EXPECT_EQ(DriverInstall::added_at("/d", {"/old"}).serialize(),
            (json{{"status", "added"}, {"path", "/d"}, {"replaced", {"/old"}}}));
  // The compact dump shows keys in sorted order, with an empty replaced still written as [].
  EXPECT_EQ(DriverInstall::added_at("/d", {}).serialize().dump(), R"({"path":"/d","replaced":[],"status":"added"})");
  EXPECT_EQ(DriverInstall::steam_vr_missing().serialize(), (json{{"status", "steam_vr_missing"}}));
  EXPECT_EQ(DriverInstall::failed("x").serialize(), (json{{"status", "failed"}, {"message", "x"}}));
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // Remembers the previous value, or its absence, so the destructor can restore either. name_
  // keeps the caller's pointer, which must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* previous = std::getenv(name);
    if (previous) saved_ = previous;
    set(value);
  }
  ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
  // Copying is deleted; two copies would each restore the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) const {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Registration, RegistryFileFollowsXdgConfigHome) {
  struct Case {
    const char* name;
    const char* xdg_config_home;  // null: unset
    const char* file;
  };
  const Case cases[] = {
      {"unset", nullptr, "/home/someone/.config/openvr/openvrpaths.vrpath"},
      {"empty", "", "/home/someone/.config/openvr/openvrpaths.vrpath"},
      {"set", "/xdg/config", "/xdg/config/openvr/openvrpaths.vrpath"},
  };
  // HOME is fixed for the whole test and XDG_CONFIG_HOME for each case. Each ScopedEnv restores
  // the environment as its scope ends.
  const ScopedEnv home("HOME", "/home/someone");
  for (const Case& c : cases) {
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    // An empty XDG_CONFIG_HOME gives the same path as an unset one.
    EXPECT_EQ(openvr_paths_file(), fs::path(c.file)) << c.name;
  }
}

}  // namespace
}  // namespace korvane::app

/*
 * Keeps this driver's folder in the "external_drivers" list of SteamVR's path registry, a JSON
 * file it reads, edits and writes back. register_driver_in and unregister_driver_in share
 * read_json_file and write_vrpath, and use same_driver_path and is_own_driver_folder to decide
 * which entries go. registration_text gives the one text this folder is listed under, so the
 * comparison and the entry that gets appended agree. Entries that are not strings, and every other
 * member, are carried through as values.
 */
#include "server/app/registration.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "server/platform/files.h"
#include "server/platform/folders.h"

namespace korvane::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kExternalDrivers = "external_drivers";

// Strips every trailing '/', so "/a//" becomes "/a", while "/" or "///" becomes empty;
// registration_text turns that empty result back into "/".
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The parser's own text without its "[json.exception.parse_error.101] " tag.
std::string parse_error_text(const json::exception& e) {
  // A parse error's what() starts with a bracketed tag. Everything up to and including the first
  // "] " is cut off; text of any other shape is returned whole.
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

nlohmann::json DriverInstall::serialize() const {
  // Kind::failed falls out of the switch to the shared return below, as does any value outside the
  // four cases.
  switch (kind) {
    case Kind::registered:
      return {{"status", "registered"}, {"path", path}};
    case Kind::added:
      return {{"status", "added"}, {"path", path}, {"replaced", replaced}};
    case Kind::steam_vr_missing:
      return {{"status", "steam_vr_missing"}};
    case Kind::failed:
      break;
  }
  return {{"status", "failed"}, {"message", message}};
}

std::optional<fs::path> openvr_paths_file() {
  auto root = platform::steamvr_config_root();
  // None only when there is no config root; whether the file exists is checked by the callers.
  if (!root) return std::nullopt;
  return *root / "openvr" / "openvrpaths.vrpath";
}

std::string registration_text(const fs::path& folder) {
  fs::path p = folder;
  // If fs::absolute fails, the relative path is kept as given. lexically_normal drops "." and
  // folds ".." by text alone, so from /x/install "./korvane/" becomes "/x/install/korvane/" and
  // then "/x/install/korvane". Absolute input is not normalized.
  if (p.is_relative()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (!ec) p = absolute.lexically_normal();
  }
  const std::string text = utf8_lossy(p.native());
  const std::string_view trimmed = without_trailing_slashes(text);
  // The root folder keeps its one slash.
  if (trimmed.empty() && !text.empty()) return "/";
  return std::string(trimmed);
}

std::string normalize_driver_path(std::string_view text) { return std::string(without_trailing_slashes(text)); }

bool same_driver_path(std::string_view a, std::string_view b) {
  // A byte comparison after trimming, with no case folding and no handling of "." parts, so
  // "/opt/./k" and "/opt/k" differ.
  return normalize_driver_path(a) == normalize_driver_path(b);
}

bool is_own_driver_folder(std::string_view entry) {
  const fs::path folder{std::string(entry)};
  // A manifest that parses decides on its own: a non-object, or any name other than exactly
  // kDriverName, gives false even in a folder named korvane. Only a manifest that is missing,
  // unreadable, not UTF-8 or unparsable falls back to the folder name.
  if (auto text = platform::read_file(folder / kDriverManifest); text && is_valid_utf8(*text)) {
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    const json manifest = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!manifest.is_discarded()) {
      if (!manifest.is_object()) return false;
      auto name = manifest.find("name");
      return name != manifest.end() && name->is_string() && name->get_ref<const std::string&>() == kDriverName;
    }
  }
  // No readable manifest: go by the folder's own name ("a/b/" and "a/b/." name b; "..", "/" name none).
  fs::path normal = folder.lexically_normal();
  // "u/korvane/." normalizes to "u/korvane/" and trims to "u/korvane", whose last part is
  // "korvane". A relative "." or ".." survives normalization and is refused. "/" trims to empty,
  // and empty never matches.
  const std::string_view trimmed = without_trailing_slashes(normal.native());
  const size_t slash = trimmed.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  return last != ".." && last != "." && ascii_lowercase(last) == kDriverName;
}

Result<json> read_json_file(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("No se pudo leer {}", path.string())));
  // Bytes that are not UTF-8 are reported as a read failure, before the parser sees them.
  if (!is_valid_utf8(*text)) {
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("No se pudo leer {}", path.string())));
  }
  try {
    // This parse throws on trailing text such as "{} {}", as well as on malformed input.
    return json::parse(*text);
  } catch (const json::exception& e) {
    return fail(Error(parse_error_text(e)).context(fmt::format("{} no es JSON válido", path.string())));
  }
}

Status write_vrpath(const fs::path& path, const json& value) {
  // nlohmann's objects keep their members in ascending byte order of the keys.
  const std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
  if (auto written = platform::write_file_atomic(path, text); !written) {
    return fail(std::move(written.error()).context(fmt::format("No se pudo escribir {}", path.string())));
  }
  return {};
}

DriverInstall register_driver(const fs::path& folder) { return register_driver_in(openvr_paths_file(), folder); }

DriverInstall register_driver_in(const std::optional<fs::path>& vrpath, const fs::path& folder) {
  std::error_code ec;
  // The registry is checked first, so a missing file reports steam_vr_missing even for a folder
  // without the driver. An error from status also counts as missing.
  if (!vrpath || !fs::exists(fs::status(*vrpath, ec)) || ec) return DriverInstall::steam_vr_missing();
  const std::string text = registration_text(folder);
  // Only the manifest's presence is checked here, not its content.
  if (!fs::is_regular_file(folder / kDriverManifest, ec)) {
    return DriverInstall::failed(fmt::format("{} no contiene el driver", folder.string()));
  }
  auto read = read_json_file(*vrpath);
  if (!read) return DriverInstall::failed(read.error().text());
  json value = std::move(*read);

  // One pass: the first entry of this folder stays; later copies of it and other folders of this
  // driver are taken out; everything else stays in its place.
  std::vector<std::string> taken;
  // Set once the first entry that names this folder has been kept; any later one is then taken
  // out.
  bool found = false;
  if (value.is_object()) {
    auto list = value.find(kExternalDrivers);
    if (list != value.end() && list->is_array()) {
      json kept = json::array();
      for (json& entry : *list) {
        if (!entry.is_string()) {
          kept.push_back(std::move(entry));
          continue;
        }
        const std::string& s = entry.get_ref<const std::string&>();
        const bool same = same_driver_path(s, text);
        // For folder F, the list [F, N, F+"/", O] with N a foreign driver and O another copy
        // gives: F kept and found set, N kept, F+"/" taken as a duplicate, O taken. The first
        // matching entry stays as it stood, trailing slash included.
        if ((same && !found) || (!same && !is_own_driver_folder(s))) {
          found = found || same;
          kept.push_back(std::move(entry));
        } else {
          taken.push_back(s);
        }
      }
      *list = std::move(kept);
    }
  }
  if (!found) {
    // A top level that is not an object fails only here, when an entry must be appended. A missing
    // or non-array list is replaced by a one-entry array.
    if (!value.is_object()) return DriverInstall::failed("openvrpaths.vrpath no es un objeto JSON");
    json& list = value[std::string(kExternalDrivers)];
    if (!list.is_array()) list = json::array();
    list.push_back(text);
  } else if (taken.empty()) {
    return DriverInstall::registered_at(text);
  }
  if (auto written = write_vrpath(*vrpath, value); !written) return DriverInstall::failed(written.error().text());

  std::vector<std::string> replaced;
  for (std::string& s : taken) {
    // Duplicates of this folder are dropped from the report. A list holding only duplicates
    // therefore yields added with an empty replaced.
    if (!same_driver_path(s, text)) replaced.push_back(std::move(s));
  }
  return DriverInstall::added_at(text, std::move(replaced));
}

Result<std::vector<std::string>> unregister_driver() { return unregister_driver_in(openvr_paths_file()); }

Result<std::vector<std::string>> unregister_driver_in(const std::optional<fs::path>& vrpath) {
  if (!vrpath) return fail("No user profile directory");
  std::error_code ec;
  // A missing registry means nothing to remove: success, with no file created.
  if (!fs::exists(fs::status(*vrpath, ec)) || ec) return std::vector<std::string>{};
  json value = KORVANE_TRY(read_json_file(*vrpath));

  std::vector<std::string> taken;
  if (value.is_object()) {
    auto list = value.find(kExternalDrivers);
    if (list != value.end() && list->is_array()) {
      json kept = json::array();
      for (json& entry : *list) {
        if (entry.is_string() && is_own_driver_folder(entry.get_ref<const std::string&>())) {
          taken.push_back(entry.get<std::string>());
        } else {
          kept.push_back(std::move(entry));
        }
      }
      *list = std::move(kept);
    }
  }
  // The file is written only when some entry was taken out.
  if (!taken.empty()) KORVANE_TRY(write_vrpath(*vrpath, value));
  return taken;
}

}  // namespace korvane::app

/*
 * Checks the driver's own render model files in order (the OBJ, then its material library, then
 * the texture) and answers the first problem as a short Spanish text, or the empty text when all
 * pass. The OBJ is read line by line. Vertices, texture coordinates, normals, objects and faces
 * are counted as they come, and each face reference is checked against the counts read so far.
 * choose_render_model turns the setting or this check into a model name and logs one line.
 * RenderModelChoice runs that choice once per process.
 */
#include "driver/render_model.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "driver/platform.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte with the first eight bytes of the texture file.
constexpr unsigned char k_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::string file_name(const fs::path& path) { return path.filename().string(); }

// One face reference "v/vt/vn": each index a non-zero base-10 integer, negative ones counting back
// from the end, within the counts read so far.
enum class Reference { ok, no_slashes, out_of_range };

// Only a whole base-10 integer passes; from_chars fails on overflow, so a huge index is refused.
// Negative indices count back: with count 3, -1 becomes 3 and -4 becomes 0, which is out of range.
bool resolve_index(std::string_view text, long long count) {
  if (text.empty()) return false;
  long long index = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (ec != std::errc{} || end != text.data() + text.size() || index == 0) return false;
  if (index < 0) index += count + 1;
  return index >= 1 && index <= count;
}

Reference check_reference(std::string_view token, long long vertices, long long uvs, long long normals) {
  const size_t first = token.find('/');
  // A token with no slash, or one that ends right after the first slash, lacks texture coordinates
  // or normals; an empty middle part as in "1//1" passes here and fails later as out of range.
  if (first == token.npos || first + 1 == token.size()) return Reference::no_slashes;
  const size_t second = token.find('/', first + 1);
  if (second == token.npos) return Reference::no_slashes;
  if (!resolve_index(token.substr(0, first), vertices) ||
      !resolve_index(token.substr(first + 1, second - first - 1), uvs) ||
      !resolve_index(token.substr(second + 1), normals))
    return Reference::out_of_range;
  return Reference::ok;
}

}  // namespace

std::string validate_render_model(const std::string& driver_folder) {
  if (driver_folder.empty()) return "no se encontró la carpeta del driver";
  const fs::path model = fs::path(driver_folder) / "resources" / "rendermodels" / "korvix";
  const fs::path obj_path = model / "korvix.obj";
  std::ifstream obj(obj_path);
  if (!obj) return "no se puede abrir " + file_name(obj_path);

  long long vertices = 0, uvs = 0, normals = 0, objects = 0, faces = 0;
  std::string material_library;
  std::string line;
  // References are checked while counting, so a face that names a vertex declared further down is
  // refused.
  while (std::getline(obj, line)) {
    std::istringstream tokens(line);
    std::string keyword;
    if (!(tokens >> keyword)) continue;
    if (keyword == "v") {
      ++vertices;
    } else if (keyword == "vt") {
      ++uvs;
    } else if (keyword == "vn") {
      ++normals;
    } else if (keyword == "g" || keyword == "o") {
      ++objects;
    } else if (keyword == "mtllib") {
      // The name is cleared first, so the last mtllib line wins even when it names nothing, and
      // that case then reports no material.
      material_library.clear();
      tokens >> material_library;
    } else if (keyword == "f") {
      int references = 0;
      std::string token;
      while (tokens >> token) {
        switch (check_reference(token, vertices, uvs, normals)) {
          case Reference::no_slashes:
            return "caras sin coordenadas de textura o normales";
          case Reference::out_of_range:
            return "índice fuera de rango en una cara";
          case Reference::ok:
            ++references;
        }
      }
      // Fewer or more than three references, as in a quad, are refused.
      if (references != 3) return "caras que no son triángulos";
      ++faces;
    }
  }
  if (vertices == 0 || faces == 0) return "el OBJ no tiene geometría";
  // g and o lines are counted together, so one of each already makes two objects.
  if (objects >= 2) return "el OBJ tiene más de un objeto (SteamVR solo admite uno)";
  if (vertices > k_max_render_model_vertices) return "demasiados vértices";
  if (material_library.empty()) return "el OBJ no declara material";

  // The library name is taken relative to the model folder; a message names only the file, without
  // its folders.
  const fs::path mtl_path = model / material_library;
  std::ifstream mtl(mtl_path);
  if (!mtl) return "falta " + file_name(mtl_path);
  std::string texture;
  while (std::getline(mtl, line)) {
    std::istringstream tokens(line);
    std::string keyword;
    if (tokens >> keyword && keyword == "map_Kd") {
      texture.clear();
      tokens >> texture;
    }
  }
  if (texture.empty()) return "el material no tiene textura";

  const fs::path texture_path = model / texture;
  std::ifstream png(texture_path, std::ios::binary);
  unsigned char signature[8] = {};
  // A file shorter than eight bytes fails the read and is reported as missing.
  if (!png || !png.read(reinterpret_cast<char*>(signature), sizeof signature))
    return "falta la textura " + file_name(texture_path);
  if (std::memcmp(signature, k_png_signature, sizeof signature) != 0) return "la textura no es un PNG";
  return {};
}

std::string driver_folder_of(const std::string& library_file) {
  if (library_file.empty()) return {};
  // Three parent_path steps lead from the library file to its folder, to bin, and then to the
  // driver folder.
  const fs::path folder = fs::path(library_file).parent_path().parent_path().parent_path();
  std::error_code ec;
  // With an error code, symlink_status neither throws nor follows a link; any error counts as no
  // driver folder.
  const fs::file_status status = fs::symlink_status(folder / "driver.vrdrivermanifest", ec);
  if (ec || !fs::exists(status)) return {};
  return folder.string();
}

std::string find_driver_folder() { return driver_folder_of(own_library_file()); }

std::string choose_render_model(HostContext& host, const std::function<std::string()>& find_folder) {
  std::string setting;
  if (vr::IVRSettings* settings = host.settings()) {
    char value[256] = {};
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    settings->GetString(k_settings_section, "render_model", value, sizeof value, &error);
    // strnlen keeps the copy inside the buffer even if it has no terminating zero; on a read error
    // the setting stays empty and acts like auto.
    if (error == vr::VRSettingsError_None) setting.assign(value, strnlen(value, sizeof value));
  }
  // Only the exact text auto defers to the check; any other non-empty value, even Auto, is
  // returned as a name without checks.
  if (!setting.empty() && setting != "auto") {
    host.driver_log("Render model set in settings: " + setting);
    return setting;
  }
  const std::string reason = validate_render_model(find_folder());
  if (reason.empty()) {
    host.driver_log("Using the Korvane render model");
    return k_own_render_model;
  }
  host.driver_log("Korvane render model not usable (" + reason + "); using SteamVR's Vive tracker model");
  return k_fallback_render_model;
}

const std::string& RenderModelChoice::name(HostContext& host) {
  // Only the first caller runs the choice; callers that race with it wait, and later setting
  // changes are never read.
  std::call_once(once_, [&] { name_ = choose_render_model(host, find_folder_); });
  return name_;
}

}  // namespace korvane

// Which model the host draws for our trackers.
//
// The driver ships its own model (an OBJ mesh with its material library and PNG texture under
// "resources/rendermodels/korvix" in the driver folder). Once per process it checks those files the
// way the host will need them (one object, triangles with texture coordinates and normals, at most
// 65,000 vertices, the host's limit for a render model, a material with a PNG texture) and names its own model only
// when they pass; otherwise it falls back to the host's Vive tracker model. The setting "render_model" of the driver's
// section overrides both. Reasons for refusing the own model are short Spanish texts.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "driver/host_context.h"

namespace korvane {

inline constexpr const char* k_own_render_model = "{korvane}/rendermodels/korvix";
inline constexpr const char* k_fallback_render_model = "{htc}/rendermodels/vr_tracker_vive_1_0";
// The most vertices the host loads for one render model.
inline constexpr long long k_max_render_model_vertices = 65'000;

// The empty text when the own model under `driver_folder` is usable, else the first problem found.
std::string validate_render_model(const std::string& driver_folder);

// The driver folder of a library file two folder levels below it (<folder>/bin/linux64/<library>):
// that folder when it holds "driver.vrdrivermanifest", else the empty text.
std::string driver_folder_of(const std::string& library_file);

// The driver folder of this library, or the empty text.
std::string find_driver_folder();

// Reads the setting, checks the own model when the setting is empty or "auto", logs one line and
// answers the name. `find_folder` gives the driver folder (find_driver_folder in the library).
std::string choose_render_model(HostContext& host, const std::function<std::string()>& find_folder);

// The name chosen at the first request of the process, reused afterwards; safe when two first
// requests race.
class RenderModelChoice {
 public:
  explicit RenderModelChoice(std::function<std::string()> find_folder = find_driver_folder)
      : find_folder_(std::move(find_folder)) {}
  const std::string& name(HostContext& host);

 private:
  std::function<std::string()> find_folder_;
  std::once_flag once_;
  std::string name_;
};

}  // namespace korvane

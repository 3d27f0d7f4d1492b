/*
 * Tests the model check, the driver folder lookup and the choice between setting, own model and
 * fallback. Model files are written into temporary folders, and the choice runs against a test
 * host. Each table case builds its own folder, so no case sees another's files. The expected texts
 * are the exact messages that validate_render_model returns.
 */
#include "driver/render_model.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/temp_dir.h"
#include "driver/testing/fixtures.h"
#include "driver/testing/test_host.h"

namespace korvane {
namespace {

// Begins with the bytes the texture check compares, followed by filler that the check never reads.
constexpr const char* k_png = "\x89PNG\r\n\x1a\n rest of the image";
// One triangle with one texture coordinate and one normal: the smallest OBJ that passes.
constexpr const char* k_triangle =
    "mtllib korvix.mtl\no korvix\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
constexpr const char* k_material = "newmtl m\nmap_Kd korvix.png\n";

// A driver folder holding the model files that are given (null: the file is not there).
struct ModelFolder {
  // A null OBJ or material and an empty texture leave that file out. All files go in the folder
  // that validate_render_model reads.
  ModelFolder(const char* obj, const char* mtl = k_material, std::string png = k_png) {
    const std::string dir = "resources/rendermodels/korvix/";
    if (obj) folder.write(dir + "korvix.obj", obj);
    if (mtl) folder.write(dir + "korvix.mtl", mtl);
    if (!png.empty()) folder.write(dir + "korvix.png", png);
  }
  std::string validate() const { return validate_render_model(folder.path().string()); }
  testing::TempDir folder;
};

// Three vertices, two texture coordinates, one normal, then `faces`; `head` comes first.
std::string with_faces(const std::string& faces, const std::string& head = "mtllib korvix.mtl\n") {
  // There are two texture coordinates, so faces may use the indices 2 and -2.
  return head + "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\n" + faces;
}

std::string vertices(int count) {
  std::string obj = "mtllib korvix.mtl\nvt 0 0\nvn 0 0 1\n";
  // Each vertex line is eight characters, so one reservation covers even the 65,001-vertex case.
  obj.reserve(obj.size() + 8 * static_cast<size_t>(count) + 32);
  for (int i = 0; i < count; ++i) obj += "v 0 0 0\n";
  // The single face comes after every vertex and uses vertices 1 to 3, so it passes whenever count
  // is at least 3.
  return obj + "f 1/1/1 2/1/1 3/1/1\n";
}

TEST(RenderModel, ValidationReportsTheFirstProblem) {
  struct Case {
    const char* name;
    std::string obj;  // empty: no OBJ file
    std::string reason;
  };
  // The CRLF case passes because >> stops at the carriage return, and its second mtllib replaces
  // the first name. The 65,000 and 65,001 rows sit on each side of k_max_render_model_vertices.
  // The sub/other.mtl row shows that the message names only the file.
  const Case cases[] = {
      {"usable", k_triangle, ""},
      {"CRLF lines and a later mtllib", with_faces("mtllib korvix.mtl\r\nf 1/1/1 2/2/1 3/1/1\r\n", "mtllib x.mtl\r\n"),
       ""},
      {"negative indices count back", with_faces("f -3/-2/-1 -2/-1/1 -1/1/1\n"), ""},
      {"no OBJ", "", "no se puede abrir korvix.obj"},
      {"empty texture index", with_faces("f 1//1 2//1 3//1\n"), "índice fuera de rango en una cara"},
      {"one slash", with_faces("f 1/1 2/1 3/1\n"), "caras sin coordenadas de textura o normales"},
      {"no slash", with_faces("f 1 2 3\n"), "caras sin coordenadas de textura o normales"},
      {"slash at the end", with_faces("f 1/ 2/1/1 3/1/1\n"), "caras sin coordenadas de textura o normales"},
      {"vertex 4 of 3", with_faces("f 1/1/1 2/1/1 4/1/1\n"), "índice fuera de rango en una cara"},
      {"index 0", with_faces("f 0/1/1 2/1/1 3/1/1\n"), "índice fuera de rango en una cara"},
      {"-4 of 3", with_faces("f -4/1/1 2/1/1 3/1/1\n"), "índice fuera de rango en una cara"},
      {"trailing text", with_faces("f 1/1/1x 2/1/1 3/1/1\n"), "índice fuera de rango en una cara"},
      {"huge index", with_faces("f 99999999999999999999/1/1 2/1/1 3/1/1\n"), "índice fuera de rango en una cara"},
      {"index before its vertex", "mtllib korvix.mtl\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\nv 0 0 0\n",
       "índice fuera de rango en una cara"},
      {"quad", with_faces("f 1/1/1 2/1/1 3/1/1 1/1/1\n"), "caras que no son triángulos"},
      {"two references", with_faces("f 1/1/1 2/1/1\n"), "caras que no son triángulos"},
      {"no faces", with_faces(""), "el OBJ no tiene geometría"},
      {"o and g", with_faces("f 1/1/1 2/1/1 3/1/1\n", "mtllib korvix.mtl\no a\ng b\n"),
       "el OBJ tiene más de un objeto (SteamVR solo admite uno)"},
      {"65000 vertices", vertices(65000), ""},
      {"65001 vertices", vertices(65001), "demasiados vértices"},
      {"no material", with_faces("f 1/1/1 2/1/1 3/1/1\n", ""), "el OBJ no declara material"},
      {"mtllib without a name", with_faces("f 1/1/1 2/1/1 3/1/1\n", "mtllib korvix.mtl\nmtllib\n"),
       "el OBJ no declara material"},
      {"missing material library", with_faces("f 1/1/1 2/1/1 3/1/1\n", "mtllib sub/other.mtl\n"), "falta other.mtl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty OBJ text in the table means no OBJ file at all.
    ModelFolder model(c.obj.empty() ? nullptr : c.obj.c_str());
    EXPECT_EQ(model.validate(), c.reason);
  }
}

TEST(RenderModel, MaterialAndTextureChecks) {
  struct Case {
    const char* name;
    const char* mtl;
    std::string png;
    std::string reason;
  };
  // A seven-byte texture makes the eight-byte read fail, which is reported as missing; the last
  // map_Kd wins, as the last mtllib does.
  const Case cases[] = {
      {"no map_Kd", "newmtl m\nKd 1 1 1\n", k_png, "el material no tiene textura"},
      {"map_Kd without a name", "map_Kd\n", k_png, "el material no tiene textura"},
      {"texture missing", k_material, "", "falta la textura korvix.png"},
      {"texture of 7 bytes", k_material, std::string(k_png, 7), "falta la textura korvix.png"},
      {"texture not a PNG", k_material, "GIF89a and more", "la textura no es un PNG"},
      {"the last map_Kd counts", "map_Kd missing.png\nmap_Kd korvix.png\n", k_png, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModelFolder(k_triangle, c.mtl, c.png).validate(), c.reason);
  }
  // A null material leaves korvix.mtl absent while the OBJ still names it.
  EXPECT_EQ(ModelFolder(k_triangle, nullptr).validate(), "falta korvix.mtl");
  EXPECT_EQ(validate_render_model(""), "no se encontró la carpeta del driver");
}

TEST(RenderModel, TheShippedModelIsUsable) {
  // Checks the model files in the source tree, so a broken shipped model fails here.
  EXPECT_EQ(validate_render_model((testing::source_dir() / "driver").string()), "");
}

TEST(RenderModel, DriverFolderIsTwoLevelsAboveTheLibraryFolder) {
  testing::TempDir dir;
  // The library sits two folders below korvane; before the manifest is written, the lookup answers
  // empty.
  const std::string library = dir.write("korvane/bin/linux64/driver_korvane.so", "").string();
  EXPECT_EQ(driver_folder_of(library), "");
  dir.write("korvane/driver.vrdrivermanifest", "{}");
  EXPECT_EQ(driver_folder_of(library), (dir.path() / "korvane").string());
  EXPECT_EQ(driver_folder_of(""), "");
}

TEST(RenderModel, ChoiceBySettingOrValidation) {
  ModelFolder good(k_triangle);
  const std::string good_folder = good.folder.path().string();
  struct Case {
    const char* name;
    std::optional<std::string> setting;  // none: the read fails
    std::string folder;
    std::string model;
    std::string log;
  };
  const Case cases[] = {
      {"auto, usable", "auto", good_folder, k_own_render_model, "[Korvane] Using the Korvane render model"},
      {"empty, usable", "", good_folder, k_own_render_model, "[Korvane] Using the Korvane render model"},
      {"read error, no folder", std::nullopt, "", k_fallback_render_model,
       "[Korvane] Korvane render model not usable (no se encontró la carpeta del driver); using SteamVR's Vive "
       "tracker model"},
      {"Auto is a name", "Auto", good_folder, "Auto", "[Korvane] Render model set in settings: Auto"},
      {"a name", "{other}/rendermodels/x", "", "{other}/rendermodels/x",
       "[Korvane] Render model set in settings: {other}/rendermodels/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestHost host;
    // Without a setting in the case, nothing is written, so the read fails and the choice acts as
    // for auto.
    if (c.setting) host.set_string("driver_korvane", "render_model", *c.setting);
    HostContext context;
    ASSERT_EQ(context.init(host.context()), vr::VRInitError_None);
    int lookups = 0;
    EXPECT_EQ(choose_render_model(context,
                                  [&] {
                                    ++lookups;
                                    return c.folder;
                                  }),
              c.model);
    EXPECT_EQ(host.logs, std::vector<std::string>{c.log});
    // The folder is looked up only when the setting defers to the check, which is when the answer
    // is the own model or the fallback; a named setting never calls it.
    EXPECT_EQ(lookups, c.model.starts_with("{korvane}") || c.model.starts_with("{htc}") ? 1 : 0);
  }
}

TEST(RenderModel, ChosenOncePerProcess) {
  testing::TestHost host;
  HostContext context;
  ASSERT_EQ(context.init(host.context()), vr::VRInitError_None);
  int lookups = 0;
  RenderModelChoice choice([&] {
    ++lookups;
    return std::string();
  });
  // The lookup gives an empty folder, so the first request falls back; the later setting change
  // has no effect, with one lookup and one log line in all.
  EXPECT_EQ(choice.name(context), k_fallback_render_model);
  host.set_string("driver_korvane", "render_model", "{later}/x");
  EXPECT_EQ(choice.name(context), k_fallback_render_model);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(host.logs.size(), 1u);
}

}  // namespace
}  // namespace korvane

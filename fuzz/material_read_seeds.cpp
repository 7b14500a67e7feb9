// Writes the seed corpus of the material_read fuzz target with the content
// tool's builder: shader assets with definition texts (valid, malformed,
// with fallbacks and reused passes), materials with saved textures, floats
// and colours, a shader name registry and a program text asset, in both
// byte orders, with and without layouts.
//
// Usage: material_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

const char* const kObjects = R"J({
  "objects": [
    {"localId": 1, "class": "ShaderAsset", "fields": {"name": "Lit", "text":
      "shader \"Seed/Lit\" { params { tint \"Tint\" color = (1, 0.5, 0.5, 1); gloss \"Gloss\" range(0, 1) = 0.5; albedo \"Albedo\" texture 2d = \"white\"; } alternative { meta { order = \"translucent\"; } pass { pass_name \"base\"; blend src_alpha one_minus_src_alpha; color tint; material { diffuse tint; shininess gloss; } lighting on; stage albedo { combine texture * primary x2, texture; } program vtx { variant { text `v`; keywords OMNI_LIGHTS; matrix orr_MatrixMVP : 0; vector tint : 4; } variant { text `w`; } } } pass { meta { lightpass = \"shadow_write\"; } } } fallback \"Seed/Plain\"; }"}},
    {"localId": 2, "class": "ShaderAsset", "fields": {"name": "Plain", "text":
      "shader \"Seed/Plain\" { alternative { reuse_pass \"Seed/Lit/BASE\"; screen_copy { texture \"grab\"; } pass { fog { mode linear; range 1, 10; } } } }",
      "dependencies": [{"localId": 1}], "resolveFromDependencies": 1}},
    {"localId": 3, "class": "ShaderAsset", "fields": {"name": "Broken", "text": "shader \"Seed/Broken\" { alternative { pass { depth_test sideways; } }"}},
    {"localId": 4, "class": "MaterialAsset", "fields": {"name": "Red", "shader": {"localId": 1},
      "savedProperties": {
        "textures": [{"name": "albedo", "value": {"texture": {"localId": 0}, "scale": {"x": 2, "y": 2}, "offset": {"x": 0.5, "y": 0}}}],
        "floats": [{"name": "gloss", "value": 0.25}, {"name": "missing", "value": 1}],
        "colors": [{"name": "tint", "value": {"r": 1, "g": 0, "b": 0, "a": 1}}]}}},
    {"localId": 5, "class": "MaterialAsset", "fields": {"name": "None"}},
    {"localId": 6, "class": "ShaderNameRegistry", "fields": {"shaders": [
      {"shader": {"localId": 1}, "name": "Seed/Lit"}, {"shader": {"localId": 2}, "name": "Seed/Plain"},
      {"shader": {"localId": 4}, "name": "Seed/NotAShader"}]}},
    {"localId": 7, "class": "ProgramTextDataAsset", "fields": {"name": "Kernel", "text": "void main() {}", "secondaryText": "x"}}
  ]})J";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  return fuzz::WriteSeedInEveryForm(folder, "materials", kObjects, 9) ? 0 : 1;
}

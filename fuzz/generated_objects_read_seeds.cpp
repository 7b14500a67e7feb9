// Writes the seed corpus of the generated_objects_read fuzz target with the
// content tool's builder: a package asset, a generated material with inputs
// of several kinds, choices and affected outputs, and two generated textures
// (one with stored pixels), in both byte orders, each after the byte that
// picks the reader and the class; and for the link-and-generate class two
// packages, each with a material whose inputs name its uids: the sample
// panel's (stripes tinted by a colour input, pulsing with a time input) and
// the content tool's sample material (value programs, an image input, a
// pattern tree, three outputs).
//
// Usage: generated_objects_read_seeds <output folder>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzContentSupport.h"
#include "content/ContentPackageDescription.h"
#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"

using namespace orrery;

namespace {

const char* const kDescription = R"({"objects": [
 {"localId": 1, "class": "GeneratorPackageAsset", "fields": {"name": "pkg", "packageData": "4d50434b0100020003000400"}},
 {"localId": 2, "class": "GeneratedMaterial", "fields": {"name": "mat", "textureRefs": [{"localId": 3}, {"localId": 4}],
   "packageRef": {"localId": 1}, "flags": 1, "loadBehaviour": 2,
   "inputs": [{"name": "tint", "widget": 1, "kind": 3, "uid": 300, "valueX": 0.5, "maximum": 1, "inputFlags": 16,
               "affectedOutputs": [100, 101]},
              {"name": "pick", "widget": 7, "kind": 4, "uid": 301, "choices": [{"value": 5, "text": "five"}, {"value": 7, "text": "seven"}]},
              {"name": "picture", "widget": 8, "kind": 5, "uid": 302, "textureRef": {"localId": 3}}]}},
 {"localId": 3, "class": "GeneratedTexture", "fields": {"name": "albedo", "materialRef": {"localId": 2}, "outputUid": 429496729700,
   "formatChoice": 1, "storedPixels": "ff0000ffff00ff00", "storedWidth": 2, "storedHeight": 1, "storedMipCount": 1, "storedFormat": 5}},
 {"localId": 4, "class": "GeneratedTexture", "fields": {"name": "normal", "materialRef": {"localId": 2}, "usage": 5, "usageMode": 3}}
]})";

// The panel's package: a 16 x 1 stripe bitmap, a uniform colour from input
// 201, a multiply blend whose opacity program reads input 202, levels.
const char* const kPanelPackage = R"({
  "data": [{"bytes": "ebeb4646ebeb4646ebeb4646ebeb4646"},
           {"valueGraph": {"nodes": [{"op": 2, "type": 7, "value": [201]}]}},
           {"valueGraph": {"nodes": [{"op": 2, "type": 4, "value": [202]}, {"op": 0, "type": 4, "value": [{"float": 3.14159265}]},
             {"op": 20, "type": 4, "operands": [0, 1]}, {"op": 39, "type": 4, "operands": [2]},
             {"op": 0, "type": 4, "value": [{"float": 0.4}]}, {"op": 20, "type": 4, "operands": [3, 4]},
             {"op": 0, "type": 4, "value": [{"float": 0.55}]}, {"op": 18, "type": 4, "operands": [5, 6]}]}}],
  "records": [{"outputUids": [100], "inputs": [{"type": 3, "uid": 201}, {"type": 0, "uid": 202}],
    "graphs": [{"nodes": [[{"header": [33, 4, 0, 16777216]}, {"piece": 0}],
                          [{"header": [13, 0, 0, 33554432]}, {"piece": 1}],
                          [{"header": [3, 5, 5, 0]}, 35, 1, 0, {"piece": 2}],
                          [{"header": [31, 5, 5, 0]}, 320, 2, {"float": 0.05}, {"float": 0.05}, {"float": 0.05}, {"float": 1.0},
                           {"float": 0.95}, {"float": 0.95}, {"float": 0.95}, {"float": 1.0}]],
                "outputs": [{"flag": 0, "format": 0, "node": 3}],
                "inputDefaults": [{"float": 1.0}, {"float": 0.5}, {"float": 0.25}, {"float": 1.0}, {"float": 0.0}]}]}]})";

const char* const kLinkedMaterials = R"({"objects": [
 {"localId": 1, "class": "GeneratedMaterial", "fields": {"name": "panel", "flags": 4, "updateRate": 40, "loadBehaviour": 1,
   "inputs": [{"name": "tint", "widget": 1, "kind": 3, "uid": 201, "valueX": 1, "valueY": 0.5, "valueZ": 0.25, "valueW": 1,
               "maximum": 1, "inputFlags": 24, "affectedOutputs": [100]},
              {"name": "clock", "widget": 1, "kind": 0, "uid": 202, "valueX": 0.5, "maximum": 1000, "inputFlags": 8,
               "affectedOutputs": [100]}]}},
 {"localId": 2, "class": "GeneratedMaterial", "fields": {"name": "layers", "loadBehaviour": 1,
   "inputs": [{"name": "amount", "widget": 1, "kind": 0, "uid": 200, "valueX": 0.5, "inputFlags": 12,
               "affectedOutputs": [100, 101]},
              {"name": "picture", "widget": 8, "kind": 5, "uid": 201, "inputFlags": 8, "affectedOutputs": [101]},
              {"name": "tint", "widget": 1, "kind": 3, "uid": 202, "valueX": 0.25, "inputFlags": 8,
               "affectedOutputs": [100, 102]}]}}
]})";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    for (int32_t localId : {1, 2, 3, 4}) {
      const uint8_t classBits = static_cast<uint8_t>((localId == 1 ? 0 : localId == 2 ? 1 : 2) << 2);
      const std::string stem = localId == 1 ? "package" : localId == 2 ? "material" : localId == 3 ? "texture-pixels" : "texture";
      ok &= fuzz::WriteStoredObjectSeeds(
          folder, kDescription, bigEndian, {localId}, {0, 2}, [&](int32_t) { return stem; },
          [&](uint8_t kind) { return std::vector<uint8_t>{static_cast<uint8_t>(kind | classBits), 0}; });
    }
  }
  // Link and generate: the header, the package's length and bytes, then the
  // material.
  std::vector<uint8_t> panel, layers;
  LabeledString error;
  ok &= content::BuildDescribedPackage(nlohmann::ordered_json::parse(kPanelPackage), panel, error);
  std::string why;
  content::SampleMaterialOptions options;
  options.log2Size = 5;
  ok &= content::BuildMaterialPackage(content::SampleMaterial(options), layers, nullptr, why);
  for (int32_t localId : {1, 2}) {
    const std::vector<uint8_t>& package = localId == 1 ? panel : layers;
    ok &= fuzz::WriteStoredObjectSeeds(
        folder, kLinkedMaterials, false, {localId}, {0, 2},
        [&](int32_t) { return std::string(localId == 1 ? "linked-panel" : "linked-layers"); },
        [&](uint8_t kind) {
          std::vector<uint8_t> header = {static_cast<uint8_t>(kind | 3 << 2), 0,
                                         static_cast<uint8_t>(package.size() & 0xFF),
                                         static_cast<uint8_t>(package.size() >> 8)};
          header.insert(header.end(), package.begin(), package.end());
          return header;
        });
  }
  return ok ? 0 : 1;
}

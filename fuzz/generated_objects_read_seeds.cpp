// Writes the seed corpus of the generated_objects_read fuzz target with the
// content tool's builder: a package asset, a generated material with inputs
// of several kinds, choices and affected outputs, and two generated textures
// (one with stored pixels), in both byte orders, each after the byte that
// picks the reader and the class.
//
// Usage: generated_objects_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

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
  return ok ? 0 : 1;
}

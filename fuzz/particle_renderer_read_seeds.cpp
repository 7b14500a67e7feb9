// Writes the seed corpus of the particle_renderer_read fuzz target with the
// content tool's builder: renderers of each render and sort mode, with
// stretch values, a bend and screen-size limit outside their ranges and mesh
// slots, in both byte orders, after the two bytes that pick the reader.
//
// Usage: particle_renderer_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kObjects = R"J({"objects": [
  {"localId": 1, "class": "ParticleRenderComponent", "fields": {
    "renderMode": 0, "sortMode": 1, "maxScreenSize": 0.5, "normalBend": 0.25}},
  {"localId": 2, "class": "ParticleRenderComponent", "fields": {
    "renderMode": 1, "sortMode": 2, "speedStretch": 0.75, "lengthStretch": 3, "cameraSpeedStretch": 0.5,
    "maxScreenSize": -1, "normalBend": 1.5, "sortBias": 2}},
  {"localId": 3, "class": "ParticleRenderComponent", "fields": {
    "renderMode": 4, "sortMode": 3, "mesh0": {"localId": 1}, "mesh2": {"localId": 2}}}
]})J";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    for (int32_t localId : {1, 2, 3}) {
      const std::string stem = "renderer" + std::to_string(localId);
      ok &= fuzz::WriteStoredObjectSeeds(
          folder, kObjects, bigEndian, {localId}, {0, 2}, [stem](int32_t) { return stem; },
          [](uint8_t kind) { return std::vector<uint8_t>{kind, 0}; });
    }
  }
  return ok ? 0 : 1;
}

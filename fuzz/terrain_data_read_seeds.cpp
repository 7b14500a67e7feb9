// Writes the seed corpus of the terrain_data_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): a noise
// terrain with scattered instances, layers, a detail patch and prototypes,
// and a small flat one, in both byte orders; each seed is one asset's
// stored bytes after the two bytes that pick the reader. Two wind sources
// (directional and spherical) follow, their second byte's top bit set, and
// two heightfield colliders (tree capsules on and off, one a trigger),
// their second byte 0x40.
//
// Usage: terrain_data_read_seeds <output folder>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kDescription = R"({"objects": [
 {"localId": 1, "class": "TerrainDataAsset",
  "fields": {"name": "Hills",
    "layers": {"layerList": [{"repeatSize": {"x": 8, "y": 12}}, {"repeatOffset": {"x": 1, "y": 2}}],
               "weightMapSize": 16, "baseMapSize": 16},
    "detail": {"patchesPerSide": 1, "samplesPerPatch": 8,
               "patches": [{"layerIds": "00", "densities": "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40"}],
               "prototypes": [{"meshMode": 1}, {"meshMode": 0}, {"meshMode": 2, "maxScaleY": 3}],
               "instancePrototypes": [{"bendFactor": 0.5}, {}]}},
  "generated": {"kind": "terrain", "resolution": 65, "size": [128, 30, 96],
    "heights": {"noise": {"seed": 7, "octaves": 3, "frequency": 2, "amplitude": 0.6, "base": 0.4}},
    "scatter": {"seed": 3, "count": 6, "minSpacing": 5, "prototypes": [0, 1]}}},
 {"localId": 2, "class": "TerrainDataAsset", "fields": {"name": "Flat"},
  "generated": {"kind": "terrain", "resolution": 33, "size": [32, 5, 32],
    "instances": [{"position": [0.5, 0.5], "color": [10, 20, 30, 40]}]}},
 {"localId": 3, "class": "WindSourceBehaviour", "fields": {"enabled": 1, "mode": 0, "strength": 2.5}},
 {"localId": 4, "class": "WindSourceBehaviour",
  "fields": {"enabled": 1, "mode": 1, "radius": 12, "gustAmplitude": 0.75, "gustRate": 3}},
 {"localId": 5, "class": "HeightfieldCollider",
  "fields": {"enabled": 1, "terrainData": {"localId": 1}, "createTreeColliders": 1}},
 {"localId": 6, "class": "HeightfieldCollider",
  "fields": {"enabled": 1, "isTrigger": 1, "terrainData": {"localId": 2}, "createTreeColliders": 0}}
]})";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  const auto stem = [](int32_t localId) -> std::string {
    return localId == 1   ? "hills"
           : localId == 2 ? "flat"
           : localId == 3 ? "wind_directional"
           : localId == 4 ? "wind_spherical"
           : localId == 5 ? "collider_trees"
                          : "collider_trigger";
  };
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    ok &= fuzz::WriteStoredObjectSeeds(folder, kDescription, bigEndian, {1, 2}, {0, 2}, stem,
                                       [](uint8_t kind) { return std::vector<uint8_t>{kind, 0}; });
    ok &= fuzz::WriteStoredObjectSeeds(folder, kDescription, bigEndian, {3, 4}, {0, 2}, stem,
                                       [](uint8_t kind) { return std::vector<uint8_t>{kind, 0x80}; });
    ok &= fuzz::WriteStoredObjectSeeds(folder, kDescription, bigEndian, {5, 6}, {0, 2}, stem,
                                       [](uint8_t kind) { return std::vector<uint8_t>{kind, 0x40}; });
  }
  return ok ? 0 : 1;
}

// Writes the seed corpus of the nav_objects_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): a data
// asset from walkable geometry (two tiles, a hole, a second layer, an
// off-mesh link, a dearer area, height sources), the level settings naming
// it, the area table, two agent components, two link components and two
// obstacle components, in both byte orders; each
// seed is one object's stored bytes after the two bytes that pick the
// reader and the class.
//
// Usage: nav_objects_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kDescription = R"({"objects": [
 {"localId": 1, "class": "NavigationMeshDataAsset",
  "fields": {"name": "Floor", "heightSources": [{"position": {"x": 1, "y": 0, "z": 2}, "terrain": {"localId": 3}}]},
  "walkable": {"tileWidth": 8, "tileDepth": 8, "maxTiles": 4, "maxPolys": 256, "tiles": [
    {"x": 0, "y": 0, "buildValue0": 2, "buildValue1": 0.5, "climbTolerance": 0.4,
     "cellRects": [{"columns": 6, "rows": 6, "holes": [[2, 2]]}],
     "offMeshLinks": [{"start": [0.5, 0, 0.5], "end": [4.5, 0, 4.5], "radius": 0.3, "area": 2, "flags": 4}]},
    {"x": 1, "y": 0, "cellRects": [{"minX": 8, "columns": 3, "rows": 3, "area": 3, "flags": 8}]},
    {"x": 0, "y": 0, "layer": 1, "cellRects": [{"height": 3, "cellSize": 2, "columns": 2, "rows": 1}]}]}},
 {"localId": 2, "class": "LevelNavigationMeshSettings", "fields": {"navigationData": {"localId": 1}}},
 {"localId": 3, "class": "NavAreaTableManager", "fields": {"area0": {"name": "Mud", "cost": 3}}},
 {"localId": 4, "class": "NavAgentComponent", "fields": {"radius": 0.25, "priority": 20, "areaMask": 5, "footOffset": 1}},
 {"localId": 5, "class": "NavAgentComponent", "fields": {"avoidance": 0, "crossLinks": 0}},
 {"localId": 6, "class": "NavLinkComponent", "fields": {"linkPolygon": 1048612, "activated": 0, "costOverride": 4}},
 {"localId": 7, "class": "NavLinkComponent", "fields": {"areaValue": 2, "flag": 0}},
 {"localId": 8, "class": "NavObstacleComponent", "fields": {"radius": 0.4, "height": 1.5}},
 {"localId": 9, "class": "NavObstacleComponent"}
]})";

uint8_t ClassOf(int32_t localId) {
  if (localId <= 3) return static_cast<uint8_t>(localId - 1);
  return localId <= 5 ? 3 : localId <= 7 ? 4 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    for (int32_t localId : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
      const uint8_t selector = ClassOf(localId);
      ok &= fuzz::WriteStoredObjectSeeds(
          folder, kDescription, bigEndian, {localId}, {0, 2},
          [](int32_t id) { return "object" + std::to_string(id); },
          [selector](uint8_t kind) { return std::vector<uint8_t>{kind, selector}; });
    }
  }
  return ok ? 0 : 1;
}

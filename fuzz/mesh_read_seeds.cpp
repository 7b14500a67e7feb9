// Writes the seed corpus of the mesh_read fuzz target with the content
// tool's builder (the code behind `orrery-content build`): plain meshes
// and meshes compressed at each level, with sub-meshes of several
// topologies, colours, both texture-coordinate sets, tangents, skin and
// bind poses, in both byte orders; each seed is one mesh's stored bytes
// after the two bytes that pick the reader.
//
// Usage: mesh_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"

using namespace orrery;

namespace {

const char* const kMeshes = R"J({"objects": [
  {"localId": 1, "class": "MeshAsset", "fields": {"name": "Pyramid", "compressionLevel": %d, "collisionCookFlags": 4},
   "geometry": {"positions": [[0, 0, 0], [1, 0, 0], [1, 0, 1], [0, 0, 1], [0.5, 1, 0.5]],
     "uv0": [[0, 0], [1, 0], [1, 1], [0, 1], [0.5, 0.5]],
     "uv1": [[0, 0], [0.5, 0], [0.5, 0.5], [0, 0.5], [0.25, 0.25]],
     "tangents": [[1, 0, 0, 1], [1, 0, 0, 1], [1, 0, 0, -1], [1, 0, 0, 1], [0, 1, 0, 1]],
     "colors": [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255], [9, 8, 7, 6], [255, 255, 255, 0]],
     "subMeshes": [{"topology": "triangles", "indices": [0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0]},
                   {"topology": "strip", "indices": [0, 1, 3, 2]}, {"topology": "quads", "indices": [0, 1, 2, 3]},
                   {"topology": "lines", "indices": [0, 4]}, {"topology": "points", "indices": [4]}],
     "skin": [{"weights": [1], "bones": [0]}, {"weights": [0.5, 0.5], "bones": [0, 1]},
              {"weights": [0.4, 0.3, 0.3], "bones": [1, 0, 2]}, {"weights": [0.25, 0.25, 0.25, 0.25], "bones": [0, 1, 2, 0]},
              {"weights": [1], "bones": [2]}],
     "bindPoses": [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
                   [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]],
     "recalculateNormals": true}},
  {"localId": 2, "class": "MeshAsset", "fields": {"name": "Bare", "compressionLevel": %d},
   "geometry": {"positions": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "subMeshes": [{"indices": [0, 1, 2]}]}}
]})J";

bool WriteSeeds(const std::string& folder, int32_t level, bool bigEndian) {
  char description[8192];
  std::snprintf(description, sizeof(description), kMeshes, level, level);
  // Native files seed the native reader and both named forms; big-endian
  // files seed the swapped reader.
  return fuzz::WriteStoredObjectSeeds(
      folder, description, bigEndian, {1, 2}, {0, 2, 3},
      [&](int32_t localId) { return "level" + std::to_string(level) + (localId == 1 ? "_full" : "_bare"); },
      [](uint8_t kind) { return std::vector<uint8_t>{kind, static_cast<uint8_t>(kind == 3 ? 4 : 0)}; },
      "level " + std::to_string(level));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (int32_t level = 0; level <= 3; ++level) {
    ok &= WriteSeeds(folder, level, false);
    ok &= WriteSeeds(folder, level, true);
  }
  return ok ? 0 : 1;
}

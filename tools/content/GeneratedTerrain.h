// A terrain data asset whose grid and placed instances the content tool
// makes (a fixture maker, not an editor):
//
//   {"localId": 9, "class": "TerrainDataAsset",
//    "fields": {"name": "Hills", "heightfield": {"surfaceMaterial": {"localId": 3}},
//               "detail": {"instancePrototypes": [{"prototype": {"localId": 20}, "bendFactor": 1}]}},
//    "generated": {"kind": "terrain", "resolution": 129, "size": [256, 40, 256],
//      "heights": {"noise": {"seed": 7, "octaves": 4, "frequency": 3, "amplitude": 0.5, "base": 0.3}},
//      "instances": [{"position": [0.5, 0.25], "prototype": 0, "scaleXZ": 1, "scaleY": 1.2,
//                     "color": [255, 255, 255, 255], "colorFactor": [255, 255, 255, 255]}],
//      "scatter": {"seed": 3, "count": 200, "region": [0.1, 0.1, 0.9, 0.9], "minSpacing": 4,
//                  "maxSlope": 30, "prototypes": [0], "scaleXZ": [0.8, 1.2], "scaleY": [0.9, 1.4],
//                  "colors": [[200, 220, 200, 255], [255, 255, 255, 255]]}}}
//
// The grid gets `resolution` samples a side (rounded as the heightfield
// rounds it) and the world size `size`, through the player's own
// heightfield code, so its patch errors, ranges and bounds are the player's.
// Heights come from a grey PNG picture ("heights": {"picture": "hills.png"},
// relative to the description; 8-bit pixels give value / 255, 16-bit ones
// value / 65535 of the full height; pixel column i is sample x = i and
// picture row j sample y = j, so the picture's top row lies at z = 0; a
// picture of another size than the rounded resolution is refused) or from
// the terrain's gradient noise (deterministic: the seed shifts the noise,
// octave k adds amplitude / 2^k of the noise at frequency x 2^k cycles
// across the terrain, `base` is added, and the sum is clamped to [0, 1]).
// Instances given or scattered are set on the ground under them (their y
// is the height there over the terrain's height). "weights":
// [{"localId", "picture"}, ...] makes one weight map per four layers from an
// RGBA picture of the weight-map size (channel c of map k weights layer
// 4k + c), written beside the terrain under its local id; "weightRules":
// {"localIds", "layers": [{"height", "slope", "blend", "slopeBlend"}]}
// makes them from height and slope bands, each texel's bytes summing to
// 255. "detail":
// {"resolution", "samplesPerPatch", "layers": [{"picture"} | {"rule":
// {"density", "height", "maxSlope"}}]} makes the detail grid, layer i
// standing for detail prototype i, each patch with the box of its ground.
// Everything else (layers, references, prototypes) is given in "fields" in
// the stored form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ContentJson.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

bool IsGeneratedTerrainObject(const ObjectBase& object);

// An object the terrain's description makes beside it (a weight map), to be
// written into the same file under its local id; the caller frees it, also
// when the build fails.
struct GeneratedTerrainObject {
  int32_t localId = 0;
  ObjectBase* object = nullptr;
};

// Builds the grid, the instances, the weight maps and the detail grid into
// `object` (a TerrainDataAsset whose described fields are already read);
// false with `error` naming the place.
bool GenerateTerrain(ObjectBase& object, const ContentJson& generated, const std::string& folder,
                     const std::string& where, std::vector<GeneratedTerrainObject>& made, LabeledString& error);

}  // namespace orrery

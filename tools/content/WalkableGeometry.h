// The "walkable" member of a navigation data asset's description: the
// walkable geometry of the level in the form of the tile-data builder
// (NavigationTileBuilder.h), which the tool turns into the stored set
// image (written in the output's byte order by the asset's own writer):
//
//   {"localId": 5, "class": "NavigationMeshDataAsset",
//    "fields": {"name": "Floor", "heightSources": [{"position": {...}, "terrain": {"localId": 9}}]},
//    "walkable": {"origin": [0, 0, 0], "tileWidth": 4, "tileDepth": 4, "maxTiles": 16, "maxPolys": 256,
//      "tiles": [{"x": 0, "y": 0, "layer": 0, "buildValue0": 2, "buildValue1": 0.5, "climbTolerance": 0.4,
//                 "tileFlags": 0, "userValue": 0, "tileRef": 0, "withTree": true, "emptyEntry": false,
//                 "polygons": [{"verts": [[0, 0, 0], [0, 0, 4], [4, 0, 4]], "area": 0, "flags": 1,
//                               "detailVerts": [], "detailTris": []}],
//                 "cellRects": [{"minX": 0, "minZ": 0, "height": 0, "cellSize": 1, "columns": 4, "rows": 4,
//                                "holes": [[1, 2]], "area": 0, "flags": 1}],
//                 "offMeshLinks": [{"start": [..], "end": [..], "radius": 0.5, "bothWays": false,
//                                   "area": 2, "flags": 4, "linkType": 0}]}]}}
//
// Members left out keep the builder's defaults; a tile's "tileRef" left out
// (or 0) is the reference of its slot with salt 1, so that every described
// tile loads (a tile that should be skipped gives "skipped": true).
#pragma once

#include <string>

#include "ContentJson.h"
#include "NavigationTileBuilder.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

bool IsWalkableGeometryObject(const ObjectBase& object);

// The description the member gives, as the tool reads it before building
// (tests compare what walks on the built data with it); false with `error`
// naming the place.
bool ReadWalkableGeometry(const ContentJson& walkable, const std::string& where,
                          content::NavBuildDescription& description, LabeledString& error);

// Builds the set image into `object` (a NavigationMeshDataAsset whose
// described fields are already read); false with `error` naming the place.
bool BuildWalkableGeometry(ObjectBase& object, const ContentJson& walkable, const std::string& where,
                           LabeledString& error);

}  // namespace orrery

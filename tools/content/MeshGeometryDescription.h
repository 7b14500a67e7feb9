// The "geometry" member of a mesh object in a content description: the
// mesh's vertices, sub-meshes and skin given as plain lists, applied through
// the mesh's own editing operations after the described fields were read
// (so a compressed mesh is described by its plain values and its
// "compressionLevel" field, and the stored form is the mesh's own).
//
//   {"localId": 2000, "class": "MeshAsset", "fields": {"name": "Cube", "compressionLevel": 2},
//    "geometry": {
//      "positions": [[x, y, z], ...],           required when any other channel is given
//      "normals":   [[x, y, z], ...],           "tangents": [[x, y, z, w], ...]
//      "uv0":       [[u, v], ...],              "uv1": [[u, v], ...]
//      "colors":    [[r, g, b, a], ...],        bytes 0-255
//      "subMeshes": [{"topology": "triangles", "indices": [0, 1, 2, ...]}, ...],
//                   topology: "triangles", "strip", "quads", "lines", "lineStrip", "points" or 0-5
//      "skin":      [{"weights": [w0, w1, w2, w3], "bones": [b0, b1, b2, b3]}, ...],
//      "bindPoses": [[16 numbers, row by row], ...],
//      "recalculateNormals": false              true computes smooth normals from the triangles
//    }}
#pragma once

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

class ObjectBase;

// False (with the reason) for an object that is not a mesh, for values of
// the wrong form, and for anything the mesh refuses.
bool ApplyMeshGeometry(ObjectBase& object, const ContentJson& geometry, LabeledString& error);

}  // namespace orrery

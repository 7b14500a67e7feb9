// The "primitive" member of a mesh object in a content description: the
// mesh's geometry made by the tool from a shape and a few numbers instead of
// listed vertices:
//
//   {"localId": 10205, "class": "MeshAsset", "fields": {"name": "Sphere Mesh"},
//    "primitive": {"kind": "sphere", "segments": 24, "rings": 16}}
//
// Kinds and their numbers (all optional; the defaults are the built-in
// meshes' own):
//   plane      10 x 10 units on the x-z plane facing +y; "segments" per side (10)
//   quad       1 x 1 unit on the x-y plane facing -z
//   cube       1 unit on every side, four vertices per face
//   sphere     radius 0.5; "segments" around (24), "rings" from pole to pole (16)
//   cylinder   radius 0.5, 2 units high along y, with caps; "segments" (24)
//   capsule    radius 0.5, 2 units high along y; "segments" (24), "rings" per
//              half sphere (8)
//   cone       radius 0.5 at y = -0.5, apex at y = 0.5, with a base; "segments" (24)
//   torus      ring radius 0.5, tube radius 0.2 about y; "segments" around
//              the ring (32), "sides" around the tube (16)
//   icosphere  radius 0.5; "subdivisions" of the twenty-sided solid (2)
//   figure     a skinned humanoid with its bind poses (FigureMesh.h); not
//              centred: it stands on y = 0
//   tree       two sub-meshes for a bark and a leaf material, standing on
//              y = 0 about the y axis (not centred): sub-mesh 0 the trunk, a
//              column from radius "trunkRadius" (0.15) at y = 0 to
//              "trunkTopRadius" (0.1) at "trunkHeight" (2), closed at both
//              ends; sub-mesh 1 the crown from "crownBase" (1.5, at most
//              trunkHeight) up "crownHeight" (3), "crownRadius" (1.2) wide,
//              a "cone" with a base or a "round" ellipsoid ("crown", default
//              "cone"); "segments" around (12), "rings" of the round crown
//              (8). Lengths lie in kMinTreeLength..kMaxTreeLength (the
//              crown's base from 0)
//
// Every shape is centred on the origin, has normals, tangents (w = +1 or -1
// so that cross(normal, tangent) * w points along increasing v) and texture
// coordinates, and its triangles wind so that cross(b - a, c - a) points
// out of the shape, as the player's front faces do. Counts are capped
// (kMaxPrimitiveDetail) so that a description cannot ask for a mesh that
// does not fit 16-bit indices.
#pragma once

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

class ObjectBase;

inline constexpr int kMaxPrimitiveDetail = 128;
// The range of a tree primitive's heights and radii, in units.
inline constexpr double kMinTreeLength = 0.01;
inline constexpr double kMaxTreeLength = 100.0;

// The geometry (in the form MeshGeometryDescription.h reads) of the
// described primitive; false (with the reason) for an unknown kind or
// numbers outside 3..kMaxPrimitiveDetail (1.. for plane segments, 0..5 for
// icosphere subdivisions).
bool MakePrimitiveGeometry(const ContentJson& primitive, ContentJson& geometry, LabeledString& error);

// MakePrimitiveGeometry, then applied to the mesh object as its geometry.
bool ApplyPrimitiveMesh(ObjectBase& object, const ContentJson& primitive, LabeledString& error);

}  // namespace orrery

// What physics makes of a mesh asset for collision: its geometry, cleaned
// of what cannot collide, the shared cooked meshes the asset keeps in its
// collision cache (one triangle mesh and one convex mesh, unscaled, made on
// first use) and private cooks of scaled copies.
//
// Meshes are content: a mesh whose vertex data is gone, or whose positions
// are not 32-bit floats, or that has line sub-meshes, gives no collision
// geometry; triangles with indices past the vertices and triangles without
// area are left out. Each of these gives one report per extraction, naming
// the mesh and what was wrong. Point sub-meshes are passed over quietly.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Matrix3x3.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"

namespace orrery {

class MeshAsset;
class SimConvexMesh;
class SimTriangleMesh;

struct MeshCollisionGeometry {
  std::vector<Vector3> points;
  std::vector<uint32_t> indices;  // three per triangle
  // For each kept triangle, its number among the mesh's triangles (the
  // numbering of MeshAsset::GetTriangle), so that hits name the mesh's own
  // triangle after cleaning; and whether the kept triangles turn the other
  // way (a mirrored scale), which swaps a hit's two barycentric weights.
  std::vector<uint32_t> sourceTriangles;
  bool reversedWinding = false;
};

// The mesh's points (multiplied by `scale` when given; the winding turned
// when `mirrored`) and its cleaned triangles. False (reported) when
// nothing usable is left; a mesh without vertices or triangles gives false
// without a report.
bool ExtractMeshCollisionGeometry(MeshAsset& mesh, const Matrix3x3* scale, bool mirrored, MeshCollisionGeometry& out);

// Cooks the geometry into a memory stream and makes the engine's mesh
// from it. A stream given in `cooked` is tried first: when it does not
// parse it is refused (reported) and the geometry is cooked instead. Null
// without an engine or when cooking fails (the engine reports why).
SimTriangleMesh* CookTriangleMesh(const MeshCollisionGeometry& geometry, const uint8_t* cooked = nullptr,
                                  uint32_t cookedSize = 0);
SimConvexMesh* CookConvexMesh(const MeshCollisionGeometry& geometry, const uint8_t* cooked = nullptr,
                              uint32_t cookedSize = 0);

// The mesh asset's shared meshes (kept in its collision cache, cooked again
// when the mesh changed and no shape uses the old one); null when the mesh
// cannot be cooked.
SimTriangleMesh* GetSharedTriangleMesh(MeshAsset& mesh);
SimConvexMesh* GetSharedConvexMesh(MeshAsset& mesh);
// A private cook of the mesh multiplied by `scale`, owned by the caller
// (released through the engine).
SimTriangleMesh* CreateScaledTriangleMesh(MeshAsset& mesh, const Matrix3x3& scale, bool mirrored);
SimConvexMesh* CreateScaledConvexMesh(MeshAsset& mesh, const Matrix3x3& scale, bool mirrored);

// Texture coordinates at a triangle's barycentric point (channel 1: the
// second set when the mesh has it, else the first); false without them.
bool MeshTextureCoordAt(const MeshAsset& mesh, int32_t faceIndex, float u, float v, int32_t channel, Vector2& out);

// Installs the mesh collision cache's release hook.
void InstallMeshCollisionHooks();

}  // namespace orrery

// The compact copy of a mesh that effects emitting from a mesh draw from:
// one record per vertex (position, normal, colour) and one per triangle
// (area and corners), the triangles sorted by descending area, with the
// total area. Built when the effect wakes and when the mesh changes, never
// per particle.
//
// The mesh is content: every index is checked against the vertex count (a
// triangle naming a vertex past the end is skipped and reported once), a
// strip without a usable triangle gives none, and triangles whose area is
// not finite are left out, so picking never walks into one.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "particles/ParticleNames.h"

namespace orrery {

class MeshAsset;
struct RandomGeneratorState;

struct MeshEmitVertex {
  Vector3 position;
  // (0, 0, 0) when the mesh has no normals.
  Vector3 normal;
  // R, G, B, A; opaque white when the mesh has no colours.
  ColorRGBA32 color;
};
static_assert(sizeof(MeshEmitVertex) == 28, "a cached vertex is seven words");

struct MeshEmitTriangle {
  float area;
  uint16_t corner[3];
};
static_assert(sizeof(MeshEmitTriangle) == 12, "a cached triangle is twelve bytes");

// The divisor that turns a colour byte into a unit value.
inline constexpr float kMeshColorByteDivisor = 255.0f;

struct MeshEmissionCache {
  MeshEmissionCache() : vertices(kLabelParticles), triangles(kLabelParticles) {}
  void Clear() {
    vertices.Release();
    triangles.Release();
    totalArea = 0.0f;
  }
  bool Usable() const { return !vertices.Empty() && !triangles.Empty(); }

  GrowableArray<MeshEmitVertex> vertices;
  GrowableArray<MeshEmitTriangle> triangles;
  float totalArea = 0.0f;
};

// What a rebuild found.
enum class MeshCacheResult : int32_t {
  kBuilt = 0,
  kNoMesh,
  // The first sub-mesh is neither a triangle list nor a strip.
  kUnsupportedTopology,
  // The vertex data is not kept on the CPU (only the device copy is).
  kNotReadable,
};

struct MeshCacheBuild {
  MeshCacheResult result = MeshCacheResult::kNoMesh;
  // Triangles left out because a corner named a vertex past the end.
  uint32_t refusedTriangles = 0;
};

// Rebuilds the cache from the mesh's first sub-mesh (null: empties it).
MeshCacheBuild BuildMeshEmissionCache(MeshEmissionCache& cache, const MeshAsset* mesh);

// Fills `out` with the triangles of `indices` (three per triangle, in index
// order) whose corners are below vertexCount and whose area is finite;
// returns the total area, summed in single precision in table order.
// `refused` counts the triangles with a corner past the end.
float ComputeTriangleAreas(uint32_t triangleCount, GrowableArray<MeshEmitTriangle>& out, const uint8_t* positions,
                           uint32_t stride, const uint16_t* indices, uint32_t vertexCount, uint32_t* refused);

struct MeshEmitPoint {
  Vector3 position;
  Vector3 normal;
  ColorRGBA32 color;
};

// A vertex chosen by RandomRangeInt(0, vertex count). The cache must be
// usable.
MeshEmitPoint MeshEmitPickVertex(const MeshEmissionCache& cache, RandomGeneratorState& random);
// x = RandomRange(0, total area) picks the first triangle whose running
// area sum reaches x (the first one when rounding leaves none); then the
// barycentric weights (on an edge or inside), blending positions, normals
// (not normalised) and colours. The cache must be usable.
MeshEmitPoint MeshEmitPickSurfacePoint(const MeshEmissionCache& cache, RandomGeneratorState& random, bool onEdge);

}  // namespace orrery

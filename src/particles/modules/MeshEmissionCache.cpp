/*
 * Turns a mesh's first sub-mesh into arrays that particles can be spawned from, and picks random
 * points out of them. BuildMeshEmissionCache copies position, normal and colour of each vertex and
 * lists the triangles with their areas, largest first. MeshEmitPickVertex draws one vertex evenly,
 * while MeshEmitPickSurfacePoint draws a triangle in proportion to its area and blends its
 * corners. The pickers check nothing, so the caller must make sure that the cache is usable before
 * drawing.
 */
#include "particles/modules/MeshEmissionCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects/ColorConversion.h"
#include "mesh/MeshAsset.h"
#include "particles/ParticleRandom.h"
#include "render/device/IndexHelpers.h"

namespace orrery {

namespace {

Vector3 ReadVector(const uint8_t* base, uint32_t stride, uint32_t index) {
  Vector3 v;
  // Copied bytewise because vertex data in a stream need not be aligned for a Vector3.
  std::memcpy(&v, base + static_cast<size_t>(stride) * index, sizeof(v));
  return v;
}

// A float channel of at least three components, or null.
const uint8_t* FloatVectorChannel(const MeshAsset& mesh, int32_t channel, uint32_t& stride) {
  stride = 0;
  const uint8_t* pointer = mesh.GetChannelPointer(channel);
  if (pointer == nullptr) return nullptr;
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(channel);
  if (format.format != kFormatFloat32 || format.dimension < 3) return nullptr;
  stride = mesh.GetChannelStride(channel);
  // A stride shorter than a vector would make neighbouring reads overlap, so such a channel counts
  // as absent.
  return stride >= sizeof(Vector3) ? pointer : nullptr;
}

}  // namespace

float ComputeTriangleAreas(uint32_t triangleCount, GrowableArray<MeshEmitTriangle>& out, const uint8_t* positions,
                           uint32_t stride, const uint16_t* indices, uint32_t vertexCount, uint32_t* refused) {
  out.Clear();
  // When memory runs out the list stays empty and the total 0.
  if (!out.Reserve(triangleCount)) return 0.0f;
  float total = 0.0f;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const uint16_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
      // An index past the last vertex would read outside the vertex data, here and again when the
      // corners are looked up in a pick. The triangle is left out and counted for the caller's
      // warning.
      if (refused != nullptr) ++*refused;
      continue;
    }
    const Vector3 p0 = ReadVector(positions, stride, i0);
    const Vector3 e1 = ReadVector(positions, stride, i1) - p0;
    const Vector3 e2 = ReadVector(positions, stride, i2) - p0;
    // Half the length of the cross product of two edges: edges (2, 0, 0) and (0, 3, 0) give 3.
    const float area = 0.5f * Magnitude(Cross(e1, e2));
    // A non-finite area would poison the running sums of every pick.
    if (!std::isfinite(area)) continue;
    MeshEmitTriangle triangle;
    triangle.area = area;
    triangle.corner[0] = i0;
    triangle.corner[1] = i1;
    triangle.corner[2] = i2;
    (void)out.PushBack(triangle);
    total += area;
  }
  return total;
}

MeshCacheBuild BuildMeshEmissionCache(MeshEmissionCache& cache, const MeshAsset* mesh) {
  MeshCacheBuild build;
  // Cleared before any early return, so a failed build never leaves the previous mesh's data
  // behind.
  cache.Clear();
  if (mesh == nullptr) return build;
  // A mesh not kept readable drops its CPU copy once uploaded (whenever a
  // device takes it): it is never read, whatever it still holds.
  if (!mesh->GetIsReadable()) {
    build.result = MeshCacheResult::kNotReadable;
    return build;
  }
  uint32_t positionStride = 0;
  const uint8_t* positions = FloatVectorChannel(*mesh, kChannelPosition, positionStride);
  const uint32_t vertexCount = mesh->GetVertexCount();
  if (mesh->GetSubMeshCount() == 0 || positions == nullptr) return build;
  const SubMeshRecord& sub = mesh->GetSubMesh(0);
  const uint16_t* indices = mesh->GetSubMeshIndexPointer(0);
  const uint32_t indexCount = indices != nullptr ? sub.indexCount : 0;
  // The sub-mesh's share must lie inside the index buffer.
  if (static_cast<uint64_t>(sub.firstByte) + 2ull * indexCount > mesh->GetIndexBuffer().size()) {
    build.result = MeshCacheResult::kNoMesh;
    return build;
  }
  GrowableArray<uint16_t> strip(kLabelTempScratch);
  const uint16_t* list = indices;
  uint32_t triangleCount = 0;
  if (sub.topology == kMeshTriangleStrip) {
    if (indexCount >= 3) {
      const int32_t n = static_cast<int32_t>(indexCount);
      triangleCount = static_cast<uint32_t>(CountStripTriangles16(indices, n));
      // Strips are expanded to a plain list so that one area routine serves both topologies. If
      // the scratch memory is refused, the mesh is cached with its vertices but no triangles.
      if (triangleCount != 0 && strip.Reserve(triangleCount * 3)) {
        (void)StripToTriangleList16(indices, n, strip.Data());
        list = strip.Data();
      } else {
        triangleCount = 0;
      }
    }
  } else if (sub.topology == kMeshTriangles) {
    triangleCount = indexCount / 3;
  } else {
    build.result = MeshCacheResult::kUnsupportedTopology;
    return build;
  }
  if (triangleCount != 0)
    cache.totalArea = ComputeTriangleAreas(triangleCount, cache.triangles, positions, positionStride, list,
                                           vertexCount, &build.refusedTriangles);
  // From here on list may point into freed memory; the cached triangles hold their own copies of
  // the indices.
  strip.Release();
  // Largest first lets the running sum in MeshEmitPickSurfacePoint reach its target after few
  // steps. The order does not change any triangle's chance.
  std::sort(cache.triangles.begin(), cache.triangles.end(),
            [](const MeshEmitTriangle& a, const MeshEmitTriangle& b) { return a.area > b.area; });

  uint32_t normalStride = 0;
  const uint8_t* normals = FloatVectorChannel(*mesh, kChannelNormal, normalStride);
  GrowableArray<ColorRGBA32> colors(kLabelTempScratch);
  // Colours are optional: without the channel, or without memory for the copy, each vertex gets
  // white.
  const bool hasColors = mesh->HasChannel(kChannelColor) && mesh->GetChannelPointer(kChannelColor) != nullptr &&
                         colors.Reserve(vertexCount);
  if (hasColors) mesh->GetColors32(colors.Data());
  if (!cache.vertices.Reserve(vertexCount)) {
    cache.Clear();
    return build;
  }
  // Every vertex goes in, in mesh order, because the triangle corners are indices into this array.
  for (uint32_t v = 0; v < vertexCount; ++v) {
    MeshEmitVertex vertex;
    vertex.position = ReadVector(positions, positionStride, v);
    vertex.normal = normals != nullptr ? ReadVector(normals, normalStride, v) : Vector3::Zero();
    vertex.color = hasColors ? colors[v] : ColorRGBA32::White();
    (void)cache.vertices.PushBack(vertex);
  }
  build.result = MeshCacheResult::kBuilt;
  return build;
}

MeshEmitPoint MeshEmitPickVertex(const MeshEmissionCache& cache, RandomGeneratorState& random) {
  // Needs at least one vertex, and relies on the upper bound being left out of the range.
  const uint32_t i =
      static_cast<uint32_t>(RandomRangeInt(random, 0, static_cast<int32_t>(cache.vertices.Size())));
  const MeshEmitVertex& v = cache.vertices[i];
  return MeshEmitPoint{v.position, v.normal, v.color};
}

MeshEmitPoint MeshEmitPickSurfacePoint(const MeshEmissionCache& cache, RandomGeneratorState& random, bool onEdge) {
  // A triangle is chosen by where x falls in the running sum of areas. With areas 6, 3 and 1 and x
  // = 7, the sum goes 6, then 9, so the second is taken; its chance is 3 in 10.
  const float x = RandomRange(random, 0.0f, cache.totalArea);
  // Summing in sorted order can round to slightly less than totalArea, so x may never be reached;
  // the largest triangle then stands. The list must not be empty.
  const MeshEmitTriangle* chosen = &cache.triangles[0];
  float sum = 0.0f;
  for (const MeshEmitTriangle& triangle : cache.triangles) {
    sum += triangle.area;
    if (sum >= x) {
      chosen = &triangle;
      break;
    }
  }
  // In edge mode the triangle is still chosen by area, not by edge length; only the weights
  // differ.
  const Vector3 w = onEdge ? RandomBarycentricOnEdge(random) : RandomBarycentric(random);
  const MeshEmitVertex& a = cache.vertices[chosen->corner[0]];
  const MeshEmitVertex& b = cache.vertices[chosen->corner[1]];
  const MeshEmitVertex& c = cache.vertices[chosen->corner[2]];
  MeshEmitPoint point;
  point.position = a.position * w.x + b.position * w.y + c.position * w.z;
  // The blended normal is generally shorter than 1, so the user of the point has to normalise it.
  point.normal = a.normal * w.x + b.normal * w.y + c.normal * w.z;
  const auto blend = [&](uint8_t ca, uint8_t cb, uint8_t cc) {
    const float f = w.x * (ca / kMeshColorByteDivisor) + w.y * (cb / kMeshColorByteDivisor) +
                    w.z * (cc / kMeshColorByteDivisor);
    return static_cast<uint8_t>(UnitFloatToByte(f));
  };
  point.color = ColorRGBA32(blend(a.color.r, b.color.r, c.color.r), blend(a.color.g, b.color.g, c.color.g),
                            blend(a.color.b, b.color.b, c.color.b), blend(a.color.a, b.color.a, c.color.a));
  return point;
}

}  // namespace orrery

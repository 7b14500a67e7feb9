/*
 * Turns a mesh asset's vertices and index lists into engine collision meshes and maps hits back to
 * texture coordinates. Extraction copies, scales and filters the geometry, and the cook functions
 * pass the result through a memory stream to the engine. The shared getters extract without scale
 * and keep the cooked mesh in the asset's collision cache, while the scaled creators cook anew on
 * each call and store nothing. Cache slots are untyped pointers that can outlive their engine, so
 * they are checked with the engine before use.
 */
#include "physics/MeshCollisionData.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "physics/PhysicsMemoryStream.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

void ReportMeshProblem(const MeshAsset& mesh, const LabeledString& text) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportWarning, mesh.GetInstanceId());
}

// A triangle without area: a repeated corner, or corners so nearly in one
// line that the sine of its widest angle's complement is below 1e-6.
bool WithoutArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  // The squared cross product equals both squared edge lengths times the squared sine of the angle
  // at a, so the bound 1e-12 is a sine of 1e-6 at any size. For corners at 0, 1 and 2 along one
  // axis the test is 0 > 4e-12, which fails. Written as a negated comparison, it also counts NaN
  // and a repeated corner (0 > 0) as without area.
  const Vector3 e1 = b - a;
  const Vector3 e2 = c - a;
  const float cross = SqrMagnitude(Cross(e1, e2));
  return !(cross > 1e-12f * SqrMagnitude(e1) * SqrMagnitude(e2));
}

bool HoldsTriangleMesh(const void* mesh) {
  SimEngine* engine = GetPhysicsSdk();
  // Without an engine the answer is false, which makes RefreshCache empty the slot.
  return engine != nullptr && engine->HoldsTriangleMesh(mesh);
}

bool HoldsConvexMesh(const void* mesh) {
  SimEngine* engine = GetPhysicsSdk();
  return engine != nullptr && engine->HoldsConvexMesh(mesh);
}

// Leaves the slots themselves unchanged, so a caller that goes on using the cache must empty them,
// as RefreshCache does. It also serves as the release hook of the mesh's cache.
void ReleaseCache(MeshCollisionCache& cache) {
  SimEngine* engine = GetPhysicsSdk();
  if (engine == nullptr) return;
  if (engine->HoldsTriangleMesh(cache.triangle)) {
    auto* mesh = static_cast<SimTriangleMesh*>(cache.triangle);
    // A shape still on it (which its collider releases later) keeps it; the
    // engine frees it with itself.
    if (mesh->GetShapeCount() == 0) engine->ReleaseTriangleMesh(mesh);
  }
  if (engine->HoldsConvexMesh(cache.convex)) {
    auto* mesh = static_cast<SimConvexMesh*>(cache.convex);
    if (mesh->GetShapeCount() == 0) engine->ReleaseConvexMesh(mesh);
  }
}

// After the mesh changed, the cached meshes are stale: unused ones are
// released (a shape still on one keeps it; the engine frees it with
// itself) and both slots emptied. Slots naming meshes of an engine that is
// gone are emptied too.
void RefreshCache(MeshCollisionCache& cache) {
  // The release has to come first, while the slots still name the old meshes.
  if (cache.dirty != 0) {
    ReleaseCache(cache);
    cache.convex = nullptr;
    cache.triangle = nullptr;
    cache.dirty = 0;
  }
  if (!HoldsTriangleMesh(cache.triangle)) cache.triangle = nullptr;
  if (!HoldsConvexMesh(cache.convex)) cache.convex = nullptr;
}

}  // namespace

// Works in two passes: it gathers the triangle lists with their numbers, then copies the points
// and filters the triangles against them. The three output lists are cleared first, so a geometry
// object can be reused. Points keep the mesh's vertex numbering, including vertices that no
// triangle uses.
bool ExtractMeshCollisionGeometry(MeshAsset& mesh, const Matrix3x3* scale, bool mirrored, MeshCollisionGeometry& out) {
  out.points.clear();
  out.indices.clear();
  out.sourceTriangles.clear();
  out.reversedWinding = mirrored;
  const uint32_t vertexCount = mesh.GetVertexCount();
  if (vertexCount == 0) return false;
  const uint8_t* positions = mesh.GetChannelPointer(kChannelPosition);
  const uint32_t stride = mesh.GetChannelStride(kChannelPosition);
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(kChannelPosition);
  // The stride must cover three floats, because each point is read as a whole Vector3.
  if (positions == nullptr || stride < sizeof(Vector3)) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\" keeps no vertex positions: it cannot be a collision mesh",
                                         mesh.GetName()));
    return false;
  }
  if (format.format != kFormatFloat32 || format.dimension < 3) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\" stores its positions in a form collision meshes cannot use",
                                         mesh.GetName()));
    return false;
  }
  uint32_t lineSubMeshes = 0;
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  LabeledVector<int32_t> subMeshTriangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  // The mesh numbers its triangles over the index lists of all sub-meshes
  // one after another (point sub-meshes included); each kept triangle
  // remembers its number there.
  std::vector<uint32_t> numbers;
  size_t listed = 0;
  for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s) {
    const MeshTopology topology = mesh.GetSubMesh(s).topology;
    if (topology == kMeshLines || topology == kMeshLineStrip) {
      ++lineSubMeshes;
      // Lines do not advance the count, which does no harm because one line sub-mesh already
      // rejects the mesh below.
      continue;
    }
    mesh.GetSubMeshTriangles(subMeshTriangles, s);
    const size_t first = listed;
    // Counted before the topology test, so point sub-meshes still take up numbers. With lists of 6
    // triangle indices, 3 point indices and 3 triangle indices, the last triangle starts at 9 and
    // gets number 3.
    listed += subMeshTriangles.size();
    if (topology != kMeshTriangles && topology != kMeshTriangleStrip && topology != kMeshQuads) continue;
    // Drops an incomplete triangle at the end: 7 indices give 6.
    const size_t whole = subMeshTriangles.size() / 3 * 3;
    triangles.insert(triangles.end(), subMeshTriangles.begin(), subMeshTriangles.begin() + whole);
    for (size_t t = 0; t < whole; t += 3) numbers.push_back(static_cast<uint32_t>((first + t) / 3));
  }
  if (lineSubMeshes > 0) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\" has %u line sub-meshes: it cannot be a collision mesh",
                                         mesh.GetName(), lineSubMeshes));
    return false;
  }
  if (triangles.empty()) return false;

  out.points.resize(vertexCount);
  uint32_t unusablePoints = 0;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    Vector3 point;
    // Copied bytewise, since an arbitrary stride need not keep the floats aligned.
    std::memcpy(&point, positions + size_t{i} * stride, sizeof(point));
    if (scale != nullptr) point = scale->MultiplyVector3(point);
    // Tested after scaling, so an overflow in the multiplication is caught too. One such point
    // rejects the whole mesh, even if no triangle uses it; the zero is only a placeholder until
    // then.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
      ++unusablePoints;
      point = Vector3::Zero();
    }
    out.points[i] = point;
  }
  if (unusablePoints > 0) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\" has %u vertex positions that are not finite numbers: it cannot "
                                         "be a collision mesh",
                                         mesh.GetName(), unusablePoints));
    out.points.clear();
    return false;
  }
  uint32_t pastVertices = 0;
  uint32_t withoutArea = 0;
  out.indices.reserve(triangles.size());
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const int32_t a = triangles[t];
    // A mirroring scale turns every triangle over, and swapping two corners turns it back: 0, 1, 2
    // becomes 0, 2, 1.
    const int32_t b = mirrored ? triangles[t + 2] : triangles[t + 1];
    const int32_t c = mirrored ? triangles[t + 1] : triangles[t + 2];
    // This check must come before the area test, which reads the points at these indices. The sign
    // is tested first because the cast would turn a negative index into a large one.
    if (a < 0 || b < 0 || c < 0 || static_cast<uint32_t>(a) >= vertexCount || static_cast<uint32_t>(b) >= vertexCount ||
        static_cast<uint32_t>(c) >= vertexCount) {
      ++pastVertices;
      continue;
    }
    // The points are already scaled, so a triangle flattened by the scale is dropped as well.
    if (WithoutArea(out.points[static_cast<size_t>(a)], out.points[static_cast<size_t>(b)],
                    out.points[static_cast<size_t>(c)])) {
      ++withoutArea;
      continue;
    }
    out.indices.insert(out.indices.end(), {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)});
    // Pushed together with the three indices, which keeps entry k of sourceTriangles matched to
    // indices 3k to 3k + 2.
    out.sourceTriangles.push_back(numbers[t / 3]);
  }
  if (out.indices.empty()) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\" has no triangle with area (%u past its %u vertices, %u without "
                                         "area): it cannot be a collision mesh",
                                         mesh.GetName(), pastVertices, vertexCount, withoutArea));
    out.points.clear();
    return false;
  }
  if (pastVertices > 0 || withoutArea > 0) {
    ReportMeshProblem(mesh, FormatString("Mesh \"%s\": %u triangles with indices past its %u vertices and %u "
                                         "triangles without area were left out of its collision mesh",
                                         mesh.GetName(), pastVertices, vertexCount, withoutArea));
  }
  return true;
}

// Tries a given stream first and falls back to cooking the geometry. The source triangle numbers
// are attached afterwards, because the cooking description carries only points and indices.
SimTriangleMesh* CookTriangleMesh(const MeshCollisionGeometry& geometry, const uint8_t* cooked, uint32_t cookedSize) {
  SimEngine* engine = GetPhysicsSdk();
  if (engine == nullptr) return nullptr;
  if (cooked != nullptr && cookedSize > 0) {
    PhysicsMemoryStream stream(cooked, cookedSize);
    if (SimTriangleMesh* mesh = engine->CreateTriangleMesh(stream)) {
      // A stream cooked from this geometry keeps its triangles in order.
      if (mesh->GetTriangleCount() == geometry.sourceTriangles.size())
        mesh->SetSourceTriangles(geometry.sourceTriangles, geometry.reversedWinding);
      // With a different triangle count the mesh is still returned, but without source numbers,
      // since they could not be matched to its faces.
      return mesh;
    }
    // The engine reported the refusal; the mesh is cooked again below.
  }
  if (geometry.indices.empty()) return nullptr;
  SimTriangleMeshDesc desc;
  desc.points = geometry.points.data();
  desc.pointCount = static_cast<uint32_t>(geometry.points.size());
  desc.indices = geometry.indices.data();
  desc.triangleCount = static_cast<uint32_t>(geometry.indices.size() / 3);
  // The empty stream receives the cooked bytes, and the engine then builds its mesh from the same
  // stream.
  PhysicsMemoryStream stream(nullptr, 0);
  if (!engine->CookTriangleMesh(desc, stream)) return nullptr;
  SimTriangleMesh* mesh = engine->CreateTriangleMesh(stream);
  if (mesh != nullptr) mesh->SetSourceTriangles(geometry.sourceTriangles, geometry.reversedWinding);
  return mesh;
}

SimConvexMesh* CookConvexMesh(const MeshCollisionGeometry& geometry, const uint8_t* cooked, uint32_t cookedSize) {
  SimEngine* engine = GetPhysicsSdk();
  if (engine == nullptr) return nullptr;
  if (cooked != nullptr && cookedSize > 0) {
    PhysicsMemoryStream stream(cooked, cookedSize);
    if (SimConvexMesh* mesh = engine->CreateConvexMesh(stream)) return mesh;
  }
  if (geometry.points.empty()) return nullptr;
  // The hull of the vertices the triangles use.
  std::vector<uint8_t> used(geometry.points.size(), 0);
  // Indexes without a check, relying on extraction having dropped indices past the points. With
  // five points and the single triangle 0, 1, 2, points 3 and 4 stay out of the hull.
  for (uint32_t index : geometry.indices) used[index] = 1;
  std::vector<Vector3> points;
  for (size_t i = 0; i < geometry.points.size(); ++i)
    if (used[i] != 0) points.push_back(geometry.points[i]);
  SimConvexMeshDesc desc;
  desc.points = points.data();
  desc.pointCount = static_cast<uint32_t>(points.size());
  PhysicsMemoryStream stream(nullptr, 0);
  if (!engine->CookConvexMesh(desc, stream)) return nullptr;
  return engine->CreateConvexMesh(stream);
}

SimTriangleMesh* GetSharedTriangleMesh(MeshAsset& mesh) {
  MeshCollisionCache& cache = mesh.GetCollisionCache();
  // Must run before the slot is read, since a changed mesh or a vanished engine leaves a stale
  // pointer there.
  RefreshCache(cache);
  if (cache.triangle != nullptr) return static_cast<SimTriangleMesh*>(cache.triangle);
  MeshCollisionGeometry geometry;
  if (!ExtractMeshCollisionGeometry(mesh, nullptr, false, geometry)) return nullptr;
  SimTriangleMesh* made = CookTriangleMesh(geometry);
  // A failed cook stores null, so the next request extracts and cooks again.
  cache.triangle = made;
  return made;
}

SimConvexMesh* GetSharedConvexMesh(MeshAsset& mesh) {
  MeshCollisionCache& cache = mesh.GetCollisionCache();
  RefreshCache(cache);
  if (cache.convex != nullptr) return static_cast<SimConvexMesh*>(cache.convex);
  MeshCollisionGeometry geometry;
  if (!ExtractMeshCollisionGeometry(mesh, nullptr, false, geometry)) return nullptr;
  // The convex slot is filled on its own; a triangle mesh already in the cache is neither needed
  // nor touched.
  SimConvexMesh* made = CookConvexMesh(geometry);
  cache.convex = made;
  return made;
}

// The result is kept nowhere here, so two colliders with the same mesh and scale each get their
// own.
SimTriangleMesh* CreateScaledTriangleMesh(MeshAsset& mesh, const Matrix3x3& scale, bool mirrored) {
  MeshCollisionGeometry geometry;
  if (!ExtractMeshCollisionGeometry(mesh, &scale, mirrored, geometry)) return nullptr;
  return CookTriangleMesh(geometry);
}

SimConvexMesh* CreateScaledConvexMesh(MeshAsset& mesh, const Matrix3x3& scale, bool mirrored) {
  MeshCollisionGeometry geometry;
  if (!ExtractMeshCollisionGeometry(mesh, &scale, mirrored, geometry)) return nullptr;
  return CookConvexMesh(geometry);
}

// Expects the mesh's own triangle number, not the position in the cleaned list. The output is
// written only on success.
bool MeshTextureCoordAt(const MeshAsset& mesh, int32_t faceIndex, float u, float v, int32_t channel, Vector2& out) {
  if (faceIndex < 0) return false;
  int32_t corners[3];
  if (!mesh.GetTriangle(static_cast<uint32_t>(faceIndex), corners)) return false;
  int32_t uvChannel = -1;
  // A request for channel 1 falls back to the first set when the second is absent; other channel
  // values use the first set as well.
  if (channel == 1 && mesh.HasChannel(kChannelTexCoord1)) uvChannel = kChannelTexCoord1;
  else if (mesh.HasChannel(kChannelTexCoord0)) uvChannel = kChannelTexCoord0;
  if (uvChannel < 0) return false;
  const uint8_t* uv = mesh.GetChannelPointer(uvChannel);
  const uint32_t stride = mesh.GetChannelStride(uvChannel);
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(uvChannel);
  if (uv == nullptr || format.format != kFormatFloat32 || format.dimension < 2 || stride < sizeof(Vector2)) return false;
  Vector2 at[3];
  for (int k = 0; k < 3; ++k) {
    // The mesh's indices are raw here, without the filtering of extraction, so each corner is
    // checked before its coordinates are read.
    if (corners[k] < 0 || static_cast<uint32_t>(corners[k]) >= mesh.GetVertexCount()) return false;
    std::memcpy(&at[k], uv + size_t{static_cast<uint32_t>(corners[k])} * stride, sizeof(Vector2));
  }
  // u weighs corner 1, v corner 2 and the remainder corner 0. With u = 0.25 and v = 0.5 the
  // remainder is 0.25, so corner 2 counts for half.
  const float w = 1.0f - u - v;
  out = Vector2(at[1].x * u + at[2].x * v + at[0].x * w, at[1].y * u + at[2].y * v + at[0].y * w);
  return true;
}

void InstallMeshCollisionHooks() { MeshCollisionReleaseHookSlot() = &ReleaseCache; }

}  // namespace orrery

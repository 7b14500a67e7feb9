// The mesh emission cache: strips and lists give the same table, the table
// is sorted by area with its total, big triangles get most particles, the
// three sampling modes, meshes without normals or colours, indices past the
// vertices, meshes that change or go away, and meshes kept only on the
// device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "ParticleTestSupport.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/EmitShapeModule.h"

namespace orrery::mesh_emission_cache_tests {
namespace {

// Builds small meshes and follows them from vertices and indices to spawned particles at three
// depths: the area table alone, one EmitShapeModule run by hand, and a whole effect that has to
// notice when its mesh changes. TestMesh owns the mesh it makes, while shapes refer to that mesh
// by instance id. MeshRun does all its work in its constructor, so a test only reads its buffer
// afterwards. Expected areas, weights and tints are worked out again in the tests from the same
// points that made the mesh.
struct TestMesh {
  MeshAsset* mesh = nullptr;
  // An empty vector means the mesh goes without that data: no normals, no colours, or a submesh
  // that was never given indices. The fallback tests rely on nothing being filled in for them
  // here.
  TestMesh(const std::vector<Vector3>& positions, const std::vector<uint16_t>& indices, MeshTopology topology,
           const std::vector<Vector3>& normals = {}, const std::vector<ColorRGBA32>& colors = {}) {
    particle_test::EnsureParticleObjectModel();
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetName("Surface");
    mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    if (!normals.empty()) mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    if (!colors.empty()) mesh->SetColors32(colors.data(), static_cast<uint32_t>(colors.size()));
    mesh->SetSubMeshCount(1);
    if (!indices.empty()) {
      // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
      // used in a constructor. A refused index buffer is reported and the test runs on.
      EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology,
                                   MeshAsset::kIndices16Bit));
    }
  }
  ~TestMesh() {
    if (mesh != nullptr) DestroyObjectAndFree(mesh);
  }
};

// Area of a triangle in double.
double AreaOf(const Vector3& a, const Vector3& b, const Vector3& c) {
  // Half the length of the cross product of the two edges leaving a. For kTri the edges are (-1,
  // 2, 0) and (-1, 0, 3), their cross product is (6, 3, 2) with length 7, and the area is 3.5.
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// Eight points of a bent strip, every triangle of another size.
const std::vector<Vector3> kStripPoints = {
    Vector3(0, 0, 0), Vector3(0, 1, 0),   Vector3(1, 0, 0),   Vector3(1.5f, 1.2f, 0),
    Vector3(3, 0, 1), Vector3(3, 2, 0.5f), Vector3(5, 0, 0), Vector3(5.5f, 3, 0)};

std::vector<MeshEmitTriangle> Table(const MeshEmissionCache& cache) {
  return std::vector<MeshEmitTriangle>(cache.triangles.begin(), cache.triangles.end());
}

// Ten strip indices make eight windows of three. Every second window has its first two indices
// swapped to keep the winding, so window (1 2 3) becomes (2 1 3); the list spells out that same
// corner order because the corners are compared one by one.
TEST(MeshEmissionCache, AStripWithDegenerateTrianglesGivesTheTableOfTheEquivalentList) {
  // Triangles (0 1 2), (2 1 3), four degenerate joins, (4 5 6), (6 5 7).
  TestMesh strip(kStripPoints, {0, 1, 2, 3, 3, 4, 4, 5, 6, 7}, kMeshTriangleStrip);
  TestMesh list(kStripPoints, {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}, kMeshTriangles);
  MeshEmissionCache a, b;
  ASSERT_EQ(BuildMeshEmissionCache(a, strip.mesh).result, MeshCacheResult::kBuilt);
  ASSERT_EQ(BuildMeshEmissionCache(b, list.mesh).result, MeshCacheResult::kBuilt);
  const std::vector<MeshEmitTriangle> ta = Table(a), tb = Table(b);
  ASSERT_EQ(ta.size(), 4u);
  ASSERT_EQ(tb.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Exact equality holds only if both paths compute the area from the same corners in the same
    // order. The areas all differ, so the sort has just one possible result and rows can be
    // matched by position.
    EXPECT_EQ(ta[i].area, tb[i].area) << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ta[i].corner[k], tb[i].corner[k]) << i;
  }
  EXPECT_EQ(a.totalArea, b.totalArea);
}

// The areas in index order are about 0.5, 0.85, 2.29, 3.58 and 6.45, so the table has to come out
// fully reversed. A table left in index order fails at the first row.
TEST(MeshEmissionCache, TheTableIsSortedByDescendingAreaWithTheTotalSummedInIndexOrder) {
  const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 1, 4, 7};
  TestMesh list(kStripPoints, indices, kMeshTriangles);
  MeshEmissionCache cache;
  ASSERT_EQ(BuildMeshEmissionCache(cache, list.mesh).result, MeshCacheResult::kBuilt);
  ASSERT_EQ(cache.triangles.Size(), 5u);
  // Added up in float and in index order, to round as the cache's own sum does. The total is about
  // 13.7, where neighbouring floats lie about 1e-6 apart, so the tolerance of 1e-5 leaves roughly
  // ten steps.
  float total = 0.0f;
  std::vector<double> areas;
  for (size_t t = 0; t < indices.size() / 3; ++t) {
    const double area = AreaOf(kStripPoints[indices[3 * t]], kStripPoints[indices[3 * t + 1]],
                               kStripPoints[indices[3 * t + 2]]);
    areas.push_back(area);
    total += static_cast<float>(area);
  }
  // Sorting ascending through reverse iterators leaves the vector in descending order.
  std::sort(areas.rbegin(), areas.rend());
  for (uint32_t i = 0; i < cache.triangles.Size(); ++i) {
    EXPECT_NEAR(cache.triangles[i].area, areas[i], 1e-5) << i;
    if (i > 0) {
      EXPECT_GE(cache.triangles[i - 1].area, cache.triangles[i].area);
    }
  }
  EXPECT_NEAR(cache.totalArea, total, 1e-5f);
  // The cache holds one entry for each of the eight mesh vertices, not one for each of the fifteen
  // indices.
  EXPECT_EQ(cache.vertices.Size(), kStripPoints.size());
}

// One triangle of area 50 and 300 of area 0.0005 (0.15 in all): the share of
// the big one is 50 / 50.15 = 0.997; over 10,000 picks of a fixed seed at
// least 99 % land on it.
TEST(MeshEmissionCache, OneLargeTriangleAmongManyTinyOnesTakesAlmostEveryParticle) {
  // The large triangle lies in the plane z = 0 and the tiny ones at z = 5, so the z of a picked
  // point tells which kind it came from.
  std::vector<Vector3> points = {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 10, 0)};
  std::vector<uint16_t> indices;
  for (int k = 0; k < 300; ++k) {
    const float x = 20.0f + k * 0.1f;
    // Taken before the three points are pushed, so it is the index of the first of them. The last
    // base is 900, well inside 16 bits.
    const uint16_t base = static_cast<uint16_t>(points.size());
    points.push_back(Vector3(x, 0, 5));
    points.push_back(Vector3(x + 0.01f, 0, 5));
    points.push_back(Vector3(x, 0.1f, 5));
    // The tiny ones come first in index order.
    indices.insert(indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
  }
  indices.insert(indices.end(), {0, 1, 2});
  TestMesh mesh(points, indices, kMeshTriangles);
  MeshEmissionCache cache;
  ASSERT_EQ(BuildMeshEmissionCache(cache, mesh.mesh).result, MeshCacheResult::kBuilt);
  // The large triangle was added last, so finding it in row 0 shows that the table was sorted
  // before any pick.
  EXPECT_NEAR(cache.triangles[0].area, 50.0f, 1e-4f);
  XorShiftRandom random(123);
  int onLarge = 0;
  for (int i = 0; i < 10000; ++i) onLarge += MeshEmitPickSurfacePoint(cache, random, false).position.z == 0.0f;
  // About 9970 hits are expected with a standard deviation near 5.5, so 9900 leaves a wide margin.
  // The fixed seed makes the count repeat from run to run.
  EXPECT_GE(onLarge, 9900);
}

TEST(MeshEmissionCache, IndicesPastTheVerticesAreLeftOutAndNonFiniteAreasToo) {
  const std::vector<Vector3> points = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                       Vector3(std::nanf(""), 0, 0)};
  // Four triangles: (0 1 2) is sound, (0 1 9) and (60000 0 1) point past the four vertices, and (0
  // 3 1) uses the vertex whose x is not a number.
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 1, 9, 0, 3, 1, 60000, 0, 1};
  GrowableArray<MeshEmitTriangle> table(kLabelParticles);
  uint32_t refused = 0;
  const float total = ComputeTriangleAreas(4, table, reinterpret_cast<const uint8_t*>(points.data()),
                                           sizeof(Vector3), indices.data(), 4, &refused);
  // Only the two triangles with indices out of range are counted as refused. The one with the NaN
  // area is dropped from the table and the total without being counted.
  EXPECT_EQ(refused, 2u);
  ASSERT_EQ(table.Size(), 1u);
  EXPECT_EQ(table[0].area, 0.5f);
  EXPECT_EQ(total, 0.5f);
}

// The first strip is too short for a single window. The second has four windows, (0 0 1), (0 1 1),
// (1 1 2) and (1 2 2), and each repeats an index.
TEST(MeshEmissionCache, AStripOfFewerThanThreeIndicesOrOnlyDegenerateTrianglesHasNoTriangles) {
  for (const std::vector<uint16_t>& strip : {std::vector<uint16_t>{0, 1}, std::vector<uint16_t>{0, 0, 1, 1, 2, 2}}) {
    TestMesh mesh(kStripPoints, strip, kMeshTriangleStrip);
    MeshEmissionCache cache;
    (void)BuildMeshEmissionCache(cache, mesh.mesh);
    EXPECT_EQ(cache.triangles.Size(), 0u);
    EXPECT_FALSE(cache.Usable());
  }
}

// The shape on a mesh, seeded, in each sampling mode.
struct MeshRun {
  EmitShapeModule shape;
  EffectRuntimeState state;
  ParticleBuffer buffer;
  // Runs the whole spawn: the shape's fields are filled first, then Prepare is called, then the
  // buffer gets its starting values, and Spawn comes last because it reads all of them.
  MeshRun(MeshAsset* mesh, int32_t mode, uint32_t n, bool randomDirection = false) {
    shape.kind = kShapeMesh;
    shape.meshMode = mode;
    shape.randomDirection = randomDirection;
    shape.mesh = ObjectRef(mesh->GetInstanceId());
    EffectPlaybackSettings settings;
    settings.randomSeed = 77;
    shape.Prepare(nullptr, settings);
    EXPECT_TRUE(buffer.Resize(n));
    for (uint32_t i = 0; i < n; ++i) {
      buffer.position[i] = Vector3::Zero();
      // Only the speed of 2 should survive the spawn; the direction is to be replaced by the one
      // the mesh gives.
      buffer.velocity[i] = Vector3(0, 0, 2.0f);
      buffer.color[i] = ColorRGBA32(200, 100, 50, 255);
    }
    // With an identity matrix the positions stay in the mesh's own space and can be compared with
    // its vertices directly.
    shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  }
};

// One corner on each axis, so the barycentric weights can be read straight from a position as x, y
// / 2 and z / 3, and a zero coordinate means the opposite edge.
const std::vector<Vector3> kTri = {Vector3(1, 0, 0), Vector3(0, 2, 0), Vector3(0, 0, 3)};

TEST(MeshShape, VertexModeStartsOnVerticesAlongTheirNormals) {
  // The first normal has length 2 on purpose: used without being normalised, it would give a speed
  // of 4 instead of 2.
  const std::vector<Vector3> normals = {Vector3(2, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1)};
  TestMesh mesh(kTri, {0, 1, 2}, kMeshTriangles, normals);
  MeshRun run(mesh.mesh, kMeshEmitVertex, 60);
  int seen[3] = {};
  for (uint32_t i = 0; i < 60; ++i) {
    int which = -1;
    for (int v = 0; v < 3; ++v)
      if (run.buffer.position[i] == kTri[v]) which = v;
    // Fatal, because a value of -1 would index outside seen and normals below.
    ASSERT_GE(which, 0) << i;
    ++seen[which];
    const Vector3 n = NormalizeVector3Safe(normals[which]) * 2.0f;
    EXPECT_NEAR(run.buffer.velocity[i].x, n.x, 1e-6f);
    EXPECT_NEAR(run.buffer.velocity[i].y, n.y, 1e-6f);
    EXPECT_NEAR(run.buffer.velocity[i].z, n.z, 1e-6f);
  }
  // An even choice gives about 20 hits for each vertex, so more than 5 shows that all three are
  // used.
  for (int v = 0; v < 3; ++v) EXPECT_GT(seen[v], 5) << v;
}

// On the plane x + y/2 + z/3 = 1 inside the triangle; on an edge one
// barycentric weight is 0.
TEST(MeshShape, EdgeAndTriangleModesStartOnTheEdgesAndInsideTheTriangle) {
  TestMesh mesh(kTri, {0, 1, 2}, kMeshTriangles);
  for (const int32_t mode : {kMeshEmitEdge, kMeshEmitTriangle}) {
    MeshRun run(mesh.mesh, mode, 500);
    int interior = 0;
    for (uint32_t i = 0; i < 500; ++i) {
      const Vector3 p = run.buffer.position[i];
      // Weights: p = w0 (1,0,0) + w1 (0,2,0) + w2 (0,0,3).
      const double w0 = p.x, w1 = p.y / 2.0, w2 = p.z / 3.0;
      EXPECT_NEAR(w0 + w1 + w2, 1.0, 1e-5) << mode << " " << i;
      EXPECT_GE(std::min({w0, w1, w2}), -1e-6) << mode << " " << i;
      // The smallest weight reaches zero on an edge. The point (0.5, 0.5, 0.75) has the weights
      // 0.5, 0.25 and 0.25 and counts as interior, while (0.5, 1, 0) lies on an edge.
      const bool onEdge = std::min({w0, w1, w2}) < 1e-6;
      if (mode == kMeshEmitEdge) {
        EXPECT_TRUE(onEdge) << i;
      }
      interior += !onEdge;
    }
    if (mode == kMeshEmitTriangle) {
      // Random weights land within 1e-6 of an edge very rarely, so nearly all 500 points must be
      // interior. Triangle mode falling back to edges would give none.
      EXPECT_GT(interior, 490);
    }
  }
}

TEST(MeshShape, WithoutNormalsParticlesStartAtRestAndWithoutColoursTheColourIsKept) {
  TestMesh mesh(kTri, {0, 1, 2}, kMeshTriangles);
  for (const int32_t mode : {kMeshEmitVertex, kMeshEmitEdge, kMeshEmitTriangle}) {
    MeshRun run(mesh.mesh, mode, 40);
    for (uint32_t i = 0; i < 40; ++i) {
      // The velocity of (0, 0, 2) that MeshRun put in must be replaced by zero, not kept as a
      // default direction.
      EXPECT_EQ(run.buffer.velocity[i], Vector3::Zero()) << mode;
      const ColorRGBA32 c = run.buffer.color[i];
      EXPECT_TRUE(c.r == 200 && c.g == 100 && c.b == 50 && c.a == 255) << mode;
    }
  }
  // A random direction still gives them their speed.
  MeshRun scattered(mesh.mesh, kMeshEmitVertex, 10, true);
  // The direction is random, so only the length can be checked.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_NEAR(Magnitude(scattered.buffer.velocity[i]), 2.0f, 1e-5f);
}

// Vertex colours tint: (c x (t + 1)) >> 8 per channel, t the blend of the
// corners' bytes rounded back to a byte.
TEST(MeshShape, VertexColoursTintTheParticleColour) {
  const std::vector<ColorRGBA32> colors = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 128),
                                           ColorRGBA32(0, 0, 255, 0)};
  TestMesh mesh(kTri, {0, 1, 2}, kMeshTriangles, {}, colors);
  MeshRun run(mesh.mesh, kMeshEmitTriangle, 50);
  for (uint32_t i = 0; i < 50; ++i) {
    const Vector3 p = run.buffer.position[i];
    const double w[3] = {p.x, p.y / 2.0, p.z / 3.0};
    // Blends one channel by the weights and rounds to a byte. At the centre red blends to 85, and
    // a particle red of 200 becomes (200 x 86) >> 8 = 67. A tint of 255 multiplies by 256 and so
    // leaves the colour unchanged.
    const auto tint = [&](int channel) {
      double f = 0;
      for (int v = 0; v < 3; ++v) {
        const uint8_t bytes[4] = {colors[v].r, colors[v].g, colors[v].b, colors[v].a};
        f += w[v] * bytes[channel] / 255.0;
      }
      return static_cast<int>(std::clamp(f, 0.0, 1.0) * 255.0 + 0.5);
    };
    const ColorRGBA32 c = run.buffer.color[i];
    // Rounding of the weights read back from the position: one step.
    EXPECT_NEAR(c.r, (200 * (tint(0) + 1)) >> 8, 1) << i;
    EXPECT_NEAR(c.g, (100 * (tint(1) + 1)) >> 8, 1) << i;
    EXPECT_NEAR(c.b, (50 * (tint(2) + 1)) >> 8, 1) << i;
    EXPECT_NEAR(c.a, (255 * (tint(3) + 1)) >> 8, 1) << i;
  }
}

TEST(MeshShape, NoMeshOrAMeshWithoutIndicesLeavesTheOriginAndForwardDirection) {
  TestMesh empty(kTri, {}, kMeshTriangles);
  // The cast gives both list entries the same type, which the loop needs to deduce its list. With
  // no mesh the shape keeps its default reference.
  for (MeshAsset* mesh : {static_cast<MeshAsset*>(nullptr), empty.mesh}) {
    EmitShapeModule shape;
    shape.kind = kShapeMesh;
    if (mesh != nullptr) shape.mesh = ObjectRef(mesh->GetInstanceId());
    shape.Prepare(nullptr, EffectPlaybackSettings{});
    EffectRuntimeState state;
    ParticleBuffer buffer;
    ASSERT_TRUE(buffer.Resize(3));
    for (uint32_t i = 0; i < 3; ++i) {
      // Values the shape would not produce itself, so finding them unchanged shows that Spawn left
      // these particles alone.
      buffer.position[i] = Vector3(1, 2, 3);
      buffer.velocity[i] = Vector3(0, 0, 1);
    }
    shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(buffer.position[i], Vector3(1, 2, 3));
      EXPECT_EQ(buffer.velocity[i], Vector3(0, 0, 1));
    }
  }
}

// Through an effect: the mesh tells its users when it changes and when it
// goes away.
TEST(MeshShapeEffect, AChangedMeshIsCachedAgainAndADestroyedOneIsForgotten) {
  // On the heap so that the mesh can be destroyed in the middle of the test while the effect lives
  // on.
  auto* mesh = new TestMesh(kTri, {0, 1, 2}, kMeshTriangles);
  ParticleEffectComponent* effect = particle_test::MakeEffectEntity("OnMesh");
  effect->shape.kind = kShapeMesh;
  effect->shape.mesh = ObjectRef(mesh->mesh->GetInstanceId());
  effect->AfterLoad(1);
  ASSERT_EQ(effect->shape.GetMeshObject(), mesh->mesh);
  ASSERT_EQ(effect->shape.GetMeshCache().vertices.Size(), 3u);
  EXPECT_EQ(effect->shape.GetMeshCache().vertices[1].position, kTri[1]);
  const std::vector<Vector3> moved = {Vector3(4, 0, 0), Vector3(0, 8, 0), Vector3(0, 0, 12)};
  // Nothing is called on the effect after this, so the new positions can only reach its cache
  // through the mesh's own notice.
  mesh->mesh->SetVertices(moved.data(), 3);
  EXPECT_EQ(effect->shape.GetMeshCache().vertices[1].position, moved[1]);
  // Every corner moved four times as far from the origin, so the area grows sixteenfold, from 3.5
  // to 56.
  EXPECT_NEAR(effect->shape.GetMeshCache().totalArea, 16.0 * AreaOf(kTri[0], kTri[1], kTri[2]), 1e-4);
  delete mesh;
  EXPECT_EQ(effect->shape.GetMeshObject(), nullptr);
  EXPECT_FALSE(effect->shape.GetMeshCache().Usable());
  effect->Emit(5);  // emits from the origin, touching nothing freed
  EXPECT_EQ(effect->GetParticleCount(), 5);
  particle_test::DestroyEffectEntity(effect);
}

TEST(MeshShapeEffect, AMeshKeptOnlyOnTheDeviceIsNoMeshWithOneReport) {
  TestMesh mesh(kTri, {0, 1, 2}, kMeshTriangles);
  mesh.mesh->SetIsReadable(false);
  // Has to exist before AfterLoad, or the report made while loading would be missed.
  particle_test::ReportCapture reports;
  ParticleEffectComponent* effect = particle_test::MakeEffectEntity("DeviceOnly");
  effect->shape.kind = kShapeMesh;
  effect->shape.mesh = ObjectRef(mesh.mesh->GetInstanceId());
  effect->AfterLoad(1);
  // A second build on the same unreadable mesh: the count of 1 below shows that the report is not
  // repeated.
  effect->shape.RebuildMeshCache();
  EXPECT_FALSE(effect->shape.GetMeshCache().Usable());
  EXPECT_EQ(reports.CountContaining("keeps no readable vertex data"), 1u) << ::testing::PrintToString(reports.All());
  effect->Emit(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(effect->particles.position[i], Vector3::Zero());
  particle_test::DestroyEffectEntity(effect);
}

}  // namespace
}  // namespace orrery::mesh_emission_cache_tests

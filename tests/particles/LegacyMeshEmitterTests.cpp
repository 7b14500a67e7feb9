// The mesh-surface emitter: vertices in order or at random, random points
// of list and strip triangles, normals bent by the entity's scale, the
// origin without a mesh, and meshes it cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "particles/legacy/MeshSurfaceEmitter.h"

namespace orrery::legacy_mesh_emitter_tests {
namespace {

using legacy_test::Draw;
using legacy_test::MakeEmitterEntity;
using legacy_test::TestClock;
using legacy_test::TransformOf;

// Owns one mesh with a single submesh and destroys it at the end of the scope. It must not be
// copied, since both holders would destroy the same mesh.
struct MeshHolder {
  MeshAsset* mesh = nullptr;
  MeshHolder(const std::vector<Vector3>& positions, const std::vector<Vector3>& normals,
             const std::vector<uint16_t>& indices, MeshTopology topology) {
    particle_test::EnsureParticleObjectModel();
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    // Empty normals leave the mesh without any, which is a case of its own for the emitter and not
    // the same as normals of zero length.
    if (!normals.empty()) mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    mesh->SetSubMeshCount(1);
    if (!indices.empty()) {
      EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology,
                                   MeshAsset::kIndices16Bit));
    }
  }
  ~MeshHolder() { DestroyObjectAndFree(mesh); }
};

// Each vertex lies on its own axis at its own distance, so a particle's position tells which
// vertex it came from.
const std::vector<Vector3> kTriangle = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 2.0f, 0.0f), Vector3(0.0f, 0.0f, 3.0f)};

// Local space and no animation component: particles keep the position, velocity and energy they
// were emitted with, so the tests can compare them directly with mesh data.
MeshSurfaceEmitter* StillEmitter(const char* name) {
  auto* e = MakeEmitterEntity<MeshSurfaceEmitter>(name, false);
  e->useWorldSpace = false;
  return e;
}

TEST(MeshEmitter, SystematicUsesTheVerticesInOrderAndRestartsPastTheEnd) {
  TestClock clock(0.1f);
  MeshHolder holder(kTriangle, {}, {0, 1, 2}, kMeshTriangles);
  auto* e = StillEmitter("Ordered");
  e->SetMesh(holder.mesh->GetInstanceId());
  e->systematic = true;
  e->interpolateTriangles = true;  // systematic wins
  // Index 5 does not exist among three vertices, so the emission must start again at 0. Seven
  // particles then go twice round and one further, which leaves the next vertex at 1.
  e->nextVertex = 5;               // left from a larger mesh
  e->Emit(7, 10.0f);
  ASSERT_EQ(e->GetParticleCount(), 7);
  const int expected[] = {0, 1, 2, 0, 1, 2, 0};
  for (int i = 0; i < 7; ++i) {
    const Vector3 p = e->particles[static_cast<uint32_t>(i)].position;
    const Vector3 v = kTriangle[static_cast<size_t>(expected[i])];
    EXPECT_NEAR(p.x, v.x, 1e-6f) << i;
    EXPECT_NEAR(p.y, v.y, 1e-6f) << i;
    EXPECT_NEAR(p.z, v.z, 1e-6f) << i;
  }
  EXPECT_EQ(e->nextVertex, 1);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, WithoutNormalsTheNormalVelocityIsZero) {
  TestClock clock(0.1f);
  MeshHolder holder(kTriangle, {}, {0, 1, 2}, kMeshTriangles);
  auto* e = StillEmitter("NoNormals");
  e->SetMesh(holder.mesh->GetInstanceId());
  // The speed range excludes zero, so a velocity of zero can only come from the missing normals
  // and not from a small draw.
  e->minNormalVelocity = 3.0f;
  e->maxNormalVelocity = 5.0f;
  e->Emit(10, 10.0f);
  for (const LegacyParticle& p : e->particles) {
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, AScaledEntityScalesVerticesAndBendsNormalsByTheInverseTranspose) {
  TestClock clock(0.1f);
  const std::vector<Vector3> positions = {Vector3(1.0f, 1.0f, 0.0f)};
  const Vector3 n = Vector3(1.0f, 1.0f, 0.0f) / std::sqrt(2.0f);
  // One vertex used three times: whichever corner is picked, the particle comes from vertex 0 with
  // this normal.
  MeshHolder holder(positions, {n}, {0, 0, 0}, kMeshTriangles);
  auto* e = StillEmitter("Scaled");
  TransformOf(e)->SetLocalScale(Vector3(2.0f, 0.5f, 1.0f));
  e->SetMesh(holder.mesh->GetInstanceId());
  // A fixed speed of 1 makes the velocity equal to the bent unit normal. Here that is about
  // (0.243, 0.970, 0); scaling the normal like a position would lean it towards x instead.
  e->minNormalVelocity = e->maxNormalVelocity = 1.0f;
  e->Emit(1, 10.0f);
  ASSERT_EQ(e->GetParticleCount(), 1);
  const LegacyParticle& p = e->particles[0];
  EXPECT_NEAR(p.position.x, 2.0f, 1e-5f);
  EXPECT_NEAR(p.position.y, 0.5f, 1e-5f);
  // The inverse transpose of diag(2, 0.5, 1) applied to (1, 1, 0): (0.5, 2, 0), normalised.
  const float length = std::sqrt(0.25f + 4.0f);
  EXPECT_NEAR(p.velocity.x, 0.5f / length, 1e-5f);
  EXPECT_NEAR(p.velocity.y, 2.0f / length, 1e-5f);
  EXPECT_NEAR(p.velocity.z, 0.0f, 1e-6f);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, TriangleListPointsFollowTheReplayedDraws) {
  TestClock clock(0.05f);
  const std::vector<Vector3> positions = {Vector3(0.0f, 0.0f, 0.0f), Vector3(4.0f, 0.0f, 0.0f), Vector3(0.0f, 4.0f, 0.0f),
                                          Vector3(0.0f, 0.0f, 8.0f)};
  MeshHolder holder(positions, {}, {0, 1, 2, 0, 2, 3}, kMeshTriangles);
  auto* e = StillEmitter("List");
  e->SetMesh(holder.mesh->GetInstanceId());
  e->interpolateTriangles = true;
  legacy_test::ResetLegacyStreams();
  // A copy of the generator taken before the emission. Drawing from it in the emitter's order
  // predicts each particle without disturbing the real stream, so a change in the emitter's order
  // or number of draws breaks this test.
  RandomGeneratorState s = MeshEmitterRandom();
  e->Emit(4, 20.0f);
  ASSERT_EQ(e->GetParticleCount(), 4);
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  for (uint32_t i = 0; i < 4; ++i) {
    Draw(s);  // energy
    const uint32_t t = XorShiftNext(s) % 2u;
    float u = Draw(s), v = Draw(s);
    // Folds the half of the unit square outside the triangle back into it. With u = 0.7 and v =
    // 0.6 the third weight would be -0.3; folded they are 0.3 and 0.4, which leaves 0.3.
    if (u + v > 1.0f) {
      u = 1.0f - u;
      v = 1.0f - v;
    }
    const Vector3 expected = positions[indices[3 * t]] * u + positions[indices[3 * t + 1]] * v +
                             positions[indices[3 * t + 2]] * (1.0f - u - v);
    // These eight draws do not affect the position, but skipping them would put the replay out of
    // step from the second particle on.
    for (int k = 0; k < 2 + 1 + 3 + 1 + 1; ++k) Draw(s);  // path, speed, ball, spin, size
    EXPECT_NEAR(e->particles[i].position.x, expected.x, 1e-5f) << i;
    EXPECT_NEAR(e->particles[i].position.y, expected.y, 1e-5f) << i;
    EXPECT_NEAR(e->particles[i].position.z, expected.z, 1e-5f) << i;
  }
  // Equal states show that the emitter drew exactly as often as the replay, twelve times for each
  // particle.
  EXPECT_EQ(std::memcmp(&s, &MeshEmitterRandom(), sizeof(s)), 0);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, AStripSkipsDegenerateTrianglesAndAStripOfOnlyDegenerateOnesEnds) {
  TestClock clock(0.05f);
  const std::vector<Vector3> positions = {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f),
                                          Vector3(5.0f, 5.0f, 5.0f)};
  // Triangles (k = 2..4): (0,0,1) and (0,1,1) degenerate, (1,1,2)
  // degenerate, k = 5: (1, 2, 3) the only usable one.
  MeshHolder holder(positions, {}, {0, 0, 1, 1, 2, 3}, kMeshTriangleStrip);
  auto* e = StillEmitter("Strip");
  e->SetMesh(holder.mesh->GetInstanceId());
  e->interpolateTriangles = true;
  e->Emit(30, 20.0f);
  ASSERT_EQ(e->GetParticleCount(), 30);
  for (const LegacyParticle& p : e->particles) {
    // A point of triangle (1, 0, 0), (0, 1, 0), (5, 5, 5): x + y - 2 z / 5 ... in its plane.
    const Vector3 a = positions[1], b = positions[2], c = positions[3];
    const Vector3 normal = Cross(b - a, c - a);
    // Tests for the plane of the usable triangle, not for its edges. The normal is (5, 5, -9), so
    // a point at vertex 0, which only degenerate triangles use, would give -5.
    EXPECT_NEAR(Dot(p.position - a, normal), 0.0f, 1e-4f);
    EXPECT_GT(p.energy, 0.0f);
  }
  // Both triangles, (0,0,1) and (0,1,1), are degenerate, so a search for a usable one has to give
  // up. The particles then start at vertex 0 and still get a positive energy.
  MeshHolder flat(positions, {}, {0, 0, 1, 1}, kMeshTriangleStrip);
  e->SetMesh(flat.mesh->GetInstanceId());
  // Removes the 30 particles of the first strip so that the loop below sees only those of the flat
  // one.
  e->ClearParticles();
  e->Emit(5, 20.0f);
  ASSERT_EQ(e->GetParticleCount(), 5);
  for (const LegacyParticle& p : e->particles) {
    EXPECT_EQ(p.position.x, 0.0f) << "vertex 0";
    EXPECT_GT(p.energy, 0.0f);
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, NoMeshOrAMeshOfAnotherClassEmitsFromTheOrigin) {
  TestClock clock(0.05f);
  auto* e = StillEmitter("Origin");
  e->Emit(3, 20.0f);
  auto* other = MakeEmitterEntity("NotAMesh", false);
  // The id belongs to a live object that is not a mesh, so the emitter must check the class it
  // finds and not just whether the id resolves. The result is the same as with no mesh at all.
  e->SetMesh(other->GetInstanceId());
  e->Emit(3, 20.0f);
  ASSERT_EQ(e->GetParticleCount(), 6);
  for (const LegacyParticle& p : e->particles) {
    EXPECT_EQ(p.position.x, 0.0f);
    EXPECT_EQ(p.position.y, 0.0f);
    EXPECT_EQ(p.position.z, 0.0f);
    EXPECT_GT(p.energy, 0.0f);
  }
  legacy_test::DestroyEmitterEntity(other);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, RecordsAMeshCannotInitialiseGetZeroEnergyAndTheNextStepRemovesThem) {
  TestClock clock(0.05f);
  // Another topology: lines.
  MeshHolder lines(kTriangle, {}, {0, 1, 1, 2}, kMeshLines);
  // StillEmitter will not do here: the animation component is needed, as its step is what removes
  // particles without energy.
  auto* e = MakeEmitterEntity<MeshSurfaceEmitter>("Lines", true);
  e->SetMesh(lines.mesh->GetInstanceId());
  e->interpolateTriangles = true;
  e->Emit(4, 20.0f);
  ASSERT_EQ(e->GetParticleCount(), 4);
  for (const LegacyParticle& p : e->particles) EXPECT_EQ(p.energy, 0.0f);
  // With emission off, the update can only remove particles, so a count of zero shows that all
  // four died and none replaced them.
  e->emitting = false;
  e->Update(0.05f);
  EXPECT_EQ(e->GetParticleCount(), 0);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(MeshEmitter, TheMeshHolderHooksSetAndReadTheMesh) {
  auto* e = StillEmitter("Hooked");
  InstallMeshSurfaceEmitterHooks();
  MeshHolder holder(kTriangle, {}, {0, 1, 2}, kMeshTriangles);
  e->SetMesh(holder.mesh->GetInstanceId());
  // The emitter hands back the mesh as an instance id, so the ids are compared and not the
  // objects.
  EXPECT_EQ(e->GetMesh(), holder.mesh->GetInstanceId());
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::legacy_mesh_emitter_tests

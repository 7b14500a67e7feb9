// Entity bounds from the renderer, else from the mesh holder's mesh, else
// the default box: an older-family emitter renderer is the renderer here
// (it is shown exactly while its emitter has particles), on an entity moved
// and scaled so that local and world boxes differ. And the dataless
// component's class.
#include <gtest/gtest.h>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/EntityBounds.h"

namespace orrery::entity_bounds_tests {
namespace {

// Compares centre and extent component by component within 1e-4. EXPECT rather than ASSERT lets
// all six values report, and the label tells apart the several boxes one test checks.
void ExpectBox(const CenterExtentBox& got, const Vector3& center, const Vector3& extent, const char* what) {
  EXPECT_NEAR(got.center.x, center.x, 1e-4) << what;
  EXPECT_NEAR(got.center.y, center.y, 1e-4) << what;
  EXPECT_NEAR(got.center.z, center.z, 1e-4) << what;
  EXPECT_NEAR(got.extent.x, extent.x, 1e-4) << what;
  EXPECT_NEAR(got.extent.y, extent.y, 1e-4) << what;
  EXPECT_NEAR(got.extent.z, extent.z, 1e-4) << what;
}

class EntityBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    emitter_ = legacy_test::MakeEmitterEntity("Smoke", false);
    emitter_->emitting = false;
    // Particle positions are world coordinates here, so the entity's transform has to be undone to
    // get the local box.
    emitter_->useWorldSpace = true;
    emitter_->info.useWorldSpace = 1;
    renderer_ = particle_test::AttachNewComponent<EmitterParticleRenderer>(emitter_->GetEntity());
    TransformComponent* t = legacy_test::TransformOf(emitter_);
    t->SetLocalPosition(Vector3(5.0f, -2.0f, 3.0f));
    // A different scale on each axis, so a swapped axis or a skipped scale shows up in the
    // expected numbers.
    t->SetLocalScale(Vector3(2.0f, 3.0f, 0.5f));
    mesh_ = ProduceObjectOfClass<MeshAsset>();
    // 4 wide, 1 high, 2 deep, standing 1 above its origin.
    mesh_->SetLocalBounds(CenterExtentBox(Vector3(0.0f, 1.0f, 0.0f), Vector3(2.0f, 0.5f, 1.0f)));
  }
  void TearDown() override {
    legacy_test::DestroyEmitterEntity(emitter_);
    // The mesh is an object of its own, which the holder names only by instance id, so it needs
    // its own destruction, after the entity.
    DestroyObjectAndFree(mesh_);
  }
  // Not part of SetUp, so that each test decides whether there is a mesh to fall back to.
  void HoldMesh() {
    auto* holder = particle_test::AttachNewComponent<MeshHolderComponent>(emitter_->GetEntity());
    holder->SetMesh(mesh_->GetInstanceId());
  }
  // Two particles in the world: the box from (6, -2, 3) to (8, 1, 4).
  void GiveParticles() {
    // Zeroed first; only the positions and the two energies are filled in below.
    ScriptParticle s[2] = {};
    s[0].position[0] = 6.0f;
    s[0].position[1] = -2.0f;
    s[0].position[2] = 3.0f;
    s[1].position[0] = 8.0f;
    s[1].position[1] = 1.0f;
    s[1].position[2] = 4.0f;
    for (ScriptParticle& p : s) p.energy = p.startEnergy = 1.0f;
    emitter_->SetParticles(s, 2);
    // Has to follow SetParticles, since the renderer is shown only while the emitter has
    // particles.
    renderer_->RefreshVisibility();
  }
  EntityObject* Entity() { return emitter_->GetEntity(); }

  LegacyVolumeEmitterComponent* emitter_ = nullptr;
  EmitterParticleRenderer* renderer_ = nullptr;
  MeshAsset* mesh_ = nullptr;
};

// The entity holds a mesh as well, so getting the particles' box shows that the renderer comes
// first.
TEST_F(EntityBounds, AShownRendererGivesItsBoxUpdatedFirstWhenDirty) {
  HoldMesh();
  GiveParticles();
  // A hidden renderer would fall through to the mesh, and the boxes below would then fail for
  // another reason.
  ASSERT_TRUE(renderer_->IsShown());
  CenterExtentBox local;
  ASSERT_TRUE(GetEntityLocalBounds(Entity(), local));
  EXPECT_EQ(renderer_->GetNode().boundsDirty, 0);
  // World (7, -0.5, 3.5) +- (1, 1.5, 0.5), into the frame at (5, -2, 3)
  // scaled (2, 3, 0.5): centre (1, 0.5, 1), extent (0.5, 0.5, 1).
  ExpectBox(local, Vector3(1.0f, 0.5f, 1.0f), Vector3(0.5f, 0.5f, 1.0f), "local");
  CenterExtentBox world;
  ASSERT_TRUE(ComputeEntityWorldBox(Entity(), world));
  ExpectBox(world, Vector3(7.0f, -0.5f, 3.5f), Vector3(1.0f, 1.5f, 0.5f), "world");
  // Particles moved while the bounds are dirty: the query sees the move.
  emitter_->particles[1].position = Vector3(10.0f, 1.0f, 4.0f);
  // The position was written straight into the particle array, past SetParticles, so the emitter's
  // bounds are grown by hand. Encapsulate only grows a box, which is exact here: (6, -2, 3) to
  // (10, 1, 4) still contains the old corner (8, 1, 4).
  emitter_->info.particleBounds.Encapsulate(Vector3(10.0f, 1.0f, 4.0f));
  renderer_->GetNode().boundsDirty = 1;
  ASSERT_TRUE(GetEntityLocalBounds(Entity(), local));
  EXPECT_EQ(renderer_->GetNode().boundsDirty, 0) << "the dirty bounds were updated before the read";
  // The world centre is now (8, -0.5, 3.5) and the extent (2, 1.5, 0.5). Along x that gives (8 -
  // 5) / 2 = 1.5 and 2 / 2 = 1; y and z stay as before.
  ExpectBox(local, Vector3(1.5f, 0.5f, 1.0f), Vector3(1.0f, 0.5f, 1.0f), "local after the move");
  ASSERT_TRUE(ComputeEntityWorldBox(Entity(), world));
  ExpectBox(world, Vector3(8.0f, -0.5f, 3.5f), Vector3(2.0f, 1.5f, 0.5f), "world after the move");
}

// The three flags after the name choose the setup; found is the result expected from both queries,
// and it equals withMesh in every case listed.
struct FallCase {
  const char* name;
  bool withMesh;
  bool particles;
  bool active;
  bool found;
};
class FallThrough : public EntityBounds, public ::testing::WithParamInterface<FallCase> {};

TEST_P(FallThrough, AnUnusableRendererFallsToTheMeshOrTheDefaultBox) {
  const FallCase& c = GetParam();
  if (c.withMesh) HoldMesh();
  if (c.particles) GiveParticles();
  // Done after the particles are in place, so the renderer is passed over because of the inactive
  // entity and not for want of particles.
  if (!c.active) Entity()->Deactivate(0);
  // The nines match no expected box, so a query that leaves its output unwritten fails, even where
  // it returns false.
  CenterExtentBox local(Vector3(9, 9, 9), Vector3(9, 9, 9));
  CenterExtentBox world(Vector3(9, 9, 9), Vector3(9, 9, 9));
  EXPECT_EQ(GetEntityLocalBounds(Entity(), local), c.found);
  EXPECT_EQ(ComputeEntityWorldBox(Entity(), world), c.found);
  CenterExtentBox forScript(Vector3(9, 9, 9), Vector3(9, 9, 9));
  // This variant takes the output first and its result is read only through the box, which must be
  // zero when nothing is found.
  GetEntityWorldBoxOrZero(forScript, Entity());
  if (c.found) {
    ExpectBox(local, Vector3(0.0f, 1.0f, 0.0f), Vector3(2.0f, 0.5f, 1.0f), "the mesh's own box");
    // The mesh box through the world matrix: centre (5, -2 + 3, 3),
    // extent (4, 1.5, 0.5).
    ExpectBox(world, Vector3(5.0f, 1.0f, 3.0f), Vector3(4.0f, 1.5f, 0.5f), "the mesh's world box");
    ExpectBox(forScript, Vector3(5.0f, 1.0f, 3.0f), Vector3(4.0f, 1.5f, 0.5f), "for scripts");
  } else {
    ExpectBox(local, Vector3::Zero(), Vector3::Zero(), "default");
    ExpectBox(world, Vector3::Zero(), Vector3::Zero(), "default");
    ExpectBox(forScript, Vector3::Zero(), Vector3::Zero(), "the zeros stay");
  }
  if (!c.active) Entity()->Activate();
}

// Two cases make the renderer unusable by giving it no particles, two by deactivating the entity,
// each with and without a mesh. The lambda turns the case name into the test name, so names must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallThrough,
    ::testing::Values(FallCase{"InvisibleRendererFallsToTheMesh", true, false, true, true},
                      FallCase{"InvisibleRendererAndNoMesh", false, false, true, false},
                      FallCase{"InactiveHierarchyNeverUsesTheRenderer", true, true, false, true},
                      FallCase{"InactiveWithoutMesh", false, true, false, false}),
    [](const ::testing::TestParamInfo<FallCase>& info) { return std::string(info.param.name); });

TEST(DatalessParticle, RegistersAsClass17AndTransfersOnlyTheComponentBase) {
  // This test has no fixture, so the object model is set up here, before the class lookup.
  particle_test::EnsureParticleObjectModel();
  const ClassInfo* info = FindClassInfo(17);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->parent, nullptr);
  EXPECT_EQ(info->parent->classId, 2);
  EXPECT_STREQ(info->name.CStr(), "DatalessParticleComponent");
  auto* e = legacy_test::MakeEmitterEntity("Plain", false);
  auto* d = particle_test::AttachNewComponent<DatalessParticleComponent>(e->GetEntity());
  EXPECT_EQ(d->GetClassId(), 17);
  FieldLayoutNode root;
  BuildObjectFieldLayout(*d, root, 0);
  // Guards the unsigned ChildCount() - 1 below, which would wrap around with no children.
  ASSERT_GE(root.ChildCount(), 1u);
  EXPECT_STREQ(root.Child(root.ChildCount() - 1).fieldName.CStr(), "owner") << "nothing after the component base";
  // Attached to the same entity so that both records have the same owner; equal bytes then show
  // that neither component writes anything of its own that differs.
  auto* other = particle_test::AttachNewComponent<DatalessParticleComponent>(e->GetEntity());
  const std::vector<uint8_t> bytes = particle_test::WriteRecord(*d);
  EXPECT_EQ(bytes, particle_test::WriteRecord(*other));
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::entity_bounds_tests

// The services the player installs for physics: colliders made at run time
// are fitted to the bounds of what the entity shows (its renderer, else its
// mesh holder's mesh), in the entity's own frame.
#include <gtest/gtest.h>

#include "app/wiring/PhysicsServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "MessageTableOnce.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/PrimitiveColliders.h"

namespace orrery::physics_services_tests {
namespace {

class PhysicsServices : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    test::EnsureMessageDispatchTable();
    InstallPhysicsServices();
    mesh_ = ProduceObjectOfClass<MeshAsset>();
    // A crate 4 wide, 1 high and 2 deep, standing 1 above its origin.
    mesh_->SetLocalBounds(CenterExtentBox(Vector3(0.0f, 1.0f, 0.0f), Vector3(2.0f, 0.5f, 1.0f)));
  }
  void TearDown() override {
    for (EntityObject* entity : entities_) DestroyEntityTree(entity);
    DestroyObjectAndFree(mesh_);
  }

  // An entity away from the origin and scaled, so that its world box and
  // its own frame differ.
  EntityObject* Crate(const char* const* components) {
    EntityObject* entity = CreateEntityWithComponents("Crate", components);
    entities_.push_back(entity);
    auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
    transform->SetWorldPosition(Vector3(5.0f, -2.0f, 3.0f));
    transform->SetLocalScale(Vector3(2.0f, 3.0f, 0.5f));
    if (auto* holder = static_cast<MeshHolderComponent*>(entity->FindComponentExactClass(MeshHolderComponent::kClassId)))
      holder->SetMesh(mesh_->GetInstanceId());
    return entity;
  }

  MeshAsset* mesh_ = nullptr;
  std::vector<EntityObject*> entities_;
};

void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f);
  EXPECT_NEAR(actual.y, expected.y, 1e-4f);
  EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

const char* const kShown[] = {"TransformComponent", "MeshHolderComponent", "MeshRendererComponent", nullptr};
const char* const kHeldOnly[] = {"TransformComponent", "MeshHolderComponent", nullptr};
const char* const kBare[] = {"TransformComponent", nullptr};

TEST_F(PhysicsServices, TheBoundsOfAnEntityAreItsRenderersInItsOwnFrameElseItsMeshs) {
  Vector3 center;
  Vector3 extents;
  EntityObject* shown = Crate(kShown);
  ASSERT_TRUE(GetEntityVisibleBounds(shown, center, extents));
  ExpectNear(center, Vector3(0.0f, 1.0f, 0.0f));
  ExpectNear(extents, Vector3(2.0f, 0.5f, 1.0f));
  // A disabled renderer does not count: the mesh holder's mesh does.
  auto* renderer = static_cast<MeshRendererComponent*>(shown->FindComponentExactClass(MeshRendererComponent::kClassId));
  renderer->SetEnabled(false);
  ASSERT_TRUE(GetEntityVisibleBounds(shown, center, extents));
  ExpectNear(extents, Vector3(2.0f, 0.5f, 1.0f));
  ASSERT_TRUE(GetEntityVisibleBounds(Crate(kHeldOnly), center, extents));
  ExpectNear(center, Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_FALSE(GetEntityVisibleBounds(Crate(kBare), center, extents));
  ExpectNear(extents, Vector3::Zero());
  EXPECT_FALSE(GetEntityVisibleBounds(nullptr, center, extents));
  // A renderer and holder without a mesh have nothing to fit.
  EntityObject* empty = CreateEntityWithComponents("Empty", kShown);
  entities_.push_back(empty);
  EXPECT_FALSE(GetEntityVisibleBounds(empty, center, extents));
}

TEST_F(PhysicsServices, CollidersAddedAtRunTimeFitWhatTheEntityShows) {
  EntityObject* shown = Crate(kShown);
  auto* box = static_cast<BoxColliderComponent*>(AddComponentOfClass(*shown, BoxColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(box, nullptr);
  ExpectNear(box->size, Vector3(4.0f, 1.0f, 2.0f));
  ExpectNear(box->center, Vector3(0.0f, 1.0f, 0.0f));
  EntityObject* second = Crate(kShown);
  auto* sphere =
      static_cast<SphereColliderComponent*>(AddComponentOfClass(*second, SphereColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(sphere, nullptr);
  EXPECT_NEAR(sphere->radius, 2.0f, 1e-4f);
  ExpectNear(sphere->center, Vector3(0.0f, 1.0f, 0.0f));
  EntityObject* third = Crate(kHeldOnly);
  auto* capsule =
      static_cast<CapsuleColliderComponent*>(AddComponentOfClass(*third, CapsuleColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(capsule, nullptr);
  EXPECT_NEAR(capsule->radius, 2.0f, 1e-4f);
  EXPECT_NEAR(capsule->height, 1.0f, 1e-4f);
  // Nothing shown: the defaults.
  EntityObject* bare = Crate(kBare);
  auto* plain = static_cast<BoxColliderComponent*>(AddComponentOfClass(*bare, BoxColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(plain, nullptr);
  ExpectNear(plain->size, Vector3::One());
  ExpectNear(plain->center, Vector3::Zero());
}

}  // namespace
}  // namespace orrery::physics_services_tests

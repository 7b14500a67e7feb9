// The fixture of the transform tests: entities with reset transforms, bare
// transforms without entities, all destroyed after each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/math/MathTestHelpers.h"
#include "core/objects/EngineTestClasses.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectModelTestEnvironment.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery::testing {

class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureEngineTestSetup(); }
  void TearDown() override {
    DestroyEntities(entities_);
    for (TransformComponent* transform : bare_) DestroyObjectAndFree(transform);
  }

  // An active (unless asked otherwise) entity with a transform, optionally
  // under a parent entity.
  EntityObject* Make(const char* name, EntityObject* parent = nullptr, bool active = true) {
    EntityObject* entity = MakeEntityWithTransform(name, active);
    entities_.push_back(entity);
    if (parent != nullptr) TransformOf(entity)->SetParent(TransformOf(parent), 0);
    return entity;
  }
  TransformComponent* T(EntityObject* entity) { return TransformOf(entity); }

  // A reset transform with no entity.
  TransformComponent* Bare(TransformComponent* parent = nullptr) {
    auto* transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    if (parent != nullptr) transform->SetParent(parent, 0);
    bare_.push_back(transform);
    return transform;
  }

  TransformListener* Listen(EntityObject* entity) {
    auto* listener = AttachNew<TransformListener>(entity);
    listener->masks.clear();
    return listener;
  }

  std::vector<EntityObject*> entities_;
  std::vector<TransformComponent*> bare_;
};

inline Matrix4x4 TRS(const Vector3& p, const Quaternion& q, const Vector3& s) {
  Matrix4x4 m;
  m.SetTRS(p, q, s);
  return m;
}

inline Matrix4x4 Product(const Matrix4x4& a, const Matrix4x4& b) {
  Matrix4x4 out;
  MultiplyMatrix4x4(a, b, out);
  return out;
}

// A unit quaternion for `degrees` about a unit axis.
inline Quaternion AxisDegrees(const Vector3& axis, float degrees) {
  const float half = degrees * kDegreesToRadians * 0.5f;
  return Quaternion(axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half));
}

}  // namespace orrery::testing

// Hierarchies as deep as content can make them: every walk over them goes
// without a call-stack frame per level, and gives the results the shallow
// definitions give.
#include <gtest/gtest.h>

#include <vector>

#include "core/math/RotationConversions.h"
#include "core/objects/ObjectCloning.h"
#include "TransformTestSupport.h"

namespace orrery::testing::deep_hierarchy_tests {
namespace {

constexpr int kDepth = 5000;

class DeepHierarchy : public TransformTest {
 protected:
  // A chain of entities, each the child of the one before, each moved and
  // turned a little (so every level counts in the results).
  std::vector<EntityObject*> MakeChain(int depth) {
    std::vector<EntityObject*> chain;
    chain.reserve(static_cast<size_t>(depth));
    for (int i = 0; i < depth; ++i) {
      EntityObject* entity = Make("link", i == 0 ? nullptr : chain.back());
      T(entity)->SetLocalPositionNoNotify(Vector3(0.001f, 0.0f, 0.0f));
      T(entity)->SetLocalRotationNoNotify(AxisDegrees(Vector3(0.0f, 1.0f, 0.0f), 0.01f));
      chain.push_back(entity);
    }
    T(chain.front())->NotifyChanged(kTransformChangedPose);
    return chain;
  }
};

TEST_F(DeepHierarchy, InversesUndoTheWorldMatricesAtTheBottom) {
  const std::vector<EntityObject*> chain = MakeChain(kDepth);
  TransformComponent* deepest = T(chain.back());
  const Vector3 local(1.0f, 2.0f, 3.0f);
  const Vector3 world = deepest->TransformPoint(local);
  ExpectVectorNear(deepest->InverseTransformPoint(world), local, 1e-2f);

  Matrix4x4 toWorld;
  deepest->GetWorldMatrix(toWorld);
  Matrix4x4 toLocal;
  deepest->GetWorldToLocalMatrix(toLocal);
  Matrix4x4 identity;
  identity.SetIdentity();
  ExpectMatrixNear(Product(toLocal, toWorld), identity, 1e-2f);

  const Matrix3x3 rotationScale = deepest->GetWorldRotationScaleMatrix();
  ExpectMatrixNear(rotationScale, QuaternionToMatrix3x3(deepest->GetWorldRotation()), 1e-3f);
}

TEST_F(DeepHierarchy, ActivationReachesTheDeepestEntityBothWays) {
  const std::vector<EntityObject*> chain = MakeChain(kDepth);
  chain.front()->Deactivate(0);
  EXPECT_FALSE(chain.back()->IsActiveInHierarchy());
  chain.front()->Activate();
  EXPECT_TRUE(chain.back()->IsActiveInHierarchy());
  chain.front()->RequestActivation(false);
  EXPECT_FALSE(chain.back()->IsActiveSelf());
  EXPECT_FALSE(chain.back()->IsActiveInHierarchy());
}

TEST_F(DeepHierarchy, CloneCopiesTheWholeChain) {
  const std::vector<EntityObject*> chain = MakeChain(kDepth);
  auto* clone = ObjectCast<EntityObject>(CloneObject(chain.front()));
  ASSERT_NE(clone, nullptr);
  std::vector<EntityObject*> copies{clone};
  TransformComponent* level = T(clone);
  int depth = 1;
  while (level->GetChildCount() == 1) {
    level = level->GetChild(0);
    copies.push_back(level->GetEntity());
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(level->GetRoot(), T(clone));
  EXPECT_EQ(T(clone)->GetParent(), nullptr);
  entities_.insert(entities_.end(), copies.rbegin(), copies.rend());
}

}  // namespace
}  // namespace orrery::testing::deep_hierarchy_tests

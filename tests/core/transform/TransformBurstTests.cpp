// Bursts of changes: a subtree already stale with no listener is not walked
// again, and nothing a later reader or listener can see depends on that. The
// fixtures are small hierarchies of more than one branch, with the changes
// made the way animation, physics and scripts make them (several per frame,
// on parents and children alike).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectCloning.h"
#include "core/transform/TransformComponent.h"
#include "TransformTestSupport.h"

namespace transform_burst_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

Matrix4x4 WorldOf(TransformComponent* t) {
  Matrix4x4 m;
  t->GetWorldMatrix(m);
  return m;
}

// The world matrix computed from the local values alone, with no cache.
Matrix4x4 ChainProduct(const TransformComponent* t) {
  std::vector<const TransformComponent*> chain;
  for (const TransformComponent* level = t; level != nullptr; level = level->GetParent()) chain.push_back(level);
  Matrix4x4 result;
  result.SetIdentity();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    result = Product(result, TRS((*it)->GetLocalPosition(), (*it)->GetLocalRotation(), (*it)->GetLocalScale()));
  return result;
}

class TransformBurst : public TransformTest {
 protected:
  // root -> {left -> {leftLeaf}, right -> {rightLeaf}}, each moved and turned
  // a little so every level counts.
  void SetUp() override {
    TransformTest::SetUp();
    root = Make("BurstRoot");
    left = Make("BurstLeft", root);
    right = Make("BurstRight", root);
    leftLeaf = Make("BurstLeftLeaf", left);
    rightLeaf = Make("BurstRightLeaf", right);
    const EntityObject* all[] = {root, left, right, leftLeaf, rightLeaf};
    float offset = 1.0f;
    for (const EntityObject* entity : all) {
      TransformComponent* t = T(const_cast<EntityObject*>(entity));
      t->SetLocalPositionAndRotation(Vector3(offset, 0.5f * offset, -offset), AxisDegrees({0, 1, 0}, 7 * offset));
      offset += 1.0f;
    }
  }

  std::vector<TransformComponent*> Transforms() { return {T(root), T(left), T(right), T(leftLeaf), T(rightLeaf)}; }

  void ExpectEveryMatrixIsTheChainProduct(const std::string& when) {
    for (TransformComponent* t : Transforms()) {
      SCOPED_TRACE(when + ": " + t->GetName());
      ExpectMatrixNear(WorldOf(t), ChainProduct(t), 1e-4f);
    }
  }

  EntityObject* root = nullptr;
  EntityObject* left = nullptr;
  EntityObject* right = nullptr;
  EntityObject* leftLeaf = nullptr;
  EntityObject* rightLeaf = nullptr;
};

TEST_F(TransformBurst, AChangeMarksTheQuietSubtreeAndAReadClearsTheMarksOfItsChain) {
  T(root)->SetLocalPosition({0, 1, 0});
  for (TransformComponent* t : Transforms()) {
    EXPECT_FALSE(t->IsWorldMatrixValid()) << t->GetName();
    EXPECT_TRUE(t->IsSubtreeKnownStaleAndQuiet()) << t->GetName();
  }
  WorldOf(T(leftLeaf));
  // The chain read is valid and unmarked; the other branch stays marked.
  for (EntityObject* e : {root, left, leftLeaf}) {
    EXPECT_TRUE(T(e)->IsWorldMatrixValid()) << e->GetName();
    EXPECT_FALSE(T(e)->IsSubtreeKnownStaleAndQuiet()) << e->GetName();
  }
  for (EntityObject* e : {right, rightLeaf}) EXPECT_TRUE(T(e)->IsSubtreeKnownStaleAndQuiet()) << e->GetName();
  // The next change walks again and reaches the leaf that was read.
  T(root)->SetLocalPosition({0, 2, 0});
  EXPECT_FALSE(T(leftLeaf)->IsWorldMatrixValid());
  ExpectEveryMatrixIsTheChainProduct("after the second change");
}

TEST_F(TransformBurst, MatricesFollowEveryOrderOfChangesAndReads) {
  // Writes to parents and children in a burst, with reads in between: every
  // read gives the product of the current local values.
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"root moves", [&] { T(root)->SetLocalPosition({3, 0, 0}); }},
      {"root turns", [&] { T(root)->SetLocalRotation(AxisDegrees({1, 0, 0}, 30)); }},
      {"leaf moves", [&] { T(leftLeaf)->SetLocalPosition({0, 0, 2}); }},
      {"left read", [&] { WorldOf(T(left)); }},
      {"root scales", [&] { T(root)->SetLocalScale({2, 2, 2}); }},
      {"right turns", [&] { T(right)->SetLocalRotationNormalized(AxisDegrees({0, 0, 1}, 45)); }},
      {"right leaf read", [&] { WorldOf(T(rightLeaf)); }},
      {"root moves again", [&] { T(root)->SetLocalPositionAndRotation({-1, 0, 0}, AxisDegrees({0, 1, 0}, 90)); }},
      {"left world position", [&] { T(left)->SetWorldPosition({5, 5, 5}); }},
  };
  for (const Step& step : steps) {
    step.run();
    ExpectEveryMatrixIsTheChainProduct(step.name);
  }
  // Repeated writes to one transform, without reads, then one read.
  for (int i = 0; i < 10; ++i) {
    T(root)->SetLocalPosition(Vector3(static_cast<float>(i), 0, 0));
    T(left)->SetLocalRotation(AxisDegrees({0, 1, 0}, static_cast<float>(i)));
  }
  ExpectEveryMatrixIsTheChainProduct("after ten writes");
}

TEST_F(TransformBurst, ListenersHearEveryChangeOfTheBurst) {
  // Each case makes the subtree known stale first, then brings a listener
  // (or a listening member) into it; the next change must reach it.
  struct Case {
    const char* name;
    std::function<TransformListener*()> arrange;
    int32_t expected;
  };
  const Case cases[] = {
      {"listener attached to a marked leaf", [&] { return Listen(leftLeaf); }, 1},
      {"listener attached to a marked inner transform", [&] { return Listen(right); }, 1},
      {"listening entity re-parented under a marked leaf",
       [&] {
         EntityObject* newcomer = Make("BurstNewcomer");
         TransformListener* listener = Listen(newcomer);
         T(newcomer)->SetParent(T(rightLeaf), kSetParentKeepWorldPose);
         listener->masks.clear();
         return listener;
       },
       1},
  };
  for (const Case& c : cases) {
    T(root)->SetLocalPosition({0, 0, 1});
    ASSERT_TRUE(T(root)->IsSubtreeKnownStaleAndQuiet()) << c.name;
    TransformListener* listener = c.arrange();
    EXPECT_FALSE(T(root)->IsSubtreeKnownStaleAndQuiet()) << c.name;
    T(root)->SetLocalPosition({0, 0, 2});
    EXPECT_EQ(listener->masks, std::vector<int32_t>{c.expected}) << c.name;
    T(root)->SetLocalPosition({0, 0, 3});
    EXPECT_EQ(listener->masks.size(), 2u) << c.name << ": every change is heard, not only the first";
    EntityObject* owner = listener->GetEntity();
    owner->RemoveComponentAt(owner->GetComponentIndex(listener));
    DestroyObjectAndFree(listener);
  }
}

// A transform remembers which of its entity's components hear its changes;
// whatever a handler does to the component lists or to who handles the
// message, the next listeners hear exactly what a walk through the entity's
// list would tell them, and nobody destroyed is called.
TEST_F(TransformBurst, ListenersHearWhatTheEntitysListSaysWhileHandlersChangeIt) {
  struct Case {
    const char* name;
    int32_t listeners;  // on the leaf, before the first change
    std::function<void(std::vector<TransformListener*>&)> arrange;
    std::vector<size_t> heard;  // messages per listener over two changes
  };
  const Case cases[] = {
      {"two listeners each hear every change", 2, [](auto&) {}, {2, 2}},
      {"three listeners each hear every change", 3, [](auto&) {}, {2, 2, 2}},
      {"the first destroys the second at the first change", 2,
       [](std::vector<TransformListener*>& all) {
         TransformListener* second = all[1];
         all[0]->onChange = [second, &all](TransformListener* self) {
           if (self->masks.size() != 1) return;  // the first change only
           EntityObject* owner = second->GetEntity();
           owner->RemoveComponentAt(owner->GetComponentIndex(second));
           DestroyObjectAndFree(second);
           all[1] = nullptr;
         };
       },
       {2, 0}},
      {"the first adds a listener at the first change, which hears it", 2,
       [](std::vector<TransformListener*>& all) {
         all[0]->onChange = [&all](TransformListener* self) {
           if (self->masks.size() != 1) return;
           auto* added = AttachNew<TransformListener>(self->GetEntity());
           added->masks.clear();
           all.push_back(added);
         };
       },
       {2, 2, 2}},
      {"a listener class that stops handling the message hears nothing more", 2,
       [](std::vector<TransformListener*>& all) {
         all[0]->onChange = [](TransformListener* self) {
           if (self->masks.size() != 1) return;
           GetMessageHandlerTable().SetClassHandlesBit(kTransformListenerClassId, kTransformChangedMessage.id, false);
         };
       },
       {1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<TransformListener*> all;
    for (int32_t i = 0; i < c.listeners; ++i) all.push_back(Listen(leftLeaf));
    T(root)->SetLocalPosition({0, 0, 1});  // every transform knows its listeners now
    for (TransformListener* listener : all) listener->masks.clear();
    c.arrange(all);
    T(root)->SetLocalPosition({0, 0, 2});
    T(root)->SetLocalPosition({0, 0, 3});
    GetMessageHandlerTable().SetClassHandlesBit(kTransformListenerClassId, kTransformChangedMessage.id, true);
    ASSERT_EQ(all.size(), c.heard.size()) << c.name;
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i] != nullptr ? all[i]->masks.size() : 0u, c.heard[i]) << c.name << ", listener " << i;
    }
    for (TransformListener* listener : all) {
      if (listener == nullptr) continue;
      EntityObject* owner = listener->GetEntity();
      owner->RemoveComponentAt(owner->GetComponentIndex(listener));
      DestroyObjectAndFree(listener);
    }
  }
}

TEST_F(TransformBurst, AChildWithAValidCacheJoiningAMarkedSubtreeGoesStaleWithIt) {
  EntityObject* other = Make("BurstOther");
  T(other)->SetLocalPosition({9, 0, 0});
  WorldOf(T(other));
  T(root)->SetLocalPosition({1, 1, 1});
  ASSERT_TRUE(T(leftLeaf)->IsSubtreeKnownStaleAndQuiet());
  T(other)->SetParent(T(leftLeaf), 0);
  WorldOf(T(other));
  ASSERT_TRUE(T(other)->IsWorldMatrixValid());
  T(root)->SetLocalPosition({2, 2, 2});
  EXPECT_FALSE(T(other)->IsWorldMatrixValid());
  ExpectMatrixNear(WorldOf(T(other)), ChainProduct(T(other)), 1e-4f);
}

TEST_F(TransformBurst, AMarkedSubtreeClonesIntoOneThatHearsItsChanges) {
  T(root)->SetLocalPosition({0, 3, 0});
  ASSERT_TRUE(T(left)->IsSubtreeKnownStaleAndQuiet());
  auto* copy = ObjectCast<EntityObject>(CloneObject(left));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(T(copy)->GetChildCount(), 1);
  EntityObject* copyLeaf = T(copy)->GetChild(0)->GetEntity();
  entities_.push_back(copyLeaf);
  entities_.push_back(copy);
  TransformListener* listener = Listen(copyLeaf);
  T(copy)->SetLocalPosition({0, 4, 0});
  T(copy)->SetLocalPosition({0, 5, 0});
  EXPECT_EQ(listener->masks, (std::vector<int32_t>{1, 1}));
  ExpectMatrixNear(WorldOf(T(copyLeaf)), ChainProduct(T(copyLeaf)), 1e-4f);
}

TEST_F(TransformBurst, ParentChangesAlwaysRefreshActivationEvenInAMarkedSubtree) {
  T(root)->SetLocalPosition({0, 1, 0});
  ASSERT_TRUE(T(left)->IsSubtreeKnownStaleAndQuiet());
  root->Deactivate(0);
  EXPECT_FALSE(leftLeaf->IsActiveInHierarchy());
  // Out of the inactive root: the moved subtree is active again.
  T(left)->SetParent(nullptr, kSetParentKeepWorldPose);
  EXPECT_TRUE(leftLeaf->IsActiveInHierarchy());
  root->Activate();
}

TEST_F(TransformBurst, MirroredAndScaledKindsStayRightThroughRepeatedChanges) {
  struct Case {
    const char* name;
    Vector3 parentScale;
    Vector3 childScale;
    uint8_t childKind;
  };
  const Case cases[] = {
      {"two mirrorings cancel", {-1, 1, 1}, {1, -1, 1}, kScaleKindNonUniform},
      {"one mirroring", {-1, 1, 1}, {1, 1, 1}, kScaleKindNonUniform | kScaleKindMirrored},
      {"uniform", {2, 2, 2}, {1, 1, 1}, kScaleKindUniform},
      {"unit", {1, 1, 1}, {1, 1, 1}, kScaleKindUnit},
  };
  for (const Case& c : cases) {
    // Twice each, with a read between: the second change of the burst must
    // reach the caches the first read rebuilt.
    T(root)->SetLocalScale(c.parentScale);
    T(left)->SetLocalScale(c.childScale);
    Matrix4x4 m;
    T(leftLeaf)->GetWorldMatrix(m);
    T(root)->SetLocalScale(c.parentScale);
    T(left)->SetLocalScale(c.childScale);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(T(left)->GetWorldMatrix(m), c.childKind);
    ExpectMatrixNear(m, ChainProduct(T(left)), 1e-4f);
  }
}

TEST_F(TransformTest, ADeepChainReadHalfwayStillHearsTheNextChange) {
  // Forty levels, made stale in one change; the read of the deepest
  // rebuilds the lowest thirty-two and computes the one above them on its
  // own, leaving the top stale: none of them may stay marked as a subtree
  // without valid caches.
  std::vector<TransformComponent*> chain;
  for (int i = 0; i < 40; ++i) {
    chain.push_back(Bare(i == 0 ? nullptr : chain.back()));
    chain.back()->SetLocalPositionAndRotation({0.1f, 0, 0}, AxisDegrees({0, 1, 0}, 1));
  }
  chain.front()->SetLocalPosition({1, 0, 0});
  ASSERT_TRUE(chain.front()->IsSubtreeKnownStaleAndQuiet());
  WorldOf(chain.back());
  for (TransformComponent* t : chain) EXPECT_FALSE(t->IsSubtreeKnownStaleAndQuiet());
  chain.front()->SetLocalPosition({2, 0, 0});
  EXPECT_FALSE(chain.back()->IsWorldMatrixValid());
  ExpectMatrixNear(WorldOf(chain.back()), ChainProduct(chain.back()), 1e-3f);
}

}  // namespace

}  // namespace transform_burst_tests

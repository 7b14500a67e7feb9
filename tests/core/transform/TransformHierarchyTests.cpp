/*
 * Checks what a change to one transform does to the transforms around it: which listeners hear it
 * and with which mask, which world matrices go stale, and how parent links, path searches and
 * consistency repairs behave. The usual course is to build a small hierarchy with the fixture's
 * helpers, attach listeners, change one transform, then compare the recorded masks and the cached
 * or recomputed matrices. Masks are compared as plain numbers and in order, so an extra, missing
 * or merged message fails a test as surely as a wrong bit. Tests of refusals and repairs also
 * count the captured reports, because some refusals must be silent and others must not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/objects/ReportCapture.h"
#include "core/objects/TestArchive.h"
#include "core/transform/TransformComponent.h"
#include "TransformTestSupport.h"

namespace transform_hierarchy_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// ---------------------------------------------------------------------------
// Change notification

TEST_F(TransformTest, ChangesReachListenersOfTheSubtreeWithTheirMasks) {
  EntityObject* root = Make("NotifyRoot");
  EntityObject* child = Make("NotifyChild", root);
  EntityObject* grandchild = Make("NotifyGrandchild", child);
  // This branch has no listener. Its matrix must still go stale with the rest, so invalidation
  // cannot depend on somebody listening.
  EntityObject* silent = Make("NotifySilent", root);
  TransformListener* rootListener = Listen(root);
  TransformListener* childListener = Listen(child);
  TransformListener* grandchildListener = Listen(grandchild);
  EXPECT_TRUE(T(root)->HasChangeListeners());
  EXPECT_FALSE(T(silent)->HasChangeListeners());

  // The two masks differ because a parent's turn also moves what hangs below it: the changed
  // transform hears 2 for a rotation, its descendants hear 2 | 1 = 3. Position gives 1 to both. A
  // scale change gives 11 = 8 | 2 | 1, which already holds the position bit, so it passes down
  // unchanged. Reset adds the parent bit: 11 | 32 = 43.
  struct Case {
    const char* name;
    std::function<void(TransformComponent*)> change;
    int32_t own;
    int32_t descendants;
  };
  const Case cases[] = {
      {"position", [](TransformComponent* t) { t->SetLocalPosition({1, 2, 3}); }, 1, 1},
      {"rotation", [](TransformComponent* t) { t->SetLocalRotation(AxisDegrees({0, 1, 0}, 10)); }, 2, 3},
      {"scale", [](TransformComponent* t) { t->SetLocalScale({2, 2, 2}); }, 11, 11},
      {"position and rotation",
       [](TransformComponent* t) { t->SetLocalPositionAndRotation({0, 0, 1}, Quaternion::Identity()); }, 3, 3},
      {"trs", [](TransformComponent* t) { t->SetLocalTRS({}, Quaternion::Identity(), {1, 1, 1}); }, 11, 11},
      {"world position", [](TransformComponent* t) { t->SetWorldPosition({4, 4, 4}); }, 1, 1},
      {"world rotation", [](TransformComponent* t) { t->SetWorldRotationNormalized(Quaternion::Identity()); }, 2, 3},
      {"reset", [](TransformComponent* t) { t->Reset(); }, 43, 43},
  };
  for (const Case& c : cases) {
    // Emptied before each case, so that the one-element vectors below also prove that each setter
    // sends exactly one message, including those that write several values at once.
    rootListener->masks.clear();
    childListener->masks.clear();
    grandchildListener->masks.clear();
    c.change(T(root));
    EXPECT_EQ(rootListener->masks, std::vector<int32_t>{c.own}) << c.name;
    EXPECT_EQ(childListener->masks, std::vector<int32_t>{c.descendants}) << c.name;
    EXPECT_EQ(grandchildListener->masks, std::vector<int32_t>{c.descendants}) << c.name;
    EXPECT_FALSE(T(grandchild)->IsWorldMatrixValid()) << c.name;
    EXPECT_FALSE(T(silent)->IsWorldMatrixValid()) << c.name;
  }
}

// The matrix of a transform must be stale before its own handler runs. Otherwise a handler that
// reads it would get the pose from before the change, and would see 0 instead of 7 here.
TEST_F(TransformTest, AHandlerReadsAFreshMatrixWhileDescendantsWaitForTheirTurn) {
  EntityObject* root = Make("FreshRoot");
  EntityObject* child = Make("FreshChild", root);
  TransformListener* rootListener = Listen(root);
  rootListener->readWorldMatrix = true;
  Matrix4x4 world;
  // Fills the caches of the child and the root above it. Without a valid old matrix to fall back
  // on, the test could not tell a missed invalidation from a correct one.
  T(child)->GetWorldMatrix(world);
  T(root)->SetLocalPosition({7, 0, 0});
  ASSERT_EQ(rootListener->matricesSeen.size(), 1u);
  EXPECT_EQ(rootListener->matricesSeen[0].GetPosition(), Vector3(7, 0, 0));
  // The root's cache was rebuilt by the handler in the middle of the notification; the child must
  // nevertheless have lost its own old matrix by the end of it.
  T(child)->GetWorldMatrix(world);
  EXPECT_EQ(world.GetPosition(), Vector3(7, 0, 0));
}

TEST_F(TransformTest, ListenersComingAndGoingSwitchTheListenerFlag) {
  EntityObject* entity = Make("ListenerFlag");
  EXPECT_FALSE(T(entity)->HasChangeListeners());
  EXPECT_EQ(T(entity)->GetEventMask(), 0u);
  TransformListener* listener = Listen(entity);
  EXPECT_TRUE(T(entity)->HasChangeListeners());
  EXPECT_EQ(T(entity)->GetEventMask(), kTransformChangedEventBit);
  // Removing the component only takes it off the entity. The listener object lives on, so its
  // masks can still be read after the next change, and the test has to free it itself.
  entity->RemoveComponentAt(entity->GetComponentIndex(listener));
  EXPECT_FALSE(T(entity)->HasChangeListeners());
  T(entity)->SetLocalPosition({1, 1, 1});
  EXPECT_TRUE(listener->masks.empty());
  DestroyObjectAndFree(listener);
}

TEST_F(TransformTest, WritesWithoutNotificationWaitForTheCallersNotification) {
  EntityObject* entity = Make("NoNotify");
  TransformListener* listener = Listen(entity);
  Matrix4x4 world;
  T(entity)->GetWorldMatrix(world);
  // The three setters change the local values at once but leave both the cached matrix and the
  // listeners alone. Whoever uses them must call NotifyChanged afterwards, or readers go on
  // getting the old world matrix.
  T(entity)->SetWorldPositionNoNotify({3, 0, 0});
  T(entity)->SetLocalRotationNoNotify(AxisDegrees({0, 0, 1}, 90));
  T(entity)->SetLocalScaleNoNotify({2, 2, 2});
  EXPECT_TRUE(listener->masks.empty());
  // The scale kind is updated by the write itself and does not wait for the notification.
  EXPECT_EQ(T(entity)->GetLocalScaleKind(), kScaleKindUniform);
  EXPECT_TRUE(T(entity)->IsWorldMatrixValid());  // still the old cache
  T(entity)->NotifyChanged(kTransformChangedPose);
  // One notification covers all three writes, with the mask 11 that a scale change sends as well.
  EXPECT_EQ(listener->masks, std::vector<int32_t>{11});
  T(entity)->GetWorldMatrix(world);
  EXPECT_EQ(world.GetPosition(), Vector3(3, 0, 0));
}

TEST_F(TransformTest, AfterLoadInvalidatesAndNotifiesUnlessAskedNotTo) {
  EntityObject* entity = Make("AfterLoadEntity");
  TransformListener* listener = Listen(entity);
  Matrix4x4 world;
  T(entity)->GetWorldMatrix(world);
  // An argument of 1 suppresses the message but not the invalidation. The read just before made
  // the cache valid, so its loss can only come from this call.
  T(entity)->AfterLoad(1);
  EXPECT_TRUE(listener->masks.empty());
  EXPECT_FALSE(T(entity)->IsWorldMatrixValid());
  T(entity)->AfterLoad(0);
  EXPECT_EQ(listener->masks, std::vector<int32_t>{11});
}

// The order is parent before children, and a whole branch before the next sibling: "deep" comes
// before "second" although it lies one level lower.
TEST_F(TransformTest, BroadcastReachesTheHierarchyDepthFirst) {
  EntityObject* root = Make("BroadcastRoot");
  EntityObject* first = Make("BroadcastFirst", root);
  EntityObject* deep = Make("BroadcastDeep", first);
  EntityObject* second = Make("BroadcastSecond", root);
  for (auto [entity, label] : {std::pair{root, "root"}, {first, "first"}, {deep, "deep"}, {second, "second"}}) {
    auto* component = AttachNew<RecordingComponent>(entity);
    component->label = label;
  }
  Events().clear();
  T(root)->BroadcastMessageToHierarchy(kTestPingMessage, nullptr);
  EXPECT_EQ(Events(), (std::vector<std::string>{"Ping:root", "Ping:first", "Ping:deep", "Ping:second"}));
}

// ---------------------------------------------------------------------------
// Parents

TEST_F(TransformTest, SetParentKeepingTheWorldPoseSendsEachMaskThenTheParentMask) {
  // All scales are uniform, so the world pose can be expressed exactly under the new parent
  // without skew. The child starts at world (1, 4, 3): its local (0, 1, 0) is doubled, left in
  // place by the turn about y, and added to (1, 2, 3). Its world scale is 2 x 3 = 6, so under the
  // new parent of scale 0.5 the local scale has to become 12.
  EntityObject* oldParent = Make("KeepOld");
  EntityObject* newParent = Make("KeepNew");
  EntityObject* child = Make("KeepChild", oldParent);
  EntityObject* grandchild = Make("KeepGrandchild", child);
  T(oldParent)->SetLocalTRS({1, 2, 3}, AxisDegrees({0, 1, 0}, 30), {2, 2, 2});
  T(newParent)->SetLocalTRS({-4, 0, 1}, AxisDegrees({1, 0, 0}, 75), {0.5f, 0.5f, 0.5f});
  T(child)->SetLocalTRS({0, 1, 0}, AxisDegrees({0, 0, 1}, 15), {3, 3, 3});
  const Vector3 position = T(child)->GetWorldPosition();
  const Quaternion rotation = T(child)->GetWorldRotation();
  const Vector3 scale = T(child)->GetApproximateWorldScale();
  // Attached only now, so that the set-up writes above are not among the recorded masks.
  TransformListener* listener = Listen(child);
  TransformListener* below = Listen(grandchild);

  EXPECT_TRUE(T(child)->SetParent(T(newParent), kSetParentKeepWorldPose));
  EXPECT_EQ(T(child)->GetParent(), T(newParent));
  EXPECT_EQ(T(oldParent)->GetChildCount(), 0);
  ExpectVectorNear(T(child)->GetWorldPosition(), position, 1e-4f);
  ExpectSameRotation(T(child)->GetWorldRotation(), rotation, 1e-5f);
  ExpectVectorNear(T(child)->GetApproximateWorldScale(), scale, 1e-4f);
  // The values match rotation (2), position (1) and scale (11), sent one by one as the local pose
  // is rewritten, and then the parent change (32). Reordering those steps inside SetParent changes
  // what listeners see.
  EXPECT_EQ(listener->masks, (std::vector<int32_t>{2, 1, 11, 32}));
  // The same four messages one level down, each with the position bit added: 2 | 1 = 3, 1, 11, and
  // 32 | 1 = 33.
  EXPECT_EQ(below->masks, (std::vector<int32_t>{3, 1, 11, 33}));
  EXPECT_FALSE(T(grandchild)->IsWorldMatrixValid());
}

// With flags of 0 the local position stays (1, 0, 0) and the world position jumps from 1 to 10 + 1
// = 11 in x. Only one message is sent, 11 | 32 = 43, in contrast to the four sent when the world
// pose is kept.
TEST_F(TransformTest, SetParentWithoutKeepingKeepsTheLocalValues) {
  EntityObject* parent = Make("MoveParent");
  EntityObject* child = Make("MoveChild");
  T(parent)->SetLocalPosition({10, 0, 0});
  T(child)->SetLocalPosition({1, 0, 0});
  TransformListener* listener = Listen(child);
  EXPECT_TRUE(T(child)->SetParent(T(parent), 0));
  EXPECT_EQ(T(child)->GetLocalPosition(), Vector3(1, 0, 0));
  EXPECT_EQ(T(child)->GetWorldPosition(), Vector3(11, 0, 0));
  EXPECT_EQ(listener->masks, std::vector<int32_t>{43});
  // Back to a root.
  EXPECT_TRUE(T(child)->SetParent(nullptr, 0));
  EXPECT_EQ(T(child)->GetParent(), nullptr);
  EXPECT_EQ(T(parent)->GetChildCount(), 0);
}

TEST_F(TransformTest, ReparentingToTheSameParentMovesTheChildToTheEnd) {
  TransformComponent* parent = Bare();
  TransformComponent* a = Bare(parent);
  TransformComponent* b = Bare(parent);
  TransformComponent* c = Bare(parent);
  EXPECT_TRUE(a->SetParent(parent, 0));
  EXPECT_EQ(parent->GetChild(0), b);
  EXPECT_EQ(parent->GetChild(1), c);
  EXPECT_EQ(parent->GetChild(2), a);
  EXPECT_EQ(parent->FindChild(a), 2);
  b->RemoveFromParent();
  EXPECT_EQ(parent->GetChildCount(), 2);
  EXPECT_EQ(parent->GetChild(0), c);
  EXPECT_EQ(b->GetParent(), parent);  // RemoveFromParent leaves the parent reference
  // FindChild answers the child count when the transform is not listed, so a result must be
  // compared with the count before it is used as an index.
  EXPECT_EQ(parent->FindChild(b), parent->GetChildCount());
  // Ends the one-sided state left by RemoveFromParent. SetParent has to succeed even though the
  // old parent no longer lists the child.
  EXPECT_TRUE(b->SetParent(nullptr, 0));
}

// Both a descendant and the transform itself are refused as the new parent, and neither side is
// altered. IsChildOf takes the lower transform first, counts a transform as a child of itself, and
// answers false for null.
TEST_F(TransformTest, SetParentRefusesCyclesSilently) {
  TransformComponent* root = Bare();
  TransformComponent* child = Bare(root);
  TransformComponent* grandchild = Bare(child);
  ReportCapture reports;
  EXPECT_FALSE(root->SetParent(grandchild, 0));
  EXPECT_FALSE(root->SetParent(root, 0));
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(grandchild->GetChildCount(), 0);
  EXPECT_TRUE(TransformComponent::IsChildOf(grandchild, root));
  EXPECT_TRUE(TransformComponent::IsChildOf(root, root));
  EXPECT_FALSE(TransformComponent::IsChildOf(root, grandchild));
  EXPECT_FALSE(TransformComponent::IsChildOf(nullptr, root));
  EXPECT_EQ(grandchild->GetRoot(), root);
  EXPECT_EQ(grandchild->GetDepth(), 2);
}

TEST_F(TransformTest, SetParentIsRefusedForEntitiesBeingDestroyed) {
  EntityObject* parent = Make("DoomedParent");
  EntityObject* child = Make("DoomedChild");
  // Puts the entity into the state of being destroyed without freeing it, so the refusal can be
  // observed on live objects. Here the new parent is the one going away; in
  // DetachingAllChildrenEndsWhenAChildRefuses it is the child.
  parent->NotifyComponentsDestroying();
  ReportCapture reports;
  EXPECT_FALSE(T(child)->SetParent(T(parent), 0));
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(T(child)->GetParent(), nullptr);
}

TEST_F(TransformTest, DetachingAllChildrenKeepsTheirWorldPoses) {
  EntityObject* parent = Make("Holder");
  T(parent)->SetLocalTRS({1, 2, 3}, AxisDegrees({0, 1, 0}, 45), {2, 2, 2});
  EntityObject* a = Make("HeldA", parent);
  EntityObject* b = Make("HeldB", parent);
  T(a)->SetLocalPosition({1, 0, 0});
  // The parent's scale of 2 and its turn of 45 degrees place the child at about 2.41 in x and 2 in
  // y. Had the detach kept local values instead, it would end at (1, 0, 0).
  const Vector3 worldA = T(a)->GetWorldPosition();
  T(parent)->DetachAllChildren();
  EXPECT_EQ(T(parent)->GetChildCount(), 0);
  EXPECT_EQ(T(a)->GetParent(), nullptr);
  EXPECT_EQ(T(b)->GetParent(), nullptr);
  ExpectVectorNear(T(a)->GetWorldPosition(), worldA, 1e-5f);
}

TEST_F(TransformTest, DetachingAllChildrenEndsWhenAChildRefuses) {
  EntityObject* parent = Make("Keeper");
  EntityObject* stays = Make("Staying", parent);
  EntityObject* leaves = Make("Leaving", parent);
  // This child can no longer change its parent, so detaching until the list is empty would never
  // finish. The refusing child is listed first, and the one after it must still be released.
  stays->NotifyComponentsDestroying();
  T(parent)->DetachAllChildren();
  ASSERT_EQ(T(parent)->GetChildCount(), 1);
  EXPECT_EQ(T(parent)->GetChild(0), T(stays));
  EXPECT_EQ(T(leaves)->GetParent(), nullptr);
}

TEST_F(TransformTest, SetParentIsRefusedWithAReportDuringAnActivationPass) {
  EntityObject* leaving = Make("LeavingEntity");
  EntityObject* other = Make("OtherEntity");
  auto* behaviour = AttachNew<TickingBehaviour>(leaving);
  ASSERT_TRUE(behaviour->IsAddedToManager());
  // Starts as true, so the test also fails if the handler never runs.
  bool result = true;
  ReportCapture reports;
  // Runs in the middle of the deactivation. Attaching a transform below an entity whose activation
  // pass is under way is refused, and the report names the transform that was to be moved, not the
  // intended parent.
  behaviour->onDetach = [&] { result = T(other)->SetParent(T(leaving), 0); };
  leaving->Deactivate(0);
  EXPECT_FALSE(result);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Reports()[0].instanceId, T(other)->GetInstanceId());
  EXPECT_EQ(T(other)->GetParent(), nullptr);
}

TEST_F(TransformTest, ParentChangeRefreshesTheActivityOfTheSubtree) {
  EntityObject* inactiveParent = Make("InactiveParent", nullptr, false);
  EntityObject* child = Make("MovingChild");
  EntityObject* grandchild = Make("MovingGrandchild", child);
  auto* behaviour = AttachNew<TickingBehaviour>(grandchild);
  ASSERT_TRUE(grandchild->IsActiveInHierarchy());
  ASSERT_TRUE(behaviour->IsAddedToManager());
  EXPECT_TRUE(T(child)->SetParent(T(inactiveParent), kSetParentKeepWorldPose));
  EXPECT_FALSE(child->IsActiveInHierarchy());
  EXPECT_FALSE(grandchild->IsActiveInHierarchy());
  EXPECT_FALSE(behaviour->IsAddedToManager());
  EXPECT_TRUE(T(child)->SetParent(nullptr, 0));
  EXPECT_TRUE(grandchild->IsActiveInHierarchy());
  EXPECT_TRUE(behaviour->IsAddedToManager());
  // Attached once on creation and once more on leaving the inactive parent. The detach in between
  // came from the parent change alone, two levels above the behaviour.
  EXPECT_EQ(behaviour->attachCount, 2);
}

TEST_F(TransformTest, DestroyingATransformLeavesNoPointersInItsRelatives) {
  TransformComponent* parent = Bare();
  // Made directly and not with Bare, because the test destroys it itself. Both links must be cut:
  // the entry in the parent's list and the child's reference upwards.
  auto* middle = ProduceObjectOfClass<TransformComponent>();
  middle->Reset();
  middle->SetParent(parent, 0);
  TransformComponent* child = Bare(middle);
  DestroyObjectAndFree(middle);
  EXPECT_EQ(parent->GetChildCount(), 0);
  EXPECT_EQ(child->GetParent(), nullptr);
}

// ---------------------------------------------------------------------------
// Paths

TEST_F(TransformTest, PathsFindChildrenParentsAndRoots) {
  // Two siblings share the name "A" and only the second has a "D", so the search may not settle on
  // the first match of a name.
  EntityObject* root = Make("PathRoot");
  EntityObject* a1 = Make("A", root);
  EntityObject* b = Make("B", root);
  EntityObject* a2 = Make("A", root);
  EntityObject* c = Make("C", a1);
  EntityObject* d = Make("D", a2);
  EntityObject* dots = Make("..x", b);
  struct Case {
    EntityObject* from;
    const char* path;
    EntityObject* expected;
  };
  // For "A/D" the first A has no D, and the search goes on to the second; plain "A" gives the
  // first. ".." steps up and gives null above a root, while "..x" is an ordinary name. A leading
  // "/" starts at the roots wherever the search begins, so "/A" finds nothing.
  const Case cases[] = {
      {root, "A/C", c},          {root, "A/D", d},         {root, "A", a1},      {a1, "../B", b},
      {a1, "..", root},          {root, "..", nullptr},    {root, "../B", nullptr}, {b, "..x", dots},
      {c, "/PathRoot/B", b},     {c, "/PathRoot", root},   {root, "/A", nullptr}, {root, "Nope", nullptr},
      {root, "A/Nope", nullptr}, {d, "../../B/..x", dots},
  };
  for (const Case& k : cases) {
    TransformComponent* expected = k.expected != nullptr ? T(k.expected) : nullptr;
    EXPECT_EQ(T(k.from)->FindByPath(k.path), expected) << k.from->GetName() << " " << k.path;
  }
  EXPECT_EQ(TransformComponent::FindByAbsolutePath("PathRoot/A/D"), T(d));
  EXPECT_EQ(TransformComponent::FindByAbsolutePath("A"), T(a1));  // without '/' any entity qualifies
  EXPECT_EQ(TransformComponent::FindByAbsolutePath("/"), nullptr);
  // The absolute search passes over an inactive entity, even though the same path found it while
  // it was active.
  b->Deactivate(0);
  EXPECT_EQ(TransformComponent::FindByAbsolutePath("/PathRoot/B"), nullptr);
}

TEST_F(TransformTest, PathsNestedDeeperThanTheLimitGiveNull) {
  // Transforms without entities answer their class name.
  std::vector<TransformComponent*> chain{Bare()};
  // The chain is one level longer than the limit allows. The path that is too deep therefore names
  // a transform that exists, and null can only come from the limit.
  for (int i = 0; i < kMaxPathNesting + 1; ++i) chain.push_back(Bare(chain.back()));
  std::string path;
  for (int i = 0; i < kMaxPathNesting; ++i) path += i == 0 ? "TransformComponent" : "/TransformComponent";
  EXPECT_EQ(chain[0]->FindByPath(path), chain[kMaxPathNesting]);
  EXPECT_EQ(chain[0]->FindByPath(path + "/TransformComponent"), nullptr);
  // The counter is balanced again afterwards.
  EXPECT_EQ(chain[0]->FindByPath("TransformComponent"), chain[1]);
}

// ---------------------------------------------------------------------------
// Consistency

TEST_F(TransformTest, ConsistencyRepairZeroesNonFiniteValues) {
  TransformComponent* t = Bare();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  t->SetLocalPositionNoNotify({nan, 1, 2});
  t->SetLocalScaleNoNotify({1, -infinity, 1});
  // Besides the NaN, the last component is not of unit length. The repair must give the identity
  // and not leave the 2 behind.
  t->SetLocalRotationNoNotify({nan, 0, 0, 2});
  EXPECT_FALSE(t->CheckConsistency());
  EXPECT_EQ(t->GetLocalPosition(), Vector3(0, 1, 2));
  EXPECT_EQ(t->GetLocalScale(), Vector3(1, 0, 1));
  EXPECT_EQ(t->GetLocalRotation(), Quaternion::Identity());
  // The kind has to fit the repaired scale (1, 0, 1): unequal components, and no mirrored bit left
  // from the negative infinity.
  EXPECT_EQ(t->GetLocalScaleKind(), kScaleKindNonUniform);
  EXPECT_TRUE(t->CheckConsistency());
}

TEST_F(TransformTest, ConsistencyRepairFixesTheChildrenLists) {
  TransformComponent* parent = Bare();
  TransformComponent* other = Bare();
  TransformComponent* stranger = Bare(other);
  TransformComponent* child = Bare(parent);
  TransformComponent* unlisted = Bare(parent);
  // Drops the list entry only; the transform still names its parent, which is how it can put
  // itself back later.
  parent->RemoveChild(unlisted);
  parent->GetChildren().push_back(CachedObjectRef(stranger));            // names another parent
  parent->GetChildren().push_back(CachedObjectRef::FromInstanceId(-999998));  // gone
  parent->GetChildren().push_back(CachedObjectRef(child));               // listed twice
  ReportCapture reports;
  EXPECT_FALSE(unlisted->CheckConsistency());
  // The list held child, stranger, the missing id and child again, so the new entry gets index 4.
  // This repair adds no report; the three counted below all come from the parent's own check.
  EXPECT_EQ(parent->FindChild(unlisted), 4);  // appended
  EXPECT_FALSE(parent->CheckConsistency());
  ASSERT_EQ(parent->GetChildCount(), 2);
  EXPECT_EQ(parent->GetChild(0), child);
  EXPECT_EQ(parent->GetChild(1), unlisted);
  ASSERT_EQ(reports.Count(), 3u);
  // Each report names the object concerned. For the id that no longer resolves there is no such
  // object, so the parent is named instead.
  EXPECT_EQ(reports.Reports()[0].instanceId, stranger->GetInstanceId());
  EXPECT_EQ(reports.Reports()[1].instanceId, parent->GetInstanceId());
  EXPECT_EQ(reports.Reports()[2].instanceId, child->GetInstanceId());
  EXPECT_TRUE(parent->CheckConsistency());
}

TEST_F(TransformTest, ConsistencyRepairBreaksALoopOfParents) {
  TransformComponent* a = Bare();
  TransformComponent* b = Bare(a);
  // Damaged data read from a file: a names its own child as its parent.
  TestWriter writer;
  a->Transfer(writer);
  std::vector<uint8_t> bytes = writer.Bytes();
  const int32_t id = b->GetInstanceId();
  // The parent's instance id begins eight bytes before the end of the transferred data. This
  // offset depends on the order in which Transfer writes its fields; the assertion on GetParent
  // below catches a change of layout.
  std::memcpy(bytes.data() + bytes.size() - 8, &id, sizeof(id));
  TestReader reader(bytes, 0);
  a->Transfer(reader);
  ASSERT_EQ(a->GetParent(), b);
  ReportCapture reports;
  // The loop is cut at the transform being checked: a becomes a root, while b keeps its valid link
  // to a. The parent's list of b must stay empty, because a may not be entered there before the
  // loop is noticed.
  EXPECT_FALSE(a->CheckConsistency());
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(b->GetChildCount(), 0);
  EXPECT_EQ(b->GetRoot(), a);
  EXPECT_TRUE(a->CheckConsistency());
  EXPECT_TRUE(b->CheckConsistency());
}

}  // namespace

}  // namespace transform_hierarchy_tests

/*
 * Checks how renderers enter and leave the renderer scene, and how their bounds, subset indices,
 * materials, probe anchor, visibility callbacks and stored fields behave. An add waits on a
 * pending list until ProcessPendingSceneRenderers runs, while a removal happens at once unless the
 * scene is locked; then it is queued until EndCamera or AgeVisibility applies it. The scene is
 * shared by the whole process, so tests rely on the fixture's teardown to leave it empty. The last
 * two tests need no fixture and work on a bare render node and on colour conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/ReportCapture.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/RendererScene.h"

namespace orrery::render_test::renderer_base_tests {
namespace {

bool InScene(const RendererBase& renderer) {
  // The index alone proves little: it may be -1, or lie past the end, or name an entry that now
  // belongs to another renderer. The node's address settles it.
  const int32_t index = renderer.GetSceneIndex();
  RendererScene& scene = GetRendererScene();
  return index >= 0 && index < scene.GetEntryCount() && scene.GetEntry(index).node == &renderer.GetNode();
}

// Renderers of every kind lie in a heap of their own, apart from their
// entities and transforms, and go back to it when their entity is destroyed.
TEST_F(RenderTest, RenderersComeFromTheRendererHeapAndGoBackToIt) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(kLabelRendererBlockHeap);
  ASSERT_NE(heap, nullptr);
  // Counts are compared with this starting value, so blocks already in the heap do not matter.
  const int32_t before = heap->GetAllocationCount();
  TestRenderer* first = MakeRenderer("HeapFirst", Vector3(1, 0, 0));
  TestRenderer* second = MakeRenderer("HeapSecond", Vector3(-2, 0, 3), 2.0f);
  // Two more blocks, not six: the two entities and two transforms made along the way must come
  // from elsewhere.
  EXPECT_EQ(heap->GetAllocationCount(), before + 2);
  for (TestRenderer* renderer : {first, second}) {
    EXPECT_TRUE(ObjectBlockHeapContains(ObjectBlockHeap::kRenderers, renderer));
    EXPECT_EQ(renderer->GetLabel(), kLabelStoredObjects);
    EXPECT_FALSE(ObjectBlockHeapContains(ObjectBlockHeap::kRenderers, renderer->GetEntity()));
    EXPECT_FALSE(ObjectBlockHeapContains(ObjectBlockHeap::kRenderers, TransformOf(renderer->GetEntity())));
    EXPECT_TRUE(InScene(*renderer));
  }
  Destroy(second->GetEntity());
  EXPECT_EQ(heap->GetAllocationCount(), before + 1);
  Destroy(first->GetEntity());
  EXPECT_EQ(heap->GetAllocationCount(), before);
}

// Three conditions are switched off and on in turn, with the others left true, so a failure points
// at the one that broke. Leaving is checked before the pending list is processed, entering after
// it.
TEST_F(RenderTest, ARendererIsInTheSceneExactlyWhileEnabledShownAndOnAnActiveEntity) {
  EntityObject* entity = MakeEntity("Thing", Vector3(), false);
  auto* renderer = Attach<TestRenderer>(entity);
  ProcessPendingSceneRenderers();
  EXPECT_FALSE(InScene(*renderer));
  // On an inactive entity the renderer is not even queued, so processing the list had nothing to
  // add.
  EXPECT_FALSE(renderer->IsPendingSceneAdd());

  entity->Activate();
  EXPECT_TRUE(renderer->IsPendingSceneAdd());
  EXPECT_FALSE(InScene(*renderer));  // it enters when the pending list is processed
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*renderer));

  renderer->SetEnabled(false);  // leaves at once
  EXPECT_FALSE(InScene(*renderer));
  // A renderer outside the scene must carry -1, or its old index would point at whichever entry
  // takes that place.
  EXPECT_EQ(renderer->GetSceneIndex(), -1);
  renderer->SetEnabled(true);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*renderer));

  renderer->SetShown(false);
  EXPECT_FALSE(InScene(*renderer));
  renderer->SetShown(true);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*renderer));

  entity->Deactivate(0);
  EXPECT_FALSE(InScene(*renderer));
  // A second pass shows that deactivation left no pending entry that would bring the renderer
  // back.
  ProcessPendingSceneRenderers();
  EXPECT_FALSE(InScene(*renderer));
  EXPECT_EQ(GetRendererScene().GetEntryCount(), 0);
}

// Each SetEnabled(false) takes the renderer out at once and each SetEnabled(true) asks for it
// back, so the repeated request must not queue it twice.
TEST_F(RenderTest, DisablingAndEnablingInOneFrameLeavesOnePendingEntryAndReentersOnce) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3());
  const int32_t before = CountPendingSceneRenderers();
  renderer->SetEnabled(false);
  renderer->SetEnabled(true);
  renderer->SetEnabled(false);
  renderer->SetEnabled(true);
  // Two off-and-on rounds add one entry, not two; a duplicate could put the renderer in the scene
  // twice.
  EXPECT_EQ(CountPendingSceneRenderers(), before + 1);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*renderer));
  EXPECT_EQ(GetRendererScene().GetEntryCount(), 1);
}

// A renderer already in the scene that waits for its pre-render update
// again (a particle renderer whose bounds changed does every frame) adds no
// entry, so it makes the scene no room for one: in a scene filled to its
// room, a steady frame would otherwise grow the scene's arrays.
TEST_F(RenderTest, ARendererInTheSceneWaitingForItsUpdateAgainMakesNoRoomForAnAdd) {
  RendererScene& scene = GetRendererScene();
  std::vector<TestRenderer*> renderers;
  renderers.push_back(MakeRenderer("First", Vector3()));
  ProcessPendingSceneRenderers();
  // Fills the scene until its count equals its room, whatever room it started with. From that
  // point one more add has to grow the arrays.
  while (static_cast<uint32_t>(scene.GetEntryCount()) < scene.GetEntryRoom()) {
    renderers.push_back(MakeRenderer("Filler", Vector3()));
    ProcessPendingSceneRenderers();
  }
  const uint32_t room = scene.GetEntryRoom();
  ASSERT_EQ(static_cast<uint32_t>(scene.GetEntryCount()), room);
  TestRenderer* first = renderers.front();
  ASSERT_TRUE(InScene(*first));
  // Queues the renderer directly although it already has an entry. With the scene full, room
  // reserved by mistake shows up as a larger GetEntryRoom on the next line.
  first->SetPendingSceneAdd(true);
  EXPECT_EQ(scene.GetEntryRoom(), room);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*first));
  EXPECT_EQ(static_cast<uint32_t>(scene.GetEntryCount()), room);
  EXPECT_EQ(scene.GetEntryRoom(), room);
  // A renderer that is not in the scene still makes room for itself.
  renderers.push_back(MakeRenderer("Newcomer", Vector3()));
  EXPECT_GT(scene.GetEntryRoom(), room);
}

TEST_F(RenderTest, ALockedSceneRefusesTheRendererWhichWaitsOnThePendingList) {
  EntityObject* entity = MakeEntity("Thing", Vector3(), false);
  auto* renderer = Attach<TestRenderer>(entity);
  entity->Activate();
  // Locked only after activation has queued the renderer, so the refusal comes from processing the
  // list and not from queueing.
  GetRendererScene().SetLocked(true);
  ProcessPendingSceneRenderers();
  EXPECT_FALSE(InScene(*renderer));
  // The refused renderer keeps its place in the list, so the pass after unlocking adds it without
  // another activation.
  EXPECT_TRUE(renderer->IsPendingSceneAdd());
  GetRendererScene().SetLocked(false);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(InScene(*renderer));
}

TEST_F(RenderTest, TheSceneEntryHoldsTheWorldBoundsLayerAndWillDrawWish) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3(5, 0, 0), 2.0f, 9);
  RendererScene& scene = GetRendererScene();
  const int32_t index = renderer->GetSceneIndex();
  EXPECT_EQ(scene.GetEntry(index).layer, 9);
  // The local box is centred on zero with half size 2, so the entity's position of 5 becomes the
  // centre and the extent stays 2.
  EXPECT_EQ(scene.GetBounds(index).center.x, 5.0f);
  EXPECT_EQ(scene.GetBounds(index).extent.x, 2.0f);
  EXPECT_EQ(scene.GetEntry(index).wantsWillRender, 0);
  // The same index is read again with no pass over the pending list between: the new layer is
  // written straight into the existing entry.
  renderer->GetEntity()->SetLayer(4);  // the layer-changed message
  EXPECT_EQ(scene.GetEntry(index).layer, 4);
}

// With a local half size of 1, scale (2,2,2) gives a world extent of 2 and an inverse scale of
// 1/2. Scale (1,3,1) instead turns the local y extent into 3 and leaves the matrix diagonal at 1;
// if the matrix held the scale as well, it would be applied twice.
TEST_F(RenderTest, ANonUniformScaleIsFoldedIntoTheLocalBoundsAndAUniformOneIntoTheInverseScale) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3(), 1.0f);
  TransformComponent* transform = TransformOf(renderer->GetEntity());
  transform->SetLocalScale(Vector3(2, 2, 2));
  const CenterExtentBox& uniform = renderer->GetNode().GetWorldBounds();
  EXPECT_FLOAT_EQ(uniform.extent.x, 2.0f);
  EXPECT_FLOAT_EQ(renderer->GetNode().inverseScale, 0.5f);
  transform->SetLocalScale(Vector3(1, 3, 1));
  const CenterExtentBox& stretched = renderer->GetNode().GetWorldBounds();
  EXPECT_FLOAT_EQ(stretched.extent.y, 3.0f);
  EXPECT_FLOAT_EQ(renderer->GetNode().localBounds.extent.y, 3.0f);  // the scale is in the local bounds
  EXPECT_FLOAT_EQ(renderer->GetNode().worldMatrix.m[5], 1.0f);      // and not in the matrix
}

// A renderer whose own bounds change (a mesh edited, a material count set)
// refreshes its bounds without a transform change: its non-uniform scale
// must stay in the world bounds the scene culls with.
TEST_F(RenderTest, ABoundsOnlyRefreshKeepsANonUniformScale) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3(4, 0, 0), 1.0f);
  TransformComponent* transform = TransformOf(renderer->GetEntity());
  transform->SetLocalScale(Vector3(3, 1, 0.5f));
  const CenterExtentBox before = renderer->GetNode().GetWorldBounds();
  EXPECT_FLOAT_EQ(before.extent.x, 3.0f);
  EXPECT_FLOAT_EQ(before.extent.z, 0.5f);
  struct Refresh {
    const char* name;
    float halfSize;
  };
  // With scale (3, 1, 0.5), half size 1 must give (3, 1, 0.5) again and half size 2 must give (6,
  // 2, 1). The unchanged case catches a scale that is lost, which gives x = 1, or folded in a
  // second time, which gives x = 9.
  for (const Refresh& refresh : {Refresh{"same bounds", 1.0f}, Refresh{"larger bounds", 2.0f}}) {
    renderer->bounds.extent = Vector3(refresh.halfSize, refresh.halfSize, refresh.halfSize);
    // Only the bounds are marked here; the transform is not touched, so the refresh has to apply
    // the scale by itself.
    renderer->MarkBoundsDirty();
    const CenterExtentBox& after = renderer->GetNode().GetWorldBounds();
    EXPECT_FLOAT_EQ(after.center.x, 4.0f) << refresh.name;
    EXPECT_FLOAT_EQ(after.extent.x, 3.0f * refresh.halfSize) << refresh.name;
    EXPECT_FLOAT_EQ(after.extent.y, 1.0f * refresh.halfSize) << refresh.name;
    EXPECT_FLOAT_EQ(after.extent.z, 0.5f * refresh.halfSize) << refresh.name;
    EXPECT_FLOAT_EQ(renderer->GetNode().localBounds.extent.x, 3.0f * refresh.halfSize) << refresh.name;
    EXPECT_FLOAT_EQ(renderer->GetNode().worldMatrix.m[0], 1.0f) << refresh.name << ": the scale stays out of the matrix";
  }
}

TEST_F(RenderTest, SubsetIndicesAndMaterialCounts) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3());
  renderer->SetMaterialCount(3);
  // Slots start out with their own number, so {0, 1, 2} becomes {0, 1, 0}. Growing to five below
  // gives the new slot 4 the index 4.
  renderer->SetSubsetIndex(2, 0);
  EXPECT_EQ(renderer->GetSubsetIndices(), (LabeledVector<int32_t>{{0, 1, 0}, LabeledAllocator<int32_t>(31)}));
  EXPECT_EQ(renderer->GetNode().GetSubsetIndex(2), 0);
  renderer->SetMaterialCount(5);
  EXPECT_EQ(renderer->GetSubsetIndices().size(), 5u);
  EXPECT_EQ(renderer->GetSubsetIndices()[4], 4);
  // The same count again queues nothing.
  GetRendererScene().AgeVisibility();
  const int32_t queued = GetRendererScene().GetDirtyBoundsCount();
  // Cleared by hand so that a call which marks the bounds again is seen even if the queue length
  // stays the same.
  renderer->GetNode().boundsDirty = 0;
  renderer->SetMaterialCount(5);
  EXPECT_EQ(GetRendererScene().GetDirtyBoundsCount(), queued);
  EXPECT_EQ(renderer->GetNode().boundsDirty, 0);
  renderer->ClearSubsetIndices();
  // With the list cleared, a slot answers with its own number.
  EXPECT_EQ(renderer->GetNode().GetSubsetIndex(3), 3);
}

// The sources are tried in order: the anchor's transform, then the centre in the given
// visible-node record, then the node's own world centre, and zero if that is not a number. The
// test climbs from the fallbacks to the anchor.
TEST_F(RenderTest, ProbeAnchorPositionFallsBackToTheBoundsCentreThenToZero) {
  TestRenderer* renderer = MakeRenderer("Thing", Vector3(1, 2, 3));
  float position[3];
  renderer->SetProbeAnchor(ObjectRef(123456));  // does not resolve
  // Called for its effect, with the result dropped: it brings the node's world bounds up to date
  // before the position is read from them.
  renderer->GetNode().GetWorldBounds();
  renderer->GetProbeAnchorPosition(position, nullptr);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(1, 2, 3));
  VisibleNodeRecord record;
  record.worldBounds.center = Vector3(7, 8, 9);
  renderer->GetProbeAnchorPosition(position, &record);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(7, 8, 9));
  // A NaN in x alone makes the whole position zero; y and z are not kept.
  renderer->GetNode().worldBounds.center.x = std::nanf("");
  renderer->GetProbeAnchorPosition(position, nullptr);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(0, 0, 0));
  EntityObject* anchor = MakeEntity("Anchor", Vector3(-4, 0, 0));
  renderer->SetProbeAnchor(ObjectRef(TransformOf(anchor)->GetInstanceId()));
  // The record is passed again to show that an anchor which resolves wins over it.
  renderer->GetProbeAnchorPosition(position, &record);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(-4, 0, 0));
}

TEST_F(RenderTest, VisibilityCallbacksHearTheirEvents) {
  // Static so that the callback below can reach it without a capture and still be passed as a
  // plain function. It outlives the test body, hence the clear before use.
  static std::vector<std::string> events;
  events.clear();
  auto record = [](void* argument, RendererBase*, int32_t event) {
    events.push_back(std::string(static_cast<const char*>(argument)) + ":" + std::to_string(event));
  };
  TestRenderer* renderer = MakeRenderer("Thing", Vector3());
  static const char kFirst[] = "first";
  static const char kSecond[] = "second";
  renderer->AddVisibilityCallback(record, const_cast<char*>(kFirst));
  renderer->AddVisibilityCallback(record, const_cast<char*>(kSecond));
  renderer->GetNode().NotifyBecameVisible();
  EXPECT_EQ(renderer->GetNode().visible, 1);
  // Both registrations share one function, so the argument has to be matched as well; otherwise
  // the first one could be removed instead.
  renderer->RemoveVisibilityCallback(record, const_cast<char*>(kSecond));
  renderer->SetEnabled(false);
  // The latest callback is told first. Becoming visible sends event 0 to both, and disabling the
  // renderer sends event 1 twice to the one that is left.
  EXPECT_EQ(events, (std::vector<std::string>{"second:0", "first:0", "first:1", "first:1"}));
  events.clear();
  Destroy(renderer->GetEntity());
  // Destroying the renderer sends event 2 alone, with no further event 1, since it was already
  // disabled.
  EXPECT_EQ(events, (std::vector<std::string>{"first:2"}));
}

// The material service as a recording fake: a shared object in a slot is
// replaced by the one stand-in copy; the copy itself is handed back as is.
struct OwnMaterialFake {
  static inline ObjectBase* copy = nullptr;
  static inline int made = 0;
  static inline std::vector<std::pair<InstanceId, InstanceId>> destroyed;
  static ObjectBase* Instantiate(ObjectBase* shared, ObjectBase*, bool) {
    // Returns before the count, so `made` counts the shared objects replaced and not the accesses.
    if (shared == copy) return copy;
    ++made;
    return copy;
  }
  static void Destroy(InstanceId material, InstanceId renderer) { destroyed.emplace_back(material, renderer); }
};

TEST_F(RenderTest, AnOwnMaterialReplacesTheSlotOnceAndGoesWithItsRenderer) {
  const RendererShaderServices saved = GetRendererShaderServices();
  // Starts from the current services, so only the two functions set below differ during the test.
  RendererShaderServices services = saved;
  services.instantiateMaterialFor = &OwnMaterialFake::Instantiate;
  services.destroyOwnMaterial = &OwnMaterialFake::Destroy;
  SetRendererShaderServices(services);
  OwnMaterialFake::made = 0;
  OwnMaterialFake::destroyed.clear();
  // Entities play the materials here, which works because the fake looks only at addresses and
  // ids.
  EntityObject* shared = MakeEntity("Shared stand-in");
  EntityObject* copy = MakeEntity("Copy stand-in");
  OwnMaterialFake::copy = copy;
  TestRenderer* renderer = MakeRenderer("Tinted", Vector3());
  TestRenderer* other = MakeRenderer("Untouched", Vector3(2, 0, 0));
  for (TestRenderer* r : {renderer, other}) {
    r->SetMaterialCount(2);
    r->SetMaterialAt(0, ObjectRef(shared->GetInstanceId()));
    r->SetMaterialAt(1, ObjectRef(shared->GetInstanceId()));
  }
  EXPECT_EQ(renderer->GetOwnMaterialInstance(1, false), copy);
  EXPECT_EQ(renderer->GetMaterialId(1), copy->GetInstanceId()) << "the copy took the slot";
  EXPECT_EQ(renderer->GetMaterialId(0), shared->GetInstanceId()) << "the other slot keeps the shared one";
  EXPECT_EQ(renderer->GetOwnMaterialInstance(1, false), copy);
  EXPECT_EQ(OwnMaterialFake::made, 1) << "the second access finds the copy in the slot";
  // A slot past the end grows the material list.
  EXPECT_EQ(renderer->GetOwnMaterialInstance(3, false), copy);
  // Slot 3 needs places 0 to 3, so the list of two becomes four.
  EXPECT_EQ(renderer->GetMaterialCount(), 4);
  // No slot has a negative index: nothing is made.
  EXPECT_EQ(renderer->GetOwnMaterialInstance(-1, false), nullptr);
  // One for slot 1 and one for slot 3; the repeated access and the negative index added none.
  EXPECT_EQ(OwnMaterialFake::made, 2);
  EXPECT_EQ(renderer->GetOwnMaterialCopies().size(), 2u);
  // Read now because the renderer no longer exists when the recorded calls are compared with it.
  const InstanceId rendererId = renderer->GetInstanceId();
  Destroy(renderer->GetEntity());
  // One call for each copy made, even though the fake handed out the same object both times.
  ASSERT_EQ(OwnMaterialFake::destroyed.size(), 2u);
  for (const auto& call : OwnMaterialFake::destroyed) {
    EXPECT_EQ(call.first, copy->GetInstanceId());
    EXPECT_EQ(call.second, rendererId);
  }
  // A renderer that made no copy destroys none.
  OwnMaterialFake::destroyed.clear();
  Destroy(other->GetEntity());
  EXPECT_TRUE(OwnMaterialFake::destroyed.empty());
  SetRendererShaderServices(saved);
}

// The second renderer moves from index 1 into the freed place 0, and its own stored index has to
// follow, or InScene would look past the end.
TEST_F(RenderTest, DestroyingARendererInTheSceneTakesItOut) {
  TestRenderer* first = MakeRenderer("First", Vector3());
  TestRenderer* second = MakeRenderer("Second", Vector3());
  Destroy(first->GetEntity());
  EXPECT_EQ(GetRendererScene().GetEntryCount(), 1);
  EXPECT_EQ(second->GetSceneIndex(), 0);
  EXPECT_TRUE(InScene(*second));
}

// Every entry of the scene belongs to one of `renderers` that wants to be
// drawn, and each of those is in the scene exactly once at its own index;
// an entry whose removal waits for the camera's end holds no node.
void ExpectSceneHoldsExactly(const std::vector<TestRenderer*>& renderers) {
  RendererScene& scene = GetRendererScene();
  // Queued removals still occupy entries, so they are part of the expected count from the start.
  int32_t wanted = scene.GetPendingRemovalCount();
  for (TestRenderer* renderer : renderers) {
    // Being enabled stands for wanting to be drawn, so callers must pass live renderers that are
    // shown and on active entities. A destroyed one has to be left out of the list.
    if (!renderer->IsEnabled()) {
      EXPECT_EQ(renderer->GetSceneIndex(), -1) << renderer->GetName();
      continue;
    }
    ++wanted;
    EXPECT_TRUE(InScene(*renderer)) << renderer->GetName();
  }
  EXPECT_EQ(scene.GetEntryCount(), wanted);
  for (int32_t i = 0; i < scene.GetEntryCount(); ++i) {
    const RenderNodeData* node = scene.GetEntry(i).node;
    if (scene.GetEntry(i).removalPending != 0) {
      EXPECT_EQ(node, nullptr) << "entry " << i << " waits for removal";
      continue;
    }
    // The match needs both the node and the index, so an entry that moved without its renderer
    // being told is reported as stale.
    const bool known = std::any_of(renderers.begin(), renderers.end(), [&](TestRenderer* renderer) {
      return renderer->IsEnabled() && &renderer->GetNode() == node && renderer->GetSceneIndex() == i;
    });
    EXPECT_TRUE(known) << "entry " << i << " is stale";
  }
}

// Scripts disable renderers from will-draw handlers while the scene is
// locked; the queued removal must survive other renderers leaving at once
// before the camera ends (their swap-with-last moves), and must not take
// the entry of a renderer added meanwhile.
TEST_F(RenderTest, ARemovalQueuedWhileLockedSurvivesImmediateRemovalsBeforeTheCameraEnds) {
  TestRenderer* a = MakeRenderer("A", Vector3());
  TestRenderer* b = MakeRenderer("B", Vector3());
  TestRenderer* c = MakeRenderer("C", Vector3());
  RendererScene& scene = GetRendererScene();
  scene.SetLocked(true);
  // Entries are A 0, B 1, C 2. C's entry stays in place without a node, while C itself already
  // reports index -1.
  c->SetEnabled(false);  // queued
  scene.SetLocked(false);
  b->SetEnabled(false);  // at once: the last entry (C's) moves into B's slot
  // E is appended at index 2, where C's entry was when its removal was queued. A removal that
  // remembered the old number would now take out E instead of the entry at 1.
  TestRenderer* e = MakeRenderer("E", Vector3());
  ExpectSceneHoldsExactly({a, b, c, e});
  // Drops C's entry at 1 and moves E there, leaving A 0 and E 1. That is why C comes back at index
  // 2 below.
  scene.EndCamera();
  ExpectSceneHoldsExactly({a, b, c, e});
  EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
  c->SetEnabled(true);
  ProcessPendingSceneRenderers();
  ExpectSceneHoldsExactly({a, b, c, e});
  EXPECT_EQ(c->GetSceneIndex(), 2);
}

// A renderer disabled while the scene is locked and destroyed before the
// removal runs leaves nothing the next cull, bounds refresh or ageing pass
// could reach; the ageing pass applies the removal when no screen camera
// ends the frame.
TEST_F(RenderTest, ARendererDestroyedWithItsRemovalQueuedLeavesNoPointerBehind) {
  TestRenderer* a = MakeRenderer("A", Vector3());
  TestRenderer* b = MakeRenderer("B", Vector3());
  TestRenderer* c = MakeRenderer("C", Vector3());
  RendererScene& scene = GetRendererScene();
  // Gives B's entry a visibility state and a queued bounds update, so the ageing pass has reasons
  // to visit it after B is gone.
  scene.GetVisibility(b->GetSceneIndex()) = kSeenLastFrame;
  scene.QueueBoundsUpdate(b->GetSceneIndex());
  // Kept only to compare addresses; the node is freed with its renderer and must not be read
  // through this pointer.
  const RenderNodeData* gone = &b->GetNode();
  scene.SetLocked(true);
  b->SetEnabled(false);
  Destroy(b->GetEntity());
  scene.SetLocked(false);
  for (int32_t i = 0; i < scene.GetEntryCount(); ++i) EXPECT_NE(scene.GetEntry(i).node, gone) << "entry " << i;
  // Applies the queued removal without any EndCamera call.
  scene.AgeVisibility();
  EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
  ExpectSceneHoldsExactly({a, c});
}

// Writes one renderer to a byte array and reads it into another, setting values before the write
// that the checks at the end look for one by one.
TEST_F(RenderTest, StoredFieldsOfTheRendererBaseRoundTrip) {
  TestRenderer* source = MakeRenderer("Source", Vector3());
  source->SetEnabled(false);
  source->GetNode().castShadows = 0;
  source->SetLightmapIndex(7);
  const float scaleOffset[4] = {0.5f, 0.25f, 0.125f, 2.0f};
  source->SetLightmapScaleOffset(scaleOffset);
  source->SetMaterialCount(2);
  // The id need not name a live object, because only the number is written and compared. Slot 0 is
  // left unset.
  source->SetMaterialAt(1, ObjectRef(42));
  source->SetSubsetIndex(0, 3);
  source->SetProbeLit(true);
  ArchiveByteArray bytes;
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer(0);
  ASSERT_TRUE(writer.Open(sink));
  source->TransferWrite(writer);
  ASSERT_TRUE(writer.Close());
  // The copy stays on an inactive entity, so reading its fields does not involve the scene.
  EntityObject* entity = MakeEntity("Copy", Vector3(), false);
  auto* copy = Attach<TestRenderer>(entity);
  ByteArrayPageSource pages(bytes);
  BinaryObjectReader reader(0);
  reader.Open(pages, 0, bytes.Size());
  copy->TransferRead(reader);
  // The reader must stop exactly at the end of the written bytes. A field handled in only one
  // direction would make the two sizes differ.
  EXPECT_EQ(reader.Close(), bytes.Size());
  EXPECT_FALSE(copy->IsEnabled());
  EXPECT_EQ(copy->GetNode().castShadows, 0);
  EXPECT_EQ(copy->GetLightmapIndex(), 7);
  EXPECT_EQ(copy->GetNode().lightmapScaleOffset[3], 2.0f);
  EXPECT_EQ(copy->GetMaterialCount(), 2);
  EXPECT_EQ(copy->GetMaterialId(1), 42);
  EXPECT_EQ(copy->GetSubsetIndexFor(0), 3);
  EXPECT_TRUE(copy->IsProbeLit());
}

// --- Render node helpers ---

TEST(RenderNodeHelpers, LightmapIndicesOutOfRangeAreReportedAndStoredAsNone) {
  RenderNodeData node(kRenderNodeMeshRenderer);
  orrery::testing::ReportCapture capture;
  // The index is kept in a small range where 255 means none, so 256 is turned into 255 and
  // reported once.
  node.SetLightmapIndex(256);
  EXPECT_EQ(node.lightmapIndex, 255);
  EXPECT_EQ(capture.Count(), 1u);
  // Asking for none with -1 is valid: it stores the same 255 but adds no report, and it reads back
  // as -1.
  node.SetLightmapIndex(-1);
  EXPECT_EQ(node.lightmapIndex, 255);
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(node.GetLightmapIndex(), -1);
  // 254 counts as an index but not as a lightmap, so the two questions cannot replace each other;
  // 3 satisfies both.
  node.SetLightmapIndex(254);
  EXPECT_TRUE(node.HasLightmapIndex());
  EXPECT_FALSE(node.HasLightmap());
  node.SetLightmapIndex(3);
  EXPECT_TRUE(node.HasLightmap());
}

// Up to 0.04045 the curve is a straight line, value / 12.92; above that it is ((value + 0.055) /
// 1.055)^2.4, which gives 0.214041 for 0.5. Past one it is the plain power, so 2 gives 2^2.4,
// about 5.28, where the offset formula would give about 4.95.
TEST(RenderNodeHelpers, GammaToLinearFollowsTheSrgbCurveAndContinuesAboveOne) {
  EXPECT_FLOAT_EQ(GammaToLinearChannel(0.0f), 0.0f);
  EXPECT_NEAR(GammaToLinearChannel(0.04045f), 0.04045f / 12.92f, 1e-7f);
  EXPECT_NEAR(GammaToLinearChannel(0.5f), 0.214041f, 1e-5f);
  EXPECT_FLOAT_EQ(GammaToLinearChannel(1.0f), 1.0f);
  EXPECT_NEAR(GammaToLinearChannel(2.0f), std::pow(2.0f, 2.4f), 1e-4f);
  // The largest float below one still uses the offset formula, so this checks that the pieces meet
  // at one without a jump.
  EXPECT_NEAR(GammaToLinearChannel(std::nextafter(1.0f, 0.0f)), 1.0f, 1e-5f);

  const ColorRGBA color(0.5f, 0.25f, 1.0f, 0.3f);
  // The setting is global, so it is read first and put back at the end.
  const int32_t saved = GetColorSpaceSetting();
  SetColorSpaceSetting(0);
  const ColorRGBA same = ColorToActiveSpace(color);
  // Compared byte for byte: with setting 0 the colour must come back untouched, not merely close.
  EXPECT_EQ(std::memcmp(&same, &color, sizeof(color)), 0);
  SetColorSpaceSetting(1);
  const ColorRGBA linear = ColorToActiveSpace(color);
  EXPECT_NEAR(linear.r, 0.214041f, 1e-5f);
  // Alpha is not a colour channel and passes through the conversion unchanged.
  EXPECT_FLOAT_EQ(linear.a, 0.3f);
  SetColorSpaceSetting(saved);
}

}  // namespace
}  // namespace orrery::render_test::renderer_base_tests

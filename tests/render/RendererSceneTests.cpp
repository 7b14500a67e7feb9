/*
 * Checks how a RendererScene keeps its table of entries, from adding and removing to culling and
 * visibility notices, without a real camera or device. The tests put FakeNodes into a scene, then
 * run CullAll with a callback whose return value says whether the entry counts as seen. What
 * happened comes back through function-level static lists: the callback writes the names of kept
 * nodes, and the nodes write the notices the scene sends them. Those lists outlive a test, so the
 * fixture clears them in SetUp. A frame is one or more culls followed by AgeVisibility, and the
 * notices depend on that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/TransientRenderNode.h"

namespace orrery::renderer_scene_tests {
namespace {

// Nodes reach this list from inside scene calls, where they have no way to the running test. It is
// shared by all tests of the program, and its order is the order in which the scene sent the
// notices.
std::vector<std::string>& Notices() {
  static std::vector<std::string> notices;
  return notices;
}

// A node with fixed world bounds that records what the scene tells it.
class FakeNode final : public RenderNodeData {
 public:
  // The box reaches 0.5 to each side of the centre, so a node at z 5 covers 4.5 to 5.5. Both dirty
  // flags are cleared, so the bounds given here stand until a test sets boundsDirty and queues the
  // entry.
  FakeNode(const char* nodeName, const Vector3& center, int32_t nodeLayer = 0)
      : RenderNodeData(kRenderNodeMeshRenderer), name(nodeName), layer(nodeLayer) {
    worldBounds = CenterExtentBox(center, Vector3(0.5f, 0.5f, 0.5f));
    transformDirty = 0;
    boundsDirty = 0;
  }
  // Replaces the centre and leaves the extent alone. A test must set movedCenter before it lets
  // the scene refresh a dirty node.
  void UpdateWorldBounds() override { worldBounds.center = movedCenter; }
  void NotifyBecameVisible() override { Notices().push_back(std::string("visible:") + name); }
  void NotifyBecameInvisible() override { Notices().push_back(std::string("invisible:") + name); }
  int32_t GetLayer() const override { return layer; }
  // The scene calls this when it moves an entry to another index. Tests that remove by
  // node.sceneIndex rely on it, since the index Add returned goes stale once a removal fills its
  // gap with this node.
  void SetSceneIndex(int32_t index) override { sceneIndex = index; }

  // Borrowed pointer: the characters must outlive the node.
  const char* name;
  int32_t layer;
  int32_t sceneIndex = -1;
  Vector3 movedCenter;
};

// Planes of the box -10..10 on x and y, 0..100 on z.
CullingParameters BoxParams() {
  CullingParameters params;
  // A plane is a normal and an offset, and a point is inside when normal · point + offset is not
  // negative. For planes[1] that is -x + 10 >= 0, so x 10 is the limit. The far plane comes last,
  // so a test can drop it by lowering planeCount to 5.
  params.planes[0] = {1, 0, 0, 10};
  params.planes[1] = {-1, 0, 0, 10};
  params.planes[2] = {0, 1, 0, 10};
  params.planes[3] = {0, -1, 0, 10};
  params.planes[4] = {0, 0, 1, 0};
  params.planes[5] = {0, 0, -1, 100};
  params.planeCount = 6;
  params.layerFilter = LayerMask::All();
  return params;
}

std::vector<std::string>& Culled() {
  static std::vector<std::string> culled;
  return culled;
}

// The cast holds because the tests using this callback put nothing but FakeNodes in the scene;
// transient nodes need a callback of their own. Returning true marks the entry as seen.
bool Collect(void*, SceneEntry& entry, const CenterExtentBox&) {
  Culled().push_back(static_cast<FakeNode*>(entry.node)->name);
  return true;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Notices().clear();
    Culled().clear();
  }
  // The detail hooks are set for the whole process, so a test's hooks would otherwise still be at
  // work in the tests after it.
  void TearDown() override { SetDetailLevelHooks(DetailLevelHooks{}); }

  // Records the returned index in the node as well, -1 included when the scene refuses it.
  int32_t Add(FakeNode& node) {
    node.sceneIndex = scene.Add(&node);
    return node.sceneIndex;
  }
  // Clears the list first, so the result holds the names of this one cull in callback order. The
  // cull has the usual side effects: it flushes queued bounds, sets visibility bits and sends
  // became-visible notices.
  std::vector<std::string> CullNames(CullingParameters params) {
    Culled().clear();
    scene.CullAll(params, &Collect, nullptr, nullptr);
    return Culled();
  }

  // A fresh scene for each test, separate from the process-wide one behind GetRendererScene().
  RendererScene scene;
};

TEST_F(SceneTest, AddWhileLockedIsRefusedAndLaterAppendsAtTheEnd) {
  FakeNode a("a", {0, 0, 5});
  FakeNode b("b", {0, 0, 6});
  EXPECT_EQ(Add(a), 0);
  scene.SetLocked(true);
  // Goes to the scene directly and not through the fixture's Add, as the refusal itself is the
  // result under test. The count on the next line shows that no half-made entry stays behind.
  EXPECT_EQ(scene.Add(&b), -1);
  EXPECT_EQ(scene.GetEntryCount(), 1);
  scene.SetLocked(false);
  EXPECT_EQ(Add(b), 1);
  EXPECT_EQ(scene.GetEntry(1).node, &b);
}

TEST_F(SceneTest, RemovalMovesTheLastEntryWithItsBoundsVisibilityAndQueuedBounds) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(std::make_unique<FakeNode>("n", Vector3(0, 0, static_cast<float>(i))));
    Add(*nodes.back());
  }
  // Gives entry 4 a visibility value and a queued flag that the other entries lack, so the checks
  // can tell whether they travelled with it.
  scene.GetVisibility(4) = 5;
  scene.QueueBoundsUpdate(4);
  // The gap at 1 is filled from the end: entry 4 moves there and entries 0, 2 and 3 keep their
  // indices. Node, bounds, visibility and queued flag have to move together, or index 1 would
  // describe two different nodes.
  scene.Remove(1);
  ASSERT_EQ(scene.GetEntryCount(), 4);
  EXPECT_EQ(scene.GetEntry(1).node, nodes[4].get());
  EXPECT_EQ(nodes[4]->sceneIndex, 1);
  EXPECT_EQ(scene.GetVisibility(1), 5);
  EXPECT_EQ(scene.GetBounds(1).center.z, 4.0f);
  EXPECT_EQ(scene.GetEntry(1).boundsQueued, 1);
  EXPECT_EQ(scene.GetDirtyBoundsCount(), 2);  // the old index 4 and the new index 1
  // Removing the last entry only shrinks.
  scene.Remove(3);
  EXPECT_EQ(scene.GetEntryCount(), 3);
  EXPECT_EQ(scene.GetEntry(1).node, nodes[4].get());
}

// Nothing culls (a windowless player has no camera that draws) while
// renderers leave the scene and come back every frame: the bounds queue
// keeps within the entries instead of growing by the indices each removal
// leaves behind, and the flush that finally comes still refreshes every
// queued entry.
TEST_F(SceneTest, BoundsQueueStaysWithinTheEntriesWhenNothingFlushesIt) {
  // With 8 entries the queue may hold 16 indices at most, while 1000 cycles that each left one
  // stale index behind would pass 1000.
  constexpr int kNodes = 8;
  std::vector<std::unique_ptr<FakeNode>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<FakeNode>("n", Vector3(0, 0, static_cast<float>(i))));
    scene.QueueBoundsUpdate(Add(*nodes.back()));
  }
  int32_t largestQueue = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    // Each cycle removes one node and adds it back, so there are 8 entries again and cycle % 8 is
    // a valid index. The node added back goes to the end, which shuffles the order from cycle to
    // cycle.
    FakeNode& leaving = *static_cast<FakeNode*>(scene.GetEntry(cycle % kNodes).node);
    scene.Remove(leaving.sceneIndex);
    scene.QueueBoundsUpdate(Add(leaving));
    largestQueue = std::max(largestQueue, scene.GetDirtyBoundsCount());
  }
  EXPECT_LE(largestQueue, 2 * kNodes);
  for (int i = 0; i < kNodes; ++i) {
    // New centres run from z 20 to 27, inside the culling box. Nothing is queued again here: the
    // nodes are only marked dirty, so a refresh can come only from queue entries that survived the
    // cycles.
    nodes[static_cast<size_t>(i)]->movedCenter = Vector3(0, 0, 20.0f + static_cast<float>(i));
    nodes[static_cast<size_t>(i)]->boundsDirty = 1;
  }
  CullNames(BoxParams());
  EXPECT_EQ(scene.GetDirtyBoundsCount(), 0);
  for (int i = 0; i < kNodes; ++i) {
    const FakeNode& node = *nodes[static_cast<size_t>(i)];
    ASSERT_GE(node.sceneIndex, 0);
    // The entry is found through node.sceneIndex because the cycles changed the order. Node 3 must
    // show z 23 wherever it ended up.
    EXPECT_EQ(scene.GetBounds(node.sceneIndex).center.z, 20.0f + static_cast<float>(i)) << i;
  }
}

// Renderers about to join ask for room first (where they were enabled,
// not in the frame pass that adds them): the adds that follow fit in it,
// and the room doubles rather than growing by the few asked for.
TEST_F(SceneTest, AddsWithinTheRoomAskedForFindItThere) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(std::make_unique<FakeNode>("n", Vector3(0, 0, static_cast<float>(i))));
    Add(*nodes.back());
  }
  const uint32_t before = scene.GetEntryRoom();
  // Asks for three more than the free room. With room for 8 and 5 entries the request is 8 - 5 + 3
  // = 6, which needs 11, and the room must then become at least 16. The unsigned subtraction
  // cannot wrap, since the five entries already fit.
  scene.ReserveForAdds(before - 5u + 3u);
  const uint32_t room = scene.GetEntryRoom();
  EXPECT_GE(room, 2 * before);
  // Fills the scene to exactly the room it reported; an add that reallocated on the way would show
  // as a changed room.
  while (static_cast<uint32_t>(scene.GetEntryCount()) < room) {
    nodes.push_back(std::make_unique<FakeNode>("n", Vector3(0, 0, 1)));
    ASSERT_GE(Add(*nodes.back()), 0);
    EXPECT_EQ(scene.GetEntryRoom(), room);
  }
  // The scene is full at this point, so a request for nothing must not be taken as a reason to
  // grow.
  scene.ReserveForAdds(0);
  EXPECT_EQ(scene.GetEntryRoom(), room);
}

TEST_F(SceneTest, RemovalOutOfRangeIsReportedAndChangesNothing) {
  FakeNode a("a", {0, 0, 5});
  Add(a);
  orrery::testing::ReportCapture capture;
  // The one entry has index 0, so 3 lies past the end and -1 before the start. Each call gives one
  // report, hence the count of 2.
  EXPECT_EQ(scene.Remove(3), nullptr);
  EXPECT_EQ(scene.Remove(-1), nullptr);
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(scene.GetEntryCount(), 1);
}

TEST_F(SceneTest, RemovalsWhileLockedWaitForEndCameraAndRunHighestFirst) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
  for (const char* name : names) {
    nodes.push_back(std::make_unique<FakeNode>(name, Vector3(0, 0, 5)));
    Add(*nodes.back());
  }
  scene.SetLocked(true);
  // While locked, Remove still returns the node but leaves the entry in place, so the indices stay
  // put for whoever is walking the table.
  EXPECT_EQ(scene.Remove(3), nodes[3].get());
  EXPECT_EQ(scene.Remove(7), nodes[7].get());
  EXPECT_EQ(scene.GetEntryCount(), 10);
  EXPECT_EQ(scene.GetPendingRemovalCount(), 2);
  // A pending removal is skipped by every cull.
  const std::vector<std::string> seen = CullNames(BoxParams());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "n3"), 0);
  // The lock must be lifted before EndCamera carries the removals out. The order shows in the
  // result: with 3 removed first, n9 would land at 3 and n8 at 7, the reverse of what is checked
  // below.
  scene.SetLocked(false);
  scene.EndCamera();
  ASSERT_EQ(scene.GetEntryCount(), 8);
  // 7 first: n9 moves to 7; then 3: n8 moves to 3.
  EXPECT_EQ(scene.GetEntry(7).node, nodes[9].get());
  EXPECT_EQ(scene.GetEntry(3).node, nodes[8].get());
  EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
}

TEST_F(SceneTest, CullKeepsEntriesInsideThePlanesInOrderAndMarksThemSeen) {
  FakeNode in1("in1", {0, 0, 5});
  FakeNode out("out", {50, 0, 5});
  // Covers x 9.1 to 10.1 and so straddles the plane at 10. A box is dropped only when it lies
  // wholly outside a plane, as "out" does with x 49.5 to 50.5.
  FakeNode in2("in2", {9.6f, 0, 99});
  Add(in1);
  Add(out);
  Add(in2);
  EXPECT_EQ(CullNames(BoxParams()), (std::vector<std::string>{"in1", "in2"}));
  // One cull sets both bits: seen in this frame, and told about it.
  EXPECT_EQ(scene.GetVisibility(0), kSeenThisFrame | kBecameVisibleSent);
  EXPECT_EQ(scene.GetVisibility(1), 0);
}

TEST_F(SceneTest, QueuedBoundsAreRefreshedBeforeTheNextCull) {
  FakeNode node("moving", {0, 0, 5});
  Add(node);
  node.movedCenter = Vector3(0, 0, 500);
  // The dirty flag alone does not make the scene look at the node; the cull refreshes what is in
  // the queue. After QueueBoundsUpdate the box moves to z 500, past the far plane at 100, and the
  // node drops out.
  node.boundsDirty = 1;
  EXPECT_EQ(CullNames(BoxParams()).size(), 1u);  // not queued: the cached bounds stay
  scene.QueueBoundsUpdate(0);
  EXPECT_TRUE(CullNames(BoxParams()).empty());
  EXPECT_EQ(scene.GetBounds(0).center.z, 500.0f);
}

TEST_F(SceneTest, LayerFilterAndLayerDistances) {
  FakeNode near0("near0", {0, 0, 10}, 0);
  FakeNode far0("far0", {0, 0, 60}, 0);
  FakeNode far3("far3", {0, 0, 60}, 3);
  FakeNode hidden("hidden", {0, 0, 10}, 4);
  Add(near0);
  Add(far0);
  Add(far3);
  Add(hidden);
  CullingParameters params = BoxParams();
  // Clears bit 4, so "hidden" goes by its layer although it stands where "near0" is kept.
  params.layerFilter = LayerMask(0xFFFFFFFFu & ~(1u << 4));
  params.layerCullMode = kLayerCullPlanar;
  for (float& d : params.layerFarDistances) d = 100.0f;
  // The nearest face of far0 is at z 59.5, beyond 30, while far3 at the same place is measured
  // against the 100 of layer 3.
  params.layerFarDistances[0] = 30.0f;  // layer 0 culled beyond z 30
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"near0", "far3"}));

  params.layerCullMode = kLayerCullSpherical;
  params.cameraPosition = Vector3(0, 0, 0);
  params.layerFarDistances[0] = 0.0f;   // 0 never culls
  params.layerFarDistances[3] = 60.0f;  // centre exactly at the distance: kept
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"near0", "far0", "far3"}));
  // The spherical mode measures to the centre and not to the box: the front face at 59.5 is nearer
  // than 59.9, yet the centre at 60 is not, so far3 goes.
  params.layerFarDistances[3] = 59.9f;
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"near0", "far0"}));
}

// Planar layer distances that are the far plane's own offset cull what the
// far plane culls, to the last bit: a box touching the plane stays, one a
// hair beyond goes, and a distance one step nearer culls the touching box.
// With the far plane left out of the planes, the distance alone culls.
TEST_F(SceneTest, PlanarLayerDistancesAtTheFarPlane) {
  FakeNode inside0("inside0", {0, 0, 99.4f}, 0);
  // The front face lies at 100.5 - 0.5 = 100, right on the far plane, and that of beyond0 at
  // 100.125. These numbers are exact in binary floating point, so no rounding blurs the
  // comparison.
  FakeNode touching0("touching0", {0, 0, 100.5f}, 0);
  FakeNode beyond0("beyond0", {0, 0, 100.625f}, 0);
  FakeNode touching1("touching1", {0, 0, 100.5f}, 1);
  FakeNode inside1("inside1", {0, 0, 99.4f}, 1);
  Add(inside0);
  Add(touching0);
  Add(beyond0);
  Add(touching1);
  Add(inside1);
  CullingParameters params = BoxParams();
  params.layerCullMode = kLayerCullPlanar;
  for (float& d : params.layerFarDistances) d = 100.0f;
  // The largest float below 100. The touching box of layer 1 passes the far plane but not this
  // distance, whereas the same box on layer 0 passes both.
  params.layerFarDistances[1] = std::nextafter(100.0f, 0.0f);
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"inside0", "touching0", "inside1"}));

  // Leaves out planes[5], the far plane. The list must not change, as the layer distances now do
  // its work.
  params.planeCount = 5;
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"inside0", "touching0", "inside1"}));
  params.layerFarDistances[0] = 99.0f;  // the box 98.9..99.9 straddles 99: kept
  EXPECT_EQ(CullNames(params), (std::vector<std::string>{"inside0", "inside1"}));
}

// An entry is kept when its mask is 0 or shares a bit with its group's mask. The entry mask has 32
// bits and the group mask 8, so entry bits above the eighth can never match.
struct LodMaskCase {
  const char* name;
  uint32_t entryMask;
  uint8_t groupMask;
  bool kept;
};

class SceneLodMask : public SceneTest, public ::testing::WithParamInterface<LodMaskCase> {};

// One mask for each detail group, indexed by the entry's lodGroup. The hook returns a pointer to
// this array and its length of 4, so group 3 used by the test is the last valid one.
uint8_t gGroupMasks[4];
const uint8_t* ComputeTestMasks(const CullingParameters&, int32_t* count) {
  *count = 4;
  return gGroupMasks;
}

TEST_P(SceneLodMask, EntriesOfAGroupShowOnlyAtTheirLevels) {
  const LodMaskCase& c = GetParam();
  DetailLevelHooks hooks;
  hooks.computeMasks = &ComputeTestMasks;
  SetDetailLevelHooks(hooks);
  // Must be written before the cull, which is when the scene asks the hook for the masks.
  gGroupMasks[3] = c.groupMask;
  FakeNode node("node", {0, 0, 5});
  Add(node);
  scene.GetEntry(0).lodGroup = 3;
  scene.GetEntry(0).lodMask = c.entryMask;
  EXPECT_EQ(CullNames(BoxParams()).size(), c.kept ? 1u : 0u);
}

// 0b010 & 0b001 is 0, so that entry is dropped; 0b010 & 0b011 leaves 0b010 and keeps it. 0x100 &
// 0xFF is 0, and since the entry mask itself is not 0 it does not count as having no mask.
INSTANTIATE_TEST_SUITE_P(Table, SceneLodMask,
                         ::testing::Values(LodMaskCase{"NoMaskIgnoresTheGroups", 0, 0b001, true},
                                           LodMaskCase{"OtherLevelDropped", 0b010, 0b001, false},
                                           LodMaskCase{"SharedLevelKept", 0b010, 0b011, true},
                                           LodMaskCase{"OnlyLowEightBitsCount", 0x100, 0xFF, false}),
                         [](const ::testing::TestParamInfo<LodMaskCase>& info) { return std::string(info.param.name); });

TEST_F(SceneTest, WithoutDetailHooksEveryLevelShows) {
  FakeNode node("node", {0, 0, 5});
  Add(node);
  // Both group and mask are set, which would make the entry subject to detail levels; with no hook
  // to supply group masks the scene has to leave them out of account.
  scene.GetEntry(0).lodGroup = 1;
  scene.GetEntry(0).lodMask = 0b100;
  EXPECT_EQ(CullNames(BoxParams()).size(), 1u);
}

TEST_F(SceneTest, BecameVisibleOnceAFrameAndBecameInvisibleTwoAgeingsLater) {
  FakeNode node("n", {0, 0, 5});
  Add(node);
  // Frame N: seen by two cameras, told once.
  scene.AgeVisibility();
  CullNames(BoxParams());
  // The second camera finds the node already told in this frame and sends nothing.
  CullNames(BoxParams());
  EXPECT_EQ(Notices(), (std::vector<std::string>{"visible:n"}));
  // Frame N+1: not seen (moved away).
  scene.AgeVisibility();
  EXPECT_EQ(Notices().size(), 1u);
  CullingParameters nothing = BoxParams();
  // An empty layer filter passes no node, which stands in for the node being out of sight without
  // moving it.
  nothing.layerFilter = LayerMask(0);
  CullNames(nothing);
  // Frame N+2: the ageing pass tells it.
  scene.AgeVisibility();
  EXPECT_EQ(Notices(), (std::vector<std::string>{"visible:n", "invisible:n"}));
  EXPECT_EQ(scene.GetVisibility(0), 0);
}

TEST_F(SceneTest, SeenAgainNextFrameGetsNoSecondNotice) {
  FakeNode node("n", {0, 0, 5});
  Add(node);
  CullNames(BoxParams());
  scene.AgeVisibility();
  // Ageing turns this frame's bit into last frame's and drops the sent bit. The next cull finds
  // the last-frame bit and stays silent, and without such a cull the next ageing sends the
  // became-invisible notice.
  EXPECT_EQ(scene.GetVisibility(0), kSeenLastFrame);
  CullNames(BoxParams());
  EXPECT_EQ(Notices(), (std::vector<std::string>{"visible:n"}));
}

TEST_F(SceneTest, CandidateListsComeFromTheStackUpToTheirLimitAndFromTheHeapBeyond) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  for (int i = 0; i < 600; ++i) nodes.push_back(std::make_unique<FakeNode>("n", Vector3(0, 0, 5)));
  // Adds the nodes in two steps, so one scene is culled on either side of the limit. The byte
  // counts below are four for each entry plus three: 4 × 400 + 3 = 1603 and 4 × 600 + 3 = 2403.
  for (int i = 0; i < 400; ++i) Add(*nodes[static_cast<size_t>(i)]);
  CullNames(BoxParams());
  EXPECT_FALSE(scene.LastCandidatesFromHeap());  // 1603 bytes
  for (int i = 400; i < 600; ++i) Add(*nodes[static_cast<size_t>(i)]);
  EXPECT_EQ(CullNames(BoxParams()).size(), 600u);
  EXPECT_TRUE(scene.LastCandidatesFromHeap());  // 2403 bytes
}

// A listener that records its notices.
class TestListener final : public CullingListener {
 public:
  // The bounds reach 1 to each side of the centre. The entity may be null.
  TestListener(EntityObject* entityObject, const Vector3& center) : entity(entityObject), bounds(center, {1, 1, 1}) {}
  EntityObject* GetListenerEntity() override { return entity; }
  CenterExtentBox GetCullingBounds() override { return bounds; }
  void SetVisibleByCulling(bool visible) override { notices.push_back(visible); }
  EntityObject* entity;
  CenterExtentBox bounds;
  std::vector<bool> notices;
};

TEST_F(SceneTest, ListenersWithoutAnEntityAreSkippedAndUnlinkCleanly) {
  TestListener listener(nullptr, {0, 0, 5});
  scene.AddCullingListener(&listener);
  EXPECT_TRUE(listener.IsLinked());
  scene.BeginCamera();
  CullNames(BoxParams());
  // The listener's box at z 5 lies inside the culling planes, so a test of its bounds would have
  // called it visible. Without an entity it gets a single false instead.
  EXPECT_EQ(listener.notices, (std::vector<bool>{false}));
  listener.Unlink();
  EXPECT_FALSE(listener.IsLinked());
  // A further camera must not reach the unlinked listener, so the number of notices stays at one.
  scene.BeginCamera();
  EXPECT_EQ(listener.notices.size(), 1u);
}

// Transient nodes are culled with the scene's own tests and never enter the
// entries.
TEST_F(SceneTest, TransientNodesOfTheSceneAndOfTheCaller) {
  Matrix4x4 inside;
  inside.SetTranslate(Vector3(0, 0, 5));
  Matrix4x4 outside;
  outside.SetTranslate(Vector3(0, 0, -50));
  const CenterExtentBox unit(Vector3(), Vector3(1, 1, 1));
  // With no camera given, the node goes to the process-wide scene. Its layer 0 tells it apart from
  // the layer 7 node in the list handed to CullAll below.
  SubmitRenderNode(new TransientRenderNode(inside, nullptr, unit, nullptr, 0, true, true, 0), nullptr);
  SubmitRenderNode(new TransientRenderNode(outside, nullptr, unit, nullptr, 0, true, true, 0), nullptr);
  std::vector<int32_t> layers;
  // Captures nothing, so it converts to the plain function pointer CullAll takes; the result list
  // comes in through the data pointer instead.
  auto collect = [](void* data, SceneEntry& entry, const CenterExtentBox&) {
    static_cast<std::vector<int32_t>*>(data)->push_back(entry.layer);
    EXPECT_EQ(entry.noWillRender, 1);
    return true;
  };
  // The scene's list is the process scene's; this test scene has its own.
  GrowableArray<TransientRenderNode*> cameraNodes;
  ASSERT_TRUE(AppendTransientNode(cameraNodes, new TransientRenderNode(inside, nullptr, unit, nullptr, 7, true, true, 0)));
  EXPECT_EQ(cameraNodes.Capacity(), 1u);  // the first submit into an empty array makes room for one
  CullingParameters params = BoxParams();
  scene.CullAll(params, collect, &layers, &cameraNodes);
  EXPECT_EQ(layers, (std::vector<int32_t>{7}));
  EXPECT_EQ(scene.GetEntryCount(), 0);
  DestroyTransientNodes(cameraNodes, 0);
  EXPECT_EQ(cameraNodes.Size(), 0u);
  cameraNodes.Release();
  layers.clear();
  // Of the two nodes submitted above, the one at z -50 fails the near plane, which leaves a single
  // layer 0.
  GetRendererScene().CullAll(params, collect, &layers, nullptr);
  EXPECT_EQ(layers, (std::vector<int32_t>{0}));
  // The process-wide scene lives on after the test, so its nodes must be cleared or later tests
  // would cull them too.
  GetRendererScene().ClearTransientNodes();
  EXPECT_EQ(GetRendererScene().GetTransientNodes().Size(), 0u);
}

TEST(TransientRenderNode, LayerAndSubMeshAreKeptInRange) {
  const CenterExtentBox unit(Vector3(), Vector3(1, 1, 1));
  Matrix4x4 scaled;
  scaled.SetScale(Vector3(2, 2, 2));
  // Layers run from 0 to 31. Both 32 and the -1 further down fall back to layer 0, whose mask is 1
  // << 0 = 1. The scale of 2 doubles the extent from 1 to 2 and gives an inverse scale of 0.5.
  auto* node = new TransientRenderNode(scaled, nullptr, unit, nullptr, 32, false, true, 5);
  EXPECT_EQ(node->nodeLayer, 0);
  EXPECT_EQ(node->GetLayerMask(), 1u);
  EXPECT_EQ(node->submeshIndex, 5);  // without a mesh the value is kept
  EXPECT_EQ(node->castShadows, 0);
  EXPECT_FLOAT_EQ(node->inverseScale, 0.5f);
  EXPECT_EQ(node->worldBounds.extent.x, 2.0f);
  EXPECT_EQ(node->transformDirty, 0);
  delete node;
  node = new TransientRenderNode(scaled, nullptr, unit, nullptr, -1, true, true, 0);
  EXPECT_EQ(node->nodeLayer, 0);
  delete node;
}

}  // namespace
}  // namespace orrery::renderer_scene_tests

namespace orrery::renderer_scene_tests {
namespace {

// Became-visible and became-invisible notices over two frames, for entries
// at every position of a long scene (the notices are looked for eight
// visibility bytes at a time, then one by one).
struct NoticeCase {
  // The seen lists hold entry indices and must stay below entries, because Frame uses them to
  // index its list unchecked.
  const char* name;
  int32_t entries;
  std::vector<int32_t> seenFirst;
  std::vector<int32_t> seenSecond;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of its
// raw bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

std::vector<bool>& KeepThisFrame() {
  static std::vector<bool> keep;
  return keep;
}

// Decides by scene index and not by position, so a test can pick any set of entries as seen. An
// index outside the list counts as not seen.
bool KeepChosen(void*, SceneEntry& entry, const CenterExtentBox&) {
  const int32_t index = static_cast<FakeNode*>(entry.node)->sceneIndex;
  return index >= 0 && static_cast<size_t>(index) < KeepThisFrame().size() && KeepThisFrame()[index];
}

class SceneNotices : public SceneTest, public ::testing::WithParamInterface<NoticeCase> {
 protected:
  // One whole frame. The cull sends the became-visible notices and the ageing after it the
  // became-invisible ones, so visible notices come first within a frame.
  void Frame(const std::vector<int32_t>& seen) {
    KeepThisFrame().assign(static_cast<size_t>(GetParam().entries), false);
    for (int32_t index : seen) KeepThisFrame()[static_cast<size_t>(index)] = true;
    scene.CullAll(params_, &KeepChosen, nullptr, nullptr);
    scene.AgeVisibility();
  }
  // The notices the sets call for, in ascending entry order.
  std::vector<std::string> Expected(const char* kind, const std::vector<int32_t>& in,
                                    const std::vector<int32_t>& notIn) {
    // Collects the entries that are in the first list and not in the second. With an empty second
    // list it returns the whole first list.
    std::vector<std::string> out;
    for (int32_t index = 0; index < GetParam().entries; ++index) {
      const bool inFirst = std::find(in.begin(), in.end(), index) != in.end();
      const bool inSecond = std::find(notIn.begin(), notIn.end(), index) != notIn.end();
      if (inFirst && !inSecond) out.push_back(std::string(kind) + names_[static_cast<size_t>(index)]);
    }
    return out;
  }
  CullingParameters params_ = BoxParams();
  std::vector<std::string> names_;
};

TEST_P(SceneNotices, EachEntryIsToldOnceWhenItsVisibilityChanges) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  // All names are made before the first node, because nodes keep c_str() pointers and a growing
  // vector moves its strings.
  for (int32_t i = 0; i < GetParam().entries; ++i) names_.push_back("n" + std::to_string(i));
  for (int32_t i = 0; i < GetParam().entries; ++i) {
    nodes.push_back(std::make_unique<FakeNode>(names_[static_cast<size_t>(i)].c_str(),
                                               Vector3(0, 0, 5.0f + static_cast<float>(i))));
    // Entry i must be node i, or the indices in the case would mean other entries. The z values go
    // up to 36 in the longest case, inside the far plane, so KeepChosen alone decides what is
    // seen.
    ASSERT_EQ(Add(*nodes.back()), i);
  }
  Frame(GetParam().seenFirst);
  EXPECT_EQ(Notices(), Expected("visible:", GetParam().seenFirst, {}));
  Notices().clear();
  Frame(GetParam().seenSecond);
  // Entries seen in both frames appear in neither part: they get no notice at all.
  std::vector<std::string> expected = Expected("visible:", GetParam().seenSecond, GetParam().seenFirst);
  const std::vector<std::string> gone = Expected("invisible:", GetParam().seenFirst, GetParam().seenSecond);
  expected.insert(expected.end(), gone.begin(), gone.end());
  EXPECT_EQ(Notices(), expected);
  Notices().clear();
  // A third frame seeing the same as the second tells nobody.
  Frame(GetParam().seenSecond);
  EXPECT_TRUE(Notices().empty());
  // Removes from the end, so no entry is moved and i stays the right index throughout.
  for (int32_t i = GetParam().entries - 1; i >= 0; --i) scene.Remove(i);
}

// In the first case 27 entries make three groups of eight and a rest of three. Entries 7, 16 and
// 26 are seen twice and stay silent; 1, 9 and 25 become visible, and 0, 3, 8, 15, 23 and 24
// invisible.
INSTANTIATE_TEST_SUITE_P(
    Positions, SceneNotices,
    ::testing::Values(NoticeCase{"EveryLaneOfThreeWords", 27, {0, 3, 7, 8, 15, 16, 23, 24, 26}, {1, 7, 9, 16, 25, 26}},
                      NoticeCase{"AllThenNone", 19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {}},
                      NoticeCase{"NoneThenTheTail", 17, {}, {16}},
                      NoticeCase{"ShorterThanAWord", 5, {4}, {0, 2}},
                      NoticeCase{"AWholeWordAway", 32, {8, 9, 10, 11, 12, 13, 14, 15}, {0, 31}}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::renderer_scene_tests

// The one registry of everything a camera may draw. Every enabled, shown
// renderer on an active entity holds one entry; every culling pass (a
// camera, a projector, a shadow-casting light) asks it for the entries it
// can see. The tests run in a fixed order: the level's baked visibility
// (when bound and allowed), the culling planes, the layer filter with the
// per-layer cull distances, and the detail-level masks. Survivors go to the
// caller's callback. The scene also keeps each entry's became-visible state
// across cameras and frames, tells culling listeners whether they are seen,
// culls the one-frame transient nodes, and leaves the front of its entry
// array to the baked visibility data's objects.
//
// The baked visibility data and the detail-level groups live in the
// visibility subsystem above: they reach the scene through
// SetBakedVisibilityProvider and SetDetailLevelHooks. Without them (the
// default) the scene culls by planes only and applies no detail masks.
//
// Main thread only. lockDepth is a re-entrancy guard: while it is raised
// Add refuses and Remove defers to EndCamera (or to the next ageing pass,
// for frames without a screen camera). A deferred entry lets go of its node
// at once, so nothing reaches a renderer that left, and it follows its
// entry when other removals move it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Bounds.h"
#include "core/memory/GrowableArray.h"
#include "render/CullingParameters.h"
#include "render/RenderNodeData.h"

namespace orrery {

class EntityObject;
class RenderNodeData;
class RendererScene;
class TransientRenderNode;

struct SceneEntry {
  RenderNodeData* node = nullptr;
  int32_t layer = 0;
  int32_t bakedIndex = -1;
  int32_t lodGroup = 0;
  uint32_t lodMask = 0;
  uint8_t noWillRender = 0;
  uint8_t wantsWillRender = 0;
  uint8_t boundsQueued = 0;
  uint8_t removalPending = 0;
  // While removalPending is set: where the entry's index waits in the
  // scene's pending removals (kept right when the entry moves).
  int32_t pendingSlot = -1;
};

// Visibility byte bits.
inline constexpr uint8_t kSeenThisFrame = 1;
inline constexpr uint8_t kSeenLastFrame = 2;
inline constexpr uint8_t kBecameVisibleSent = 4;

// A component that culls itself by bounds without drawing (the clip players
// of the animation subsystem): it is told whether a pass sees it.
class CullingListener {
 public:
  virtual ~CullingListener() = default;
  // The entity whose layer filters it; null skips the listener.
  virtual EntityObject* GetListenerEntity() = 0;
  virtual CenterExtentBox GetCullingBounds() = 0;
  virtual void SetVisibleByCulling(bool visible) = 0;

  // Unlinks the record from the scene's list (nothing when not linked).
  void Unlink();
  bool IsLinked() const { return scene_ != nullptr; }

  uint8_t visibleInLastCamera = 0;

 private:
  friend class RendererScene;
  RendererScene* scene_ = nullptr;
  CullingListener* previous_ = nullptr;
  CullingListener* next_ = nullptr;
};

// The level's baked visibility data bound to the scene (the visibility
// subsystem provides it). Its objects own scene entries 0 .. count - 1.
class BakedVisibilityProvider {
 public:
  virtual ~BakedVisibilityProvider() = default;
  virtual int32_t GetObjectCount() const = 0;
  // Runs the query of one pass; appends the visible baked slots (ascending)
  // to `visible` (room for GetObjectCount entries) and answers how many.
  virtual int32_t RunQuery(const CullingParameters& params, int32_t* visible) = 0;
  // Whether a box is visible in the result of the last query.
  virtual bool IsBoxVisible(const Vector3& min, const Vector3& max) = 0;
  // The pass is over: the query result is released.
  virtual void EndQuery() = 0;
  // Binds the front of the scene's entries to the data's objects again.
  virtual void Rebuild() = 0;
  // The objects of the data's areas, one per area in area order (an entry
  // that is not a visibility area box stands for an area no box controls);
  // the count, 0 when the data has no areas. The query reads the areas'
  // open bits from the scene (RendererScene::IsAreaOpen).
  virtual int32_t GetAreaObjects(const InstanceId** areaObjects) const {
    *areaObjects = nullptr;
    return 0;
  }
};

// What the scene asks of the detail-level groups.
struct DetailLevelHooks {
  // The current level mask of every group for a pass (index = group index;
  // count written to *count). Null: no masks.
  const uint8_t* (*computeMasks)(const CullingParameters& params, int32_t* count) = nullptr;
  // The cross-fade of a culled node of (group, mask). Not asked for a node
  // in no group (mask 0), which does not fade.
  float (*getFade)(int32_t group, uint32_t mask) = nullptr;
};

// (user data, entry, its world bounds) -> keep it.
using SceneCullCallback = bool (*)(void* userData, SceneEntry& entry, const CenterExtentBox& bounds);

// Where CullAllIntoRecords writes a camera's visible nodes: one record per
// node (at most maxRecords), the nodes whose entities want the will-draw
// message, and whether a record must be copied from its node again after
// the pass (a node was dirty when it was culled).
struct CullRecordSink {
  GrowableArray<VisibleNodeRecord>* records = nullptr;
  GrowableArray<RenderNodeData*>* willDrawNodes = nullptr;
  uint32_t maxRecords = 0;
  uint8_t needsRefresh = 0;
};

// What the last cull through baked visibility did: how many of the level's
// baked slots the query kept and culled, and how many moving entries passed
// against its result. A test aid: the scene tests read it through the
// camera's count log.
struct BakedCullCounts {
  int32_t kept = 0;
  int32_t culled = 0;
  int32_t movingPassed = 0;
  bool operator==(const BakedCullCounts&) const = default;
};

class RendererScene {
 public:
  RendererScene();
  ~RendererScene();
  RendererScene(const RendererScene&) = delete;
  RendererScene& operator=(const RendererScene&) = delete;

  // -1 while locked. The caller then refreshes the entry itself.
  int32_t Add(RenderNodeData* node);
  // Room in every per-entry list for `count` entries more than the scene
  // holds (twice the room when it grows), so that the adds to come take
  // nothing. A renderer asks when it starts waiting to join the scene,
  // which happens where it was enabled or its entity activated, not in the
  // frame pass that adds it.
  void ReserveForAdds(uint32_t count);
  // The entries the per-entry lists have room for: the lists of the cameras
  // are given as much, since a camera's entries are about its visible
  // nodes.
  uint32_t GetEntryRoom() const { return entries_.OwnsStorage() ? entries_.Capacity() : 0; }
  // Told the new room whenever the per-entry lists grow: the lists sized by
  // it (the cameras') then grow in the same request that grew the scene (a
  // renderer enabled or activated, usually by a script), not in the next
  // frame that draws.
  using EntryRoomListener = void (*)(uint32_t room);
  static void SetEntryRoomListener(EntryRoomListener listener);
  // The removed node, null for an index out of range (reported).
  RenderNodeData* Remove(int32_t index);
  void QueueBoundsUpdate(int32_t index);
  void SetLocked(bool locked);
  int32_t GetLockDepth() const { return lockDepth_; }

  void AddCullingListener(CullingListener* listener);

  void BeginCamera();
  void EndCamera();
  void CullAll(CullingParameters& params, SceneCullCallback callback, void* userData,
               GrowableArray<TransientRenderNode*>* extraTransients);
  // The same pass, each visible node written as a record into the sink
  // (AppendCullRecord) in line instead of through a callback.
  void CullAllIntoRecords(CullingParameters& params, CullRecordSink& sink,
                          GrowableArray<TransientRenderNode*>* extraTransients);
  // Also applies removals still waiting from cameras of the last frame.
  void AgeVisibility();
  void ClearTransientNodes();
  // Level unload: the ageing pass once more, then every visibility byte 0.
  void ResetVisibilityState();

  // Transient nodes drawn by every camera of this frame.
  GrowableArray<TransientRenderNode*>& GetTransientNodes() { return transientNodes_; }

  // Baked data (null unbinds) and its rebuild at the next BeginCamera.
  void SetBakedVisibilityProvider(BakedVisibilityProvider* provider);
  BakedVisibilityProvider* GetBakedVisibilityProvider() const { return baked_; }
  void RequestBakedRebuild() { rebuildRequested_ = 1; }
  // The provider's side of a rebind (it reports no objects while it calls
  // these). ClearBakedPart: every entry dynamic again, and the entries
  // without a node (placeholders, removed baked slots) removed.
  void ClearBakedPart();
  // Binds the front of the entries to `count` baked objects: object i takes
  // entry sceneIndexOfObject[i] (a renderer's entry not taken by an earlier
  // object) or, where that is -1 or not usable, a placeholder appended for
  // it (no node, zero bounds); then the entries are sorted so that object i
  // sits at index i, every moved renderer told its new index. False (and
  // the part cleared) when the entries cannot grow.
  bool BindBakedSlots(const int32_t* sceneIndexOfObject, int32_t count);

  // Entry access (index below GetEntryCount).
  int32_t GetEntryCount() const { return static_cast<int32_t>(entries_.Size()); }
  SceneEntry& GetEntry(int32_t index) { return entries_[static_cast<uint32_t>(index)]; }
  CenterExtentBox& GetBounds(int32_t index) { return worldBounds_[static_cast<uint32_t>(index)]; }
  uint8_t& GetVisibility(int32_t index) { return visibility_[static_cast<uint32_t>(index)]; }
  int32_t GetPendingRemovalCount() const { return static_cast<int32_t>(pendingRemovals_.Size()); }
  int32_t GetDirtyBoundsCount() const { return static_cast<int32_t>(dirtyBounds_.Size()); }

  // How many notices (became-visible, seen by culling) the culls have sent
  // so far: code outside the scene ran when it changed.
  uint32_t GetNoticesSent() const { return noticesSent_; }

  // Whether the most recent Cull took its candidate list from the heap.
  bool LastCandidatesFromHeap() const { return lastCandidatesFromHeap_; }
  // Whether the last cull went through baked visibility, and its counts.
  bool GetLastBakedCullCounts(BakedCullCounts* counts) const {
    if (lastCullBaked_ && counts != nullptr) *counts = lastBakedCounts_;
    return lastCullBaked_;
  }

  // The per-area open bits of the level's baked visibility data
  // (RendererSceneAreas.cpp): loading the data sets the area count with
  // every area open; -1 means no data is loaded, and then nothing changes.
  void SetAreaCount(int32_t count);
  int32_t GetAreaCount() const { return areaCount_; }
  void SetAreaOpen(int32_t area, bool open);
  bool IsAreaOpen(int32_t area) const;

 private:
  template <class Visitor>
  void CullAllWith(CullingParameters& params, Visitor& visitor, GrowableArray<TransientRenderNode*>* extraTransients);
  // The visitor is taken as a copy: its state then lives in the loop's
  // locals, which the records the loop writes cannot be.
  template <class Visitor>
  void CullWith(CullingParameters& params, Visitor visitor);
  void FlushBoundsUpdates();
  // Queues an index for the bounds refresh, dropping stale and repeated
  // indices first rather than growing past the entries.
  bool PushDirtyBounds(int32_t index);
  void ApplyPendingRemovals();
  void CullListeners(const CullingParameters& params);
  template <class Visitor>
  void CullTransientNodesWith(const GrowableArray<TransientRenderNode*>& nodes, const CullingParameters& params,
                              Visitor& visitor);
  void NotifyBecameVisible();
  bool PassesBoxTest(const CenterExtentBox& box, const CullingParameters& params) const;
  bool PassesFilter(const SceneEntry& entry, const CenterExtentBox& box, const CullingParameters& params) const;
  // The filter's layer, node and detail-level checks, without the layer
  // distance.
  bool PassesFilterBeforeDistance(const SceneEntry& entry, const CullingParameters& params) const;
  int32_t BakedSlotCount() const;
  void SwapEntries(uint32_t a, uint32_t b);
  void LinkListenerLast(CullingListener* listener);
  void UnlinkListener(CullingListener* listener);
  friend class CullingListener;

  GrowableArray<TransientRenderNode*> transientNodes_;
  GrowableArray<int32_t> pendingRemovals_;
  GrowableArray<SceneEntry> entries_;
  GrowableArray<CenterExtentBox> worldBounds_;
  GrowableArray<uint8_t> visibility_;
  GrowableArray<int32_t> dirtyBounds_;
  CullingListener* listenersFirst_ = nullptr;
  CullingListener* listenersLast_ = nullptr;
  BakedVisibilityProvider* baked_ = nullptr;
  int32_t lockDepth_ = 0;
  uint8_t rebuildRequested_ = 0;
  bool lastCandidatesFromHeap_ = false;
  bool lastCullBaked_ = false;
  BakedCullCounts lastBakedCounts_;
  uint32_t noticesSent_ = 0;
  std::vector<uint8_t> areaOpen_;
  int32_t areaCount_ = -1;
};

// Distance cull of one box by the pass's layer cull mode; true = culled.
bool IsCulledByLayerDistance(int32_t layer, const CenterExtentBox& box, const CullingParameters& params);

// The process-wide scene (created on first use; the level visibility
// manager's class makes it when the classes start and destroys it when they
// are cleaned up) and its teardown.
RendererScene& GetRendererScene();
// The scene when one exists, without making one (null after the teardown).
RendererScene* FindRendererScene();
void DestroyRendererScene();

void SetDetailLevelHooks(const DetailLevelHooks& hooks);
const DetailLevelHooks& GetDetailLevelHooks();

// Fills a record of a visible node: a clean node's transform and bounds
// are copied now, a dirty node's after the pass.
[[gnu::always_inline]] inline void FillCullRecord(CullRecordSink& sink, SceneEntry& entry, VisibleNodeRecord& record) {
  RenderNodeData* node = entry.node;
  if (node != nullptr && node->transformDirty == 0 && node->boundsDirty == 0) {
    record.CopyFromNode(*node);
  } else {
    record = VisibleNodeRecord();
    sink.needsRefresh = 1;
  }
  record.node = node;
  // A node in no detail-level group (mask 0) does not fade.
  record.lodFade = kNoLodFade;
  if (entry.lodMask != 0) {
    const DetailLevelHooks& hooks = GetDetailLevelHooks();
    if (hooks.getFade != nullptr) record.lodFade = hooks.getFade(entry.lodGroup, entry.lodMask);
  }
}

// One visible node into the sink: the record grows the list by half its
// size (at least 16) when full.
[[gnu::always_inline]] inline void AppendCullRecord(CullRecordSink& sink, SceneEntry& entry) {
  if (entry.noWillRender == 0 && entry.wantsWillRender != 0) sink.willDrawNodes->PushBack(entry.node);
  GrowableArray<VisibleNodeRecord>& records = *sink.records;
  const uint32_t size = records.Size();
  if (size >= sink.maxRecords) return;
  if (size >= records.Capacity() || !records.OwnsStorage()) {
    uint32_t grown = records.Capacity() + records.Capacity() / 2;
    if (grown < 16) grown = 16;
    if (grown > sink.maxRecords) grown = sink.maxRecords;
    if (grown <= size || !records.Reserve(grown)) return;
  }
  records.Resize(size + 1);
  FillCullRecord(sink, entry, records[size]);
}

}  // namespace orrery

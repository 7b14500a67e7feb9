#include "render/RendererScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/EntityObject.h"
#include "render/RenderNames.h"
#include "render/RenderNodeData.h"
#include "render/camera/TransientRenderNode.h"
#include "render/camera/VisibilityAreaBox.h"

namespace orrery {

namespace {

constexpr AllocationLabel kLabelSceneArrays = 44;
// Candidate lists below this many bytes (plus alignment slack) live on the
// stack.
constexpr size_t kStackListBytes = 2000;

RendererScene* gScene = nullptr;
DetailLevelHooks gDetailHooks;

// An index list from the stack while small, else from the heap with the
// temporary label.
class CandidateList {
 public:
  explicit CandidateList(size_t count) {
    if (count * sizeof(int32_t) + 3 < kStackListBytes) {
      data_ = stack_;
    } else {
      data_ = static_cast<int32_t*>(
          LabeledAllocAligned(count * sizeof(int32_t), 4, kLabelTempScratch, 0, __FILE__, __LINE__));
      heap_ = true;
    }
  }
  ~CandidateList() {
    if (heap_ && data_ != nullptr) LabeledFree(data_, kLabelTempScratch);
  }
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  int32_t* Data() { return data_; }
  bool FromHeap() const { return heap_; }

 private:
  int32_t stack_[kStackListBytes / sizeof(int32_t)];
  int32_t* data_ = nullptr;
  bool heap_ = false;
};

}  // namespace

// --- Listeners ---

void CullingListener::Unlink() {
  if (scene_ != nullptr) scene_->UnlinkListener(this);
}

void RendererScene::LinkListenerLast(CullingListener* listener) {
  listener->scene_ = this;
  listener->previous_ = listenersLast_;
  listener->next_ = nullptr;
  if (listenersLast_ != nullptr) {
    listenersLast_->next_ = listener;
  } else {
    listenersFirst_ = listener;
  }
  listenersLast_ = listener;
}

void RendererScene::UnlinkListener(CullingListener* listener) {
  if (listener->previous_ != nullptr) {
    listener->previous_->next_ = listener->next_;
  } else {
    listenersFirst_ = listener->next_;
  }
  if (listener->next_ != nullptr) {
    listener->next_->previous_ = listener->previous_;
  } else {
    listenersLast_ = listener->previous_;
  }
  listener->previous_ = nullptr;
  listener->next_ = nullptr;
  listener->scene_ = nullptr;
}

// --- Scene ---

RendererScene::RendererScene()
    : transientNodes_(kLabelSceneArrays),
      pendingRemovals_(kLabelSceneArrays),
      entries_(kLabelSceneArrays),
      worldBounds_(kLabelSceneArrays),
      visibility_(kLabelSceneArrays),
      dirtyBounds_(kLabelSceneArrays) {}

RendererScene::~RendererScene() {
  DestroyTransientNodes(transientNodes_, 0);
  while (listenersFirst_ != nullptr) UnlinkListener(listenersFirst_);
  if (baked_ != nullptr) baked_->EndQuery();
  baked_ = nullptr;
}

int32_t RendererScene::BakedSlotCount() const {
  if (baked_ == nullptr) return 0;
  const int32_t count = baked_->GetObjectCount();
  return std::clamp(count, 0, GetEntryCount());
}

namespace {
RendererScene::EntryRoomListener gEntryRoomListener = nullptr;
}  // namespace

void RendererScene::SetEntryRoomListener(EntryRoomListener listener) { gEntryRoomListener = listener; }

int32_t RendererScene::Add(RenderNodeData* node) {
  if (lockDepth_ != 0 || node == nullptr) return -1;
  const CenterExtentBox bounds = node->GetWorldBounds();
  SceneEntry entry;
  entry.node = node;
  entry.layer = node->GetLayer();
  const uint32_t roomBefore = GetEntryRoom();
  if (!entries_.PushBack(entry)) return -1;
  // Every entry is queued for a bounds refresh at most once between two
  // flushes (and an entry moved by a removal once more): the queue grows
  // with the entries here, not in the frames that refresh them.
  if (dirtyBounds_.Capacity() < entries_.Capacity()) dirtyBounds_.Reserve(entries_.Capacity());
  if (GetEntryRoom() != roomBefore && gEntryRoomListener != nullptr) gEntryRoomListener(GetEntryRoom());
  if (!worldBounds_.PushBack(bounds) || !visibility_.PushBack(0)) {
    // Keep the three arrays the same length.
    entries_.Resize(entries_.Size() - 1);
    if (worldBounds_.Size() > entries_.Size()) worldBounds_.Resize(entries_.Size());
    return -1;
  }
  return static_cast<int32_t>(entries_.Size()) - 1;
}

void RendererScene::ReserveForAdds(uint32_t count) {
  const uint32_t wanted = entries_.Size() + count;
  if (wanted < entries_.Size() || (wanted <= entries_.Capacity() && entries_.OwnsStorage())) return;
  const uint32_t room = std::max(wanted, 2 * entries_.Capacity());
  // As Add grows them: the bounds queue to the entries' room as well.
  if (entries_.Reserve(room) && worldBounds_.Reserve(room) && visibility_.Reserve(room)) dirtyBounds_.Reserve(room);
  if (gEntryRoomListener != nullptr) gEntryRoomListener(GetEntryRoom());
}

RenderNodeData* RendererScene::Remove(int32_t index) {
  if (index < 0 || index >= GetEntryCount()) {
    ReportError(kSceneRemoveOutOfRangeText, 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  SceneEntry& entry = entries_[static_cast<uint32_t>(index)];
  RenderNodeData* node = entry.node;
  if (lockDepth_ != 0) {
    // The renderer forgets its index now: the entry lets go of the node at
    // once (it may be destroyed before the removal runs), so no cull,
    // bounds refresh or notice reaches it again.
    if (entry.removalPending == 0) {
      entry.pendingSlot = static_cast<int32_t>(pendingRemovals_.Size());
      if (pendingRemovals_.PushBack(index)) entry.removalPending = 1;
    }
    entry.node = nullptr;
    entry.boundsQueued = 0;
    return node;
  }
  // Removed now: its queued removal must not take another entry later.
  if (entry.removalPending != 0) {
    pendingRemovals_[static_cast<uint32_t>(entry.pendingSlot)] = -1;
    entry.removalPending = 0;
    entry.pendingSlot = -1;
  }
  if (index < BakedSlotCount()) {
    visibility_[static_cast<uint32_t>(index)] = 0;
    entry.node = nullptr;
    entry.boundsQueued = 0;
    return node;
  }
  const uint32_t last = entries_.Size() - 1;
  if (static_cast<uint32_t>(index) != last) {
    const SceneEntry moved = entries_[last];
    entries_[static_cast<uint32_t>(index)] = moved;
    worldBounds_[static_cast<uint32_t>(index)] = worldBounds_[last];
    visibility_[static_cast<uint32_t>(index)] = visibility_[last];
    if (moved.removalPending != 0) pendingRemovals_[static_cast<uint32_t>(moved.pendingSlot)] = index;
    if (moved.node != nullptr) {
      if (moved.boundsQueued != 0) PushDirtyBounds(index);
      moved.node->SetSceneIndex(index);
    }
  }
  entries_.Resize(last);
  worldBounds_.Resize(last);
  visibility_.Resize(last);
  return node;
}

void RendererScene::QueueBoundsUpdate(int32_t index) {
  if (index < 0 || index >= GetEntryCount()) return;
  SceneEntry& entry = entries_[static_cast<uint32_t>(index)];
  if (entry.boundsQueued != 0) return;
  if (PushDirtyBounds(index)) entry.boundsQueued = 1;
}

bool RendererScene::PushDirtyBounds(int32_t index) {
  // Nothing may flush the queue for a long time (no camera culls in a
  // windowless player) while renderers leave and come back, each time
  // leaving an index behind: before the queue grows past the entries, the
  // indices that no longer name a queued entry and the repeats go.
  const uint32_t count = entries_.Size();
  if (dirtyBounds_.Size() == dirtyBounds_.Capacity() && dirtyBounds_.Size() >= count) {
    uint32_t kept = 0;
    for (int32_t queued : dirtyBounds_) {
      if (queued < 0 || static_cast<uint32_t>(queued) >= count) continue;
      SceneEntry& entry = entries_[static_cast<uint32_t>(queued)];
      if (entry.boundsQueued != 1) continue;
      entry.boundsQueued = 2;  // kept once
      dirtyBounds_[kept++] = queued;
    }
    for (uint32_t i = 0; i < kept; ++i) entries_[static_cast<uint32_t>(dirtyBounds_[i])].boundsQueued = 1;
    dirtyBounds_.Resize(kept);
  }
  return dirtyBounds_.PushBack(index);
}

void RendererScene::SetLocked(bool locked) { lockDepth_ += locked ? 1 : -1; }

void RendererScene::AddCullingListener(CullingListener* listener) {
  if (listener == nullptr) return;
  listener->visibleInLastCamera = 0;
  listener->Unlink();
  LinkListenerLast(listener);
}

void RendererScene::SetBakedVisibilityProvider(BakedVisibilityProvider* provider) {
  baked_ = provider;
  if (provider != nullptr) {
    rebuildRequested_ = 1;
  } else {
    // No data: the areas are gone with it.
    SetAreaCount(-1);
  }
}

void RendererScene::ClearBakedPart() {
  for (SceneEntry& entry : entries_) entry.bakedIndex = -1;
  for (int32_t i = 0; i < GetEntryCount();) {
    const SceneEntry& entry = entries_[static_cast<uint32_t>(i)];
    if (entry.node != nullptr || entry.removalPending != 0) {
      ++i;
      continue;
    }
    Remove(i);
    // Unlocked, the last entry moved into i: look at it again.
    if (lockDepth_ != 0) ++i;
  }
}

void RendererScene::SwapEntries(uint32_t a, uint32_t b) {
  std::swap(entries_[a], entries_[b]);
  std::swap(worldBounds_[a], worldBounds_[b]);
  std::swap(visibility_[a], visibility_[b]);
  for (uint32_t at : {a, b}) {
    SceneEntry& entry = entries_[at];
    if (entry.removalPending != 0) pendingRemovals_[static_cast<uint32_t>(entry.pendingSlot)] = static_cast<int32_t>(at);
    if (entry.node != nullptr) entry.node->SetSceneIndex(static_cast<int32_t>(at));
  }
}

bool RendererScene::BindBakedSlots(const int32_t* sceneIndexOfObject, int32_t count) {
  FlushBoundsUpdates();
  const int32_t existing = GetEntryCount();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t f = sceneIndexOfObject[i];
    if (f >= 0 && f < existing) {
      SceneEntry& entry = entries_[static_cast<uint32_t>(f)];
      // One entry per object: a renderer two objects name, or an entry
      // leaving the scene, leaves the later object a placeholder, so that
      // slots 0 .. count - 1 always exist.
      if (entry.node != nullptr && entry.removalPending == 0 && entry.bakedIndex == -1) {
        entry.bakedIndex = i;
        continue;
      }
    }
    SceneEntry placeholder;
    placeholder.bakedIndex = i;
    const bool pushed =
        entries_.PushBack(placeholder) && worldBounds_.PushBack(CenterExtentBox()) && visibility_.PushBack(0);
    if (!pushed) {
      const uint32_t keep = std::min({entries_.Size(), worldBounds_.Size(), visibility_.Size()});
      entries_.Resize(keep);
      worldBounds_.Resize(keep);
      visibility_.Resize(keep);
      ClearBakedPart();
      return false;
    }
  }
  // Cycle sort: each exchange puts one object at its own index.
  const uint32_t n = entries_.Size();
  for (uint32_t p = 0; p < n; ++p) {
    for (;;) {
      const int32_t b = entries_[p].bakedIndex;
      if (b < 0 || static_cast<uint32_t>(b) == p) break;
      SwapEntries(p, static_cast<uint32_t>(b));
    }
  }
  return true;
}

void RendererScene::FlushBoundsUpdates() {
  const uint32_t count = entries_.Size();
  for (int32_t index : dirtyBounds_) {
    if (index < 0 || static_cast<uint32_t>(index) >= count) continue;
    SceneEntry& entry = entries_[static_cast<uint32_t>(index)];
    if (entry.boundsQueued == 0) continue;
    if (entry.node != nullptr) worldBounds_[static_cast<uint32_t>(index)] = entry.node->GetWorldBounds();
    entry.boundsQueued = 0;
  }
  dirtyBounds_.Clear();
}

bool IsCulledByLayerDistance(int32_t layer, const CenterExtentBox& box, const CullingParameters& params) {
  if (layer < 0 || layer >= kLayerCount) return false;
  const float distance = params.layerFarDistances[layer];
  if (params.layerCullMode == kLayerCullPlanar) {
    // The far plane moved to the layer's distance; the box test's sums in
    // its order, here for every visible entry without a call per entry.
    const Plane& far = params.planes[5];
    const float along = far.nx * box.center.x + far.ny * box.center.y + far.nz * box.center.z + distance;
    const float reach =
        std::fabs(far.nx) * box.extent.x + std::fabs(far.ny) * box.extent.y + std::fabs(far.nz) * box.extent.z;
    return along + reach < 0.0f;
  }
  if (params.layerCullMode == kLayerCullSpherical) {
    if (distance == 0.0f) return false;
    return distance * distance < SqrMagnitude(params.cameraPosition - box.center);
  }
  return false;
}

// The planes always, and the query's result after them where a query ran:
// the result answers every box outside the level's bounds (and every box
// while no data is bound) as visible, which the planes must still cull.
bool RendererScene::PassesBoxTest(const CenterExtentBox& box, const CullingParameters& params) const {
  if (!CenterExtentBoxIntersectsPlanes(box, params.planes, std::clamp(params.planeCount, 0, kMaxCullingPlanes)))
    return false;
  return params.queryResult == nullptr || params.queryResult->IsBoxVisible(box.GetMin(), box.GetMax());
}

bool RendererScene::PassesFilter(const SceneEntry& entry, const CenterExtentBox& box,
                                 const CullingParameters& params) const {
  return PassesFilterBeforeDistance(entry, params) && !IsCulledByLayerDistance(entry.layer, box, params);
}

// In line in the cull loop, where it runs once per candidate.
[[gnu::always_inline]] inline bool RendererScene::PassesFilterBeforeDistance(const SceneEntry& entry,
                                                                             const CullingParameters& params) const {
  if (!params.layerFilter.Contains(entry.layer)) return false;
  if (entry.node == nullptr || entry.removalPending != 0) return false;
  if (entry.lodMask != 0 && params.lodMasks != nullptr) {
    // A group the masks do not cover is shown at every level.
    if (entry.lodGroup >= 0 && entry.lodGroup < params.lodMaskCount &&
        (entry.lodMask & 0xFFu & params.lodMasks[entry.lodGroup]) == 0) {
      return false;
    }
  }
  return true;
}

namespace {

uint32_t FloatBitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The layers whose distance test can still cull a box that passed the
// planes. In planar mode a layer whose distance is the far plane's own
// offset, to the bit, tests the far plane again with the same sums in the
// same order, which every candidate of the plane test has passed.
uint32_t LayersTheDistanceCanCull(const CullingParameters& params, bool farPlaneTested) {
  if (params.layerCullMode != kLayerCullPlanar || !farPlaneTested) return ~0u;
  const uint32_t farBits = FloatBitsOf(params.planes[5].d);
  uint32_t layers = 0;
  for (int32_t layer = 0; layer < kLayerCount; ++layer) {
    if (FloatBitsOf(params.layerFarDistances[layer]) != farBits) layers |= 1u << layer;
  }
  return layers;
}

}  // namespace

template <class Visitor>
void RendererScene::CullWith(CullingParameters& params, Visitor visitor) {
  const int32_t n = GetEntryCount();
  const int32_t nb = BakedSlotCount();
  CandidateList list(static_cast<size_t>(n));
  lastCandidatesFromHeap_ = list.FromHeap();
  lastCullBaked_ = false;
  if (n == 0) return;
  int32_t* candidates = list.Data();
  if (candidates == nullptr) return;
  FlushBoundsUpdates();
  int32_t count = 0;
  bool farPlaneTested = false;
  if (baked_ != nullptr && params.occlusionCullingOn != 0) {
    count = std::clamp(baked_->RunQuery(params, candidates), 0, nb);
    params.queryResult = baked_;
    const int32_t kept = count;
    for (int32_t i = nb; i < n; ++i) {
      if (PassesBoxTest(worldBounds_[static_cast<uint32_t>(i)], params)) candidates[count++] = i;
    }
    lastCullBaked_ = true;
    lastBakedCounts_ = BakedCullCounts{kept, nb - kept, count - kept};
  } else {
    const int32_t planeCount = std::clamp(params.planeCount, 0, kMaxCullingPlanes);
    count = CenterExtentBoxesIntersectingPlanes(worldBounds_.Data(), n, 0, params.planes, planeCount, candidates);
    farPlaneTested = planeCount > 5;
  }
  const uint32_t distanceLayers = LayersTheDistanceCanCull(params, farPlaneTested);
  // A visitor whose visits cannot add or remove entries lets the loop keep
  // the arrays in locals; otherwise they are read again for every
  // candidate.
  SceneEntry* entries = entries_.Data();
  const CenterExtentBox* bounds = worldBounds_.Data();
  uint8_t* visibility = visibility_.Data();
  int32_t entryCount = GetEntryCount();
  // The filter's inputs in locals (PassesFilterBeforeDistance's checks,
  // in line): the visits' stores could otherwise be the parameters, which
  // the loop would then read again for every candidate.
  const uint32_t layerBits = params.layerFilter.bits;
  const uint8_t* const lodMasks = params.lodMasks;
  const int32_t lodMaskCount = params.lodMaskCount;
  visitor.BeginEntries();
  for (int32_t c = 0; c < count; ++c) {
    if constexpr (!Visitor::kSceneStaysPut) {
      entries = entries_.Data();
      bounds = worldBounds_.Data();
      visibility = visibility_.Data();
      entryCount = GetEntryCount();
    }
    // A negative index reads as one beyond every entry.
    const auto index = static_cast<uint32_t>(candidates[c]);
    if (index >= static_cast<uint32_t>(entryCount)) continue;
    SceneEntry& entry = entries[index];
    const CenterExtentBox& box = bounds[index];
    // Layers outside 0..31 are in no filter.
    const auto layer = static_cast<uint32_t>(entry.layer);
    if (layer >= static_cast<uint32_t>(kLayerCount) || ((layerBits >> layer) & 1u) == 0) continue;
    if (entry.node == nullptr || entry.removalPending != 0) continue;
    if (entry.lodMask != 0 && lodMasks != nullptr) {
      // A group the masks do not cover is shown at every level.
      if (entry.lodGroup >= 0 && entry.lodGroup < lodMaskCount &&
          (entry.lodMask & 0xFFu & lodMasks[entry.lodGroup]) == 0) {
        continue;
      }
    }
    if (((distanceLayers >> layer) & 1u) != 0 && IsCulledByLayerDistance(entry.layer, box, params)) continue;
    if (visitor.Visible(entry, box)) visibility[index] |= kSeenThisFrame;
  }
  visitor.EndEntries();
}

void RendererScene::CullListeners(const CullingParameters& params) {
  CullingListener* listener = listenersFirst_;
  while (listener != nullptr) {
    CullingListener* next = listener->next_;
    if (listener->visibleInLastCamera == 0) {
      EntityObject* entity = listener->GetListenerEntity();
      if (entity != nullptr && params.layerFilter.Contains(entity->GetLayer())) {
        const CenterExtentBox bounds = listener->GetCullingBounds();
        if (PassesBoxTest(bounds, params) && !IsCulledByLayerDistance(entity->GetLayer(), bounds, params)) {
          ++noticesSent_;
          listener->SetVisibleByCulling(true);
          listener->visibleInLastCamera = 1;
        }
      }
    }
    listener = next;
  }
}

template <class Visitor>
void RendererScene::CullTransientNodesWith(const GrowableArray<TransientRenderNode*>& nodes,
                                           const CullingParameters& params, Visitor& visitor) {
  for (uint32_t i = 0; i < nodes.Size(); ++i) {
    TransientRenderNode* node = nodes[i];
    if (node == nullptr) continue;
    const CenterExtentBox bounds = node->GetWorldBounds();
    if (!PassesBoxTest(bounds, params)) continue;
    if (!PassesFilter(node->sceneEntry, bounds, params)) continue;
    visitor.VisibleTransient(node->sceneEntry, bounds);
  }
}

namespace {

// The first index from `i` on (below `count`) whose byte is `value`, else
// `count`. Steady frames have few such bytes: eight are ruled out at a time.
uint32_t NextByteEqual(const uint8_t* bytes, uint32_t i, uint32_t count, uint8_t value) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t pattern = kOnes * value;
  while (i + 8 <= count) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof(word));
    const uint64_t x = word ^ pattern;
    // Whether any byte of x is zero (exact as a yes or no).
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    i += 8;
  }
  while (i < count && bytes[i] != value) ++i;
  return i;
}

}  // namespace

void RendererScene::NotifyBecameVisible() {
  SetLocked(true);
  const uint32_t count = visibility_.Size();
  // A notice may change the arrays: they are read again after each one.
  for (uint32_t i = 0;; ++i) {
    const uint32_t end = std::min(count, visibility_.Size());
    i = NextByteEqual(visibility_.Data(), i, end, kSeenThisFrame);
    if (i >= end) break;
    if (RenderNodeData* node = entries_[i].node) {
      ++noticesSent_;
      node->NotifyBecameVisible();
    }
    visibility_[i] |= kBecameVisibleSent;
  }
  SetLocked(false);
}

template <class Visitor>
void RendererScene::CullAllWith(CullingParameters& params, Visitor& visitor,
                                GrowableArray<TransientRenderNode*>* extraTransients) {
  params.lodMasks = nullptr;
  params.lodMaskCount = 0;
  if (gDetailHooks.computeMasks != nullptr) {
    int32_t count = 0;
    params.lodMasks = gDetailHooks.computeMasks(params, &count);
    params.lodMaskCount = params.lodMasks != nullptr ? std::max(count, 0) : 0;
  }
  CullWith(params, visitor);
  CullListeners(params);
  CullTransientNodesWith(transientNodes_, params, visitor);
  if (extraTransients != nullptr) CullTransientNodesWith(*extraTransients, params, visitor);
  params.lodMasks = nullptr;
  params.lodMaskCount = 0;
  if (params.queryResult != nullptr) {
    params.queryResult->EndQuery();
    params.queryResult = nullptr;
  }
  NotifyBecameVisible();
}

namespace {

// The callback's visit: a scene entry without a callback counts as seen; a
// transient node is only reported.
struct CallbackVisitor {
  // The callback may change the scene.
  static constexpr bool kSceneStaysPut = false;
  SceneCullCallback callback;
  void* userData;
  void BeginEntries() {}
  void EndEntries() {}
  bool Visible(SceneEntry& entry, const CenterExtentBox& bounds) {
    return callback == nullptr || callback(userData, entry, bounds);
  }
  void VisibleTransient(SceneEntry& entry, const CenterExtentBox& bounds) {
    if (callback != nullptr) callback(userData, entry, bounds);
  }
};

// The records' visit, in line in the cull loop. While the scene's entries
// are walked the records' storage, count and room are kept here (nothing
// the walk calls reads the records) and given back to the list at the end
// of the walk and whenever the list must grow.
struct RecordVisitor {
  static constexpr bool kSceneStaysPut = true;
  CullRecordSink& sink;
  VisibleNodeRecord* data = nullptr;
  uint32_t size = 0;
  // Records that fit without growing the list (0 while none are kept).
  uint32_t room = 0;

  void BeginEntries() {
    GrowableArray<VisibleNodeRecord>& records = *sink.records;
    data = records.Data();
    size = records.Size();
    room = records.OwnsStorage() ? std::min(records.Capacity(), sink.maxRecords) : 0;
  }
  void EndEntries() {
    if (room != 0) sink.records->Resize(size);
    room = 0;
  }
  bool Visible(SceneEntry& entry, const CenterExtentBox&) {
    if (size < room) {
      if (entry.noWillRender == 0 && entry.wantsWillRender != 0) sink.willDrawNodes->PushBack(entry.node);
      FillCullRecord(sink, entry, data[size++]);
      return true;
    }
    EndEntries();
    AppendCullRecord(sink, entry);
    BeginEntries();
    return true;
  }
  void VisibleTransient(SceneEntry& entry, const CenterExtentBox&) { AppendCullRecord(sink, entry); }
};

}  // namespace

void RendererScene::CullAll(CullingParameters& params, SceneCullCallback callback, void* userData,
                            GrowableArray<TransientRenderNode*>* extraTransients) {
  CallbackVisitor visitor{callback, userData};
  CullAllWith(params, visitor, extraTransients);
}

void RendererScene::CullAllIntoRecords(CullingParameters& params, CullRecordSink& sink,
                                       GrowableArray<TransientRenderNode*>* extraTransients) {
  RecordVisitor visitor{sink};
  CullAllWith(params, visitor, extraTransients);
}

void RendererScene::AgeVisibility() {
  ApplyPendingRemovals();
  const uint32_t count = visibility_.Size();
  for (uint32_t i = 0;; ++i) {
    const uint32_t end = std::min(count, visibility_.Size());
    i = NextByteEqual(visibility_.Data(), i, end, kSeenLastFrame);
    if (i >= end) break;
    if (RenderNodeData* node = entries_[i].node) node->NotifyBecameInvisible();
  }
  // Seen this frame becomes seen last frame; everything else clears.
  static_assert(kSeenLastFrame == kSeenThisFrame << 1, "the ageing shifts the bit");
  // Eight bytes at a time: the bit moves up inside its own byte.
  uint8_t* const states = visibility_.Data();
  const uint32_t stateCount = visibility_.Size();
  constexpr uint64_t kSeenBits = 0x0101010101010101ull * kSeenThisFrame;
  uint32_t i = 0;
  for (; i + 8 <= stateCount; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, states + i, sizeof(word));
    word = (word & kSeenBits) << 1;
    std::memcpy(states + i, &word, sizeof(word));
  }
  for (; i < stateCount; ++i) states[i] = static_cast<uint8_t>((states[i] & kSeenThisFrame) << 1);
}

void RendererScene::ResetVisibilityState() {
  AgeVisibility();
  for (uint8_t& state : visibility_) state = 0;
}

void RendererScene::BeginCamera() {
  if (rebuildRequested_ != 0) {
    rebuildRequested_ = 0;
    if (baked_ != nullptr) {
      baked_->Rebuild();
      // The data's areas take the open state their boxes want.
      const InstanceId* areas = nullptr;
      const int32_t areaCount = baked_->GetAreaObjects(&areas);
      LinkVisibilityAreaBoxes(areas, areas != nullptr ? std::max(areaCount, 0) : 0);
    }
  }
  // The list is taken over whole; each listener is linked back at the end
  // of the scene's list before it is told, so a listener that unlinks
  // itself during its notice leaves the list sound.
  CullingListener* pending = listenersFirst_;
  listenersFirst_ = nullptr;
  listenersLast_ = nullptr;
  // Listeners still waiting count as unlinked: unlinking one of them from a
  // notice changes nothing (it is linked back in turn).
  for (CullingListener* l = pending; l != nullptr; l = l->next_) l->scene_ = nullptr;
  while (pending != nullptr) {
    CullingListener* listener = pending;
    pending = listener->next_;
    LinkListenerLast(listener);
    if (listener->visibleInLastCamera == 0) listener->SetVisibleByCulling(false);
  }
  for (CullingListener* l = listenersFirst_; l != nullptr; l = l->next_) l->visibleInLastCamera = 0;
}

void RendererScene::EndCamera() { ApplyPendingRemovals(); }

void RendererScene::ApplyPendingRemovals() {
  if (pendingRemovals_.Empty() || lockDepth_ != 0) return;
  // The entries leave the pending state first, so the swap-with-last moves
  // below never retarget the list being walked. From the highest index
  // down, every move brings an entry from above the lower queued indices,
  // which keeps those valid.
  for (int32_t& index : pendingRemovals_) {
    if (index < 0 || index >= GetEntryCount() || entries_[static_cast<uint32_t>(index)].removalPending == 0) {
      index = -1;
      continue;
    }
    SceneEntry& entry = entries_[static_cast<uint32_t>(index)];
    entry.removalPending = 0;
    entry.pendingSlot = -1;
  }
  std::sort(pendingRemovals_.begin(), pendingRemovals_.end());
  const uint32_t count = pendingRemovals_.Size();
  for (uint32_t i = count; i-- > 0;) {
    const int32_t index = pendingRemovals_[i];
    if (index < 0) break;
    Remove(index);
  }
  pendingRemovals_.Release();
}

void RendererScene::ClearTransientNodes() { DestroyTransientNodes(transientNodes_, 0); }

RendererScene& GetRendererScene() {
  if (gScene == nullptr) gScene = new RendererScene;
  return *gScene;
}

RendererScene* FindRendererScene() { return gScene; }

void DestroyRendererScene() {
  delete gScene;
  gScene = nullptr;
}

void SetDetailLevelHooks(const DetailLevelHooks& hooks) { gDetailHooks = hooks; }
const DetailLevelHooks& GetDetailLevelHooks() { return gDetailHooks; }

}  // namespace orrery

// RendererBase (class 25): the abstract component every drawable component
// derives from (mesh, skinned-mesh, line, trail, cloth and particle
// renderers). It carries the materials it is drawn with, embeds the render
// node the render queues work on, and keeps itself in the renderer scene
// exactly while it is enabled, shown and on an active entity: a change of
// those links it into the process-wide pending list, whose processing
// (ProcessPendingSceneRenderers, once per frame before the cameras) adds it
// to the scene or takes it out. It also holds the per-renderer property
// overrides, the static-batch root, the light-probe anchor, its detail-level
// group and visibility callbacks for other components.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "core/memory/LabeledAllocator.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/TransformComponent.h"
#include "core/archive/StoredMathRecordViews.h"
#include "render/RenderNodeData.h"

namespace orrery {

class RendererBase;
class TransformComponent;

// Messages the renderer sends to its entity's components.
extern MessageIdentifier kRendererBecameVisibleMessage;
extern MessageIdentifier kRendererBecameInvisibleMessage;

// The allocation label of the material and subset lists.
inline constexpr AllocationLabel kLabelRendererLists = 31;
// The entity event-mask bit of components that want the will-draw message
// (the scene entry's wantsWillRender byte).
inline constexpr uint32_t kWillDrawEventBit = 0x10;

// Visibility callback events.
inline constexpr int32_t kVisibilityBecameVisible = 0;
inline constexpr int32_t kVisibilityBecameInvisible = 1;
inline constexpr int32_t kVisibilityRendererDestroyed = 2;
using RendererVisibilityCallback = void (*)(void* argument, RendererBase* renderer, int32_t event);

// The detail-level group a renderer belongs to (the visibility subsystem
// implements it): the group's index and the mask of its levels that list the
// renderer, and the renderer leaving the group when it is destroyed.
class DetailLevelGroupLink {
 public:
  virtual void GetRendererLevelInfo(const RendererBase& renderer, int32_t& groupIndex, uint32_t& levelMask) = 0;
  virtual void UnbindRenderer(RendererBase& renderer) = 0;

 protected:
  ~DetailLevelGroupLink() = default;
};

// The process-wide pending list: renderers waiting for their scene
// membership to be refreshed.
struct PendingSceneLink {
  PendingSceneLink* previous = nullptr;
  PendingSceneLink* next = nullptr;
  RendererBase* owner = nullptr;
  bool IsLinked() const { return previous != nullptr; }
};

class RendererBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(RendererBase, ComponentBase, 25)
  ORRERY_DECLARE_TRANSFER(RendererBase)
 public:
  // Renderers of every kind lie together, in the order they were made: the
  // passes that read their matrices and bounds go from one to the next.
  static constexpr ObjectBlockHeap kObjectBlockHeap = ObjectBlockHeap::kRenderers;
  RendererBase(AllocationLabel label, ObjectCreationMode mode, uint8_t nodeKind);
  ~RendererBase() override;

  static void InitClass();

  // --- What the subclasses provide ---
  // Writes the node's local bounds.
  virtual void UpdateLocalBounds() = 0;
  // Draws one subset with the device's current world matrix.
  virtual void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) {
    (void)subsetIndex;
    (void)channels;
  }
  // Refreshes the node's world matrix and bounds when a dirty byte is set:
  // from the render transform and UpdateLocalBounds by default. Renderers
  // placed in another frame (a skinned mesh's root bone) replace it.
  virtual void UpdateTransformAndBounds() { UpdateWorldBounds(); }
  // The static-batch key of the node (0 = not batched).
  virtual int32_t GetStaticBatchKey() const { return 0; }
  // What the render queue subtracts from the node's sort values.
  virtual float GetSortBias() const { return 0.0f; }
  // The once-per-frame work of a renderer taken off the pending list: the
  // scene membership by default.
  virtual void PreRenderUpdate() { RefreshSceneMembership(); }

  // --- Switches and membership ---
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_ != 0; }
  void SetShown(bool shown);
  bool IsShown() const { return shown_ != 0; }
  int32_t RefreshSceneMembership();
  // The after-load step of every renderer (its AfterLoad runs it first).
  void OnActivationChanged(int32_t mode);
  void AfterLoad(int32_t mode) override { OnActivationChanged(mode); }
  void Deactivate(int32_t mode) override;
  void SetPendingSceneAdd(bool pending);
  bool IsPendingSceneAdd() const { return pendingLink_.IsLinked(); }
  void SetSceneIndex(int32_t index) { sceneIndex_ = index; }
  int32_t GetSceneIndex() const { return sceneIndex_; }
  void MarkBoundsDirty();
  // Inline: every transform change below a renderer comes through here.
  void MarkTransformDirty() {
    node_.transformDirty = 1;
    node_.boundsDirty = 1;
    if (sceneIndex_ != -1) QueueSceneEntry();
  }
  void RemoveFromScene();
  void OnTransformChanged() { MarkTransformDirty(); }
  void OnLayerChanged();
  void UpdateSceneStaticFlag();

  // --- Lightmap ---
  void SetLightmapIndex(int32_t index) { node_.SetLightmapIndex(index); }
  int32_t GetLightmapIndex() const { return node_.GetLightmapIndex(); }
  void SetLightmapScaleOffset(const float scaleOffset[4]);

  // --- Materials and subsets ---
  int32_t GetMaterialCount() const { return static_cast<int32_t>(materials_.size()); }
  InstanceId GetMaterialId(int32_t index) const;
  // The caller guarantees the index.
  void SetMaterialAt(int32_t index, ObjectRef material) {
    materials_[static_cast<size_t>(index)] = material;
    node_.NoteDrawSlotsChanged();
  }
  void SetMaterialCount(int32_t count);
  void SetSingleMaterialSlot() { SetMaterialCount(1); }
  void SetSubsetIndex(int32_t slot, int32_t subMesh);
  void ClearSubsetIndices();
  void SyncSubsetIndices();
  const LabeledVector<int32_t>& GetSubsetIndices() const { return subsetIndices_; }
  bool HasSubsetIndices() const { return !subsetIndices_.empty(); }
  int32_t GetSubsetIndexFor(int32_t slot) const;
  // The renderer's own copy of the material in the slot, made from the
  // shared material on first use and stored in the slot; the renderer
  // destroys the copies it made when it goes.
  ObjectBase* GetOwnMaterialInstance(int32_t index, bool flag);
  const LabeledVector<InstanceId>& GetOwnMaterialCopies() const { return ownMaterialCopies_; }

  // --- Property overrides ---
  PropertyValueBlock* GetOrCreatePropertyOverrides();
  void SetPropertyOverrides(const PropertyValueBlock& block);
  void ClearPropertyOverrides();

  // --- Visibility callbacks ---
  void AddVisibilityCallback(RendererVisibilityCallback function, void* argument);
  void RemoveVisibilityCallback(RendererVisibilityCallback function, void* argument);

  // --- Transforms and probes ---
  // The transform the renderer draws by. Every matrix read asks for it:
  // the kept one is given inline while no component list has changed.
  TransformComponent* GetRenderTransform() {
    if (subsetIndices_.empty() && cachedTransformValid_ != 0 &&
        cachedTransformEpoch_ == EntityObject::GetComponentLayoutEpoch())
      return cachedTransform_;
    return FindRenderTransform();
  }
  // The transform's cache is rebuilt whenever it is stale, so the fresh and
  // the cached forms give the same matrix.
  void GetRenderMatrix(Matrix4x4& out) { GetRenderMatrixCached(out); }
  void GetRenderMatrixCached(Matrix4x4& out) {
    TransformComponent* transform = GetRenderTransform();
    if (transform == nullptr) {
      out.SetIdentity();
      return;
    }
    transform->GetWorldMatrix(out);
  }
  void GetProbeAnchorPosition(float out[3], const VisibleNodeRecord* record);
  ObjectRef GetStaticBatchRoot() const { return staticBatchRoot_; }
  void SetStaticBatchRoot(ObjectRef root) { staticBatchRoot_ = root; }
  ObjectRef GetProbeAnchor() const { return probeAnchor_; }
  void SetProbeAnchor(ObjectRef anchor) { probeAnchor_ = anchor; }
  bool IsProbeLit() const { return probeLit_ != 0; }
  void SetProbeLit(bool probeLit) { probeLit_ = probeLit ? 1 : 0; }
  // The probe-set cell where the renderer was last found (-1: none); the
  // next lookup starts its walk there.
  int32_t GetProbeCell() const { return probeCell_; }
  void SetProbeCell(int32_t cell) { probeCell_ = cell; }

  // --- Detail-level group ---
  void SetDetailLevelGroup(DetailLevelGroupLink* group) { lodGroup_ = group; }
  DetailLevelGroupLink* GetDetailLevelGroup() const { return lodGroup_; }

  RenderNodeData& GetNode() { return node_; }
  const RenderNodeData& GetNode() const { return node_; }
  int32_t GetSubclassValue() const { return subclassValue_; }
  void SetSubclassValue(int32_t value) { subclassValue_ = value; }

 private:
  // The embedded node: its virtual operations are answered by the renderer.
  class Node final : public RenderNodeData {
   public:
    Node(RendererBase& owner, uint8_t nodeKind) : RenderNodeData(nodeKind), owner_(owner) {}
    void Render(int32_t subsetIndex, const PassChannelSet* channels) override {
      owner_.RenderSubset(subsetIndex, channels);
    }
    void UpdateWorldBounds() override { owner_.UpdateTransformAndBounds(); }
    void NotifyBecameVisible() override { owner_.NotifyBecameVisible(); }
    void NotifyBecameInvisible() override { owner_.NotifyBecameInvisible(); }
    int32_t GetLayer() const override { return owner_.GetLayer(); }
    int32_t GetMaterialCount() const override { return owner_.GetMaterialCount(); }
    InstanceId GetMaterialRef(int32_t slot) const override { return owner_.GetMaterialId(slot); }
    int32_t GetSubsetIndex(int32_t slot) const override { return owner_.GetSubsetIndexFor(slot); }
    int32_t GetBatchKey() const override { return owner_.GetStaticBatchKey(); }
    float GetSortBias() const override { return owner_.GetSortBias(); }
    void SetSceneIndex(int32_t index) override { owner_.SetSceneIndex(index); }
    ComponentBase* GetOwnerComponent() override { return &owner_; }
    RendererBase& Owner() { return owner_; }

   private:
    RendererBase& owner_;
  };

  struct CallbackNode {
    RendererVisibilityCallback function;
    void* argument;
    CallbackNode* next;
  };

  void UpdateWorldBounds();
  void NotifyBecameVisible();
  void NotifyBecameInvisible();
  int32_t GetLayer() const;
  void CallVisibilityCallbacks(int32_t event);
  void QueueSceneEntry();
  // GetRenderTransform past its inline case: finds and keeps the transform.
  TransformComponent* FindRenderTransform();
  bool WantsScene() const;
  void LeaveScene();
  void RefreshSceneEntry();

  // What every transform change and every matrix read touch comes first,
  // close together: the kept transform, the scene entry, the subsets (whose
  // presence the matrix read checks) and, in the node, the dirty marks.
  //
  // The entity's transform as last found, valid while the entities' component
  // layout count is `cachedTransformEpoch_` (a renderer reads it every frame,
  // and the list walk costs more than the matrix copy).
  TransformComponent* cachedTransform_ = nullptr;
  uint32_t cachedTransformEpoch_ = 0;
  int32_t sceneIndex_ = -1;
  uint8_t cachedTransformValid_ = 0;
  LabeledVector<int32_t> subsetIndices_{LabeledAllocator<int32_t>(kLabelRendererLists)};
  Node node_;
  PendingSceneLink pendingLink_;
  LabeledVector<ObjectRef> materials_{LabeledAllocator<ObjectRef>(kLabelRendererLists)};
  // A material that is not there was reported (not stored).
  bool missingMaterialReported_ = false;
  // Ids of the material copies made for this renderer (not stored).
  LabeledVector<InstanceId> ownMaterialCopies_{LabeledAllocator<InstanceId>(kLabelRendererLists)};
  ObjectRef staticBatchRoot_;
  CallbackNode* callbacks_ = nullptr;
  DetailLevelGroupLink* lodGroup_ = nullptr;
  uint8_t enabled_ = 1;
  uint8_t shown_ = 1;
  uint8_t probeLit_ = 0;
  ObjectRef probeAnchor_;
  int32_t subclassValue_ = -1;
  int32_t probeCell_ = -1;
};

// Takes every renderer off the pending list and runs its PreRenderUpdate;
// those the scene refuses (while locked) wait for the next pass.
void ProcessPendingSceneRenderers();
int32_t CountPendingSceneRenderers();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void RendererBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(enabled_, "enabled", 0x1);
  transfer.Transfer(node_.castShadows, "castShadows");
  transfer.Transfer(node_.receiveShadows, "receiveShadows");
  transfer.Transfer(node_.lightmapIndex, "lightmapIndex", 0x1);
  StoredVector4View scaleOffset{node_.lightmapScaleOffset};
  transfer.Transfer(scaleOffset, "lightmapScaleOffset", 0x1);
  transfer.Transfer(materials_, "materials");
  transfer.Transfer(subsetIndices_, "subsetIndices", 0x1);
  // Reads and reference remapping may change both.
  node_.NoteDrawSlotsChanged();
  if constexpr (TransferFunction::kIsRemapping) {
    transfer.PushFlags(1);
    transfer.Transfer(staticBatchRoot_, "staticBatchRoot", 0x1);
    transfer.PopFlags();
  } else {
    transfer.Transfer(staticBatchRoot_, "staticBatchRoot", 0x1);
  }
  transfer.Transfer(probeLit_, "probeLit");
  transfer.Align();
  transfer.Transfer(probeAnchor_, "probeAnchor");
}

}  // namespace orrery

/*
 * Keeps a drawable component's scene entry, materials and transform in step with its entity.
 * Enabling, showing or loading does not add it to the scene at once: the renderer is linked into a
 * circular pending list, which ProcessPendingSceneRenderers later drains, letting each one add
 * itself or refresh its entry. Leaving takes effect immediately. Transform and bounds changes set
 * dirty bytes on the embedded node and queue the scene entry, and the matrices are rebuilt when
 * the node's bounds are next asked for. sceneIndex_ ties both sides together, with -1 meaning that
 * the renderer is not in the scene.
 */
#include "render/RendererBase.h"

#include <cmath>
#include <cstring>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/transform/TransformComponent.h"
#include "render/CullingGeometry.h"
#include "render/GlobalTransform.h"
#include "render/RenderNames.h"
#include "render/RendererScene.h"
#include "render/screen/CameraCullResults.h"

namespace orrery {

MessageIdentifier kRendererBecameVisibleMessage(kBecameVisibleMessageName, 0, kMessageArgumentNone);
MessageIdentifier kRendererBecameInvisibleMessage(kBecameInvisibleMessageName, 0, kMessageArgumentNone);

namespace {

// The sentinel of the process-wide pending list (circular).
PendingSceneLink& PendingHead() {
  // The head is linked to itself on first use. An empty list is then a head whose next is itself,
  // so linking and unlinking need no null cases.
  static PendingSceneLink head;
  if (head.next == nullptr) {
    head.previous = &head;
    head.next = &head;
  }
  return head;
}

// How many renderers wait in the pending list (or in the pass taking it).
uint32_t gPendingCount = 0;

// Every renderer that links waits to join the scene: the scene makes room
// for all that wait now, where they were enabled or activated (a script's
// request, a level load), so the frame pass that adds them takes nothing.
// One already in the scene waits only for its pre-render update (a particle
// renderer whose bounds changed, every frame it runs) and adds no entry: it
// makes no room, which in a scene filled to its room would grow the scene
// in a steady frame.
void LinkPending(PendingSceneLink& link) {
  PendingSceneLink& head = PendingHead();
  // The link must be free here. Callers test IsLinked first, since inserting it twice would break
  // its neighbours' pointers and count it twice.
  link.previous = head.previous;
  link.next = &head;
  head.previous->next = &link;
  head.previous = &link;
  ++gPendingCount;
  if (link.owner != nullptr && link.owner->GetSceneIndex() != -1) return;
  GetRendererScene().ReserveForAdds(gPendingCount);
}

void UnlinkPending(PendingSceneLink& link) {
  if (!link.IsLinked()) return;
  --gPendingCount;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  // IsLinked tests previous for null, so this is what lets the link be inserted again.
  link.previous = nullptr;
  link.next = nullptr;
}

int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<RendererBase*>(receiver)->OnTransformChanged();
  return 1;
}

int32_t HandleLayerChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<RendererBase*>(receiver)->OnLayerChanged();
  return 1;
}

// False as soon as one of the six numbers is infinite or NaN.
bool IsFiniteBox(const CenterExtentBox& box) {
  return std::isfinite(box.center.x) && std::isfinite(box.center.y) && std::isfinite(box.center.z) &&
         std::isfinite(box.extent.x) && std::isfinite(box.extent.y) && std::isfinite(box.extent.z);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(RendererBase)

void RendererBase::RegisterClass() { RegisterAbstractClass<RendererBase>(&RefuseAbstractInstance); }

void RendererBase::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kLayerChangedMessage, &HandleLayerChanged, kMessageArgumentNone);
}

RendererBase::RendererBase(AllocationLabel label, ObjectCreationMode mode, uint8_t nodeKind)
    : ComponentBase(label, mode), node_(*this, nodeKind) {
  pendingLink_.owner = this;
  // Every change of the material slots and subset indices goes through
  // this class, which tells the node.
  node_.EnableDrawSlotNotices();
}

RendererBase::~RendererBase() {
  if (node_.propertyOverrides != nullptr) ClearPropertyOverrides();
  // Callbacks hear of the destruction while their list still exists; its nodes are freed only
  // afterwards.
  CallVisibilityCallbacks(kVisibilityRendererDestroyed);
  while (callbacks_ != nullptr) {
    CallbackNode* next = callbacks_->next;
    delete callbacks_;
    callbacks_ = next;
  }
  if (lodGroup_ != nullptr) lodGroup_->UnbindRenderer(*this);
  lodGroup_ = nullptr;
  // A renderer destroyed while still in the scene must leave no pointer
  // behind, even when the scene can only mark the removal.
  if (sceneIndex_ != -1) {
    RendererScene& scene = GetRendererScene();
    // The entry must still hold this node, so an outdated index cannot take out another renderer's
    // entry.
    if (sceneIndex_ < scene.GetEntryCount() && scene.GetEntry(sceneIndex_).node == &node_) {
      scene.Remove(sceneIndex_);
      // Tested again because a removal may put a different entry at this index; that one must keep
      // its node.
      if (sceneIndex_ < scene.GetEntryCount() && scene.GetEntry(sceneIndex_).node == &node_) {
        scene.GetEntry(sceneIndex_).node = nullptr;
      }
    }
    sceneIndex_ = -1;
  }
  UnlinkPending(pendingLink_);
  ForgetNodeInCullResults(&node_);
  // The copies made for this renderer go with it (a copy already destroyed
  // or handed to another owner is left alone by the service).
  const RendererShaderServices& services = GetRendererShaderServices();
  if (services.destroyOwnMaterial != nullptr) {
    for (InstanceId id : ownMaterialCopies_) services.destroyOwnMaterial(id, GetInstanceId());
  }
  ownMaterialCopies_.clear();
}

// --- Switches and membership ---

bool RendererBase::WantsScene() const {
  if (enabled_ == 0 || shown_ == 0) return false;
  // A renderer without an entity counts as inactive.
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

void RendererBase::SetEnabled(bool enabled) {
  enabled_ = enabled ? 1 : 0;
  // Passing the shown state back unchanged makes SetShown weigh membership again with the new
  // enabled_.
  SetShown(shown_ != 0);
}

void RendererBase::LeaveScene() {
  if (sceneIndex_ == -1) return;
  GetRendererScene().Remove(sceneIndex_);
  // Reset before the notification, so callbacks and message handlers already find the renderer out
  // of the scene.
  sceneIndex_ = -1;
  if (node_.visible != 0) node_.NotifyBecameInvisible();
}

void RendererBase::SetShown(bool shown) {
  shown_ = shown ? 1 : 0;
  const bool want = WantsScene();
  // A renderer that is linked but not yet added and is then hidden returns here still linked. The
  // default PreRenderUpdate later finds it unwanted and adds nothing.
  if (want == (sceneIndex_ != -1)) return;
  if (want) {
    if (!pendingLink_.IsLinked()) LinkPending(pendingLink_);
    return;
  }
  LeaveScene();
  UnlinkPending(pendingLink_);
  CallVisibilityCallbacks(kVisibilityBecameInvisible);
}

void RendererBase::RefreshSceneEntry() {
  RendererScene& scene = GetRendererScene();
  if (sceneIndex_ < 0 || sceneIndex_ >= scene.GetEntryCount()) return;
  // GetWorldBounds refreshes a dirty node first, so the scene receives current bounds and the
  // queued mark below can be dropped.
  scene.GetBounds(sceneIndex_) = node_.GetWorldBounds();
  SceneEntry& entry = scene.GetEntry(sceneIndex_);
  entry.boundsQueued = 0;
  EntityObject* entity = GetEntity();
  entry.wantsWillRender = entity != nullptr && (entity->GetEventMask() & kWillDrawEventBit) != 0 ? 1 : 0;
  entry.layer = node_.GetLayer();
  // Without a detail-level group the entry gets 0 for both values, which also overwrites those of
  // a group it has left.
  int32_t group = 0;
  uint32_t mask = 0;
  if (lodGroup_ != nullptr) lodGroup_->GetRendererLevelInfo(*this, group, mask);
  entry.lodGroup = group;
  entry.lodMask = mask;
}

// Adds, refreshes or removes the scene entry according to WantsScene. Returns the scene index, or
// -1 when the renderer is out of the scene or was refused. Calling it again while nothing has
// changed only rewrites the entry.
int32_t RendererBase::RefreshSceneMembership() {
  if (WantsScene()) {
    if (sceneIndex_ == -1) {
      sceneIndex_ = GetRendererScene().Add(&node_);
      // A locked scene refuses: the renderer asks again next time.
      if (sceneIndex_ == -1) {
        SetPendingSceneAdd(true);
        return -1;
      }
    }
    RefreshSceneEntry();
    return sceneIndex_;
  }
  LeaveScene();
  return -1;
}

void RendererBase::OnActivationChanged(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  if ((mode & 1) == 0) SetShown(shown_ != 0);
  EntityObject* entity = GetEntity();
  // A material the renderer names but that is not there draws as nothing
  // in particular: say which, once per renderer.
  if (!missingMaterialReported_) {
    for (const ObjectRef& material : materials_) {
      // An empty slot is not an error; only an id that resolves to nothing is reported, and the
      // search stops at the first.
      if (material.IsNull() || material.Resolve() != nullptr) continue;
      missingMaterialReported_ = true;
      ReportMissingReference({this, "materials", entity != nullptr ? entity->GetName() : nullptr},
                             material.instanceId);
      break;
    }
  }
  // An active entity is enough to be linked, even for a disabled renderer, which the pass then
  // leaves out. One already in the scene is linked too and has its entry refreshed. On an inactive
  // entity any waiting link is dropped.
  SetPendingSceneAdd(entity != nullptr && entity->IsActiveInHierarchy());
}

void RendererBase::Deactivate(int32_t mode) {
  (void)mode;
  // enabled_ and shown_ keep their values, so a later OnActivationChanged can bring the renderer
  // back.
  RemoveFromScene();
}

void RendererBase::SetPendingSceneAdd(bool pending) {
  // This test upholds the rule of LinkPending that a link is never inserted twice.
  if (pending == pendingLink_.IsLinked()) return;
  if (pending) {
    LinkPending(pendingLink_);
  } else {
    UnlinkPending(pendingLink_);
  }
}

void RendererBase::QueueSceneEntry() {
  // Outside the scene there is nothing to queue: joining runs RefreshSceneEntry, which reads the
  // bounds anyway.
  if (sceneIndex_ != -1) GetRendererScene().QueueBoundsUpdate(sceneIndex_);
}

void RendererBase::MarkBoundsDirty() {
  // transformDirty is left alone, so an unscaled node keeps its world matrix and only its boxes
  // are recomputed.
  node_.boundsDirty = 1;
  QueueSceneEntry();
}

void RendererBase::RemoveFromScene() {
  LeaveScene();
  // A link left behind would let the next pass add the renderer again if it still wants the scene.
  UnlinkPending(pendingLink_);
}

void RendererBase::OnLayerChanged() {
  RendererScene& scene = GetRendererScene();
  if (sceneIndex_ >= 0 && sceneIndex_ < scene.GetEntryCount()) scene.GetEntry(sceneIndex_).layer = node_.GetLayer();
}

// Recomputes the entry's wantsWillRender byte from the entity's event mask; nothing about being
// static is read or written. Outside the scene it does nothing, as RefreshSceneEntry sets the same
// byte on joining.
void RendererBase::UpdateSceneStaticFlag() {
  RendererScene& scene = GetRendererScene();
  if (sceneIndex_ < 0 || sceneIndex_ >= scene.GetEntryCount()) return;
  EntityObject* entity = GetEntity();
  scene.GetEntry(sceneIndex_).wantsWillRender =
      entity != nullptr && (entity->GetEventMask() & kWillDrawEventBit) != 0 ? 1 : 0;
}

void RendererBase::SetLightmapScaleOffset(const float scaleOffset[4]) {
  if (std::memcmp(node_.lightmapScaleOffset, scaleOffset, sizeof(node_.lightmapScaleOffset)) != 0) {
    std::memcpy(node_.lightmapScaleOffset, scaleOffset, sizeof(node_.lightmapScaleOffset));
  }
}

// --- Materials and subsets ---

InstanceId RendererBase::GetMaterialId(int32_t index) const {
  // An index outside the list gives id 0, the same answer a bare RenderNodeData gives.
  if (index < 0 || index >= GetMaterialCount()) return 0;
  return materials_[static_cast<size_t>(index)].instanceId;
}

void RendererBase::SetMaterialCount(int32_t count) {
  if (count < 0) count = 0;
  if (count == GetMaterialCount()) return;
  materials_.resize(static_cast<size_t>(count));
  node_.NoteDrawSlotsChanged();
  // Must follow the resize, because it fits the subset list to the new materials_.size().
  SyncSubsetIndices();
  MarkBoundsDirty();
}

void RendererBase::SyncSubsetIndices() {
  // An empty list means that slot i draws subset i, and it has to stay empty: FindRenderTransform
  // takes a filled one as the sign to draw by the static-batch root.
  if (subsetIndices_.empty() || subsetIndices_.size() == materials_.size()) return;
  const size_t old = subsetIndices_.size();
  subsetIndices_.resize(materials_.size());
  // Slots added by growth draw the subset of their own number: {4, 7} grown to four slots becomes
  // {4, 7, 2, 3}. When the list shrinks, the loop does not run.
  for (size_t i = old; i < subsetIndices_.size(); ++i) subsetIndices_[i] = static_cast<int32_t>(i);
  node_.NoteDrawSlotsChanged();
  MarkBoundsDirty();
}

void RendererBase::SetSubsetIndex(int32_t slot, int32_t subMesh) {
  // The first explicit index turns the implied mapping into a real list. With three materials,
  // SetSubsetIndex(1, 5) gives {0, 5, 2}; with no materials the list stays empty and the value is
  // dropped.
  if (subsetIndices_.empty()) {
    subsetIndices_.resize(materials_.size());
    for (size_t i = 0; i < subsetIndices_.size(); ++i) subsetIndices_[i] = static_cast<int32_t>(i);
  }
  if (slot >= 0 && static_cast<size_t>(slot) < subsetIndices_.size()) {
    subsetIndices_[static_cast<size_t>(slot)] = subMesh;
  }
  node_.NoteDrawSlotsChanged();
  MarkBoundsDirty();
}

void RendererBase::ClearSubsetIndices() {
  // From here slot i draws subset i again, and the render transform is once more the entity's own
  // instead of the batch root.
  subsetIndices_.clear();
  node_.NoteDrawSlotsChanged();
  MarkBoundsDirty();
}

int32_t RendererBase::GetSubsetIndexFor(int32_t slot) const {
  if (slot >= 0 && static_cast<size_t>(slot) < subsetIndices_.size()) return subsetIndices_[static_cast<size_t>(slot)];
  return slot;
}

ObjectBase* RendererBase::GetOwnMaterialInstance(int32_t index, bool flag) {
  // No slot can hold a copy made for a negative index: none is made.
  if (index < 0) return nullptr;
  ObjectBase* shared = nullptr;
  // An index past the last slot leaves shared null, and the service is then called with null.
  if (index < node_.GetMaterialCount()) shared = ResolveHandle(node_.GetMaterialRef(index));
  const RendererShaderServices& services = GetRendererShaderServices();
  ObjectBase* own = services.instantiateMaterialFor != nullptr ? services.instantiateMaterialFor(shared, this, flag)
                                                               : shared;
  // The same pointer back means that no new copy was made, so neither the slot nor the list of
  // copies changes.
  if (own == shared) return own;
  if (own != nullptr) ownMaterialCopies_.push_back(own->GetInstanceId());
  // Grows the list to reach the slot: index 3 with one material gives four slots. Without this the
  // store below would run past the end.
  if (GetMaterialCount() < index + 1) SetMaterialCount(index + 1);
  materials_[static_cast<size_t>(index)] = ObjectRef(own != nullptr ? own->GetInstanceId() : 0);
  node_.NoteDrawSlotsChanged();
  return own;
}

// --- Property overrides ---

PropertyValueBlock* RendererBase::GetOrCreatePropertyOverrides() {
  if (node_.propertyOverrides == nullptr) {
    const RendererShaderServices& services = GetRendererShaderServices();
    if (services.createPropertyBlock != nullptr) node_.propertyOverrides = services.createPropertyBlock();
  }
  // Still null when no create service is installed, so callers have to test the result.
  return node_.propertyOverrides;
}

void RendererBase::SetPropertyOverrides(const PropertyValueBlock& block) {
  ClearPropertyOverrides();
  const RendererShaderServices& services = GetRendererShaderServices();
  if (services.copyPropertyBlock != nullptr) node_.propertyOverrides = services.copyPropertyBlock(block);
}

void RendererBase::ClearPropertyOverrides() {
  if (node_.propertyOverrides == nullptr) return;
  const RendererShaderServices& services = GetRendererShaderServices();
  if (services.destroyPropertyBlock != nullptr) services.destroyPropertyBlock(node_.propertyOverrides);
  node_.propertyOverrides = nullptr;
}

// --- Visibility ---

void RendererBase::AddVisibilityCallback(RendererVisibilityCallback function, void* argument) {
  // New entries go to the front, so the callback added last is called first. The same pair may be
  // added twice and is then called twice.
  callbacks_ = new CallbackNode{function, argument, callbacks_};
}

void RendererBase::RemoveVisibilityCallback(RendererVisibilityCallback function, void* argument) {
  // Walks the address of each next pointer, so the first node is unlinked like any other. One
  // match is removed per call, the one added last.
  for (CallbackNode** link = &callbacks_; *link != nullptr; link = &(*link)->next) {
    if ((*link)->function == function && (*link)->argument == argument) {
      CallbackNode* found = *link;
      *link = found->next;
      delete found;
      return;
    }
  }
}

void RendererBase::CallVisibilityCallbacks(int32_t event) {
  for (CallbackNode* callback = callbacks_; callback != nullptr;) {
    // Read before the call, so that a callback may remove itself, which frees its node.
    CallbackNode* next = callback->next;
    callback->function(callback->argument, this, event);
    callback = next;
  }
}

void RendererBase::NotifyBecameVisible() {
  // Set before anyone is told, so callbacks and handlers already see the new state. Callbacks run
  // before the entity message here, and after it in NotifyBecameInvisible.
  node_.visible = 1;
  CallVisibilityCallbacks(kVisibilityBecameVisible);
  MessageArgument argument;
  SendMessageToEntity(kRendererBecameVisibleMessage, &argument);
}

void RendererBase::NotifyBecameInvisible() {
  node_.visible = 0;
  MessageArgument argument;
  SendMessageToEntity(kRendererBecameInvisibleMessage, &argument);
  CallVisibilityCallbacks(kVisibilityBecameInvisible);
}

int32_t RendererBase::GetLayer() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? entity->GetLayer() : 0;
}

// --- Transforms ---

TransformComponent* RendererBase::FindRenderTransform() {
  // With subset indices the renderer draws by its batch root, or by the global transform if the
  // root does not resolve. Neither is kept in cachedTransform_, which is why the inline
  // GetRenderTransform also requires an empty subset list.
  if (!subsetIndices_.empty()) {
    if (TransformComponent* root = staticBatchRoot_.ResolveAs<TransformComponent>()) return root;
    return CreateGlobalTransform();
  }
  const uint32_t epoch = EntityObject::GetComponentLayoutEpoch();
  // The kept pointer may be used only while the layout epoch is the one it was found under; a
  // later epoch forces a new search.
  if (cachedTransformValid_ != 0 && cachedTransformEpoch_ == epoch) return cachedTransform_;
  EntityObject* entity = GetEntity();
  TransformComponent* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  // No transform is not kept: an entry still to be loaded may resolve later.
  cachedTransform_ = transform;
  cachedTransformEpoch_ = epoch;
  cachedTransformValid_ = transform != nullptr ? 1 : 0;
  return transform;
}

// Rebuilds the matrix, the local box and the world box in that order, each from the one before.
// For a scaled transform it then splits the scale off: worldMatrix keeps the rest, and
// inverseScale and, for non-uniform scale, the local box carry it.
void RendererBase::UpdateWorldBounds() {
  TransformComponent* transform = GetRenderTransform();
  // A scaled node keeps the matrix without scale after its last refresh
  // (the scale went into the local bounds): a bounds-only refresh needs the
  // whole world matrix again, or the new world bounds would lose the scale.
  const bool scaled = node_.transformType != 0;
  if (node_.transformDirty != 0 || (node_.boundsDirty != 0 && scaled)) {
    node_.inverseScale = 1.0f;
    if (transform != nullptr) {
      node_.transformType = transform->GetWorldMatrix(node_.worldMatrix);
    } else {
      node_.worldMatrix.SetIdentity();
      node_.transformType = 0;
    }
  }
  if (node_.boundsDirty != 0) UpdateLocalBounds();
  // Done while worldMatrix still includes the scale, which is removed below; later, the world box
  // would come out unscaled.
  TransformCenterExtentBox(node_.localBounds, node_.worldMatrix, node_.worldBounds);
  if (node_.transformType != 0 && transform != nullptr) {
    Matrix4x4 scaleMatrix;
    float scale = 1.0f;
    const uint8_t flags = transform->ComputeWorldMatrixAndScaleFlags(node_.worldMatrix, scaleMatrix, scale);
    // A scale of 2 stores 0.5. A scale of 0 stores 1, which avoids the division by zero.
    node_.inverseScale = scale != 0.0f ? 1.0f / scale : 1.0f;
    if ((flags & kScaleKindNonUniform) != 0) {
      // Written afresh before scaling: if only transformDirty was set, the box still carries the
      // scale of the last refresh, and scaling it again would compound the two. With a pure scale
      // of (2, 1, 1), an extent of (1, 1, 1) becomes (2, 1, 1).
      UpdateLocalBounds();
      CenterExtentBox scaled;
      TransformCenterExtentBox(node_.localBounds, scaleMatrix, scaled);
      node_.localBounds = scaled;
    }
  }
}

void RendererBase::GetProbeAnchorPosition(float out[3], const VisibleNodeRecord* record) {
  Vector3 position;
  // The explicit anchor wins, then the centre of the culled record, then the node's own box. That
  // last box is read as it stands, without a refresh, and is passed over if it is not finite.
  if (TransformComponent* anchor = probeAnchor_.ResolveAs<TransformComponent>()) {
    position = anchor->GetWorldPosition();
  } else if (record != nullptr) {
    position = record->worldBounds.center;
  } else if (IsFiniteBox(node_.worldBounds)) {
    position = node_.worldBounds.center;
  }
  out[0] = position.x;
  out[1] = position.y;
  out[2] = position.z;
}

// --- Pending list ---

void ProcessPendingSceneRenderers() {
  PendingSceneLink& head = PendingHead();
  if (head.next == &head) return;
  // Take the whole list: renderers the scene refuses link again and wait.
  PendingSceneLink local;
  // The local sentinel takes over both ends of the chain, and the head is then closed on itself.
  // gPendingCount is not touched here, since each UnlinkPending lowers it.
  local.previous = head.previous;
  local.next = head.next;
  local.next->previous = &local;
  local.previous->next = &local;
  head.previous = &head;
  head.next = &head;
  // local.next is read anew on every turn, so a renderer that another one's update unlinks or
  // destroys is simply not met.
  while (local.next != &local) {
    PendingSceneLink* link = local.next;
    // Unlinked before the call, so that PreRenderUpdate may link the renderer again. It then joins
    // the global list, not this local one, and the loop ends even if the scene refuses every
    // renderer.
    UnlinkPending(*link);
    link->owner->PreRenderUpdate();
  }
}

// Walks the global list, so during a pass it leaves out the renderers still waiting in the local
// one, which gPendingCount includes.
int32_t CountPendingSceneRenderers() {
  PendingSceneLink& head = PendingHead();
  int32_t count = 0;
  for (PendingSceneLink* link = head.next; link != &head; link = link->next) ++count;
  return count;
}

}  // namespace orrery

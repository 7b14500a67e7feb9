/*
 * Keeps an entity's mesh reference in step with the components that draw it, and turns lists of
 * draw items into as few device draws as it can. The holder pushes its mesh to the renderer, which
 * resolves it, joins the mesh's user list and gets messages when the mesh changes. Drawing asks
 * GetRenderMesh, which bakes a private copy when the transform scales non-uniformly. DrawBatch
 * cuts its items into runs that merge as a static or dynamic batch, and draws a run item by item
 * when merging is refused. The end of the code registers the classes and the services for
 * transient nodes.
 */
#include "mesh/MeshRendererComponent.h"

#include <algorithm>
#include <cstring>
#include <bit>
#include <vector>

#include "core/archive/NamedFieldReader.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ClothRendererComponent.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/LineRendererComponent.h"
#include "mesh/MergedBatchCache.h"
#include "mesh/MeshNames.h"
#include "mesh/SkinnedRendererComponent.h"
#include "mesh/TrailRendererComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

namespace {

// The holder finds this component by class id and talks to it only through gEmitterHooks, so no
// emitter type is needed here.
constexpr int32_t kMeshSurfaceEmitterClassId = 87;
// A private scaled copy is a run-time object with these object flags.
constexpr uint32_t kScaledCopyObjectFlags = 13;

// One set for the whole process. The pointers are tested for null before each use, so emitters are
// simply left out while no hooks are set.
MeshSurfaceEmitterHooks gEmitterHooks;

// Compares the exact class id, which is what makes the cast valid; a component of another class,
// even a derived one with its own id, gives null.
MeshRendererComponent* AsMeshRenderer(ComponentBase* component) {
  if (component == nullptr || component->GetClassId() != MeshRendererComponent::kClassId) return nullptr;
  return static_cast<MeshRendererComponent*>(component);
}

// Null can mean an item without a renderer or one owned by another kind of component. DrawBatch
// looks at item.renderer again to tell the two apart.
MeshRendererComponent* RendererOf(const DrawBatchEntry& item) {
  return item.renderer != nullptr ? AsMeshRenderer(item.renderer->GetOwnerComponent()) : nullptr;
}

// The sub-mesh an index stands for: clamped to the last (unsigned, so -1 is
// the last too).
uint32_t ClampSubMesh(const MeshAsset& mesh, int32_t subMesh) {
  const uint32_t count = mesh.GetSubMeshCount();
  // Zero is not a valid index here, so callers check for a mesh without sub-meshes before using
  // the result. With 3 sub-meshes, index 1 stays 1, 7 becomes 2, and -1 turns into 4294967295 and
  // so becomes 2 as well.
  if (count == 0) return 0;
  return static_cast<uint32_t>(subMesh) < count ? static_cast<uint32_t>(subMesh) : count - 1;
}

// Counts the first item of a run; DrawBatch adds 3 more for each strip that follows. A strip of 10
// indices counts as 11, and a second one of 8 brings the total to 11 + 8 + 3 = 22. Other
// topologies count exactly what they store.
int32_t MergedIndexCount(const SubMeshRecord& record) {
  return static_cast<int32_t>(record.indexCount) + (record.topology == kMeshTriangleStrip ? 1 : 0);
}

// --- Message handlers ---

int32_t HandleRendererTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  static_cast<MeshRendererComponent*>(receiver)->OnTransformChanged(argument != nullptr ? argument->GetInt() : 0);
  return 1;
}
// The cast has no check of its own: it holds because InitClass registers this handler, like its
// neighbours, under the renderer's class id.
int32_t HandleMeshBoundsChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<MeshRendererComponent*>(receiver)->OnMeshBoundsChanged();
  return 1;
}
int32_t HandleMeshDestroyed(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<MeshRendererComponent*>(receiver)->OnMeshDestroyed();
  return 1;
}
int32_t HandleMeshChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<MeshRendererComponent*>(receiver)->OnMeshDataChanged();
  return 1;
}
// Covers a renderer or emitter added after the holder already had its mesh. PushMeshToComponents
// skips components that have the right mesh, so unrelated additions cost little.
int32_t HandleComponentAdded(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<MeshHolderComponent*>(receiver)->PushMeshToComponents();
  return 1;
}

}  // namespace

// Stores a copy, so the caller's struct may go away afterwards; a later call replaces the whole
// set.
void SetMeshSurfaceEmitterHooks(const MeshSurfaceEmitterHooks& hooks) { gEmitterHooks = hooks; }

// A missing pass and a pass without a context both come out as null, and the drawing functions
// here then return without touching the device.
const VertexBatchLayout* DrawContextOf(const PassChannelSet* channels) {
  return channels != nullptr ? channels->drawContext : nullptr;
}

// --- Mesh holder ---

ORRERY_IMPLEMENT_TRANSFER(MeshHolderComponent)

void MeshHolderComponent::RegisterClass() { RegisterConcreteClass<MeshHolderComponent>(); }

void MeshHolderComponent::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kMeshHolderFormerMeshField, "mesh");
  RegisterMessageHandler(kClassId, kComponentAddedMessage, &HandleComponentAdded, kComponentAddedMessage.argumentKind);
}

// The reference read from storage has not reached the sibling components yet; this hands it on
// once the base class has finished.
void MeshHolderComponent::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  PushMeshToComponents();
}

// Without an entity the mesh is only remembered, and a later PushMeshToComponents passes it on.
// Setting the same mesh again is cheap for the renderer, because ResolveMesh returns as soon as
// the resolved mesh is unchanged.
void MeshHolderComponent::SetMesh(InstanceId mesh) {
  mesh_ = ObjectRef(mesh);
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  if (MeshRendererComponent* renderer = AsMeshRenderer(entity->FindComponentExactClass(MeshRendererComponent::kClassId))) {
    renderer->SetMesh(mesh);
  }
  if (gEmitterHooks.setMesh != nullptr) {
    if (ComponentBase* emitter = entity->FindComponentOfClass(kMeshSurfaceEmitterClassId)) gEmitterHooks.setMesh(emitter, mesh);
  }
}

// Asks for an instance belonging to this holder. If that is a different object from the one
// referenced, SetMesh stores it and moves the renderer and emitter over too; otherwise edits would
// go to a mesh that is not the one drawn.
MeshAsset* MeshHolderComponent::GetMeshForEditing() {
  ObjectRef reference = mesh_;
  MeshAsset* own = MeshAsset::GetOrCreateInstance(reference.ResolveAs<MeshAsset>(), this);
  const InstanceId id = own != nullptr ? own->GetInstanceId() : 0;
  if (id != mesh_.instanceId) SetMesh(id);
  return own;
}

void MeshHolderComponent::PushMeshToComponents() {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  MeshRendererComponent* renderer = AsMeshRenderer(entity->FindComponentExactClass(MeshRendererComponent::kClassId));
  if (renderer != nullptr && renderer->GetMeshRef() != mesh_.instanceId) renderer->SetMesh(mesh_.instanceId);
  // Both hooks are needed: the emitter's current mesh is read first so that it is set only when it
  // differs.
  if (gEmitterHooks.getMesh != nullptr && gEmitterHooks.setMesh != nullptr) {
    ComponentBase* emitter = entity->FindComponentOfClass(kMeshSurfaceEmitterClassId);
    if (emitter != nullptr && gEmitterHooks.getMesh(emitter) != mesh_.instanceId) gEmitterHooks.setMesh(emitter, mesh_.instanceId);
  }
}

// --- Mesh renderer ---

ORRERY_IMPLEMENT_TRANSFER(MeshRendererComponent)

void MeshRendererComponent::RegisterClass() { RegisterConcreteClass<MeshRendererComponent>(); }

void MeshRendererComponent::InitClass() {
  // Only this message carries a value, an integer describing the change; the handler passes 0 when
  // it arrives without an argument.
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleRendererTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kMeshBoundsChangedMessage, &HandleMeshBoundsChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kMeshDestroyedMessage, &HandleMeshDestroyed, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kMeshChangedMessage, &HandleMeshChanged, kMessageArgumentNone);
}

MeshRendererComponent::MeshRendererComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeMeshRenderer) {
  // The mesh's user list holds this node, and the owner pointer leads from the node back to the
  // renderer.
  userNode_.owner = this;
}

MeshRendererComponent::~MeshRendererComponent() {
  ReleaseScaledMesh();
  // The node is part of this object, so it must leave the mesh's user list before its memory goes.
  userNode_.Unlink();
}

void MeshRendererComponent::AfterLoad(int32_t mode) {
  OnActivationChanged(mode);
  ResolveMesh();
}

// Gives up the baked copy but leaves cachedMesh_ and the place in the mesh's user list as they
// are.
void MeshRendererComponent::Deactivate(int32_t mode) {
  RendererBase::Deactivate(mode);
  ReleaseScaledMesh();
}

void MeshRendererComponent::SetMesh(InstanceId mesh) {
  mesh_ = ObjectRef(mesh);
  ResolveMesh();
}

// Turns the stored reference into cachedMesh_ and moves the user node to the new mesh.
void MeshRendererComponent::ResolveMesh() {
  ObjectRef reference = mesh_;
  MeshAsset* resolved = reference.ResolveAs<MeshAsset>();
  // An unchanged mesh keeps its batch and its baked copy. The clearing below is skipped when there
  // was no mesh before, so the first resolve after loading does not throw away the subset indices
  // of a statically batched renderer.
  if (resolved == cachedMesh_) return;
  // A new mesh takes the renderer out of its static batch.
  if (cachedMesh_ != nullptr) ClearSubsetIndices();
  scaleCheckPending_ = 1;
  rebakeScaledMesh_ = 1;
  cachedMesh_ = resolved;
  MarkBoundsDirty();
  // The node sits in one mesh's list at a time, so it leaves the old list before joining the new
  // one; with no new mesh it stays unlinked.
  userNode_.Unlink();
  if (resolved != nullptr) resolved->AddUser(userNode_);
}

// The renderer owns both the copy and the struct around it. Calling this without a copy does
// nothing, so the destructor may follow a Deactivate that already released it.
void MeshRendererComponent::ReleaseScaledMesh() {
  if (scaledMesh_ == nullptr) return;
  if (scaledMesh_->mesh != nullptr) DestroyObjectAndFree(scaledMesh_->mesh);
  delete scaledMesh_;
  scaledMesh_ = nullptr;
}

MeshAsset* MeshRendererComponent::GetRenderMesh() {
  if (cachedMesh_ == nullptr) return nullptr;
  // Nothing changed since the last check, so the earlier answer stands. Statically batched
  // renderers never bake: they have to keep drawing from the shared combined mesh, or they would
  // fall out of the batch.
  if (scaleCheckPending_ == 0 || HasSubsetIndices()) return scaledMesh_ != nullptr ? scaledMesh_->mesh : cachedMesh_;
  scaleCheckPending_ = 0;
  TransformComponent* transform = GetRenderTransform();
  Matrix4x4 rigid;
  Matrix4x4 scale = Matrix4x4::Identity();
  float uniform = 1.0f;
  const uint8_t flags =
      transform != nullptr ? transform->ComputeWorldMatrixAndScaleFlags(rigid, scale, uniform) : uint8_t{0};
  // A scale of (2, 2, 2) needs no copy, while (2, 1, 1) does. Without vertex data in memory there
  // is nothing to bake from, so the mesh is drawn as it is.
  if ((flags & kScaleKindNonUniform) == 0 || cachedMesh_->GetVertexData().GetData() == nullptr) {
    ReleaseScaledMesh();
    rebakeScaledMesh_ = 0;
    return cachedMesh_;
  }
  // Only the scale belongs in the baked vertices. A position left in the matrix would shift them
  // and make the comparison below fail whenever the object moves.
  scale.SetPosition(Vector3::Zero());
  // The matrix comparison cannot see changed vertices, so the rebake flag has to be clear as well
  // before the old copy is used again.
  if (scaledMesh_ != nullptr && rebakeScaledMesh_ == 0 &&
      CompareMatrix4x4Approximately(scaledMesh_->bakedMatrix, scale, kScaleTolerance)) {
    return scaledMesh_->mesh;
  }
  if (scaledMesh_ == nullptr) {
    MeshAsset* copy = ProduceObjectOfClass<MeshAsset>();
    // If no copy can be made, the shared mesh is drawn instead of nothing.
    if (copy == nullptr) return cachedMesh_;
    copy->Reset();
    copy->AfterLoad(kAfterLoadCreatedAtRuntime);
    copy->SetObjectFlags(kScaledCopyObjectFlags);
    scaledMesh_ = new ScaledMeshCopy{Matrix4x4::Identity(), copy};
  }
  rebakeScaledMesh_ = 0;
  scaledMesh_->bakedMatrix = scale;
  // Runs for a new copy and for an existing one alike, so a changed scale refills the same mesh
  // object instead of creating another.
  scaledMesh_->mesh->CopyTransformedFrom(*cachedMesh_, scale);
  return scaledMesh_->mesh;
}

void MeshRendererComponent::UpdateLocalBounds() {
  RenderNodeData& node = GetNode();
  if (cachedMesh_ == nullptr) {
    node.localBounds = CenterExtentBox();
    return;
  }
  if (!HasSubsetIndices()) {
    node.localBounds = cachedMesh_->GetLocalBounds();
    return;
  }
  // A statically batched renderer draws sub-meshes of a combined mesh.
  const uint32_t subMeshCount = cachedMesh_->GetSubMeshCount();
  // Tested first because ClampSubMesh would return 0, which is no valid sub-mesh here.
  if (subMeshCount == 0) {
    node.localBounds = CenterExtentBox();
    return;
  }
  // Goes from material slot to subset index to clamped sub-mesh, so an index past the end takes
  // the bounds of the last sub-mesh.
  auto boundsOf = [&](int32_t slot) {
    return cachedMesh_->GetSubMesh(ClampSubMesh(*cachedMesh_, GetSubsetIndexFor(slot))).localBounds;
  };
  if (GetMaterialCount() == 1) {
    node.localBounds = boundsOf(0);
    return;
  }
  MinMaxBox box;
  box.InitEmpty();
  // Boxes are joined by their corners, since centers and extents cannot be combined directly:
  // spans 0 to 1 and 3 to 5 give 0 to 5, which is center 2.5 and extent 2.5.
  for (int32_t slot = 0; slot < GetMaterialCount(); ++slot) {
    const CenterExtentBox bounds = boundsOf(slot);
    box.Encapsulate(bounds.GetMin());
    box.Encapsulate(bounds.GetMax());
  }
  // Without material slots the loop adds nothing and the box stays invalid; the default box is
  // used then.
  node.localBounds = box.IsValid() ? CenterExtentBoxFromMinMax(box) : CenterExtentBox();
}

void MeshRendererComponent::RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) {
  MeshAsset* mesh = GetRenderMesh();
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (mesh == nullptr || context == nullptr) return;
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr && GetNode().propertyOverrides != nullptr) device->SetPropertyOverrides(GetNode().propertyOverrides);
  DrawMeshSubset(*context, *mesh, subsetIndex);
}

// Zero means "not statically batched". Otherwise the key is the combined mesh's id, so equal keys
// mean the same mesh.
int32_t MeshRendererComponent::GetStaticBatchKey() const {
  return HasSubsetIndices() && cachedMesh_ != nullptr ? cachedMesh_->GetInstanceId() : 0;
}

void MeshRendererComponent::OnMeshDataChanged() {
  scaleCheckPending_ = 1;
  // The scale may be unchanged while the vertices are not, so the matrix test alone would keep an
  // outdated copy.
  rebakeScaledMesh_ = 1;
  MarkBoundsDirty();
}

bool MeshRendererComponent::CanBatchDynamically(const MeshAsset& mesh, uint32_t channelMask, uint32_t vertexCount) {
  // Merging needs the mesh's own indices and uncompressed data. The second limit grows with the
  // channels the pass reads: 200 vertices with 3 channel bits set count as 600 elements.
  return mesh.GetCompressionLevel() == 0 && !mesh.GetIndexBuffer().empty() && vertexCount <= kMaxDynamicBatchVertices &&
         vertexCount * static_cast<uint32_t>(std::popcount(channelMask)) <= kMaxDynamicBatchElements;
}

// --- Batches ---

namespace {

// The fallback for runs that cannot be merged, also used for a run of one. Each item gets its own
// world matrix, and an item without a mesh or buffer is skipped without stopping the rest.
void DrawOneByOne(const DrawBatchEntry* items, int32_t count, const VertexBatchLayout& context, uint32_t channelMask) {
  for (int32_t i = 0; i < count; ++i) {
    MeshRendererComponent* renderer = RendererOf(items[i]);
    MeshAsset* mesh = renderer != nullptr ? renderer->GetRenderMesh() : nullptr;
    if (mesh == nullptr) continue;
    GpuVertexBuffer* buffer = mesh->GetVertexBuffer(channelMask);
    if (buffer == nullptr) continue;
    SetWorldMatrixOnDevice(items[i].worldMatrix, items[i].transformType);
    DrawMeshSubsetWithBuffer(buffer, *mesh, context, items[i].subsetIndex);
  }
}

}  // namespace

// Takes the item at `position` as leader, extends the run while the next items are compatible,
// draws the run and continues behind it. Only neighbours are joined and nothing is reordered, so
// the caller's order decides how well items batch.
void MeshRendererComponent::DrawBatch(const DrawBatchEntry* items, int32_t count, const PassChannelSet* channels) {
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (items == nullptr || count <= 0 || context == nullptr) return;
  const uint32_t m = context->sourceMask;
  int32_t position = 0;
  while (position < count) {
    const DrawBatchEntry& leaderItem = items[position];
    MeshRendererComponent* leader = RendererOf(leaderItem);
    if (leader == nullptr) {
      // Not a mesh renderer: its own draw.
      if (leaderItem.renderer != nullptr) {
        SetWorldMatrixOnDevice(leaderItem.worldMatrix, leaderItem.transformType);
        leaderItem.renderer->Render(leaderItem.subsetIndex, channels);
      }
      ++position;
      continue;
    }
    MeshAsset* mesh = leader->GetRenderMesh();
    GpuVertexBuffer* buffer = mesh != nullptr ? mesh->GetVertexBuffer(m) : nullptr;
    if (mesh == nullptr || buffer == nullptr || mesh->GetSubMeshCount() == 0) {
      ++position;
      continue;
    }
    const SubMeshRecord& sub = mesh->GetSubMesh(ClampSubMesh(*mesh, leaderItem.subsetIndex));
    const MeshTopology topology = sub.topology;
    // The channels of this pass that the mesh has on the device. Followers must have the same set,
    // because a merged run is drawn with one vertex layout.
    const uint32_t uploaded = mesh->GetUploadedChannelMask() & m;
    const int32_t batchKey = leader->GetStaticBatchKey();
    int32_t indexTotal = MergedIndexCount(sub);
    int32_t vertexTotal = static_cast<int32_t>(sub.vertexCount);
    // A run holds at least its leader, so `position` moves forward every time round and the loop
    // ends.
    int32_t end = position + 1;
    // The tests both kinds of batch share; on success it also hands back the item's mesh and
    // sub-mesh, so the loops need not look them up again.
    auto follows = [&](const DrawBatchEntry& item, MeshAsset*& itemMesh, const SubMeshRecord*& itemSub) {
      if (item.transformType != leaderItem.transformType) return false;
      MeshRendererComponent* renderer = RendererOf(item);
      if (renderer == nullptr || renderer->GetStaticBatchKey() != batchKey) return false;
      // A key of 0 also comes from a renderer that has subset indices but no mesh; it must not
      // join a dynamic batch.
      if (batchKey == 0 && renderer->HasSubsetIndices()) return false;
      itemMesh = renderer->GetRenderMesh();
      if (itemMesh == nullptr || itemMesh->GetSubMeshCount() == 0) return false;
      itemSub = &itemMesh->GetSubMesh(ClampSubMesh(*itemMesh, item.subsetIndex));
      return itemSub->topology == topology;
    };
    if (batchKey != 0) {
      while (end < count) {
        MeshAsset* itemMesh = nullptr;
        const SubMeshRecord* itemSub = nullptr;
        if (!follows(items[end], itemMesh, itemSub)) break;
        // A static run is drawn from one vertex buffer, with only indices merged, so every item
        // must use that buffer. That is also why no vertex total is kept here.
        if (itemMesh->GetVertexBuffer(m) != buffer || (itemMesh->GetUploadedChannelMask() & m) != uploaded) break;
        const int32_t next = indexTotal + static_cast<int32_t>(itemSub->indexCount) + (topology == kMeshTriangleStrip ? 3 : 0);
        if (next > kMaxMergedIndices) break;
        indexTotal = next;
        ++end;
      }
      if (!DrawStaticBatch(buffer, items + position, end - position, *context, *mesh)) {
        DrawOneByOne(items + position, end - position, *context, m);
      }
    } else {
      const bool leaderQualifies = (topology == kMeshTriangles || topology == kMeshTriangleStrip) &&
                                   CanBatchDynamically(*mesh, m, sub.vertexCount) && indexTotal < kMaxMergedIndices;
      if (leaderQualifies) {
        while (end < count) {
          MeshAsset* itemMesh = nullptr;
          const SubMeshRecord* itemSub = nullptr;
          if (!follows(items[end], itemMesh, itemSub)) break;
          if (!CanBatchDynamically(*itemMesh, m, itemSub->vertexCount)) break;
          // The new totals are stored only after every test has passed, so they describe exactly
          // the items from `position` up to `end`.
          const int32_t vertices = vertexTotal + static_cast<int32_t>(itemSub->vertexCount);
          const int32_t indices =
              indexTotal + static_cast<int32_t>(itemSub->indexCount) + (topology == kMeshTriangleStrip ? 3 : 0);
          if (vertices > kMaxMergedVertices || indices > kMaxMergedIndices) break;
          if (itemMesh->GetVertexBuffer(m) == nullptr || (itemMesh->GetUploadedChannelMask() & m) != uploaded) break;
          vertexTotal = vertices;
          indexTotal = indices;
          ++end;
        }
      }
      if (!leaderQualifies ||
          !DrawDynamicBatch(items + position, end - position, vertexTotal, indexTotal, *context, m, topology)) {
        DrawOneByOne(items + position, end - position, *context, m);
      }
    }
    position = end;
  }
}

bool DrawStaticBatch(GpuVertexBuffer* buffer, const DrawBatchEntry* items, int32_t count,
                     const VertexBatchLayout& context, MeshAsset& mesh) {
  RenderDevice* device = GetRenderDevice();
  const IndexRange range = mesh.GetIndexDescription();
  // Returns before anything is begun on the device, so the caller can still draw the items singly.
  // A single item is refused too, since there is nothing to merge it with.
  if (count < 2 || range.indices == nullptr || device == nullptr || mesh.GetSubMeshCount() == 0) return false;
  device->BeginIndexMerge(&context,
                          static_cast<PrimitiveTopology>(mesh.GetSubMesh(ClampSubMesh(mesh, items[0].subsetIndex)).topology));
  for (int32_t i = 0; i < count; ++i) {
    const SubMeshRecord& sub = mesh.GetSubMesh(ClampSubMesh(mesh, items[i].subsetIndex));
    device->AppendMergedIndices(static_cast<int32_t>(sub.firstVertex), static_cast<int32_t>(sub.vertexCount), &range,
                                static_cast<int32_t>(sub.firstByte), static_cast<int32_t>(sub.indexCount));
  }
  // The whole run uses the first item's matrix, so the items' vertices must already share the
  // combined mesh's space; their own matrices are not looked at.
  device->DrawMergedIndices(buffer, items[0].worldMatrix, items[0].transformType,
                            static_cast<int32_t>(mesh.GetUploadedChannelMask()));
  // The render thread reads the index bytes when it replays the merge.
  mesh.SetDeviceFence(device->InsertFence());
  return true;
}

namespace {

// Also passed to PrepareMergedBatch as a callback, so the kept batch and the direct merge see the
// same mesh, scaled copy included.
MeshAsset* RenderMeshOf(const DrawBatchEntry& item) {
  MeshRendererComponent* renderer = RendererOf(item);
  return renderer != nullptr ? renderer->GetRenderMesh() : nullptr;
}

}  // namespace

bool DrawDynamicBatch(const DrawBatchEntry* items, int32_t count, int32_t vertexTotal, int32_t indexTotal,
                      const VertexBatchLayout& context, uint32_t channelMask, MeshTopology topology) {
  RenderDevice* device = GetRenderDevice();
  // As in the static case, false means that nothing was drawn and the caller falls back to single
  // draws.
  if (count < 2 || device == nullptr) return false;
  if (GetGraphicsCapabilities().noTangentMerging != 0 && (channelMask & kMaskTangent) != 0) return false;
  // The batch as an earlier frame merged it, brought up to date; without
  // room to keep it the meshes are merged into the device directly.
  MergedBatchView kept;
  const bool fromKept = PrepareMergedBatch(*device, items, count, &RenderMeshOf, vertexTotal, indexTotal, channelMask,
                                           topology, kept);
  if (!device->BeginVertexMerge(&context, static_cast<int32_t>(channelMask), vertexTotal, indexTotal, topology)) {
    return false;
  }
  // Stays -1 while no mesh was found. The items of a run share one transform type, so the last one
  // speaks for all; a type of 1 becomes 2 further down.
  int32_t flags = -1;
  for (int32_t i = 0; i < count; ++i) {
    MeshAsset* mesh = RenderMeshOf(items[i]);
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0) continue;
    if (!fromKept) {
      const SubMeshRecord& sub = mesh->GetSubMesh(ClampSubMesh(*mesh, items[i].subsetIndex));
      const VertexUploadDesc upload = mesh->BuildVertexUploadDesc(channelMask);
      const IndexRange range = mesh->GetIndexDescription();
      device->AppendMergedMesh(&upload, items[i].worldMatrix, static_cast<int32_t>(sub.firstVertex),
                               static_cast<int32_t>(sub.vertexCount), &range, static_cast<int32_t>(sub.firstByte),
                               static_cast<int32_t>(sub.indexCount));
    }
    flags = items[i].transformType;
  }
  if (fromKept) device->AppendMergedVertices(kept.vertices, kept.vertexCount, kept.indices, kept.indexCount, kept.ranges);
  // Uniformly scaled vertices were transformed on the way in: drawn as if
  // non-uniformly scaled.
  if (flags >= 0 && (flags & 1) != 0) flags = (flags & ~1) | 2;
  // The merged vertices are in world space, scale included: they draw with
  // a per-object scale of 1, not the inverse scale of whichever object was
  // set up last; that object's value comes back for the draws that follow.
  float* perObject = device->GetBuiltinValues().inverseUniformScale;
  // All four values are saved, because SetInverseUniformScale changes this block. The last one is
  // the inverse scale: an object scaled by 2 has 0.5 there, which is 1 during the merged draw and
  // 0.5 again afterwards.
  float saved[4];
  std::memcpy(saved, perObject, sizeof(saved));
  device->SetInverseUniformScale(1.0f);
  // Put back after the setter, so that the merged draw still sees the third value as it was.
  perObject[2] = saved[2];
  device->DrawMergedVertices(flags);
  device->SetInverseUniformScale(saved[3]);
  std::memcpy(perObject, saved, sizeof(saved));
  // The render thread reads the meshes (or the kept batch) when it replays
  // the merge.
  const int32_t fence = device->InsertFence();
  if (fromKept) FenceMergedBatch(fence);
  // The source meshes get the fence even when a kept batch was drawn, and the items skipped while
  // merging are skipped here too.
  for (int32_t i = 0; i < count; ++i) {
    MeshAsset* mesh = RenderMeshOf(items[i]);
    if (mesh != nullptr && mesh->GetSubMeshCount() != 0) mesh->SetDeviceFence(fence);
  }
  return true;
}

// --- Class entries and services ---

bool GetMeshRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  // The other renderer kinds are asked first; the first that knows the class fills the entry and
  // ends the search.
  if (GetSkinnedRendererClassEntry(classId, entry) || GetLineRendererClassEntry(classId, entry) ||
      GetTrailRendererClassEntry(classId, entry) || GetClothRendererClassEntry(classId, entry)) {
    return true;
  }
  switch (classId) {
    case MeshHolderComponent::kClassId:
      entry = ClassInitEntry{&MeshHolderComponent::RegisterClass, &MeshHolderComponent::InitClass, nullptr, nullptr};
      return true;
    case MeshRendererComponent::kClassId:
      entry = ClassInitEntry{&MeshRendererComponent::RegisterClass, &MeshRendererComponent::InitClass, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

void InstallMeshRendererClassEntries() { AddClassEntrySource(&GetMeshRendererClassEntry); }

namespace {

// Lives on the heap and is handed out as an opaque pointer. Whoever called AddTransientUser holds
// it until RemoveTransientUser deletes it.
struct TransientMeshLink {
  MeshTransientUserNode node;
};

CenterExtentBox TransientMeshBounds(ObjectBase* mesh) { return static_cast<MeshAsset*>(mesh)->GetLocalBounds(); }
int32_t TransientSubMeshCount(ObjectBase* mesh) {
  return static_cast<int32_t>(static_cast<MeshAsset*>(mesh)->GetSubMeshCount());
}
void* AddTransientUser(ObjectBase* mesh) {
  auto* link = new TransientMeshLink;
  static_cast<MeshAsset*>(mesh)->AddTransientUser(link->node);
  return link;
}
void RemoveTransientUser(void* link) { delete static_cast<TransientMeshLink*>(link); }
// Reads the mesh from the node on every call instead of remembering it, and needs a link that is
// not null.
ObjectBase* LinkedMesh(void* link) { return static_cast<TransientMeshLink*>(link)->node.mesh; }
// Sets no world matrix, so that has to be done before the call.
void DrawTransientSubset(const PassChannelSet* channels, ObjectBase* meshObject, int32_t subMesh) {
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (context == nullptr || meshObject == nullptr) return;
  auto* mesh = static_cast<MeshAsset*>(meshObject);
  DrawMeshSubset(*context, *mesh, subMesh);
}

// The gatekeeper for the services around it: they cast to MeshAsset without a check, so objects
// have to pass through here first.
ObjectBase* ResolveMeshObject(ObjectBase* object) {
  if (object == nullptr || object->GetClassId() != MeshAsset::kClassId) return nullptr;
  return object;
}

}  // namespace

void InstallMeshRenderServices() {
  // Static because its address is handed over and has to stay valid after this function returns.
  static const BatchedDrawHooks hooks = {&MeshRendererComponent::DrawBatch, nullptr};
  SetBatchedDrawHooks(&hooks);
  TransientNodeMeshServices services;
  services.checkMesh = &ResolveMeshObject;
  services.getLocalBounds = &TransientMeshBounds;
  services.getSubMeshCount = &TransientSubMeshCount;
  services.addUser = &AddTransientUser;
  services.removeUser = &RemoveTransientUser;
  services.linkedMesh = &LinkedMesh;
  services.drawSubset = &DrawTransientSubset;
  SetTransientNodeMeshServices(services);
}

}  // namespace orrery

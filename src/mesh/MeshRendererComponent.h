// Two components put a mesh on the screen. MeshHolderComponent (class 33)
// names an entity's mesh and is the one that stores it; it pushes the mesh
// to the entity's mesh renderer (and mesh-surface emitter) whenever either
// is attached or the mesh changes. MeshRendererComponent (class 23, a
// renderer) draws whatever mesh it was handed with the renderer's
// materials, one sub-mesh per material slot; it keeps a private copy of
// its mesh with a non-uniform scale baked in, and merges runs of batchable
// sub-meshes into single device draws: runs of statically batched
// renderers by merging index ranges of their combined mesh, runs of small
// meshes by merging transformed vertices.
//
// Main thread only. Merged draws are replayed by the render thread of the
// queued device, so every mesh a merged draw reads is fenced.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "mesh/MeshAsset.h"
#include "render/RendererBase.h"
#include "render/device/DrawBatcher.h"

namespace orrery {

struct ClassInitEntry;
struct VertexBatchLayout;

// Limits of merged draws.
inline constexpr int32_t kMaxMergedIndices = 32000;
inline constexpr int32_t kMaxMergedVertices = 65535;
inline constexpr int32_t kMaxDynamicBatchVertices = 300;
inline constexpr int32_t kMaxDynamicBatchElements = 900;

class MeshHolderComponent final : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(MeshHolderComponent, ComponentBase, 33)
  ORRERY_DECLARE_TRANSFER(MeshHolderComponent)
 public:
  MeshHolderComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  InstanceId GetMeshRef() const { return mesh_.instanceId; }
  // Stores the reference and hands it to the renderer and the emitter of
  // the entity without comparing.
  void SetMesh(InstanceId mesh);
  void SetMeshObject(MeshAsset* mesh) { SetMesh(mesh != nullptr ? mesh->GetInstanceId() : 0); }
  // The mesh this holder may change (its own copy, made on first use).
  MeshAsset* GetMeshForEditing();
  // Hands the mesh to the components that do not have it yet.
  void PushMeshToComponents();

 private:
  ObjectRef mesh_;
};

class MeshRendererComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(MeshRendererComponent, RendererBase, 23)
  ORRERY_DECLARE_TRANSFER(MeshRendererComponent)
 public:
  MeshRendererComponent(AllocationLabel label, ObjectCreationMode mode);
  ~MeshRendererComponent() override;

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;

  void SetMesh(InstanceId mesh);
  InstanceId GetMeshRef() const { return mesh_.instanceId; }
  void ResolveMesh();
  MeshAsset* GetCachedMesh() const { return cachedMesh_; }
  // The mesh to draw: the shared mesh, or its copy with the render
  // transform's non-uniform scale baked in.
  MeshAsset* GetRenderMesh();
  bool HasScaledMesh() const { return scaledMesh_ != nullptr; }
  void ReleaseScaledMesh();

  void UpdateLocalBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;
  int32_t GetStaticBatchKey() const override;

  // The renderer class's batch operation: a run of two or more items of
  // mesh renderers that share one material pass.
  static void DrawBatch(const DrawBatchEntry* items, int32_t count, const PassChannelSet* channels);
  static bool CanBatchDynamically(const MeshAsset& mesh, uint32_t channelMask, uint32_t vertexCount);

  // Message handlers.
  // Inline: the message reaches every renderer under a moving transform.
  void OnTransformChanged(int32_t changeMask) {
    if ((changeMask & kTransformChangedScale) != 0) scaleCheckPending_ = 1;
    MarkTransformDirty();
  }
  void OnMeshBoundsChanged() { MarkBoundsDirty(); }
  void OnMeshDestroyed() { cachedMesh_ = nullptr; }
  void OnMeshDataChanged();

 private:
  struct ScaledMeshCopy {
    Matrix4x4 bakedMatrix;
    MeshAsset* mesh;
  };

  MeshUserNode userNode_;
  MeshAsset* cachedMesh_ = nullptr;
  ObjectRef mesh_;
  ScaledMeshCopy* scaledMesh_ = nullptr;
  uint8_t scaleCheckPending_ = 1;
  uint8_t rebakeScaledMesh_ = 0;
};

// The batch draws (run items by items when the device declines).
bool DrawStaticBatch(GpuVertexBuffer* buffer, const DrawBatchEntry* items, int32_t count,
                     const VertexBatchLayout& context, MeshAsset& mesh);
bool DrawDynamicBatch(const DrawBatchEntry* items, int32_t count, int32_t vertexTotal, int32_t indexTotal,
                      const VertexBatchLayout& context, uint32_t channelMask, MeshTopology topology);

// The draw context of a pass's channel set (null: nothing to draw with).
const VertexBatchLayout* DrawContextOf(const PassChannelSet* channels);

// What the holder asks of the particle subsystem's mesh-surface emitters
// (class 87): their mesh and its setter. Empty: emitters are skipped.
struct MeshSurfaceEmitterHooks {
  InstanceId (*getMesh)(ComponentBase* emitter) = nullptr;
  void (*setMesh)(ComponentBase* emitter, InstanceId mesh) = nullptr;
};
void SetMeshSurfaceEmitterHooks(const MeshSurfaceEmitterHooks& hooks);

// The class entries of the holder and the renderer, and the services the
// render pipeline takes from meshes (batched draws, transient nodes'
// meshes). Installed at start-up.
bool GetMeshRendererClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallMeshRendererClassEntries();
void InstallMeshRenderServices();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void MeshHolderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(mesh_, "mesh", 0x800);
}

template <class TransferFunction>
void MeshRendererComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

}  // namespace orrery

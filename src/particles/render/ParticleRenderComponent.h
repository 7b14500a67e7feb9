// ParticleRenderComponent (class 199): draws the particles of the effect on
// its entity, and those of effects further down the transform hierarchy
// that have no renderer of their own, as camera-space quads or as mesh
// copies written into the device's dynamic vertex buffer. The effect
// simulates; this component only reads particles (it sorts them and, for
// mesh copies, asks for a rotation-axis stream). It keeps the local bounds
// the effect hands it after every result pass.
//
// Stored form: the renderer base, render mode, the five stretch and size
// floats, sort mode and four mesh references. Reads clamp what drawing
// cannot take (a negative screen-size limit, a bend outside 0..1).
//
// Main thread only (drawing runs on the thread that renders the cameras).
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/ObjectRef.h"
#include "particles/ParticleNames.h"
#include "render/RendererBase.h"

namespace orrery {

class MeshAsset;
class ParticleEffectComponent;
struct DrawBatchEntry;
struct ParticleVertex;

inline constexpr int32_t kRendererMeshSlots = 4;
// The largest drawn particle, as a fraction of the viewport width.
inline constexpr float kDefaultMaxScreenSize = 0.5f;
// A stretched particle is this many sizes long before its speed adds to it.
inline constexpr float kDefaultLengthStretch = 2.0f;
// The allocation label of the mesh index lists.
inline constexpr AllocationLabel kLabelParticleMeshIndices = 44;

class ParticleRenderComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(ParticleRenderComponent, RendererBase, 199)
  ORRERY_DECLARE_TRANSFER(ParticleRenderComponent)
 public:
  ParticleRenderComponent(AllocationLabel label, ObjectCreationMode mode);
  ~ParticleRenderComponent() override;

  // The handler of the entity's component-added message.
  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void UpdateLocalBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;
  float GetSortBias() const override { return sortBias; }

  // The after-load check: a screen-size limit not above 0 becomes 0, the
  // bend is clamped to [0, 1] (NaN: 1).
  void ValidateSettings();
  // Resolves each mesh slot (a mesh of exactly one sub-mesh, checked by
  // class) and makes its triangle-list indices; a strip is converted, other
  // topologies give none.
  void BuildMeshIndexLists();
  // The entity gained or lost its effect: the renderer joins the scene
  // only while there is one.
  void OnEntityComponentsChanged();

  // Any value is kept (a mode outside the known ones draws nothing); the
  // render queue is told whether the renderer can share a batch.
  void SetRenderMode(int32_t mode);
  // The first mesh slot (checked by class), and its replacement with the
  // index lists rebuilt.
  MeshAsset* GetFirstMesh() const;
  void SetFirstMesh(InstanceId mesh);

  // The effect's result pass hands the bounds over.
  void SetLocalBounds(const CenterExtentBox& box);
  const CenterExtentBox& GetLocalBounds() const { return localBounds_; }
  CenterExtentBox GetWorldBounds();

  // The effect on the entity (null: nothing is drawn).
  ParticleEffectComponent* FindEffect() const;

  // Draws the effect's hierarchy: into `destination` (4 vertices per
  // particle, nothing drawn) or through the dynamic buffer in chunks. The
  // particles written.
  uint32_t DrawEffect(ParticleEffectComponent& effect, const PassChannelSet* channels, ParticleVertex* destination,
                      uint32_t n);

  // The render queue's batched entry: runs of particle renderers share a
  // mapping and a draw up to one chunk's worth of particles.
  static void DrawBatch(const DrawBatchEntry* entries, int32_t count, const PassChannelSet* channels);

  int32_t renderMode = 0;
  int32_t sortMode = 0;
  float maxScreenSize = kDefaultMaxScreenSize;
  float cameraSpeedStretch = 0.0f;
  float speedStretch = 0.0f;
  float lengthStretch = kDefaultLengthStretch;
  float sortBias = 0.0f;
  float normalBend = 1.0f;
  MeshAsset* resolvedMeshes[kRendererMeshSlots] = {};
  GrowableArray<uint16_t> meshIndexLists[kRendererMeshSlots] = {
      GrowableArray<uint16_t>(kLabelParticleMeshIndices), GrowableArray<uint16_t>(kLabelParticleMeshIndices),
      GrowableArray<uint16_t>(kLabelParticleMeshIndices), GrowableArray<uint16_t>(kLabelParticleMeshIndices)};
  ObjectRef meshes[kRendererMeshSlots];

 private:
  void SetDefaults();
  void UpdateNodeMode();

  CenterExtentBox localBounds_;
};

// The renderer on the effect's entity (null when there is none).
ParticleRenderComponent* FindParticleRenderer(const ParticleEffectComponent& effect);
// The effect and its child effects without a renderer of their own: their
// particle count. A child with its own renderer is skipped unless it is the
// root of the walk.
uint32_t CountHierarchyParticles(const ParticleEffectComponent& effect, bool root);
// The bounds of that hierarchy in the local frame of `renderer`: the
// root's box sets `out`, the others grow it (world-space effects moved into
// the renderer's frame).
void UpdateBoundsFromHierarchy(const ParticleEffectComponent& effect, ParticleRenderComponent& renderer,
                               MinMaxBox& out);
// Copies the stretched mode and its scales of the effect's renderer into its
// runtime state (main thread).
void CaptureRendererStretch(ParticleEffectComponent& effect);
// Every effect of the hierarchy keeps a rotation-axis stream (mesh copies).
void EnableRotationAxesInHierarchy(ParticleEffectComponent& effect);

// Installs the batched entry into the render queue's batch hooks.
void InstallParticleRenderHooks();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void ParticleRenderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(renderMode, kRendererModeField);
  transfer.Transfer(maxScreenSize, kRendererMaxScreenSizeField);
  transfer.Transfer(cameraSpeedStretch, kRendererCameraSpeedStretchField);
  transfer.Transfer(speedStretch, kRendererSpeedStretchField);
  transfer.Transfer(lengthStretch, kRendererLengthStretchField);
  transfer.Transfer(sortBias, kRendererSortBiasField);
  transfer.Transfer(normalBend, kRendererNormalBendField);
  transfer.Transfer(sortMode, kRendererSortModeField);
  for (int32_t i = 0; i < kRendererMeshSlots; ++i) transfer.Transfer(meshes[i], kRendererMeshFields[i]);
  if constexpr (TransferFunction::kIsReading) ValidateSettings();
}

}  // namespace orrery

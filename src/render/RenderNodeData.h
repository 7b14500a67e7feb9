// The part of every drawable thing that the render pipeline sees: renderers
// embed a RenderNodeData, one-frame transient nodes derive from it. Culling
// copies its transform and bounds into a VisibleNodeRecord per visible node;
// the render paths read both. Also the small helpers the render paths share:
// colour-space conversion, the per-object shader factors, the per-renderer
// property overrides and the wireframe scope.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/CoreTypes.h"
#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "render/device/ColorSpaceConversion.h"

namespace orrery {

class ComponentBase;
class ObjectBase;
class PropertyValueBlock;
class RenderDevice;
struct PassChannelSet;

// Node kinds the draw batcher and the base pass tell apart.
inline constexpr uint8_t kRenderNodeMeshRenderer = 1;
inline constexpr uint8_t kRenderNodeSkinnedRenderer = 2;
inline constexpr uint8_t kRenderNodeLineRenderer = 3;
inline constexpr uint8_t kRenderNodeTrailRenderer = 4;
inline constexpr uint8_t kRenderNodeParticleRenderer = 7;
inline constexpr uint8_t kRenderNodeTransient = 8;
// The particle render mode that cannot be batched.
inline constexpr int32_t kParticleModeUnbatchable = 4;

// Lightmap index values: none, and an index that has no usable lightmap.
inline constexpr uint8_t kNoLightmap = 255;
inline constexpr uint8_t kUnusableLightmap = 254;

// The fade of a node that is not cross-fading between detail levels.
inline constexpr float kNoLodFade = 1.0f;

class RenderNodeData {
 public:
  explicit RenderNodeData(uint8_t nodeKind);
  // Releases nothing of its own: the owner frees the property overrides.
  virtual ~RenderNodeData() = default;
  RenderNodeData(const RenderNodeData&) = delete;
  RenderNodeData& operator=(const RenderNodeData&) = delete;

  // Draws one subset with the device's current world matrix.
  virtual void Render(int32_t subsetIndex, const PassChannelSet* channels);
  // Brings the world matrix and bounds up to date (the owner's transform).
  virtual void UpdateWorldBounds() {}
  virtual void NotifyBecameVisible() { visible = 1; }
  virtual void NotifyBecameInvisible() { visible = 0; }
  virtual int32_t GetLayer() const { return 0; }
  // Subtracted from the node's sort values.
  virtual float GetSortBias() const { return 0.0f; }
  virtual int32_t GetMaterialCount() const { return 0; }
  virtual InstanceId GetMaterialRef(int32_t slot) const {
    (void)slot;
    return 0;
  }
  virtual int32_t GetSubsetIndex(int32_t slot) const { return slot; }
  // 0 when the node is not part of a static batch.
  virtual int32_t GetBatchKey() const { return 0; }
  // What scripts may ask of a node: the static batch it belongs to (0 for
  // none).
  int32_t QueryFlag() const { return GetBatchKey(); }
  // The component that owns the node (null for transient nodes): the
  // will-draw message goes to its entity.
  virtual ComponentBase* GetOwnerComponent() { return nullptr; }
  // The renderer scene moved the node's entry to another index.
  virtual void SetSceneIndex(int32_t index) { (void)index; }

  // The world bounds, refreshed first when a dirty byte is set.
  const CenterExtentBox& GetWorldBounds();
  // 255 is answered as -1.
  int32_t GetLightmapIndex() const { return lightmapIndex == kNoLightmap ? -1 : lightmapIndex; }
  // -1 stores 255; 0..255 as given; anything else stores 255 with a report.
  void SetLightmapIndex(int32_t index);
  bool HasLightmap() const { return lightmapIndex != kNoLightmap && lightmapIndex != kUnusableLightmap; }
  bool HasLightmapIndex() const { return lightmapIndex != kNoLightmap; }

  float lightmapScaleOffset[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  uint8_t kind;
  uint8_t lightmapIndex = kNoLightmap;
  uint8_t castShadows = 1;
  uint8_t receiveShadows = 1;
  uint8_t visible = 0;
  uint8_t transformDirty = 1;
  uint8_t boundsDirty = 1;
  // The particle renderers' draw mode; the batcher leaves mode 4 unbatched.
  uint8_t particleRenderMode = 0;
  Matrix4x4 worldMatrix = Matrix4x4::Identity();
  CenterExtentBox worldBounds;
  CenterExtentBox localBounds;
  float inverseScale = 1.0f;
  int32_t transformType = 0;
  PropertyValueBlock* propertyOverrides = nullptr;

  // Owners that say when what GetMaterialCount, GetMaterialRef and
  // GetSubsetIndex answer changes (EnableDrawSlotNotices once, then
  // NoteDrawSlotsChanged at every change) let the render queues keep the
  // resolution of a one-slot node from frame to frame. 0: the owner gives
  // no notices, and its slots are asked every frame.
  void EnableDrawSlotNotices() {
    if (drawSlotsVersion == 0) drawSlotsVersion = 1;
  }
  void NoteDrawSlotsChanged() {
    if (drawSlotsVersion != 0) drawSlotsVersion = drawSlotsVersion == UINT32_MAX ? 1 : drawSlotsVersion + 1;
  }
  uint32_t drawSlotsVersion = 0;
  // The resolution of a one-slot node's material as the render queues last
  // made it: valid while the node's slots version and the materials version
  // (GetMaterialsVersion) are the ones it was made under.
  struct KeptDrawSlot {
    uint32_t slotsVersion = 0;
    uint32_t materialsVersion = 0;
    ObjectBase* material = nullptr;
    ObjectBase* shader = nullptr;
    int16_t queue = 0;
    uint16_t subsetIndex = 0;
  };
  KeptDrawSlot keptSlot;
};

// One culled node: its transform and bounds as they were after the node was
// brought up to date, the node, and its detail-level cross-fade.
struct VisibleNodeRecord {
  Matrix4x4 worldMatrix;
  CenterExtentBox worldBounds;
  CenterExtentBox localBounds;
  float inverseScale = 1.0f;
  int32_t transformType = 0;
  RenderNodeData* node = nullptr;
  float lodFade = kNoLodFade;

  // Copies the node's transform and bounds (in line: once per visible
  // node and camera). The fields lie in the same order without gaps in
  // both (checked below), so they go over as one block.
  void CopyFromNode(const RenderNodeData& source) {
    std::memcpy(&worldMatrix, &source.worldMatrix, kCopiedBytes);
  }
  static constexpr size_t kCopiedBytes =
      sizeof(Matrix4x4) + 2 * sizeof(CenterExtentBox) + sizeof(float) + sizeof(int32_t);
};

// The block CopyFromNode copies: the same fields at the same distances
// from the world matrix in the node and in the record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(VisibleNodeRecord, transformType) + sizeof(int32_t) - offsetof(VisibleNodeRecord, worldMatrix) ==
              VisibleNodeRecord::kCopiedBytes);
static_assert(offsetof(RenderNodeData, transformType) + sizeof(int32_t) - offsetof(RenderNodeData, worldMatrix) ==
              VisibleNodeRecord::kCopiedBytes);
static_assert(offsetof(VisibleNodeRecord, worldBounds) - offsetof(VisibleNodeRecord, worldMatrix) ==
              offsetof(RenderNodeData, worldBounds) - offsetof(RenderNodeData, worldMatrix));
static_assert(offsetof(VisibleNodeRecord, localBounds) - offsetof(VisibleNodeRecord, worldMatrix) ==
              offsetof(RenderNodeData, localBounds) - offsetof(RenderNodeData, worldMatrix));
static_assert(offsetof(VisibleNodeRecord, inverseScale) - offsetof(VisibleNodeRecord, worldMatrix) ==
              offsetof(RenderNodeData, inverseScale) - offsetof(RenderNodeData, worldMatrix));
#pragma GCC diagnostic pop

// r, g, b to linear (the sRGB decoding curve of GammaToLinearChannel,
// render/device/ColorSpaceConversion.h) when the colour-space setting is
// linear; else unchanged.
ColorRGBA ColorToActiveSpace(const ColorRGBA& color);

// The inverse uniform scale, the per-object built-in vector (0, 0, lodFade,
// inverseScale) and the cross-fade keyword.
void SetPerObjectShaderFactors(RenderDevice& device, float lodFade, float inverseScale);

// Writes the node's property overrides used by the technique into the
// material; false when the node has none.
bool ApplyRendererPropertyOverrides(const RenderNodeData& node, ObjectBase* material, const void* shader,
                                    int32_t techniqueIndex);

// Sets the device's wireframe mode for the scope and restores it after.
class LineFillModeScope {
 public:
  LineFillModeScope(RenderDevice& device, bool wireframe);
  ~LineFillModeScope();
  LineFillModeScope(const LineFillModeScope&) = delete;
  LineFillModeScope& operator=(const LineFillModeScope&) = delete;

 private:
  RenderDevice& device_;
  bool previous_;
};

inline float SquaredLength(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// What the render pipeline asks of the shader and material subsystem,
// which sits above it; installed at start-up. Empty entries: no property
// block is made (the renderer keeps none), overrides are not applied, a
// renderer's own material is the shared one (and none is destroyed), the
// keyword is left alone.
struct RendererShaderServices {
  PropertyValueBlock* (*createPropertyBlock)() = nullptr;
  PropertyValueBlock* (*copyPropertyBlock)(const PropertyValueBlock& source) = nullptr;
  void (*destroyPropertyBlock)(PropertyValueBlock* block) = nullptr;
  // SEAM (materials): writes the block's used entries into the material.
  void (*applyPropertyOverrides)(const PropertyValueBlock& block, ObjectBase* material, const void* shader,
                                 int32_t techniqueIndex) = nullptr;
  // The renderer's own copy of a shared material (the material itself when
  // it is already the renderer's); installed by the material subsystem.
  ObjectBase* (*instantiateMaterialFor)(ObjectBase* shared, ObjectBase* renderer, bool flag) = nullptr;
  // Destroys the material of that id when it is still a copy owned by the
  // renderer of that id; anything else is left alone.
  void (*destroyOwnMaterial)(InstanceId material, InstanceId renderer) = nullptr;
  // SEAM (shader keywords): the detail-level cross-fade keyword.
  void (*setLodFadeKeyword)(bool on) = nullptr;
};
void SetRendererShaderServices(const RendererShaderServices& services);
const RendererShaderServices& GetRendererShaderServices();

}  // namespace orrery

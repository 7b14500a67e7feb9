// Glows: soft sprites around points, drawn by every camera among its
// transparent objects. Glow sources (GlowSprite components and lights'
// halos) keep one entry each in the level's LevelGlowManager (manager slot
// 20), which draws them all at render queue 3000 as small view-space fans
// in one chunk of the device's dynamic vertex buffer: at most
// kMaxDrawnGlows per camera, the first ones in entry order. A glow fades
// out as the camera comes within twice its size and is skipped closer than
// its size.
//
// The glow material's pass comes through GlowServices (the texture
// subsystem installs it; empty: glows are not drawn). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/ColorGradient.h"
#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "render/camera/CameraRegistry.h"

namespace orrery {

struct VertexBatchLayout;

// The queue at which glows are drawn.
inline constexpr int32_t kGlowRenderQueue = 3000;
// 21 strip vertices per glow, all in one chunk below 65,536 vertices.
inline constexpr int32_t kGlowStripVertices = 21;
inline constexpr int32_t kMaxDrawnGlows = 3120;
// The byte scale of the near fade; how far the centre sits toward the
// camera (in sizes); the middle texture coordinate.
inline constexpr float kGlowFadeScale = 255.0f;
inline constexpr float kGlowCenterLift = 0.5f;
inline constexpr float kGlowMiddleCoordinate = 0.5f;
inline constexpr float kGlowDefaultSize = 1.0f;

struct GlowEntry {
  Vector3 position;
  ColorRGBA32 color{0, 0, 0, 255};
  float size = 1.0f;
  int32_t handle = 0;
  int32_t layerBit = 1;
};

struct GlowServices {
  // Makes the glow material when it does not exist yet.
  void (*prepareGlowMaterial)() = nullptr;
  // Sets the device up for pass 0 of the glow material (made on first
  // use); the channels to draw with, or null when there is no material.
  const VertexBatchLayout* (*applyGlowPass)() = nullptr;
};
void SetGlowServices(const GlowServices& services);
const GlowServices& GetGlowServices();

class LevelGlowManager : public LevelManagerBase, public RenderQueueHook {
  ORRERY_DECLARE_OBJECT_CLASS(LevelGlowManager, LevelManagerBase, 127)
 public:
  LevelGlowManager(AllocationLabel label, ObjectCreationMode mode) : LevelManagerBase(label, mode) {}
  ~LevelGlowManager() override;

  void AfterLoad(int32_t mode) override;
  void DrawAtQueue() override { Draw(); }

  int32_t AddGlow();
  void UpdateGlow(int32_t handle, const Vector3& position, ColorRGBA32 color, float size, int32_t layerBit);
  void RemoveGlow(int32_t handle);
  // Draws the glows for the registry's current camera.
  void Draw();

  const std::vector<GlowEntry>& GetGlows() const { return glows_; }

 private:
  std::vector<GlowEntry> glows_;
  uint8_t hookAdded_ = 0;
};

// The manager of slot 20, or null.
LevelGlowManager* GetLevelGlowManager();

// GlowSprite (class 122): a glow at its entity's position while it is
// enabled on an active entity.
class GlowSprite : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(GlowSprite, BehaviourBase, 122)
  ORRERY_DECLARE_TRANSFER(GlowSprite)
 public:
  GlowSprite(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;
  void OnTransformChanged();

  void SetColor(ColorRGBA32 color);
  ColorRGBA32 GetColor() const { return color_; }
  void SetGlowSize(float size);
  float GetGlowSize() const { return glowSize_; }
  int32_t GetGlowHandle() const { return glowHandle_; }

 private:
  void WriteEntry();

  ColorRGBA32 color_{128, 128, 128, 255};
  float glowSize_ = kGlowDefaultSize;
  int32_t glowHandle_ = 0;
};

// GlowLayerBehaviour (class 125): marks a camera meant to show glows. Glows
// are drawn by every camera whose render path runs the queue hooks, so it
// changes nothing yet.
class GlowLayerBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(GlowLayerBehaviour, BehaviourBase, 125)
 public:
  GlowLayerBehaviour(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
};

template <class TransferFunction>
void GlowSprite::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  StoredColorKey color{&color_};
  transfer.Transfer(color, "tint", 0x800);
  transfer.Transfer(glowSize_, "size", 0x800);
}

}  // namespace orrery

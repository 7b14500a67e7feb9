// A camera's image effects: behaviours on the camera's entity that receive
// the rendered picture as a source texture and write a destination texture.
// Each camera's render queues hold one ImageEffectChain: the effects that
// run right after the opaque geometry, the effects that run at the end of
// the camera (each list in the order of the behaviours on the entity), the
// two intermediate targets the camera draws into, and the executor that
// runs the effects one after another through pooled targets.
//
// Render targets belong to the texture subsystem, which installs the
// ImageEffectServices at start-up; an empty entry leaves the effects off
// (the camera renders as without effects). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector2.h"

namespace orrery {

class CameraComponent;
class CameraRenderQueues;
class ObjectBase;
class RenderDevice;

// The effect itself: reads `source`, writes `destination` (null: the back
// buffer); `userData` is the behaviour that defined the effect.
using ImageEffectCallback = void (*)(ObjectBase* userData, ObjectBase* source, ObjectBase* destination);

struct ImageEffectEntry {
  ObjectBase* userData = nullptr;
  ImageEffectCallback callback = nullptr;
  // The effect turns a high-range picture into a low-range one.
  uint8_t toLowRange = 0;
  // The effect runs after the opaque geometry, before the transparent one.
  uint8_t afterOpaque = 0;
};

struct ImageEffectServices {
  // Render targets can be made now (device support and the switch).
  bool (*renderTargetsAvailable)() = nullptr;
  // A pooled target; -1 sides take the current camera's pixel size. Null
  // when the pool gives none.
  ObjectBase* (*getTemporaryTarget)(int32_t width, int32_t height, int32_t depthSetting, int32_t format,
                                    int32_t colorSpaceMode) = nullptr;
  void (*releaseTemporaryTarget)(ObjectBase* target) = nullptr;
  // Marks the texture as stored upside down (its texel-size y negative).
  void (*setTexelSizeYFlipped)(ObjectBase* texture, bool flipped) = nullptr;
  // The active render target (null: the back buffer).
  ObjectBase* (*activeRenderTarget)() = nullptr;
  // Copies a rectangle of the current target into the texture.
  void (*copyFramebufferRect)(ObjectBase* texture, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
  // Draws `source` into `destination` unchanged (destination activated).
  void (*blitCopy)(ObjectBase* source, ObjectBase* destination) = nullptr;
};
void SetImageEffectServices(const ImageEffectServices& services);
const ImageEffectServices& GetImageEffectServices();

// Target requests of the chain: a depth buffer with stencil where the
// device has it, the device's default colour and high-range formats, and
// the colour-space modes (linear storage, sRGB storage). The values are
// the render-target pool's own codes.
inline constexpr int32_t kEffectTargetDepth = 2;
inline constexpr int32_t kEffectTargetNoDepth = 0;
inline constexpr int32_t kEffectFormatDefault = 7;
inline constexpr int32_t kEffectFormatHighRange = 9;
inline constexpr int32_t kEffectColorSpaceLinear = 1;
inline constexpr int32_t kEffectColorSpaceSrgb = 2;

inline constexpr const char* kNoImageEffectTargetsText =
    "Image effects need render textures, which this device does not have; the effects are off";

class ImageEffectChain {
 public:
  ImageEffectChain() = default;
  ImageEffectChain(const ImageEffectChain&) = delete;
  ImageEffectChain& operator=(const ImageEffectChain&) = delete;

  // Inserted after the last entry whose behaviour sits at or before the
  // entry's behaviour on the entity, so effects run in component order.
  void Add(const ImageEffectEntry& entry);
  // Removes every entry of the same behaviour and callback.
  void Remove(const ImageEffectEntry& entry);

  void PrepareTargets(bool needsIntermediate, bool hdr);
  ObjectBase* GetSceneTarget() const { return targetA_; }
  // The target a depth step draws into instead of the scene target.
  ObjectBase* GetAlternativeTarget() const { return targetB_ != nullptr ? targetB_ : targetA_; }
  ObjectBase* SelectSource(bool needsIntermediate, bool directToBackBuffer) const;
  void Run(ObjectBase* destination, bool needsIntermediate, bool afterOpaque, bool directToBackBuffer, bool hdr);
  ObjectBase* ReplaceTarget(ObjectBase* old, bool linear);
  void ReleaseTarget(ObjectBase*& target);
  // Gives both intermediate targets back (a camera render that stops early).
  void ReleaseAll();

  const std::vector<ImageEffectEntry>& AfterOpaqueEffects() const { return afterOpaqueEffects_; }
  const std::vector<ImageEffectEntry>& FinalEffects() const { return finalEffects_; }
  bool IsEmpty() const { return afterOpaqueEffects_.empty() && finalEffects_.empty(); }
  ObjectBase* GetTargetA() const { return targetA_; }
  ObjectBase* GetTargetB() const { return targetB_; }
  ObjectBase* GetResultTarget() const { return resultTarget_; }

 private:
  ObjectBase* NewTarget(int32_t depthSetting, bool highRange) const;

  std::vector<ImageEffectEntry> afterOpaqueEffects_;
  std::vector<ImageEffectEntry> finalEffects_;
  ObjectBase* targetA_ = nullptr;
  ObjectBase* targetB_ = nullptr;
  ObjectBase* resultTarget_ = nullptr;
};

// The state published while a chain runs: its source and final
// destination, and whether an effect's callback is running now.
ObjectBase* GetImageEffectSource();
ObjectBase* GetImageEffectDestination();
bool IsInsideImageEffect();

// The render loop's two effect stages (after the opaque list, and at the
// end of the camera): copies what a camera drew straight into the back
// buffer into the chain's source first, then runs the chain.
ObjectBase* PrepareImageEffectTarget(CameraRenderQueues& queues, bool needsIntermediate, bool afterOpaque);
void RunImageEffectStage(CameraRenderQueues& queues, ObjectBase* destination, bool afterOpaque);

// A quad over the unit square at a constant depth, its texture
// coordinates running to (maxU, maxV), V reversed when flipV.
void DrawFullScreenQuad(RenderDevice& device, bool flipV, float maxU, float maxV);
// The depth of the full-screen quads.
inline constexpr float kFullScreenQuadDepth = 0.1f;

}  // namespace orrery

// The deferred-lighting path: a camera's opaque entries drawn in three
// stages. The base pass writes every object's normal (and gloss) into a
// normals buffer and marks its pixels in the stencil buffer; the light
// passes (DeferredLightPasses.cpp) draw every visible light once into a
// light buffer, reading the normals and the scene depth; the final pass
// draws every object again with its material and the gathered light.
// Objects whose shader has no deferred passes are handed back to the caller,
// which draws them forward.
//
// Main thread, while a camera renders into its intermediate target.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/loop/RenderQueueEntry.h"

namespace orrery {

class CameraRenderQueues;
class LightComponent;
class LightManager;
class ObjectBase;
struct VertexBatchLayout;

// The stencil bits of the layers some listed light leaves out: the lowest
// four such layers get bits 3, 4, 5 and 6; the others none.
struct LightLayerStencilMap {
  uint32_t layerMask = 0;
  int8_t stencilBit[32];
  int32_t count = 0;

  LightLayerStencilMap();
  // The stencil bit value of the layer (0: none).
  int32_t BitOfLayer(int32_t layer) const;
};

// The layers that at least one listed light with a culling mask leaves out.
uint32_t GetLightsExcludedLayers(LightManager& manager);
void BuildLightLayerStencilMap(uint32_t excludedLayers, LightLayerStencilMap& out);

// Half the depth of a box of the given world extent along the view axis.
float GetProjectedBoxDepth(const Matrix4x4& worldToCamera, const Vector3& extent);

// The stencil reference the base pass writes for an object: bit 0 always,
// bit 1 without lightmap and probes, bit 2 beyond the shadow distance, and
// the bit of its layer.
int32_t DeferredStencilReference(bool lightmappedOrProbeLit, bool inShadowRange, int32_t layerBit);

struct DeferredPathState {
  CameraRenderQueues* queues = nullptr;
  RenderQueueEntryList* entries = nullptr;
  DrawBatcher batcher;
  std::unordered_map<const VertexBatchLayout*, PassChannelSet> channelSets;

  const PassChannelSet* ChannelsFor(const VertexBatchLayout* layout);
};

// What one deferred camera render made, for the camera and for tests.
struct DeferredRenderOutputs {
  ObjectBase* normalsBuffer = nullptr;
  ObjectBase* depthTexture = nullptr;
  ObjectBase* lightBuffer = nullptr;
  ObjectBase* mainShadowTexture = nullptr;
  // The light whose screen-space shadow mainShadowTexture holds.
  LightComponent* mainShadowLight = nullptr;
  ObjectBase* depthNormalsTexture = nullptr;
  uint8_t depthHasOwnSurface = 0;
  // Lights drawn into the light buffer, and of those, drawn as volumes.
  int32_t lightsDrawn = 0;
  int32_t volumesDrawn = 0;
  int32_t shadowedLights = 0;
  // Objects drawn forward that were drawn into the depth texture.
  int32_t forwardObjectsInDepth = 0;
};

// Draws the opaque entries of the camera by the three stages; appends the
// entries it cannot draw (no deferred passes, or no target to draw into)
// to `leftover` in sorted order.
void DeferredLightingRenderQueue(DeferredPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                                 RenderQueueEntryList& leftover, DeferredRenderOutputs& outputs, bool linear);

// The stages, for the path above.
// Draws the entries the path hands back (all of them when the camera reads
// its depth texture, else those that receive shadows) into the depth
// texture with the camera depth shader; returns how many were drawn.
int32_t DrawForwardObjectsIntoDepth(DeferredPathState& state, const RenderQueueEntryList& leftover,
                                 ObjectBase* depthTexture, bool cameraWantsDepth);
ObjectBase* DeferredBasePass(DeferredPathState& state, ObjectBase* target, const LightLayerStencilMap& layerMap,
                             RenderQueueEntryList& leftover, MinMaxBox& receiverBox);
ObjectBase* RenderDeferredDepthTexture(DeferredPathState& state);
void DeferredFinalPass(DeferredPathState& state, ObjectBase* target, ObjectBase* lightBuffer, bool hdr, bool linear);

// The light stage: every visible light into the light buffer (created by
// the first light drawn; a 16 x 16 buffer of no light when none is).
void DeferredLightPasses(DeferredPathState& state, ObjectBase* target, ObjectBase* depthTexture,
                         ObjectBase* normalsBuffer, const float fade[4], const LightLayerStencilMap& layerMap,
                         const MinMaxBox& receiverBox, DeferredRenderOutputs& outputs);

// The camera's depth textures from the path's buffers: the depth texture
// published as the camera's when its prepass mask asks for depth, and the
// depth-and-normals texture encoded from the normals buffer and that depth
// (RenderDepthNormalsTexture) when it asks for that; the target is active
// again afterwards.
void PublishDeferredCameraDepthTextures(DeferredPathState& state, ObjectBase* target, DeferredRenderOutputs& outputs);
ObjectBase* RenderDepthNormalsTexture(DeferredPathState& state);
// The entries drawn outside the deferred stages (the forward leftovers in
// the opaque stage, the transparent list after it) drawn into the camera's
// depth-and-normals texture, and in the transparent stage into its depth
// texture, with the camera's depth replacement shaders.
void CompleteCameraDepthTextures(CameraRenderQueues& queues, const DeferredRenderOutputs& outputs,
                                 const RenderQueueEntryList& entries, bool opaqueStage);

// The outputs of the last deferred render (tests, statistics).
const DeferredRenderOutputs& GetLastDeferredOutputs();

// Names of the deferred path's global shader properties.
inline constexpr const char* kDeferredNormalsPropertyName = "orr_DeferredNormals";
inline constexpr const char* kDeferredDepthPropertyName = "orr_DeferredDepth";
inline constexpr const char* kDeferredLightBufferPropertyName = "orr_DeferredLightBuffer";
// The keyword that tells the final passes the light buffer holds plain
// (high-range) light rather than its exp2 encoding.
inline constexpr const char* kHighRangeLightBufferKeyword = "LIGHT_BUFFER_HIGH_DR";

// Light passes: a point or spot light whose view depth exceeds its range
// times kLightVolumeRangeFactor plus the near plane times
// kLightVolumeNearFactor is drawn as a box around it (the camera is outside
// that box); otherwise, and always for directional lights, as a quad over
// its screen rectangle at the near plane times kLightVolumeNearFactor.
inline constexpr float kLightVolumeRangeFactor = 1.8f;
inline constexpr float kLightVolumeNearFactor = 1.05f;
// Whether point lights outside whose volume the camera lies are drawn as a
// sphere (a coarse one does not enclose the light's reach: off) or a box.
inline constexpr bool kPointLightSphereVolume = false;
// Receiver boxes grow by this on every side before a light's map is fitted.
inline constexpr float kDeferredReceiverWidening = 0.01f;
// A light whose screen rectangle is not wider and higher than this is skipped.
inline constexpr float kDeferredLightRectMinimum = 1e-5f;
// Statically batched neighbours whose per-object factors differ by less
// than this share one pass set-up.
inline constexpr float kDeferredBatchTolerance = 1e-5f;

}  // namespace orrery

// A deferred camera's depth textures come from the deferred path's own
// buffers rather than from drawing every object once more before the scene:
// the depth texture the light passes read is the camera's depth texture,
// and the depth-and-normals texture is encoded from the normals buffer and
// that depth in one full-screen pass. The objects the path hands to the
// forward passes, and the transparent ones, are drawn into both afterwards
// with the camera's depth replacement shaders.
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraDepthTextures.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/ImageEffectChain.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/DeferredRenderPath.h"
#include "render/loop/DeferredServices.h"
#include "render/loop/ReplacementShaderRendering.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// Render-texture requests in the pool's codes: colour, no depth buffer.
constexpr int32_t kFormatColor = 0;
constexpr int32_t kFormatDepth = 1;
constexpr int32_t kNoDepthBuffer = 0;
constexpr int32_t kLinearColorSpace = 1;

void ReleaseTemporary(ObjectBase* texture) {
  const ShadowServices& services = GetShadowServices();
  if (texture != nullptr && services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(texture);
}

// The camera's target again after a depth step drew elsewhere, with its
// viewport and matrices; the target the camera drew into stays current.
void RestoreCameraTarget(CameraComponent& camera, ObjectBase* target, bool opaqueStage) {
  camera.SetupRender(opaqueStage ? kRenderSetupTarget : kRenderSetupTarget | kRenderAlternativeSource);
  if (camera.GetCurrentTarget() == target) return;
  camera.SetCurrentTarget(target);
  const ShadowServices& services = GetShadowServices();
  if (target != nullptr && services.activateTarget != nullptr) services.activateTarget(target, -1);
}

}  // namespace

ObjectBase* RenderDepthNormalsTexture(DeferredPathState& state) {
  RenderDevice* device = GetRenderDevice();
  const ShadowServices& services = GetShadowServices();
  const DeferredServices& deferred = GetDeferredServices();
  if (device == nullptr || deferred.applyDepthNormalsEncoderPass == nullptr || services.getTemporaryTarget == nullptr ||
      services.activateTarget == nullptr) {
    return nullptr;
  }
  ObjectBase* texture = services.getTemporaryTarget(-1, -1, kNoDepthBuffer, kFormatColor, 0, kLinearColorSpace);
  if (texture == nullptr) return nullptr;
  if (services.createTarget != nullptr && !services.createTarget(texture)) {
    ReleaseTemporary(texture);
    return nullptr;
  }
  services.activateTarget(texture, -1);
  // Where nothing was drawn: a normal facing the camera at the far plane,
  // as the camera's own depth-and-normals pass clears.
  const float far[4] = {kDepthNormalsClearGrey, kDepthNormalsClearGrey, 1.0f, 1.0f};
  device->Clear(kClearColor, far, 1.0f, 0);
  if (!deferred.applyDepthNormalsEncoderPass()) {
    ReleaseTemporary(texture);
    return nullptr;
  }
  Matrix4x4 saved[2];
  CaptureViewProjection(*device, saved);
  LoadUnitOrthoMatrix(*device);
  DrawFullScreenQuad(*device, false, 1.0f, 1.0f);
  RestoreViewProjection(*device, saved);
  state.queues->RegisterTemporary(texture);
  if (services.setGlobalTexture != nullptr) services.setGlobalTexture(kCameraDepthNormalsTexturePropertyName, texture);
  return texture;
}

void PublishDeferredCameraDepthTextures(DeferredPathState& state, ObjectBase* target, DeferredRenderOutputs& outputs) {
  CameraComponent& camera = state.queues->GetCamera();
  const int32_t mask = camera.GetDepthPrepassMask();
  const ShadowServices& services = GetShadowServices();
  if ((mask & kPrepassDepth) != 0 && outputs.depthTexture != nullptr && services.setGlobalTexture != nullptr) {
    services.setGlobalTexture(kCameraDepthTexturePropertyName, outputs.depthTexture);
  }
  if ((mask & kPrepassDepthNormals) == 0 || outputs.depthTexture == nullptr || outputs.normalsBuffer == nullptr) return;
  outputs.depthNormalsTexture = RenderDepthNormalsTexture(state);
  if (services.activateTarget != nullptr) services.activateTarget(target, -1);
}

void CompleteCameraDepthTextures(CameraRenderQueues& queues, const DeferredRenderOutputs& outputs,
                                 const RenderQueueEntryList& entries, bool opaqueStage) {
  if (outputs.depthTexture == nullptr || entries.Empty()) return;
  CameraComponent& camera = queues.GetCamera();
  ObjectBase* target = camera.GetCurrentTarget();
  const int32_t mask = camera.GetDepthPrepassMask();
  const ShadowServices& services = GetShadowServices();
  const DeferredServices& shaders = GetDeferredServices();
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || services.activateTarget == nullptr || services.activateColorWithDepthOf == nullptr) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const bool depthTextures = caps.hasDepthTextures != 0 || caps.renderTextureFormats[kFormatDepth] != 0;
  // The forward-drawn opaque objects reached the depth texture before the
  // light passes; only the transparent ones are left for it.
  ObjectBase* depthShader = shaders.depthTextureShader != nullptr ? shaders.depthTextureShader() : nullptr;
  if (!opaqueStage && depthTextures && (mask & kPrepassDepth) != 0 && depthShader != nullptr) {
    if (outputs.depthHasOwnSurface != 0) {
      services.activateTarget(outputs.depthTexture, -1);
    } else {
      services.activateColorWithDepthOf(outputs.depthTexture, target);
    }
    device->SetViewMatrix(queues.GetWorldToCamera().m);
    RenderEntriesWithReplacementShader(entries, depthShader, kDepthReplacementTagKey);
    RestoreCameraTarget(camera, target, opaqueStage);
  }
  // The scene's depth buffer decides which object shows at each pixel of
  // the depth-and-normals texture.
  ObjectBase* normalsShader =
      shaders.depthNormalsTextureShader != nullptr ? shaders.depthNormalsTextureShader() : nullptr;
  if (outputs.depthNormalsTexture != nullptr && (mask & kPrepassDepthNormals) != 0 && normalsShader != nullptr &&
      target != nullptr) {
    services.activateColorWithDepthOf(outputs.depthNormalsTexture, target);
    device->SetViewMatrix(queues.GetWorldToCamera().m);
    RenderEntriesWithReplacementShader(entries, normalsShader, kDepthReplacementTagKey);
    RestoreCameraTarget(camera, target, opaqueStage);
  }
}

}  // namespace orrery

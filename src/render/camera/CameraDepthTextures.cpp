/*
 * Decides which depth passes a camera needs, draws them and publishes the results. The requested
 * mask is first adjusted to the render path, then dropped if the camera or device cannot draw.
 * Each remaining pass takes a pooled target, fills it from the camera's existing cull results and
 * sets a global texture, so the camera must have been culled before. The scene-depth keyword is
 * set anew on every call, and the file-level variables keep what the latest call decided and drew.
 */
#include "render/camera/CameraDepthTextures.h"

#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/DeferredServices.h"
#include "render/loop/ReplacementShaderRendering.h"
#include "render/screen/CameraCullResults.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// The mask after the path adjustment, which may name passes that were then not drawn; gLastDrawn
// holds those that succeeded.
int32_t gLastMask = 0;
int32_t gLastDrawn = 0;
bool gLastKeyword = false;

// Render-texture requests in the pool's codes.
constexpr int32_t kFormatColor = 0;
// Doubles as the index into the capabilities' renderTextureFormats table, so the pool code and the
// table order must agree.
constexpr int32_t kFormatDepth = 1;
constexpr int32_t kDepthBuffer = 2;
constexpr int32_t kLinearColorSpace = 1;

// An installed service has the last word; the framebuffer capability is asked only when there is
// none.
bool RenderTargetsPossible() {
  const CameraServices& services = GetCameraServices();
  if (services.renderTargetsAvailable != nullptr) return services.renderTargetsAvailable();
  return GetGraphicsCapabilities().hasFramebufferObjects != 0;
}

// Either way of getting depth is enough: sampling depth textures or drawing to a depth-format
// target.
bool DeviceHasDepthTextures() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  return caps.hasDepthTextures != 0 || caps.renderTextureFormats[kFormatDepth] != 0;
}

// One depth pass: the camera's opaque objects through the replacement
// shader into a pooled texture, published under the property name.
bool RenderDepthTexture(CameraComponent& camera, int32_t format, ObjectBase* shader, const float clear[4],
                        const char* propertyName) {
  RenderDevice* device = GetRenderDevice();
  const ShadowServices& services = GetShadowServices();
  // Checked before anything is taken from the pool, so this failure has nothing to give back.
  if (shader == nullptr || device == nullptr || services.getTemporaryTarget == nullptr ||
      services.activateTarget == nullptr) {
    return false;
  }
  ObjectBase* texture = services.getTemporaryTarget(-1, -1, kDepthBuffer, format, 0, kLinearColorSpace);
  if (texture == nullptr) return false;
  // The texture is not registered with the render queues yet, so a failed creation must return it
  // to the pool here. After registration the queues own that duty, and releasing it here too would
  // return it twice.
  if (services.createTarget != nullptr && !services.createTarget(texture)) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(texture);
    return false;
  }
  // Back to the pool when the camera's render ends.
  camera.GetRenderQueues().RegisterTemporary(texture);
  // The target must be active before the clear, or the clear would wipe whatever target was bound
  // before.
  services.activateTarget(texture, -1);
  device->Clear(kClearColor | kClearDepth | kClearStencil, clear, 1.0f, 0);
  camera.SetupRender(0);
  RaiseRenderNestingDepth();
  RenderWithReplacementShader(camera.GetCullResults(), shader, kDepthReplacementTagKey);
  LowerRenderNestingDepth();
  device->SetNormalizationMode(0, false);
  // Reached only after a completed pass; the failure returns above leave the global property as it
  // was.
  if (services.setGlobalTexture != nullptr) services.setGlobalTexture(propertyName, texture);
  return true;
}

// The value is recorded even when no keyword service is installed, so the getter reports the
// decision rather than the device state.
void SetSceneDepthKeyword(bool on) {
  gLastKeyword = on;
  const ShadowServices& services = GetShadowServices();
  if (services.setKeyword != nullptr) services.setKeyword(kSceneDepthKeyword, on);
}

}  // namespace

int32_t GetLastDepthTextureMask() { return gLastMask; }
bool GetLastSceneDepthKeyword() { return gLastKeyword; }
int32_t GetLastDepthTexturesDrawn() { return gLastDrawn; }

void RenderCameraDepthTextures(CameraComponent& camera) {
  gLastMask = 0;
  gLastDrawn = 0;
  int32_t mode = camera.GetDepthPrepassMask() & (kPrepassDepth | kPrepassDepthNormals);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const CameraServices& cameraServices = GetCameraServices();
  const bool keywordLevel =
      cameraServices.sceneDepthKeywordLevel != nullptr && cameraServices.sceneDepthKeywordLevel();
  const bool deferred = camera.GetRenderPath() == kRenderPathDeferredLighting;
  // Set before any early return, so a keyword left on by the previous camera does not carry over
  // to one that draws no depth.
  SetSceneDepthKeyword(keywordLevel && deferred);
  if (deferred) {
    // A deferred camera's textures come from the deferred path's own depth
    // texture and normals buffer, where the device draws depth-format
    // targets; without those the camera's depth pass must make the depth
    // the light passes read.
    if (caps.renderTextureFormats[kFormatDepth] != 0) {
      mode &= ~kPrepassDepth;
    } else {
      mode |= kPrepassDepth;
    }
    mode &= ~kPrepassDepthNormals;
  }
  // Recorded ahead of the checks below, so a camera that cannot draw still reports its adjusted
  // mask.
  gLastMask = mode;
  if (mode == 0 || !IsRenderable(camera)) return;
  if (!RenderTargetsPossible() || caps.shaderLevel < 20 || !DeviceHasDepthTextures()) return;
  // A camera on another path gets the keyword only here, once the checks have passed and a depth
  // pass is asked for.
  if (keywordLevel && (mode & kPrepassDepth) != 0) SetSceneDepthKeyword(true);
  const DeferredServices& shaders = GetDeferredServices();
  if ((mode & kPrepassDepth) != 0 && shaders.depthTextureShader != nullptr) {
    const float clear[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (RenderDepthTexture(camera, kFormatDepth, shaders.depthTextureShader(), clear,
                           kCameraDepthTexturePropertyName)) {
      // Only a successful pass sets its bit: if both are asked for and the depth pass fails, the
      // result is 2 while the mask stays 3.
      gLastDrawn |= kPrepassDepth;
    }
  }
  if ((mode & kPrepassDepthNormals) != 0 && shaders.depthNormalsTextureShader != nullptr) {
    const float clear[4] = {kDepthNormalsClearGrey, kDepthNormalsClearGrey, 1.0f, 1.0f};
    if (RenderDepthTexture(camera, kFormatColor, shaders.depthNormalsTextureShader(), clear,
                           kCameraDepthNormalsTexturePropertyName)) {
      gLastDrawn |= kPrepassDepthNormals;
    }
  }
}

}  // namespace orrery

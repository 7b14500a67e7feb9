/*
 * Connects render targets, the temporary pool and cameras to the function tables that the render
 * loop, the cameras and the screen copies call through. The callbacks turn generic objects,
 * bindable textures and untyped camera pointers back into their concrete types before using them.
 * The loop and camera tables are read, changed in part and written back, while the screen-copy
 * table is a constant handed over by address. The object world gets its release hooks separately.
 */
#include "texture/RenderTargetServices.h"

#include <cstring>

#include "core/objects/ObjectRef.h"
#include "objectstore/ObjectWorldHooks.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/runtime/ScreenCopyServices.h"
#include "texture/LightmapSetManager.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery {

namespace {

RenderTargetTexture* AsTarget(ObjectBase* object) { return ObjectCast<RenderTargetTexture>(object); }

// Screen copies hand pool targets around as bindable textures.
RenderTargetTexture* AsTarget(BindableTexture* texture) { return dynamic_cast<RenderTargetTexture*>(texture); }

// Null is a valid request for the back buffer, and the face is then ignored. An object that is not
// a render target gives false and leaves the active target as it was.
bool ActivateCameraTarget(ObjectBase* texture, int32_t face) {
  if (texture == nullptr) {
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
    return true;
  }
  RenderTargetTexture* target = AsTarget(texture);
  if (target == nullptr) return false;
  RenderTargetTexture::SetActive(target, 0, face, 0);
  return true;
}

bool IsSrgbTarget(ObjectBase* texture) {
  RenderTargetTexture* target = AsTarget(texture);
  return target != nullptr && target->IsSRGB();
}

// On false the width and height are left untouched, so the caller must check the result before
// reading them.
bool TargetSize(ObjectBase* texture, int32_t& width, int32_t& height) {
  RenderTargetTexture* target = AsTarget(texture);
  if (target == nullptr) return false;
  width = target->GetWidth();
  height = target->GetHeight();
  return true;
}

// --- Screen copies ---

CameraComponent* AsCamera(void* camera) { return static_cast<CameraComponent*>(camera); }

// The camera travels as an untyped pointer and AsCamera casts it back without a check, so the
// callbacks below must be given a pointer that started as a CameraComponent.
void* CurrentCameraForCopies() { return GetCurrentCamera(); }

// False while the back buffer is active, with both outputs left as they were.
bool ActiveTargetSize(int32_t* width, int32_t* height) {
  RenderTargetTexture* target = GetActiveRenderTarget();
  if (target == nullptr) return false;
  *width = target->GetWidth();
  *height = target->GetHeight();
  return true;
}

void CameraPixelViewport(void* camera, float rect[4]) {
  const Rect pixels = camera != nullptr ? AsCamera(camera)->GetPixelViewportRect(false) : Rect();
  rect[0] = pixels.x;
  rect[1] = pixels.y;
  rect[2] = pixels.width;
  rect[3] = pixels.height;
}

// The framebuffer part the camera covers: its viewport while it draws into
// the active target, the whole of its own target otherwise.
void CameraScreenRect(void* camera, float rect[4]) {
  if (camera == nullptr) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0.0f;
    return;
  }
  CameraComponent* cameraComponent = AsCamera(camera);
  // Compared by pointer: a camera without a target matches an active back buffer, as both are
  // null, and so gets its viewport.
  ObjectBase* current = cameraComponent->GetCurrentTarget();
  Rect pixels = current == GetActiveRenderTarget() ? cameraComponent->GetPixelViewportRect(false)
                                                    : cameraComponent->GetCurrentTargetRect();
  rect[0] = pixels.x;
  rect[1] = pixels.y;
  rect[2] = pixels.width;
  rect[3] = pixels.height;
}

bool CameraHighRange(void* camera) { return camera != nullptr && AsCamera(camera)->IsHdrActive(); }

void CameraProjection(void* camera, float out[16]) {
  // Without a camera the caller still gets a usable matrix, the identity, instead of an unfilled
  // array.
  if (camera == nullptr) {
    const Matrix4x4 identity = Matrix4x4::Identity();
    std::memcpy(out, identity.m, sizeof(identity.m));
    return;
  }
  std::memcpy(out, AsCamera(camera)->GetProjectionMatrix().m, 16 * sizeof(float));
}

// Unlike the image-effect version, this passes the caller's flags on to the pool. Null when there
// is no pool.
BindableTexture* GetPoolTemporary(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t flags,
                                  int32_t colorSpace) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  return pool != nullptr ? pool->GetTemporary(width, height, depth, format, flags, colorSpace) : nullptr;
}

void ReleasePoolTemporary(BindableTexture* texture) {
  // The pool is looked up on each call and not kept, so a release after the pool is gone does
  // nothing.
  if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->ReleaseTemporary(AsTarget(texture));
}

void CopyFramebuffer(BindableTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  // A texture of another kind is ignored, as in the two setters below.
  if (RenderTargetTexture* target = AsTarget(texture)) target->CopyFromCurrentTarget(x, y, width, height);
}

void SetTexelSizeYFlipped(BindableTexture* texture, bool flipped) {
  if (RenderTargetTexture* target = AsTarget(texture)) target->SetTexelSizeYFlipped(flipped);
}

void SetFilterMode(BindableTexture* texture, int32_t mode) {
  if (RenderTargetTexture* target = AsTarget(texture)) target->SetFilterMode(mode);
}

// Filled by position, so the order here must match the member order of ScreenCopyServices. Entries
// with the same signature could be swapped without a compile error.
const ScreenCopyServices kScreenCopyServices = {
    &RenderTargetsAvailable, &CurrentCameraForCopies, &ActiveTargetSize,    &CameraPixelViewport,
    &CameraScreenRect,       &CameraHighRange,        &CameraProjection,    &GetPoolTemporary,
    &ReleasePoolTemporary,   &CopyFramebuffer,        &SetTexelSizeYFlipped, &SetFilterMode,
};

}  // namespace

void InstallRenderTargetServices() {
  // The current table is read first so that entries set elsewhere, such as the lightmap readers,
  // survive the write. The camera table is handled the same way.
  RenderLoopServices loop = GetRenderLoopServices();
  loop.activateRenderTarget = &ActivateCameraTarget;
  loop.isSrgbRenderTarget = &IsSrgbTarget;
  SetRenderLoopServices(loop);
  CameraServices cameras = GetCameraServices();
  cameras.renderTargetsAvailable = &RenderTargetsAvailable;
  cameras.getRenderTargetSize = &TargetSize;
  SetCameraServices(cameras);
  // Passes an address, which stays valid because the table has static lifetime.
  SetScreenCopyServices(&kScreenCopyServices);
}

void ReleaseRenderTargetsForShutdown() { ReleaseAllRenderTargetTextures(); }

void FillTextureObjectWorldHooks(ObjectWorldHooks& hooks) {
  // Both hooks end in the same release of all render targets, the second by way of
  // ReleaseRenderTargetsForShutdown. The lightmap hooks go into the same struct.
  hooks.releaseAllRenderTargetTextures = &ReleaseAllRenderTargetTextures;
  hooks.destroyTexturesCreatedByManager = &ReleaseRenderTargetsForShutdown;
  FillLightmapObjectWorldHooks(hooks);
}

}  // namespace orrery

/*
 * Gives the shadow code its render targets through a table of function pointers, so that code can
 * handle them as plain ObjectBase pointers. InstallShadowTargetServices fills in the table, and
 * the functions cast each object back to a render target before using it. Temporary targets come
 * from the shared pool and go back to it through the matching release function.
 */
#include "texture/ShadowTargetServices.h"

#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "render/shadows/ShadowServices.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/BuiltinTextures.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery {

namespace {

// The single cast the functions below rely on; they test its result for null before using the
// target's members.
RenderTargetTexture* AsTarget(ObjectBase* object) { return ObjectCast<RenderTargetTexture>(object); }

ObjectBase* GetTemporaryTarget(int32_t width, int32_t height, int32_t depthSetting, int32_t format, int32_t flags,
                               int32_t colorSpaceMode) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  // Without a pool the caller gets null and must be ready for it.
  return pool != nullptr ? pool->GetTemporary(width, height, depthSetting, format, flags, colorSpaceMode) : nullptr;
}

void ReleaseTemporaryTarget(ObjectBase* object) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  if (RenderTargetTexture* target = AsTarget(object); target != nullptr && pool != nullptr) {
    pool->ReleaseTemporary(target);
  }
}

bool CreateTarget(ObjectBase* object) {
  RenderTargetTexture* target = AsTarget(object);
  // Create runs only for a target that does not exist yet, so repeated calls are harmless and
  // return true.
  return target != nullptr && (target->IsCreated() || target->Create());
}

void ActivateTarget(ObjectBase* object, int32_t face) {
  RenderTargetTexture::SetActive(AsTarget(object), 0, face, 0);
}

// Renders into one target's colour while using another's depth. Both are created before their
// surfaces are asked for, and the checks come before the binding, so a false result leaves the
// current targets as they were.
bool ActivateColorWithDepthOf(ObjectBase* colorObject, ObjectBase* depthObject) {
  RenderTargetTexture* color = AsTarget(colorObject);
  RenderTargetTexture* depth = AsTarget(depthObject);
  if (color == nullptr || depth == nullptr || !CreateTarget(color) || !CreateTarget(depth)) return false;
  if (depth->GetDepthSurface() == nullptr || color->GetColorSurface() == nullptr) return false;
  TargetSurfaceHandle surface = color->GetColorSurface();
  // The size passed is the depth target's, so the colour target is expected to match it.
  SetRenderTargetSurfaces(1, &surface, depth->GetDepthSurface(), color, depth->GetWidth(), depth->GetHeight(), 0, -1,
                          0);
  return true;
}

bool TargetHasDepth(ObjectBase* object) {
  RenderTargetTexture* target = AsTarget(object);
  return target != nullptr && target->GetDepthBufferFormat() != kDepthBufferNone;
}

bool TargetSize(ObjectBase* object, int32_t& width, int32_t& height) {
  RenderTargetTexture* target = AsTarget(object);
  // On false, width and height are not written, so the caller must not read them without having
  // set them.
  if (target == nullptr) return false;
  width = target->GetWidth();
  height = target->GetHeight();
  return true;
}

// Works from settings alone, so a cost can be worked out before any target is requested.
int64_t EstimateTargetBytes(int32_t width, int32_t height, int32_t format, int32_t depthSetting, int32_t dimension) {
  return ComputeRenderTextureMemory(width, height, 1, format, depthSetting, dimension, false, 1);
}

// Receivers read the map through the global sheet. Null binds the white
// texture instead, which reads as fully lit: no pooled texture stays bound
// after the pool may have destroyed it, and a receiver drawn without a
// shadow this frame shows no shadow.
void SetGlobalTexture(const char* name, ObjectBase* object) {
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet == nullptr) return;
  TextureBase* texture = ObjectCast<TextureBase>(object);
  // An object that is not a texture takes the same path as null.
  if (texture == nullptr) texture = GetBuiltinTextureA();
  sheet->SetTexture(MakePropertyNameId(name), texture);
}

}  // namespace

void InstallShadowTargetServices() {
  // Starts from the current table and writes it back whole, so entries not assigned here keep
  // their values.
  ShadowServices services = GetShadowServices();
  services.getTemporaryTarget = &GetTemporaryTarget;
  services.releaseTemporaryTarget = &ReleaseTemporaryTarget;
  services.createTarget = &CreateTarget;
  services.activateTarget = &ActivateTarget;
  services.activateColorWithDepthOf = &ActivateColorWithDepthOf;
  services.targetHasDepth = &TargetHasDepth;
  services.targetSize = &TargetSize;
  services.estimateTargetBytes = &EstimateTargetBytes;
  services.setGlobalTexture = &SetGlobalTexture;
  SetShadowServices(services);
}

}  // namespace orrery

/*
 * Draws full-screen quads that carry a source texture through a material's passes into a render
 * target, and gives the image-effect chain its table of target and copy functions. A blit makes
 * its destination active, binds the source and learns which way up it is stored, saves the device
 * matrices, loads a unit projection, draws each pass that applies, and restores the matrices.
 * BlitCopy takes the same path with one shared material, made on first use and remembered only by
 * its instance id.
 */
#include "texture/MaterialBlit.h"

#include "core/objects/BuiltinObjectFlags.h"
#include "core/log/Log.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/ImageEffectChain.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery {

namespace {

// The copy shader when the built-in resources do not list one (a player
// started without them, tests): the source's colour as it is.
constexpr const char* kFallbackCopyShaderText = R"(shader "Engine/Plain Copy" {
  params { albedo "Texture" texture 2d = "white"; }
  alternative {
    pass {
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
void main() { gl_FragColor = texture2D(albedo, v_uv); }
#endif
`;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
void main() { gl_FragColor = texture2D(albedo, v_uv); }
#endif
`;
        }
      }
    }
  }
  alternative { pass { depth_test always; depth_write off; cull off; stage albedo; } }
})";

// An id and not a pointer, so a destroyed material shows as a failed resolve instead of a dangling
// pointer; 0 while there is none.
InstanceId gCopyMaterial = 0;

// Gives back the remembered material while its id still resolves. Otherwise the id is cleared and
// a new material made, so a failed creation leaves 0 behind and the next copy tries again.
MaterialAsset* CopyMaterial() {
  ObjectRef known(gCopyMaterial);
  if (MaterialAsset* material = known.ResolveAs<MaterialAsset>()) return material;
  gCopyMaterial = 0;
  MaterialAsset* material = nullptr;
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  // A missing registry and an unknown shader name both end at the fallback text.
  if (ShaderAsset* shader = registry != nullptr ? registry->FindShader(kBlitCopyShaderName) : nullptr) {
    material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  } else {
    material = MaterialAsset::CreateFromShaderText(kFallbackCopyShaderText, kHiddenBuiltinFlags);
  }
  if (material != nullptr) gCopyMaterial = material->GetInstanceId();
  return material;
}

}  // namespace

MaterialAsset* FindBlitCopyMaterial() {
  ObjectRef known(gCopyMaterial);
  return known.ResolveAs<MaterialAsset>();
}

namespace {

// Null for an object of another class; ActivateTargetForBlit then treats it like the back buffer.
RenderTargetTexture* AsTarget(ObjectBase* object) { return ObjectCast<RenderTargetTexture>(object); }

// Set on every blit: made again after the property names are released.
KeptPropertyId gMainTextureId(kBlitMainTextureName);
KeptPropertyId gTapOffsetId(kBlitTapOffsetName);

// Binds the source and answers whether it is stored upside down.
bool BindSource(ObjectBase* source, MaterialAsset& material) {
  // A source that is not a texture leaves the material's own texture in place and reads as
  // upright, so the blit still draws. A bound source stays set on the material after the blit.
  TextureBase* texture = ObjectCast<TextureBase>(source);
  if (texture == nullptr) return false;
  const int32_t mainTexture = gMainTextureId.Get();
  if (material.HasProperty(mainTexture)) material.SetTexture(mainTexture, texture);
  // The sign of the vertical texel size is the orientation mark: negative means the rows are
  // stored upside down.
  return texture->GetTexelSizeY() < 0.0f;
}

// The count is an exclusive bound: with 3 passes, 0 to 2 are accepted, while 3 or -2 is reported.
// BlitMaterial handles -1 before it gets here.
bool PassInRange(MaterialAsset& material, int32_t pass, int32_t count) {
  if (pass >= 0 && pass < count) return true;
  ReportErrorString(FormatString(kBlitPassOutOfRangeText, pass, material.GetName(), count), 0, __FILE__, __LINE__,
                    kReportError, material.GetInstanceId());
  return false;
}

}  // namespace

void ActivateTargetForBlit(ObjectBase* targetObject, int32_t flags) {
  RenderTargetTexture* target = AsTarget(targetObject);
  RenderTargetTexture* source = AsTarget(GetImageEffectSource());
  bool bound = false;
  // Only the effect's final destination takes the source's depth buffer; intermediate targets go
  // the plain way below. The sizes must match because colour and depth are bound together and
  // share one width and height.
  if (IsInsideImageEffect() && target != nullptr && targetObject == GetImageEffectDestination() && source != nullptr &&
      target->GetWidth() == source->GetWidth() && target->GetHeight() == source->GetHeight()) {
    // Both targets are created on demand, since their surfaces are read next. If a creation fails
    // or a surface is missing, bound stays false and the destination is activated with its own
    // buffers.
    if ((target->IsCreated() || target->Create()) && (source->IsCreated() || source->Create()) &&
        target->GetColorSurface() != nullptr && source->GetDepthSurface() != nullptr) {
      TargetSurfaceHandle color = target->GetColorSurface();
      SetRenderTargetSurfaces(1, &color, source->GetDepthSurface(), target, target->GetWidth(), target->GetHeight(),
                              0, -1, 0);
      bound = true;
    }
  }
  if (!bound) RenderTargetTexture::SetActive(target, 0, -1, flags);
  // Runs after either route, so the sRGB write state follows the new target.
  UpdateFramebufferSrgbWrite(target);
}

void BlitMaterial(ObjectBase* source, ObjectBase* destination, MaterialAsset* material, int32_t pass,
                  bool activateDestination) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // Checked before the target, material or matrices are touched, so a failed blit changes no
  // state.
  if (material == nullptr) {
    ReportError(kBlitNoMaterialText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  if (activateDestination) ActivateTargetForBlit(destination, 0);
  const bool flipV = BindSource(source, *material);
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  LoadUnitOrthoMatrix(*device, -1.0f, kScreenProjectionFar, false);
  const int32_t count = material->GetPassCount();
  if (pass == -1) {
    // A pass that does not apply is skipped and the later ones are still drawn.
    for (int32_t i = 0; i < count; ++i) {
      if (material->ApplyPass(i, 0, true) != nullptr) DrawFullScreenQuad(*device, flipV, 1.0f, 1.0f);
    }
  } else if (PassInRange(*material, pass, count)) {
    if (material->ApplyPass(pass, 0, true) != nullptr) DrawFullScreenQuad(*device, flipV, 1.0f, 1.0f);
  }
  // Also reached when the pass was out of range, so each capture has its restore. The destination
  // stays active.
  saved.Restore(*device);
}

void BlitMaterialMultiTap(ObjectBase* source, ObjectBase* destination, MaterialAsset* material, int32_t tapCount,
                          const Vector2* offsets) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  if (material == nullptr) {
    ReportError(kBlitNoMaterialText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // Script arguments: the count is checked against the units a pass can
  // feed and against a missing offset list.
  if (tapCount < 1 || tapCount > kMaxBlitTaps || offsets == nullptr) {
    // Too many taps are cut, not refused: 12 with an offset list is reported and drawn as 8. A
    // count below 1 or a missing list draws nothing.
    ReportErrorString(FormatString(kBlitTapCountText, tapCount, kMaxBlitTaps), 0, __FILE__, __LINE__, kReportError);
    if (offsets == nullptr || tapCount < 1) return;
    tapCount = kMaxBlitTaps;
  }
  ActivateTargetForBlit(destination, 0);
  const bool flipped = BindSource(source, *material);
  float tx = 0.0f;
  float ty = 0.0f;
  // Texel sizes turn offsets into texture coordinates: on a 256 wide texture an offset of 2 moves
  // u by 2/256, about 0.0078. An empty dimension keeps 0, which avoids the division and puts the
  // taps together on that axis.
  if (TextureBase* texture = ObjectCast<TextureBase>(source)) {
    if (texture->GetDataWidth() > 0) tx = 1.0f / static_cast<float>(texture->GetDataWidth());
    if (texture->GetDataHeight() > 0) ty = 1.0f / static_cast<float>(texture->GetDataHeight());
  }
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  LoadUnitOrthoMatrix(*device, -1.0f, kScreenProjectionFar, false);
  const int32_t tapOffset = gTapOffsetId.Get();
  // For a flipped source V runs from 1 to 0 and the vertical offsets change sign with it, so a tap
  // moves the same way in the picture. With a height of 100 and an offset of 2, the corner at y 0
  // reads v 0.02 upright and 0.98 flipped.
  const float vStart = flipped ? 1.0f : 0.0f;
  const float vEnd = flipped ? 0.0f : 1.0f;
  const float ySign = flipped ? -1.0f : 1.0f;
  const float corners[4][4] = {
      // u, v, x, y
      {0.0f, vStart, 0.0f, 0.0f},
      {0.0f, vEnd, 0.0f, 1.0f},
      {1.0f, vEnd, 1.0f, 1.0f},
      {1.0f, vStart, 1.0f, 0.0f},
  };
  const int32_t count = material->GetPassCount();
  for (int32_t pass = 0; pass < count; ++pass) {
    // The first offset goes to the material in texels, not scaled by tx and ty. It is set before
    // ApplyPass so that the pass is applied with it.
    const float first[4] = {offsets[0].x, offsets[0].y, 0.0f, flipped ? 1.0f : 0.0f};
    material->SetColor(tapOffset, first);
    if (material->ApplyPass(pass, 0, true) == nullptr) continue;
    device->BeginRecordedPrimitives(kTopologyQuads);
    device->SetRecordedColor(1.0f, 1.0f, 1.0f, 1.0f);
    for (const auto& corner : corners) {
      // The coordinates of all units are set before the vertex they belong to; a unit left out
      // would not get this corner's values.
      for (int32_t k = 0; k < tapCount; ++k) {
        device->SetRecordedTexCoord(k, corner[0] + tx * offsets[k].x, corner[1] + ySign * ty * offsets[k].y, 0.0f);
      }
      device->AddRecordedVertex(corner[2], corner[3], kFullScreenQuadDepth);
    }
    device->EndRecordedPrimitives();
  }
  saved.Restore(*device);
}

// When no copy material can be made, BlitMaterial reports the null and returns before it activates
// the destination.
void BlitCopy(ObjectBase* source, ObjectBase* destination) {
  BlitMaterial(source, destination, CopyMaterial(), -1, true);
}

namespace {

// Null without a pool, so the effect chain has to expect no target. The pool's flags argument is
// fixed at 0 here.
ObjectBase* GetEffectTarget(int32_t width, int32_t height, int32_t depthSetting, int32_t format, int32_t colorSpace) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  return pool != nullptr ? pool->GetTemporary(width, height, depthSetting, format, 0, colorSpace) : nullptr;
}

void ReleaseEffectTarget(ObjectBase* object) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  if (RenderTargetTexture* target = AsTarget(object); target != nullptr && pool != nullptr) {
    pool->ReleaseTemporary(target);
  }
}

// Accepts any texture, not just render targets. BindSource later reads the vertical texel size to
// choose the V direction.
void SetFlipped(ObjectBase* object, bool flipped) {
  if (TextureBase* texture = ObjectCast<TextureBase>(object)) texture->SetTexelSizeYFlipped(flipped);
}

ObjectBase* ActiveTarget() { return GetActiveRenderTarget(); }

void CopyFramebufferRect(ObjectBase* object, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (RenderTargetTexture* target = AsTarget(object)) target->CopyFromCurrentTarget(x, y, width, height);
}

}  // namespace

// Fills a new table instead of changing the installed one, so an entry not assigned here keeps the
// struct's default.
void InstallImageEffectTargetServices() {
  ImageEffectServices services;
  services.renderTargetsAvailable = &RenderTargetsAvailable;
  services.getTemporaryTarget = &GetEffectTarget;
  services.releaseTemporaryTarget = &ReleaseEffectTarget;
  services.setTexelSizeYFlipped = &SetFlipped;
  services.activeRenderTarget = &ActiveTarget;
  services.copyFramebufferRect = &CopyFramebufferRect;
  services.blitCopy = &BlitCopy;
  SetImageEffectServices(services);
}

}  // namespace orrery

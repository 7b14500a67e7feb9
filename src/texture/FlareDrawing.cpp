/*
 * Draws flare list entries through their assets and supplies the materials for flares and glows.
 * InstallFlareAndGlowDrawing hands the callbacks to the flare list and the glow manager, which is
 * how the drawing is reached. The two materials are remembered as instance ids shared by these
 * functions; EnsureMaterial resolves an id at each request and makes the material again when that
 * fails.
 */
#include "texture/FlareDrawing.h"
#include "texture/PlainTexturedShaderText.h"

#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ObjectRef.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/BuiltinTextures.h"
#include "texture/FlareAsset.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// The player's own copies of the two built-in shaders, added: flares over
// everything, glows depth-tested.
constexpr const char* kFallbackFlareShader =
    ORRERY_PLAIN_TEXTURED_SHADER("Engine/Plain Flare", "blend one one; depth_test always;");
constexpr const char* kFallbackGlowShader = ORRERY_PLAIN_TEXTURED_SHADER("Engine/Plain Halo", "blend one one;");

InstanceId gFlareMaterial = 0;
// Set for every flare drawn: made again after the property names are released.
KeptPropertyId gFlareTextureId(kFlareTextureProperty);
InstanceId gGlowMaterial = 0;

MaterialAsset* EnsureMaterial(InstanceId& id, const char* shaderName, const char* fallbackText) {
  ObjectRef known(id);
  if (MaterialAsset* material = known.ResolveAs<MaterialAsset>()) return material;
  // The fallback text is used just when no shader is found under the name. A failure stores id 0,
  // so the next call tries again.
  MaterialAsset* material = nullptr;
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  if (ShaderAsset* shader = registry != nullptr ? registry->FindShader(shaderName) : nullptr) {
    material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  } else {
    material = MaterialAsset::CreateFromShaderText(fallbackText, kHiddenBuiltinFlags);
  }
  id = material != nullptr ? material->GetInstanceId() : 0;
  return material;
}

void DrawFlareEntries(CameraComponent& camera, const FlareEntry* entries, const float* fades, int32_t count) {
  MaterialAsset* material = GetFlareMaterial();
  ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
  RenderDevice* device = GetRenderDevice();
  if (shader == nullptr || device == nullptr) return;
  const int32_t textureId = gFlareTextureId.Get();
  const FlareListServices& services = GetFlareListServices();
  const float twoNear = 2.0f * camera.GetNearClip();
  // DrawElements writes view-space positions, so the view matrix is identity while drawing. The
  // snapshot must come before that change, and nothing between it and Restore may return early.
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  device->SetViewMatrix(Matrix4x4::Identity().m);
  const Matrix4x4 m = camera.GetWorldToCameraMatrix();
  TextureBase* previous = nullptr;
  const VertexBatchLayout* channels = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const FlareEntry& entry = entries[i];
    // Written as !(x > 0) so that a NaN fade is skipped too.
    if (entry.enabled == 0 || !(fades[i] > 0.0f)) continue;
    ObjectRef reference(entry.flareId);
    auto* asset = ObjectCast<FlareAsset>(reference.Resolve());
    if (asset == nullptr) continue;
    // A directional entry holds a direction, so a point is made by going against it: with a near
    // clip of 0.3 that is position * -0.6, transformed as a vector. For a unit direction the point
    // is twice the near distance away.
    const Vector3 p = entry.directional != 0 ? m.MultiplyVector3(entry.position * -twoNear)
                                             : m.MultiplyPoint3(entry.position);
    TextureBase* texture = asset->GetTexture();
    if (texture == nullptr) continue;
    // The pass is applied again only when the texture changes. A failed apply leaves channels null
    // while previous is set, so following entries with the same texture are skipped without
    // another try.
    if (texture != previous) {
      material->SetTexture(textureId, texture);
      channels = material->ApplyPassWithShader(0, shader, 0);
      previous = texture;
    }
    if (channels == nullptr) continue;
    const float fog = services.fogAmountAt != nullptr ? services.fogAmountAt(-p.z) : 0.0f;
    asset->DrawElements(p, entry.brightness * fades[i], entry.color, fog, *channels);
  }
  saved.Restore(*device);
}

const VertexBatchLayout* ApplyGlowPass() {
  MaterialAsset* material = GetGlowMaterial();
  ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
  return shader != nullptr ? material->ApplyPassWithShader(0, shader, 0) : nullptr;
}

void PrepareGlowMaterial() { (void)GetGlowMaterial(); }

}  // namespace

MaterialAsset* GetFlareMaterial() { return EnsureMaterial(gFlareMaterial, kFlareShaderName, kFallbackFlareShader); }
MaterialAsset* GetGlowMaterial() {
  // A changed id means that a new material was made. The texture is set just then, so a later
  // change to the material's texture is kept.
  const InstanceId before = gGlowMaterial;
  MaterialAsset* material = EnsureMaterial(gGlowMaterial, kGlowShaderName, kFallbackGlowShader);
  // A new glow material samples the built-in radial spot, so that glows
  // are soft round sprites rather than flat octagons.
  if (material != nullptr && gGlowMaterial != before) {
    if (ImageTexture* spot = GetBuiltinRadialSpotTexture()) {
      material->SetTexture(gFlareTextureId.Get(), spot);
    }
  }
  return material;
}

void ForgetFlareAndGlowMaterials() {
  gFlareMaterial = 0;
  gGlowMaterial = 0;
}

void InstallFlareAndGlowDrawing() {
  // The tables are read, changed and written back, so that services installed elsewhere, such as
  // fogAmountAt, survive.
  FlareListServices flares = GetFlareListServices();
  flares.drawEntries = &DrawFlareEntries;
  SetFlareListServices(flares);
  GlowServices glows = GetGlowServices();
  glows.prepareGlowMaterial = &PrepareGlowMaterial;
  glows.applyGlowPass = &ApplyGlowPass;
  SetGlowServices(glows);
}

}  // namespace orrery

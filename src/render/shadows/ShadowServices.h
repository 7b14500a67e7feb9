// What the shadow code asks of the subsystems above the render pipeline:
// the quality level's shadow settings (the shell), the render textures and
// the temporary pool that shadow maps live in (the texture subsystem), and
// the shadow-caster and shadow-collector passes, the global property sheet
// and the shader keywords (the shader subsystem). Each installs its entries
// at start-up; an empty entry answers the value noted beside it, which
// leaves every light unshadowed. Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

class LightComponent;
class ObjectBase;
struct VertexBatchLayout;

struct ShadowServices {
  // --- Quality level (the shell) ---
  // The shadows setting: 0 none, 1 hard only, 2 hard and soft. Empty: 0.
  int32_t (*qualityShadowMode)() = nullptr;
  // The cascade count of directional lights (1, 2 or 4). Empty: 1.
  int32_t (*qualityShadowCascades)() = nullptr;

  // --- Render textures (the texture subsystem) ---
  // A pooled render texture {width, height, depth-buffer setting, format,
  // pool flags, colour-space mode}; null when the pool gives none.
  ObjectBase* (*getTemporaryTarget)(int32_t width, int32_t height, int32_t depthSetting, int32_t format,
                                    int32_t flags, int32_t colorSpaceMode) = nullptr;
  void (*releaseTemporaryTarget)(ObjectBase* target) = nullptr;
  // Makes the target's device surfaces when it has none; false when they
  // cannot be made.
  bool (*createTarget)(ObjectBase* target) = nullptr;
  // Makes the target current (cube face or -1), the viewport its whole size.
  void (*activateTarget)(ObjectBase* target, int32_t face) = nullptr;
  // Binds the colour surface of `colorTarget` with the depth surface of
  // `depthTarget` (both created on demand) at the depth target's size.
  bool (*activateColorWithDepthOf)(ObjectBase* colorTarget, ObjectBase* depthTarget) = nullptr;
  // Whether the target has a depth buffer.
  bool (*targetHasDepth)(ObjectBase* target) = nullptr;
  bool (*targetSize)(ObjectBase* target, int32_t& width, int32_t& height) = nullptr;
  // The estimated device bytes of a render texture without mip maps.
  int64_t (*estimateTargetBytes)(int32_t width, int32_t height, int32_t format, int32_t depthSetting,
                                 int32_t dimension) = nullptr;

  // --- Shaders and materials (the shader subsystem) ---
  // The material's shader has a shadow-caster pass.
  bool (*hasShadowCasterPass)(ObjectBase* material) = nullptr;
  // Sets the device up for the material's shadow-caster pass; the channels
  // to draw with, or null.
  const VertexBatchLayout* (*applyShadowCasterPass)(ObjectBase* material) = nullptr;
  // The same for the shadow-collector pass of the entry's shader, with the
  // material's properties.
  bool (*hasShadowCollectorPass)(ObjectBase* shader) = nullptr;
  const VertexBatchLayout* (*applyShadowCollectorPass)(ObjectBase* material, ObjectBase* shader) = nullptr;
  // A texture and a vector of the global property sheet, by name.
  void (*setGlobalTexture)(const char* name, ObjectBase* texture) = nullptr;
  void (*setGlobalVector)(const char* name, float x, float y, float z, float w) = nullptr;
  // A keyword of the global keyword set, by name, on or off.
  void (*setKeyword)(const char* name, bool on) = nullptr;
  // The soft-shadow blur: draws `source` into the current target through a
  // full-screen quad with the blur shader, the eight sample offsets given
  // (in texture coordinates); false when no blur shader is available.
  bool (*drawBlurQuad)(ObjectBase* source, const float offsets[8][2], bool wideKernel) = nullptr;

  // --- Scripts ---
  // SEAM (scripts): the script manager's shadow callback, called with the
  // light whose map is about to be drawn, before its casters are
  // collected; render nodes the callback submits to the camera cast into
  // this map and are dropped once it is drawn. Empty: no callback (the
  // script layer has no such method yet).
  void (*scriptShadowCallback)(LightComponent& light) = nullptr;
};

void SetShadowServices(const ShadowServices& services);
const ShadowServices& GetShadowServices();

}  // namespace orrery

// What the render loop asks of the subsystems above the render pipeline:
// the materials and shaders it draws with (the shader subsystem), the
// quality level's lighting budget and the level's ambient colour (the
// shell), and render-target activation (the texture subsystem). Each
// installs its entries at start-up; an empty entry answers the value noted
// beside it. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/CoreTypes.h"
#include "core/math/Color.h"

namespace orrery {

class ObjectBase;
struct VertexBatchLayout;

// The shader techniques a render path asks for (the index a compiled shader
// keeps per path; -1 = none).
inline constexpr int32_t kTechniqueVertexLit = 0;
inline constexpr int32_t kTechniqueVertexLitLightmap = 1;
inline constexpr int32_t kTechniqueForward = 2;
inline constexpr int32_t kTechniqueDeferred = 3;

// Bits 0-15 of a pass's tag word: the options the pass needs.
inline constexpr uint32_t kPassRequiredOptionsMask = 0xFFFFu;

struct RenderLoopServices {
  // --- Materials and shaders (the shader subsystem) ---
  // The material a stored reference names; null when it does not resolve
  // to a material. Empty: null.
  ObjectBase* (*resolveMaterial)(InstanceId id) = nullptr;
  // The built-in default material. Empty: null (the slot is not drawn).
  ObjectBase* (*defaultMaterial)() = nullptr;
  // The material's shader (its default shader when unresolved).
  ObjectBase* (*materialShader)(ObjectBase* material) = nullptr;
  int32_t (*materialRenderQueue)(ObjectBase* material) = nullptr;
  // The technique of a render path (kTechnique...), -1 when none.
  int32_t (*techniqueIndex)(ObjectBase* shader, int32_t path) = nullptr;
  int32_t (*techniquePassCount)(ObjectBase* shader, int32_t technique) = nullptr;
  // The pass's tag word: bits 0-15 required options, 16-23 light mode.
  uint32_t (*passTagWord)(ObjectBase* shader, int32_t technique, int32_t pass) = nullptr;
  // Sets the device up for the pass; the channels to draw with, or null.
  const VertexBatchLayout* (*applyPass)(ObjectBase* material, int32_t pass, ObjectBase* shader,
                                        int32_t technique) = nullptr;

  // --- Quality level and level environment (the shell) ---
  // The current quality level's per-pixel light budget. Empty: 2.
  int32_t (*pixelLightLimit)() = nullptr;
  // The options passes may require (bit 0: the quality level's optional
  // passes). Empty: every option.
  uint32_t (*availablePassOptions)() = nullptr;
  // SEAM (level render environment): the level's ambient colour.
  // Empty: kDefaultAmbientColor.
  ColorRGBA (*ambientColor)() = nullptr;

  // --- Render targets (the texture subsystem) ---
  // SEAM (render textures): makes a render texture the active target
  // (cube face or -1); false when the object is not one. Null texture or
  // empty entry: the back buffer.
  bool (*activateRenderTarget)(ObjectBase* texture, int32_t face) = nullptr;
  // SEAM (render textures): whether the render texture writes sRGB.
  bool (*isSrgbRenderTarget)(ObjectBase* texture) = nullptr;

  // --- Shader tags (the shader subsystem), for replacement shaders ---
  // The id of a tag key or value text; -1 when none can be given.
  int32_t (*shaderTagId)(const char* text) = nullptr;
  // The value id the shader's active technique declares for the key, or
  // a negative value when it declares none.
  int32_t (*shaderTagValue)(ObjectBase* shader, int32_t key) = nullptr;
  // The first technique of the shader that declares key = value, or -1.
  int32_t (*findTechniqueByTag)(ObjectBase* shader, int32_t key, int32_t value) = nullptr;
};

inline constexpr int32_t kDefaultPixelLightLimit = 2;
inline constexpr ColorRGBA kDefaultAmbientColor{0.2f, 0.2f, 0.2f, 1.0f};

// Counts the changes that can alter what a material reference resolves to,
// a material's shader or its queue: the material and shader subsystem calls
// NoteMaterialsChanged whenever a material or shader is made, destroyed,
// read, given another shader or queue, or recompiled. Resolutions the render
// queues keep are made again when the count moved. Any thread.
void NoteMaterialsChanged();
namespace render_loop_detail {
// Also bumped by objects made on the loader thread.
extern std::atomic<uint32_t> materialsVersion;
}  // namespace render_loop_detail
// In line: the render queues ask for it once per visible node.
inline uint32_t GetMaterialsVersion() {
  return render_loop_detail::materialsVersion.load(std::memory_order_relaxed);
}

void SetRenderLoopServices(const RenderLoopServices& services);
const RenderLoopServices& GetRenderLoopServices();
// The level's ambient colour (the default without the shell's entry),
// converted to linear for linear lighting.
ColorRGBA LevelAmbientColor(bool linear);

}  // namespace orrery

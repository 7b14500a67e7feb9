/*
 * Fills the render loop's table of function pointers with answers taken from material and shader
 * assets. The loop sees only ObjectBase pointers, so the functions cast them back and answer a
 * wrong or null object with null, 0 or -1. A typical path runs from material to shader, then to a
 * technique index for the render path, to the tag words of its passes, and finally to ApplyPass.
 */
#include "shader/assets/RenderLoopMaterialServices.h"

#include "core/objects/ObjectRef.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/RenderQueueEntry.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

// The objects the render loop hands back are the ones answered below; the
// class is checked again all the same.
MaterialAsset* AsMaterial(ObjectBase* object) {
  return ObjectCast<MaterialAsset>(object);
}

ShaderAsset* AsShader(ObjectBase* object) {
  return ObjectCast<ShaderAsset>(object);
}

// Shared lookup for the pass functions: null when the object is no shader or has no compiled
// object at the moment, as after an unload.
SubShader* Technique(ObjectBase* object, int32_t technique) {
  const ShaderAsset* shader = AsShader(object);
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  return compiled != nullptr ? compiled->GetSubShader(technique) : nullptr;
}

// A compiled shader numbers its sub-shader categories and its passes'
// light modes in its own order (ShaderRuntimeNames.h); the render paths ask
// by render path and read the pass light modes of RenderQueueEntry.h.
// Category of each render path (vertex-lit, vertex-lit with lightmap,
// forward, deferred):
constexpr int32_t kCategoryOfPath[4] = {0, 2, 1, 3};
// Render-path light mode of each shader light mode (always, per_vertex,
// main_forward, more_forward, vertex_baked, baked_layers,
// deferred_geometry, deferred_finish, shadow_write, shadow_gathered); the
// shadow passes get modes that no path draws.
constexpr int32_t kLightModeShadowWriter = 8;
constexpr int32_t kLightModeShadowGatherer = 9;
// Indexed by the shader's own light mode number, so the order of the entries must follow that
// numbering; PassTagWord reads it.
constexpr int32_t kPathLightModeOfShaderLightMode[10] = {
    kLightModeUnlit,          kLightModeVertex,      kLightModePixelBase,      kLightModePixelAdditional,
    kLightModeVertexLightmap, kLightModeVertexLightmapThreeUnit, kLightModeDeferredBase, kLightModeDeferredFinal,
    kLightModeShadowWriter,   kLightModeShadowGatherer};

// Resolving with the class check means an id that belongs to some other kind of object gives null.
ObjectBase* ResolveMaterial(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<MaterialAsset>();
}

ObjectBase* DefaultMaterial() {
  return GetBuiltinResources().FindOfClass<MaterialAsset>(shader_asset_names::kDefaultMaterialName);
}

ObjectBase* MaterialShader(ObjectBase* object) {
  MaterialAsset* material = AsMaterial(object);
  return material != nullptr ? material->GetShader() : nullptr;
}

int32_t MaterialRenderQueue(ObjectBase* object) {
  MaterialAsset* material = AsMaterial(object);
  return material != nullptr ? material->GetRenderQueue() : 0;
}

// Path 1 maps to category 2 and path 2 to category 1, so the category table must be used and the
// path never taken as an index itself. Paths outside 0 to 3 give -1 before the table is read.
int32_t TechniqueIndex(ObjectBase* object, int32_t path) {
  const ShaderAsset* shader = AsShader(object);
  if (shader == nullptr || path < 0 || path > 3) return -1;
  const ShaderObject* compiled = shader->GetCompiled();
  return compiled != nullptr ? compiled->firstSubShaderForCategory[kCategoryOfPath[path]] : -1;
}

int32_t TechniquePassCount(ObjectBase* shader, int32_t technique) {
  const SubShader* subShader = Technique(shader, technique);
  return subShader != nullptr ? static_cast<int32_t>(subShader->passes.size()) : 0;
}

// Swaps the light mode in bits 16 to 23 for the render path's number and keeps the low 16 bits;
// the top byte is dropped. For 0x00020005 the shader mode is 2, so the result is 5 in the low half
// with kLightModePixelBase above it. Modes of 10 and up lie past the table and pass through
// unchanged.
uint32_t PassTagWord(ObjectBase* shader, int32_t technique, int32_t pass) {
  const SubShader* subShader = Technique(shader, technique);
  const ShaderPass* shaderPass = subShader != nullptr ? subShader->GetPass(pass) : nullptr;
  if (shaderPass == nullptr) return 0;
  const uint32_t word = static_cast<uint32_t>(shaderPass->lightModeWord);
  const uint32_t shaderMode = (word >> 16) & 0xFFu;
  const uint32_t mode =
      shaderMode < 10 ? static_cast<uint32_t>(kPathLightModeOfShaderLightMode[shaderMode]) : shaderMode;
  return (word & 0xFFFFu) | (mode << 16);
}

// The shader comes as a separate argument and need not be the material's own, so both objects are
// checked before the material applies the pass.
const VertexBatchLayout* ApplyPass(ObjectBase* object, int32_t pass, ObjectBase* shader, int32_t technique) {
  MaterialAsset* material = AsMaterial(object);
  ShaderAsset* shaderAsset = AsShader(shader);
  if (material == nullptr || shaderAsset == nullptr) return nullptr;
  return material->ApplyPassWithShader(pass, shaderAsset, technique);
}

int32_t TagId(const char* text) { return ShaderTagId(text); }

// A negative key gives -1 without a search.
int32_t ShaderTagValue(ObjectBase* object, int32_t key) {
  const ShaderAsset* shader = AsShader(object);
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  return compiled != nullptr && key >= 0 ? compiled->FindTag(key, true) : -1;
}

int32_t FindTechniqueByTag(ObjectBase* object, int32_t key, int32_t value) {
  const ShaderAsset* shader = AsShader(object);
  return shader != nullptr && key >= 0 && value >= 0 ? shader->FindSubShaderWithTag(key, value) : -1;
}

}  // namespace

void InstallRenderLoopMaterialServices() {
  // Starts from the services already installed, so entries that are not set here keep their
  // present functions.
  RenderLoopServices services = GetRenderLoopServices();
  services.resolveMaterial = &ResolveMaterial;
  services.defaultMaterial = &DefaultMaterial;
  services.materialShader = &MaterialShader;
  services.materialRenderQueue = &MaterialRenderQueue;
  services.techniqueIndex = &TechniqueIndex;
  services.techniquePassCount = &TechniquePassCount;
  services.passTagWord = &PassTagWord;
  services.applyPass = &ApplyPass;
  services.shaderTagId = &TagId;
  services.shaderTagValue = &ShaderTagValue;
  services.findTechniqueByTag = &FindTechniqueByTag;
  SetRenderLoopServices(services);
}

}  // namespace orrery

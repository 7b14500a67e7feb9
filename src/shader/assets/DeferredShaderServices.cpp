/*
 * Fills five entries of the DeferredServices table: three apply a pass of a material made from
 * built-in shader text, two hand out a built-in shader the device supports. The materials come
 * from MaterialFromText, which keeps an instance id between calls rather than a pointer. Failure
 * reaches the render loop as false or null. InstallDeferredShaderServices has to run before the
 * loop can reach these functions through the table.
 */
#include "shader/assets/DeferredShaderServices.h"

#include "DeferredDepthNormalsShaderText.h"
#include "DeferredLightShaderText.h"
#include "DeferredSunShadowShaderText.h"
#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/loop/DeferredServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"

namespace orrery {

namespace {

// Reached again by instance id, so that a destroyed one is made anew.
InstanceId gLightMaterial = 0;
InstanceId gSunShadowMaterial = 0;
InstanceId gDepthNormalsEncoder = 0;

// The id in kept is set to 0 before the work starts and filled in only at the end, so a failed
// compile or creation leaves 0 and the next call tries again from the beginning.
MaterialAsset* MaterialFromText(InstanceId& kept, const char* text) {
  ObjectRef known(kept);
  if (MaterialAsset* material = known.ResolveAs<MaterialAsset>()) return material;
  kept = 0;
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
  if (shader == nullptr) return nullptr;
  shader->Reset();
  shader->SetObjectFlags(kHiddenBuiltinFlags);
  if (!shader->SetTextAndCompile(text)) return nullptr;
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  if (material == nullptr) return nullptr;
  kept = material->GetInstanceId();
  return material;
}

MaterialAsset* LightMaterial() { return MaterialFromText(gLightMaterial, kDeferredLightShaderText); }

bool ApplySunShadowPass() {
  MaterialAsset* material = MaterialFromText(gSunShadowMaterial, kDeferredSunShadowShaderText);
  return material != nullptr && material->ApplyPass(0, 0, true) != nullptr;
}

bool ApplyDepthNormalsEncoderPass() {
  // An encoder the device cannot run is not made again every frame.
  static bool unusable = false;
  if (unusable) return false;
  MaterialAsset* material = MaterialFromText(gDepthNormalsEncoder, kDeferredDepthNormalsShaderText);
  ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
  // A material that could not be made counts as unusable too, and the flag stays set for the rest
  // of the run.
  if (shader == nullptr || !shader->IsSupported()) {
    unusable = true;
    return false;
  }
  return material->ApplyPass(0, 0, true) != nullptr;
}

bool ApplyLightPass(bool highRange) {
  MaterialAsset* material = LightMaterial();
  if (material == nullptr) return false;
  // Pass 1 needs both the high range and a second pass: with highRange set and a pass count of 1,
  // pass 0 is applied.
  const int32_t pass = highRange && material->GetPassCount() >= 2 ? 1 : 0;
  return material->ApplyPass(pass, 0, true) != nullptr;
}

// The camera depth passes' replacement shaders, in the built-in resources.
constexpr const char* kDepthShaderName = "Engine/Camera Depth";
constexpr const char* kDepthNormalsShaderName = "Engine/Camera Depth And Normals";

ObjectBase* SupportedBuiltinShader(const char* name) {
  ShaderAsset* shader = GetBuiltinResources().FindOfClass<ShaderAsset>(name);
  return shader != nullptr && shader->IsSupported() ? shader : nullptr;
}

ObjectBase* DepthTextureShader() { return SupportedBuiltinShader(kDepthShaderName); }
ObjectBase* DepthNormalsTextureShader() { return SupportedBuiltinShader(kDepthNormalsShaderName); }

}  // namespace

void InstallDeferredShaderServices() {
  // Starts from the current table, so entries set by others survive the write-back.
  DeferredServices services = GetDeferredServices();
  services.applyLightPass = &ApplyLightPass;
  services.applySunShadowPass = &ApplySunShadowPass;
  services.depthTextureShader = &DepthTextureShader;
  services.depthNormalsTextureShader = &DepthNormalsTextureShader;
  services.applyDepthNormalsEncoderPass = &ApplyDepthNormalsEncoderPass;
  SetDeferredServices(services);
}

}  // namespace orrery

#include "shader/assets/DeferredShaderServices.h"

#include "DeferredLightShaderText.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/loop/DeferredServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"

namespace orrery {

namespace {

constexpr uint32_t kHiddenBuiltinFlags = 13;
// Reached again by instance id, so that a destroyed one is made anew.
InstanceId gLightMaterial = 0;

MaterialAsset* LightMaterial() {
  ObjectRef known(gLightMaterial);
  if (MaterialAsset* material = known.ResolveAs<MaterialAsset>()) return material;
  gLightMaterial = 0;
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
  if (shader == nullptr) return nullptr;
  shader->Reset();
  shader->SetObjectFlags(kHiddenBuiltinFlags);
  if (!shader->SetTextAndCompile(kDeferredLightShaderText)) return nullptr;
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  if (material == nullptr) return nullptr;
  gLightMaterial = material->GetInstanceId();
  return material;
}

bool ApplyLightPass(bool highRange) {
  MaterialAsset* material = LightMaterial();
  if (material == nullptr) return false;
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
  DeferredServices services = GetDeferredServices();
  services.applyLightPass = &ApplyLightPass;
  services.depthTextureShader = &DepthTextureShader;
  services.depthNormalsTextureShader = &DepthNormalsTextureShader;
  SetDeferredServices(services);
}

}  // namespace orrery

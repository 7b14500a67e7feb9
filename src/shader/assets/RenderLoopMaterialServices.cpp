#include "shader/assets/RenderLoopMaterialServices.h"

#include "core/objects/ObjectRef.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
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

SubShader* Technique(ObjectBase* object, int32_t technique) {
  const ShaderAsset* shader = AsShader(object);
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  return compiled != nullptr ? compiled->GetSubShader(technique) : nullptr;
}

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

int32_t TechniqueIndex(ObjectBase* object, int32_t path) {
  const ShaderAsset* shader = AsShader(object);
  if (shader == nullptr || path < 0 || path > 3) return -1;
  const ShaderObject* compiled = shader->GetCompiled();
  return compiled != nullptr ? compiled->firstSubShaderForCategory[path] : -1;
}

int32_t TechniquePassCount(ObjectBase* shader, int32_t technique) {
  const SubShader* subShader = Technique(shader, technique);
  return subShader != nullptr ? static_cast<int32_t>(subShader->passes.size()) : 0;
}

uint32_t PassTagWord(ObjectBase* shader, int32_t technique, int32_t pass) {
  const SubShader* subShader = Technique(shader, technique);
  const ShaderPass* shaderPass = subShader != nullptr ? subShader->GetPass(pass) : nullptr;
  return shaderPass != nullptr ? static_cast<uint32_t>(shaderPass->lightModeWord) : 0;
}

const VertexBatchLayout* ApplyPass(ObjectBase* object, int32_t pass, ObjectBase* shader, int32_t technique) {
  MaterialAsset* material = AsMaterial(object);
  ShaderAsset* shaderAsset = AsShader(shader);
  if (material == nullptr || shaderAsset == nullptr) return nullptr;
  return material->ApplyPassWithShader(pass, shaderAsset, technique);
}

}  // namespace

void InstallRenderLoopMaterialServices() {
  RenderLoopServices services = GetRenderLoopServices();
  services.resolveMaterial = &ResolveMaterial;
  services.defaultMaterial = &DefaultMaterial;
  services.materialShader = &MaterialShader;
  services.materialRenderQueue = &MaterialRenderQueue;
  services.techniqueIndex = &TechniqueIndex;
  services.techniquePassCount = &TechniquePassCount;
  services.passTagWord = &PassTagWord;
  services.applyPass = &ApplyPass;
  SetRenderLoopServices(services);
}

}  // namespace orrery

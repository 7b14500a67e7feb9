#include "shader/assets/ShadowShaderServices.h"

#include "render/shadows/ShadowServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery {

namespace {

bool HasShadowCasterPass(ObjectBase* object) {
  MaterialAsset* material = ObjectCast<MaterialAsset>(object);
  ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
  return shader != nullptr && shader->GetLightMode8Pass() != nullptr;
}

const VertexBatchLayout* ApplyShadowCasterPass(ObjectBase* object) {
  MaterialAsset* material = ObjectCast<MaterialAsset>(object);
  return material != nullptr ? material->ApplyShadowCasterPass() : nullptr;
}

bool HasShadowCollectorPass(ObjectBase* object) {
  ShaderAsset* shader = ObjectCast<ShaderAsset>(object);
  return shader != nullptr && shader->GetLightMode9Pass() != nullptr;
}

const VertexBatchLayout* ApplyShadowCollectorPass(ObjectBase* materialObject, ObjectBase* shaderObject) {
  MaterialAsset* material = ObjectCast<MaterialAsset>(materialObject);
  ShaderAsset* shader = ObjectCast<ShaderAsset>(shaderObject);
  if (material == nullptr || shader == nullptr) return nullptr;
  if (material->GetPropertySheet() == nullptr) material->BuildPropertySheet();
  return shader->ApplyLightMode9Pass(material->GetPropertySheet());
}

void SetGlobalVector(const char* name, float x, float y, float z, float w) {
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) sheet->SetVectorValues(MakePropertyNameId(name), x, y, z, w);
}

void SetKeyword(const char* name, bool on) {
  const int32_t index = ShaderKeywordIndex(name);
  if (on) {
    EnableGlobalKeyword(index);
  } else {
    DisableGlobalKeyword(index);
  }
}

}  // namespace

void InstallShadowShaderServices() {
  ShadowServices services = GetShadowServices();
  services.hasShadowCasterPass = &HasShadowCasterPass;
  services.applyShadowCasterPass = &ApplyShadowCasterPass;
  services.hasShadowCollectorPass = &HasShadowCollectorPass;
  services.applyShadowCollectorPass = &ApplyShadowCollectorPass;
  services.setGlobalVector = &SetGlobalVector;
  services.setKeyword = &SetKeyword;
  SetShadowServices(services);
}

}  // namespace orrery

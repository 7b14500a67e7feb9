/*
 * Gives the shadow code its access to materials, shaders, global properties and keywords, and
 * draws the quad of the softening blur. InstallShadowShaderServices places the functions in the
 * services table. Callers hand over plain ObjectBase pointers; each function casts them to the
 * type it needs and answers false or null when the object is of another type. DrawBlurQuad relies
 * on SoftenMaterial, which keeps one built-in material between calls and builds it again once its
 * id no longer resolves.
 */
#include "shader/assets/ShadowShaderServices.h"

#include "ShadowSoftenShaderText.h"
#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/shadows/ShadowServices.h"
#include "shader/properties/BindableTexture.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery {

namespace {

// Set for every softening pass: made again after the property names are
// released.
KeptPropertyId gSoftenTextureId("main_texture");
// Element i names the property that takes offsets[i] in DrawBlurQuad, so the order matters.
KeptPropertyId gSoftenOffsetIds[8] = {KeptPropertyId("offset0"), KeptPropertyId("offset1"), KeptPropertyId("offset2"),
                                      KeptPropertyId("offset3"), KeptPropertyId("offset4"), KeptPropertyId("offset5"),
                                      KeptPropertyId("offset6"), KeptPropertyId("offset7")};

// True only when the object is a material, the material has a shader and that shader has the pass;
// a gap anywhere in the chain gives false.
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

// The pass comes from the shader argument and the property values from the material, so the two
// need not belong together.
const VertexBatchLayout* ApplyShadowCollectorPass(ObjectBase* materialObject, ObjectBase* shaderObject) {
  MaterialAsset* material = ObjectCast<MaterialAsset>(materialObject);
  ShaderAsset* shader = ObjectCast<ShaderAsset>(shaderObject);
  if (material == nullptr || shader == nullptr) return nullptr;
  // The sheet is built on demand, because the pass below is applied with it.
  if (material->GetPropertySheet() == nullptr) material->BuildPropertySheet();
  return shader->ApplyLightMode9Pass(material->GetPropertySheet());
}

// Without a global sheet the value is dropped.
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

// The blur's shader and material: made on first use, hidden and kept
// through level loads like the other built-in objects, reached again by
// instance id so that a destroyed one is made anew.
InstanceId gSoftenMaterial = 0;

// Returns the live material if the id still resolves, otherwise builds shader and material anew.
// Null means that a step failed; the id is then 0 and the next call tries again.
MaterialAsset* SoftenMaterial() {
  ObjectRef known(gSoftenMaterial);
  if (MaterialAsset* material = known.ResolveAs<MaterialAsset>()) return material;
  gSoftenMaterial = 0;
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
  if (shader == nullptr) return nullptr;
  shader->Reset();
  shader->SetObjectFlags(kHiddenBuiltinFlags);
  if (!shader->SetTextAndCompile(kShadowSoftenShaderText)) return nullptr;
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  if (material == nullptr) return nullptr;
  // Stored only after every step has succeeded, so the id never names a half-made material.
  gSoftenMaterial = material->GetInstanceId();
  return material;
}

// Returns false, with no quad recorded, when the source is not a texture, there is no device, the
// material cannot be made or its pass does not apply.
bool DrawBlurQuad(ObjectBase* source, const float offsets[8][2], bool wideKernel) {
  (void)wideKernel;
  RenderDevice* device = GetRenderDevice();
  BindableTexture* texture = dynamic_cast<BindableTexture*>(source);
  // SoftenMaterial runs only when there is a texture to blur and a device to draw with, so a
  // useless call compiles nothing.
  MaterialAsset* material = texture != nullptr && device != nullptr ? SoftenMaterial() : nullptr;
  if (material == nullptr) return false;
  material->SetTexture(gSoftenTextureId.Get(), texture);
  for (int32_t i = 0; i < 8; ++i) {
    const float value[4] = {offsets[i][0], offsets[i][1], 0.0f, 0.0f};
    material->SetColor(gSoftenOffsetIds[i].Get(), value);
  }
  // Texture and offsets are set before this call, so the pass is applied with this draw's values.
  if (material->ApplyPass(0, 0, false) == nullptr) return false;
  // One quad over the unit square the caller's projection shows.
  device->BeginRecordedPrimitives(kTopologyQuads);
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& corner : corners) {
    // Each corner serves as both texture coordinate and position, so the texture covers the square
    // exactly: corner (1, 1) samples (1, 1) at position (1, 1, 0.1).
    device->SetRecordedTexCoordAllUnits(corner[0], corner[1], 0.0f);
    device->AddRecordedVertex(corner[0], corner[1], 0.1f);
  }
  device->EndRecordedPrimitives();
  return true;
}

}  // namespace

void InstallShadowShaderServices() {
  // Starts from the table in force, because SetShadowServices receives a whole table and an empty
  // one would lose the entries not set here.
  ShadowServices services = GetShadowServices();
  services.hasShadowCasterPass = &HasShadowCasterPass;
  services.applyShadowCasterPass = &ApplyShadowCasterPass;
  services.hasShadowCollectorPass = &HasShadowCollectorPass;
  services.applyShadowCollectorPass = &ApplyShadowCollectorPass;
  services.setGlobalVector = &SetGlobalVector;
  services.setKeyword = &SetKeyword;
  services.drawBlurQuad = &DrawBlurQuad;
  SetShadowServices(services);
}

}  // namespace orrery

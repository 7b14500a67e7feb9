/*
 * Captures one application of a pass so that later draws can repeat its device calls without
 * property lookups. Record first runs the real ShaderPass::Apply, then stores for each shader
 * value a pointer to where it lives, and last points the unresolved ones at literals kept inside
 * the replay. Play follows those pointers, so a value changed in place in a sheet is picked up
 * without recording again. Play needs a Record that returned true, and IsCurrent has to hold,
 * since the pointers and the device are not checked again.
 */
#include "shader/runtime/PassReplay.h"

#include <cstring>

#include "render/GlobalFogMode.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

// Null storage stands for the literal. It is not bound here: the result is returned by value, so a
// pointer to its own literal would not follow it into the member.
ReplayValue Locate(const ShaderValueFloat& value, const MaterialPropertySheet* sheet) {
  ReplayValue located;
  located.literal = value.literal;
  if (value.propertyId == -1) return located;
  PropertySource source = kSourceDefault;
  located.storage = LookupFloatProperty(sheet, value.propertyId, &source);
  return located;
}

// A vector property takes precedence over the four components, which then keep their zero literals
// and are not looked up.
ReplayVector Locate(const ShaderValueVector& value, const MaterialPropertySheet* sheet) {
  ReplayVector located;
  if (value.vectorPropertyId != -1) {
    PropertySource source = kSourceDefault;
    located.storage = LookupVectorProperty(sheet, value.vectorPropertyId, &source);
    return located;
  }
  for (int i = 0; i < 4; ++i) located.components[i] = Locate(value.components[i], sheet);
  return located;
}

}  // namespace

bool PassReplay::Record(ShaderPass& pass, const MaterialPropertySheet* sheet, const VertexBatchLayout** result) {
  *result = pass.Apply(sheet);
  device_ = GetRenderDevice();
  if (pass.kind != kPassNormal || device_ == nullptr) return false;
  globalSheet_ = GetGlobalPropertySheet();
  globalLayout_ = globalSheet_ != nullptr ? globalSheet_->GetLayoutVersion() : 0;
  sheet_ = sheet;
  sheetLayout_ = sheet != nullptr ? sheet->GetLayoutVersion() : 0;
  result_ = *result;
  fogMode_ = pass.fogMode == -1 ? GetGlobalFogMode() : pass.fogMode;
  fogStart_ = Locate(pass.fogStart, sheet);
  fogEnd_ = Locate(pass.fogEnd, sheet);
  fogDensity_ = Locate(pass.fogDensity, sheet);
  fogColor_ = Locate(pass.fogColor, sheet);
  for (int32_t i = 0; i < kProgramStageCount; ++i) {
    // The variant is chosen for the keywords enabled now and then fixed, which is why a keyword
    // change calls for a new recording.
    ProgramVariant* variant = pass.stages[i] != nullptr ? KeywordVariantSelector(pass.stages[i]) : nullptr;
    programs_[i] = variant != nullptr ? variant->GetProgram() : nullptr;
  }
  lighting_ = pass.lighting != 0;
  separateSpecular_ = pass.separateSpecular != 0;
  colorMaterial_ = pass.colorMaterial;
  sendMaterial_ = pass.lighting != 0 || pass.stages[kVertexProgramStage] != nullptr;
  ambient_ = Locate(pass.ambient, sheet);
  diffuse_ = Locate(pass.diffuse, sheet);
  specular_ = Locate(pass.specular, sheet);
  emission_ = Locate(pass.emission, sheet);
  shininess_ = Locate(pass.shininess, sheet);
  color_ = Locate(pass.color, sheet);
  blend_ = pass.blendState;
  alphaReference_ = Locate(pass.alphaReference, sheet);
  depth_ = pass.depthState;
  raster_ = pass.rasterState;
  combiners_ = pass.stageState;
  // Binding waits until the values sit in their final members, because a bound literal is a
  // pointer into this object.
  for (ReplayValue* value : {&fogStart_, &fogEnd_, &fogDensity_, &shininess_, &alphaReference_}) value->BindLiteral();
  gathers_ = false;
  for (ReplayVector* vector : {&fogColor_, &ambient_, &diffuse_, &specular_, &emission_, &color_}) {
    vector->BindLiteral();
    // Storage is still null only when at least one component comes from a property: (property, 0,
    // 0, 1) must be gathered on each Play, while (1, 0, 0, 1) was packed into literals and is
    // passed by pointer.
    gathers_ = gathers_ || vector->storage == nullptr;
  }
  return true;
}

const VertexBatchLayout* PassReplay::Play(const MaterialPropertySheet* sheet) const {
  return gathers_ ? PlayWith<true>(sheet) : PlayWith<false>(sheet);
}

template <bool kGather>
const VertexBatchLayout* PassReplay::PlayWith(const MaterialPropertySheet* sheet) const {
  RenderDevice& device = *device_;
  if (fogMode_ != 0) {
    FogDesc fog;
    fog.mode = fogMode_;
    float gathered[4];
    std::memcpy(fog.color, fogColor_.Get<kGather>(gathered), sizeof(fog.color));
    fog.start = fogStart_.Read();
    fog.end = fogEnd_.Read();
    fog.density = fogDensity_.Read();
    device.ConfigureFog(&fog);
  } else {
    device.TurnOffFog();
  }
  device.SetGpuPrograms(programs_, sheet);
  device.SetLightingState(lighting_, separateSpecular_, colorMaterial_);
  if (sendMaterial_) {
    float ambient[4], diffuse[4], specular[4], emission[4];
    device.SetMaterial(ambient_.Get<kGather>(ambient), diffuse_.Get<kGather>(diffuse),
                       specular_.Get<kGather>(specular), emission_.Get<kGather>(emission), shininess_.Read());
  }
  float color[4];
  device.SetColor(color_.Get<kGather>(color));
  device.SetBlendState(blend_, alphaReference_.Read());
  device.SetDepthState(depth_);
  device.SetRasterState(raster_);
  if (!device.IsCapabilityEnabled(kFragmentProgramStage)) device.ApplyTextureCombiners(combiners_, sheet);
  return result_;
}

}  // namespace orrery

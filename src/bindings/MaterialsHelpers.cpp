/*
 * Carries script calls on materials, renderers and shader keywords over to the native objects,
 * turning property names into ids and math types into plain float arrays on the way. A new
 * material comes from one of three factories and is then bound to the waiting script wrapper.
 * Selecting a pass stores its shader id and layout in two file-level variables that
 * CurrentScriptPass reads later. Value blocks are counted by reference: made with a count of 1,
 * filled up to a float limit, copied to or from renderers, and deleted with the last release.
 */
#include "bindings/MaterialsHelpers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "render/RendererBase.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/QualityPassTest.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

void ReportMaterialMisuse(const LabeledString& text) {
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
}

// The shared last step of the three constructors: a factory that returned null raises the engine
// exception and leaves the wrapper unbound.
void BindNewMaterial(ScriptObject* wrapper, MaterialAsset* material) {
  if (material == nullptr) {
    RaiseEngineScriptException("%s", kMaterialNotMadeText);
    return;
  }
  BindScriptObject(wrapper, material);
}

// The pass the scripts selected last.
InstanceId gScriptPassShader = 0;
// A plain pointer cannot tell whether its target still exists, so CurrentScriptPass tests the
// shader id above before handing it out.
const VertexBatchLayout* gScriptPassLayout = nullptr;

}  // namespace

void ConstructMaterialFromSource(ScriptObject* wrapper, const LabeledString& source) {
  // Exactly 1,048,576 bytes (1 << 20) still pass; one more raises the exception before anything is
  // compiled.
  if (source.Size() > kMaxScriptShaderTextBytes) {
    RaiseArgumentScriptException(kShaderTextTooLongText, static_cast<long long>(source.Size()),
                                 static_cast<long long>(kMaxScriptShaderTextBytes));
    return;
  }
  // The text is compiled as content's shader texts are, with their limits.
  BindNewMaterial(wrapper, MaterialAsset::CreateFromShaderText(source.CStr(), 0));
}

void ConstructMaterialForShader(ScriptObject* wrapper, ShaderAsset* shader) {
  BindNewMaterial(wrapper, MaterialAsset::CreateForShader(shader, 0));
}

void ConstructMaterialCopy(ScriptObject* wrapper, MaterialAsset* source) {
  BindNewMaterial(wrapper, MaterialAsset::CreateCopy(source, 0));
}

ColorRGBA MaterialColor(MaterialAsset& material, const LabeledString& name) {
  // Preset so that the result is defined even if GetColor writes nothing.
  float value[4] = {0, 0, 0, 0};
  material.GetColor(PropertyIdForScript(name), value);
  return ColorRGBA(value[0], value[1], value[2], value[3]);
}

void SetMaterialColor(MaterialAsset& material, const LabeledString& name, const ColorRGBA& color) {
  const float value[4] = {color.r, color.g, color.b, color.a};
  material.SetColor(PropertyIdForScript(name), value);
}

Vector4 MaterialVector(MaterialAsset& material, const LabeledString& name) {
  float value[4] = {0, 0, 0, 0};
  // Vectors go through the same four-float call as colours, with x, y, z, w in the places of r, g,
  // b, a.
  material.GetColor(PropertyIdForScript(name), value);
  return Vector4(value[0], value[1], value[2], value[3]);
}

void SetMaterialVector(MaterialAsset& material, const LabeledString& name, const Vector4& v) {
  const float value[4] = {v.x, v.y, v.z, v.w};
  material.SetColor(PropertyIdForScript(name), value);
}

ObjectBase* MaterialTexture(MaterialAsset& material, const LabeledString& name) {
  // The cast gives null when there is no texture under the name, or when the object is not a
  // TextureBase.
  return dynamic_cast<TextureBase*>(material.GetTexture(PropertyIdForScript(name)));
}

void SetMaterialTexture(MaterialAsset& material, const LabeledString& name, TextureBase* texture) {
  material.SetTexture(PropertyIdForScript(name), texture);
}

Vector2 MaterialTextureOffset(MaterialAsset& material, const LabeledString& name) {
  float value[2] = {0, 0};
  material.GetTextureOffset(PropertyIdForScript(name), value);
  return Vector2(value[0], value[1]);
}

Vector2 MaterialTextureScale(MaterialAsset& material, const LabeledString& name) {
  // Preset to 1, the scale that changes nothing, where the offset and the pivot start from 0.
  float value[2] = {1, 1};
  material.GetTextureScale(PropertyIdForScript(name), value);
  return Vector2(value[0], value[1]);
}

Vector2 MaterialTexturePivot(MaterialAsset& material, const LabeledString& name) {
  float value[2] = {0, 0};
  material.GetTexturePivot(PropertyIdForScript(name), value);
  return Vector2(value[0], value[1]);
}

void SetMaterialTextureOffset(MaterialAsset& material, const LabeledString& name, const Vector2& offset) {
  const float value[2] = {offset.x, offset.y};
  material.SetTextureOffset(PropertyIdForScript(name), value);
}

void SetMaterialTextureScale(MaterialAsset& material, const LabeledString& name, const Vector2& scale) {
  const float value[2] = {scale.x, scale.y};
  material.SetTextureScale(PropertyIdForScript(name), value);
}

Matrix4x4 MaterialMatrix(MaterialAsset& material, const LabeledString& name) {
  Matrix4x4 out;
  // Raw bytes are copied here and in SetMaterialMatrix, which relies on Matrix4x4 being sixteen
  // floats without padding.
  std::memcpy(&out, material.GetMatrix(PropertyIdForScript(name)), sizeof(out));
  return out;
}

void SetMaterialMatrix(MaterialAsset& material, const LabeledString& name, const Matrix4x4& value) {
  float values[16];
  std::memcpy(values, &value, sizeof(values));
  material.SetMatrix(PropertyIdForScript(name), values);
}

// Overwrites the material's values with a blend of the other two. The factor is held to 0 .. 1, so
// 1.5 acts as 1 and -0.5 as 0.
void InterpolateMaterial(MaterialAsset& material, MaterialAsset& start, MaterialAsset& end, float t) {
  // NaN counts as the start.
  t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
  // Lerp dereferences all three property sheets, so any that is not built yet is built first.
  for (MaterialAsset* each : {&material, &start, &end}) {
    if (each->GetPropertySheet() == nullptr) each->BuildPropertySheet();
  }
  material.MarkChanged();
  material.GetPropertySheet()->Lerp(*start.GetPropertySheet(), *end.GetPropertySheet(), t);
}

void CopyMaterialPropertiesFrom(MaterialAsset& material, MaterialAsset* source) {
  if (source == nullptr) {
    ReportMaterialMisuse(LabeledString(kMaterialCopyNothingText));
    return;
  }
  // A material given as its own source is left alone, without a report.
  if (source != &material) material.CopyPropertiesFrom(*source);
}

// The index is tested first, then the quality level, and both refusals return before the stored
// selection is touched.
bool SelectMaterialPassForScript(MaterialAsset& material, int32_t pass) {
  const int32_t count = material.GetPassCount();
  if (pass < 0 || pass >= count) {
    ReportMaterialMisuse(FormatString(kMaterialPassText, material.GetName(), pass, count));
    return false;
  }
  // A pass the current quality level does not allow: refused quietly, the
  // current pass left as it was.
  if (!IsPassEnabledForQuality(pass, material)) return false;
  ShaderAsset* shader = material.GetShader();
  // An id is kept instead of a pointer, so that a shader destroyed later can be noticed when the
  // id no longer resolves.
  gScriptPassShader = shader != nullptr ? shader->GetInstanceId() : 0;
  gScriptPassLayout = material.ApplyPass(pass, 0, true);
  return gScriptPassLayout != nullptr;
}

const VertexBatchLayout* CurrentScriptPass() {
  // Id 0 means that nothing was selected yet, or that the selected material had no shader.
  if (gScriptPassShader == 0 || ResolveHandle(gScriptPassShader) == nullptr) return nullptr;
  return gScriptPassLayout;
}

void EnableGlobalKeyword(const LabeledString& name) {
  // The whole mask is read, changed by one bit and written back, so the other keywords keep their
  // state.
  SetGlobalKeywordMask(GetGlobalKeywordMask() | KeywordBit(ShaderKeywordIndex(name.CStr())));
}

void DisableGlobalKeyword(const LabeledString& name) {
  SetGlobalKeywordMask(GetGlobalKeywordMask() & ~KeywordBit(ShaderKeywordIndex(name.CStr())));
}

bool IsGlobalKeywordEnabled(const LabeledString& name) {
  const ShaderKeywordMask bit = KeywordBit(ShaderKeywordIndex(name.CStr()));
  // A name whose bit is 0 reads as disabled.
  return bit != 0 && (GetGlobalKeywordMask() & bit) != 0;
}

// The caller owns the one reference and gives it back through ReleaseSharedPropertyValueBlock.
SharedPropertyValueBlock* NewSharedPropertyValueBlock() {
  auto* shared = new SharedPropertyValueBlock;
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->references = 1;
  return shared;
}

void ReleaseSharedPropertyValueBlock(SharedPropertyValueBlock* shared) {
  if (shared == nullptr) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    last = --shared->references == 0;
  }
  // Deleted only after the lock's scope has closed: the mutex is a member of the block and must
  // not be destroyed while it is held.
  if (last) delete shared;
}

void AddBlockValues(SharedPropertyValueBlock& shared, int32_t id, const float* values, uint8_t rows, uint8_t columns) {
  const uint32_t adding = static_cast<uint32_t>(rows) * columns;
  const uint32_t held = shared.block.GetFloatCount();
  // Comparing with the room left avoids overflowing held + adding, and the first test keeps the
  // subtraction from wrapping below zero. With 65,530 floats held, 6 remain: a vector of 4 fits, a
  // 4 x 4 matrix of 16 is refused.
  if (held > kMaxScriptValueBlockFloats || adding > kMaxScriptValueBlockFloats - held) {
    RaiseArgumentScriptException(kValueBlockLimitText, adding, held, kMaxScriptValueBlockFloats);
    return;
  }
  // Unlike the limit above, a block that refuses the values is only reported; no exception is
  // raised.
  if (!shared.block.AddValues(PropertyNameId::FromIndex(id), values, rows, columns, 1)) {
    ReportMaterialMisuse(LabeledString(kValueBlockFullText));
  }
}

void SetRendererValueBlock(RendererBase& renderer, SharedPropertyValueBlock& shared) {
  // A block without entries removes the renderer's overrides instead of installing an empty set.
  if (shared.block.GetEntryCount() == 0) {
    renderer.ClearPropertyOverrides();
  } else {
    renderer.SetPropertyOverrides(shared.block);
  }
}

void SetRendererValueBlockOrClear(RendererBase& renderer, SharedPropertyValueBlock* shared) {
  if (shared == nullptr) {
    renderer.ClearPropertyOverrides();
    return;
  }
  SetRendererValueBlock(renderer, *shared);
}

void CopyRendererValueBlock(RendererBase& renderer, SharedPropertyValueBlock& shared) {
  // The renderer may have no overrides, which empties the script's block. The pointer comparison
  // below keeps a block from being copied onto itself.
  const PropertyValueBlock* own = renderer.GetNode().propertyOverrides;
  if (own == nullptr) {
    shared.block.Clear();
  } else if (own != &shared.block) {
    shared.block.CopyFrom(*own);
  }
}

}  // namespace orrery

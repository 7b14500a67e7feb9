// What the material and shader tables' rows call beyond one operation:
// materials made for scripts (from a shader, from shader text compiled like
// content's, as copies), property values by script name, interpolation, the
// pass a script selects for its own drawing, the global keywords and
// textures, and the value blocks scripts fill for one draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector2.h"
#include "core/math/Vector4.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"
#include "shader/properties/PropertyValueBlock.h"
// Property ids of script names and the global texture (shared with the
// render-environment table).
#include "bindings/RenderEnvironmentHelpers.h"

namespace orrery {

class MaterialAsset;
class ObjectBase;
class RendererBase;
class ShaderAsset;
class TextureBase;
struct VertexBatchLayout;

inline constexpr const char* kMaterialNotMadeText = "The material could not be made.";
inline constexpr const char* kMaterialPassText = "Material '%s': pass %d does not exist (the material has %d passes).";
inline constexpr const char* kMaterialCopyNothingText = "A material can only copy the properties of another material.";
// Shader text from scripts: at most this many bytes (no shader of the
// content comes near it).
inline constexpr size_t kMaxScriptShaderTextBytes = size_t{1} << 20;
inline constexpr const char* kShaderTextTooLongText =
    "Shader text of %lld bytes is longer than the %lld bytes a script may compile.";
inline constexpr const char* kValueBlockFullText = "The shader value block could not take more values.";
// The most floats a script's shader value block holds (65,536: 256 KiB of
// values, a float, vector or matrix entry for each of up to 65,536 of them);
// an add past it raises the argument exception and leaves the block as it
// was.
inline constexpr uint32_t kMaxScriptValueBlockFloats = 65536;
inline constexpr const char* kValueBlockLimitText =
    "ShaderValueBlock: adding %u values to the %u it holds is above the limit of %u.";

void ConstructMaterialFromSource(ScriptObject* wrapper, const LabeledString& source);
void ConstructMaterialForShader(ScriptObject* wrapper, ShaderAsset* shader);
void ConstructMaterialCopy(ScriptObject* wrapper, MaterialAsset* source);

ColorRGBA MaterialColor(MaterialAsset& material, const LabeledString& name);
void SetMaterialColor(MaterialAsset& material, const LabeledString& name, const ColorRGBA& color);
Vector4 MaterialVector(MaterialAsset& material, const LabeledString& name);
void SetMaterialVector(MaterialAsset& material, const LabeledString& name, const Vector4& value);
ObjectBase* MaterialTexture(MaterialAsset& material, const LabeledString& name);
void SetMaterialTexture(MaterialAsset& material, const LabeledString& name, TextureBase* texture);
Vector2 MaterialTextureOffset(MaterialAsset& material, const LabeledString& name);
Vector2 MaterialTextureScale(MaterialAsset& material, const LabeledString& name);
Vector2 MaterialTexturePivot(MaterialAsset& material, const LabeledString& name);
void SetMaterialTextureOffset(MaterialAsset& material, const LabeledString& name, const Vector2& offset);
void SetMaterialTextureScale(MaterialAsset& material, const LabeledString& name, const Vector2& scale);
Matrix4x4 MaterialMatrix(MaterialAsset& material, const LabeledString& name);
void SetMaterialMatrix(MaterialAsset& material, const LabeledString& name, const Matrix4x4& value);
void InterpolateMaterial(MaterialAsset& material, MaterialAsset& start, MaterialAsset& end, float t);
void CopyMaterialPropertiesFrom(MaterialAsset& material, MaterialAsset* source);

// Selects a pass for the script's own drawing; false (reported when the
// index is outside the passes) leaves the previous one selected.
bool SelectMaterialPassForScript(MaterialAsset& material, int32_t pass);
// The pass the scripts selected last: its shader and the device state it
// recorded (null before any selection, or when its shader is gone).
const VertexBatchLayout* CurrentScriptPass();

void EnableGlobalKeyword(const LabeledString& name);
void DisableGlobalKeyword(const LabeledString& name);
bool IsGlobalKeywordEnabled(const LabeledString& name);

// The values of one draw a script fills: shared by reference count (the
// script object holds one; renderers and draws copy the values).
struct SharedPropertyValueBlock {
  PropertyValueBlock block;
  std::mutex mutex;
  int32_t references = 0;
};

SharedPropertyValueBlock* NewSharedPropertyValueBlock();
void ReleaseSharedPropertyValueBlock(SharedPropertyValueBlock* shared);
void AddBlockValues(SharedPropertyValueBlock& shared, int32_t id, const float* values, uint8_t rows, uint8_t columns);
// The renderer draws with a copy of the block's values.
void SetRendererValueBlock(RendererBase& renderer, SharedPropertyValueBlock& shared);
// Null clears the renderer's values.
void SetRendererValueBlockOrClear(RendererBase& renderer, SharedPropertyValueBlock* shared);
// The renderer's own values (none when it has none) into the block.
void CopyRendererValueBlock(RendererBase& renderer, SharedPropertyValueBlock& shared);

}  // namespace orrery

/*
 * Fills, merges and frees the nodes of a shader parse tree; the definition text itself is not read
 * here. The Add functions append one record per call, and call order matters for programs, because
 * value and matrix parameters land in the constant buffer declared last. A channel binding table
 * holds one source per target and two bit masks, which SetChannelBinding and MergeChannelBindings
 * update together. Ownership runs downwards through raw pointers: the tree deletes its
 * alternatives, these their passes, a normal pass its program stages and a stage its variants, so
 * a node may be linked in one place only.
 */
#include "shader/language/ShaderParseTree.h"

#include <cstring>

#include "core/text/FormatString.h"
#include "render/device/Direct3D11FeatureLevel.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace texts = language_texts;

ShaderValueVector MakeLiteralShaderVector(float x, float y, float z, float w) {
  // The last -1 is the id for the vector as a whole, next to the four component ids. Callers that
  // want one property for the whole colour overwrite just that id afterwards.
  return ShaderValueVector{{{x, -1}, {y, -1}, {z, -1}, {w, -1}}, -1};
}

// ---------------------------------------------------------------------------
// Properties

ShaderPropertyDecl::ShaderPropertyDecl(std::string_view declaredName, std::string_view declaredDescription,
                                       int32_t declaredKind, int32_t declaredFlags)
    : name(declaredName), description(declaredDescription), kind(declaredKind), flags(declaredFlags) {}

// The reverse of AddTexturePropertyDecl, which spreads the same four fields over the declaration.
// A field added to one must be added to the other.
TextureDefaultDecl ShaderPropertyDecl::TextureDefault() const {
  TextureDefaultDecl texture;
  texture.matrixPropertyName = textureMatrixName;
  texture.defaultTextureName = defaultTextureName;
  texture.dimension = dimension;
  texture.texGenMode = texGenMode;
  return texture;
}

void AddFloatPropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                          int32_t flags, float value) {
  ShaderPropertyDecl& decl = list.emplace_back(name, description, kShaderPropertyFloat, flags);
  decl.value[0] = value;
}

void AddVectorPropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                           int32_t kind, int32_t flags, const float value[4]) {
  ShaderPropertyDecl& decl = list.emplace_back(name, description, kind, flags);
  // The size comes from the member array, 16 bytes, because the parameter is really a pointer and
  // its sizeof would be the pointer's. The caller must therefore supply four readable floats.
  std::memcpy(decl.value, value, sizeof(decl.value));
}

void AddRangePropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                          int32_t flags, float defaultValue, float minimum, float maximum) {
  ShaderPropertyDecl& decl = list.emplace_back(name, description, kShaderPropertyRange, flags);
  // The default comes first, so value[0] is the starting value for floats and ranges alike.
  // value[3] keeps its 0.
  decl.value[0] = defaultValue;
  decl.value[1] = minimum;
  decl.value[2] = maximum;
}

void AddTexturePropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                            int32_t flags, const TextureDefaultDecl& texture) {
  ShaderPropertyDecl& decl = list.emplace_back(name, description, kShaderPropertyTexture, flags);
  decl.textureMatrixName = texture.matrixPropertyName;
  decl.defaultTextureName = texture.defaultTextureName;
  decl.dimension = texture.dimension;
  decl.texGenMode = texture.texGenMode;
}

// ---------------------------------------------------------------------------
// Channel bindings

ChannelBindingDecl::ChannelBindingDecl() {
  // Channel 0 is a real source, so zero cannot stand for "none".
  for (int32_t& source : sources) source = -1;
}

bool ValidateChannelBinding(int32_t source, int32_t target, ShaderCompileErrorList* errors) {
  bool accepted = false;
  // Attribute targets are tested before the sources, since they accept whatever source comes. With
  // the order reversed, channel 0 into target 13 would stop at the position test and be refused.
  if (target >= kBindingTargetAttribute0 && target < kBindingTargetCount) {
    accepted = true;
  } else if (source == 0) {
    accepted = target == kBindingTargetPosition;
  } else if (source == 1) {
    // For example, source 1 with target 2 ends here, fails the comparison with 3 and is reported
    // below with both numbers.
    accepted = target == kBindingTargetNormal;
  } else if (source == 2) {
    accepted = target == kBindingTargetColor;
  } else if (source >= 3 && source <= 5) {
    accepted = target >= kBindingTargetAllTexCoords && target < kBindingTargetAttribute0;
  }
  if (!accepted) {
    AddShaderCompileError(errors, FormatString(texts::kChannelBindingFormat, source, target).View(), 0, false, false);
  }
  return accepted;
}

void SetChannelBinding(ChannelBindingDecl& table, int32_t source, int32_t target, bool validate,
                       ShaderCompileErrorList* errors) {
  if (validate && !ValidateChannelBinding(source, target, errors)) return;
  // Unvalidated calls reach this line with numbers straight from the text. The check must come
  // before the array write and the shift below, which rely on a target of 0 to 28.
  if (target < 0 || target >= kBindingTargetCount) return;
  table.sources[target] = source;
  // Source 4 into target 5 sets bit 5 here (0x20) and bit 4 of sourceMask (0x10).
  table.targetMask |= 1u << target;
  if (source >= 0 && source < 32) table.sourceMask |= 1u << source;
}

void MergeChannelBindings(ChannelBindingDecl& into, const ChannelBindingDecl& from) {
  for (int32_t target = 0; target < kBindingTargetCount; ++target) {
    const int32_t source = from.sources[target];
    // A stored -1 counts as unbound, so an unknown channel in `from` does not displace a binding
    // that `into` already has.
    if (source == -1) continue;
    into.sources[target] = source;
    into.targetMask |= 1u << target;
    if (source >= 0 && source < 32) into.sourceMask |= 1u << source;
  }
}

// ---------------------------------------------------------------------------
// Render state

ShaderStateDecl::ShaderStateDecl() { InitDefaultShaderState(*this); }

// The constructor runs this as well, so these assignments override the member initialisers in the
// struct. A default changed in one place only would leave the two in disagreement.
void InitDefaultShaderState(ShaderStateDecl& state) {
  const ShaderValueVector opaqueBlack = MakeLiteralShaderVector(0, 0, 0, 1);
  state.passName.Clear();
  state.depthCompare = kCompareLessEqual;
  state.alphaCompare = kCompareOff;
  state.alphaReference = MakeLiteralShaderValue(0);
  state.shininess = MakeLiteralShaderValue(0);
  state.cullMode = kCullBack;
  state.depthWrite = 1;
  state.lighting = 0;
  state.alphaToCoverage = 0;
  state.srcBlend = kBlendOne;
  state.dstBlend = kBlendZero;
  state.srcBlendAlpha = kBlendOne;
  state.dstBlendAlpha = kBlendZero;
  state.blendOp = kBlendOpAdd;
  state.blendOpAlpha = kBlendOpAdd;
  state.colorMask = kColorWriteAll;
  state.color = opaqueBlack;
  state.diffuse = opaqueBlack;
  state.ambient = opaqueBlack;
  state.specular = opaqueBlack;
  state.emission = opaqueBlack;
  state.separateSpecular = 0;
  // A fog value carries a property id beside its literal 0, so it follows the built-in property
  // until the text sets something else.
  state.fogStart = ShaderValue{0.0f, MakePropertyNameId(texts::kFogStartPropertyName)};
  state.fogEnd = ShaderValue{0.0f, MakePropertyNameId(texts::kFogEndPropertyName)};
  state.fogDensity = ShaderValue{0.0f, MakePropertyNameId(texts::kFogDensityPropertyName)};
  state.fogColor = MakeLiteralShaderVector(0, 0, 0, 0);
  // Only the whole-vector id is set; the four component ids stay -1.
  state.fogColor.vectorPropertyId = MakePropertyNameId(texts::kFogColorPropertyName);
  state.fogMode = kFogModeGlobal;
  state.offsetFactor = 0.0f;
  state.offsetUnits = 0.0f;
  state.colorMaterialMode = kColorMaterialOff;
  state.channelBindings = ChannelBindingDecl();
  state.tags.clear();
  state.lod = 0;
}

void MergeShaderTags(ShaderTagMap& tags, const ShaderTagMap& block) {
  // emplace leaves an existing key alone, so the earlier value wins. Merging {1: 9, 2: 7} into {1:
  // 5} gives {1: 5, 2: 7}.
  for (const auto& [name, value] : block) tags.emplace(name, value);
}

// ---------------------------------------------------------------------------
// Programs

ProgramVariantDecl::ProgramVariantDecl() {
  valueParams.reserve(8);
  matrixParams.reserve(4);
  textureParams.reserve(4);
}

void AddProgramValueParam(ProgramVariantDecl& variant, int32_t index, int32_t size, std::string_view name) {
  // Once a first buffer has been declared, calls no longer reach the variant's own list.
  // Parameters that belong outside the buffers must be added before it.
  auto& list = variant.constantBuffers.empty() ? variant.valueParams : variant.constantBuffers.back().valueParams;
  list.push_back(ProgramParamDecl{LabeledString(name), index, size});
}

void AddProgramMatrixParam(ProgramVariantDecl& variant, int32_t index, std::string_view name, int32_t rows) {
  auto& list = variant.constantBuffers.empty() ? variant.matrixParams : variant.constantBuffers.back().matrixParams;
  // The row count goes into the size field, which holds the component count for value parameters.
  list.push_back(ProgramParamDecl{LabeledString(name), index, rows});
}

void AddProgramTextureParam(ProgramVariantDecl& variant, int32_t unit, std::string_view name, int32_t dimension,
                            int32_t sampler) {
  // The record takes the sampler before the dimension, the reverse of this function's parameters.
  // Both are int32_t, so a swap would compile without complaint.
  variant.textureParams.push_back(ProgramTextureDecl{LabeledString(name), unit, sampler, dimension});
}

void AddProgramBufferParam(ProgramVariantDecl& variant, int32_t index, std::string_view name) {
  variant.bufferParams.push_back(ProgramBufferDecl{LabeledString(name), index});
}

void AddConstantBufferDecl(ProgramVariantDecl& variant, std::string_view name, int32_t byteSize) {
  // From here on this buffer is the last one, and so receives the value and matrix parameters that
  // follow.
  ConstantBufferDecl& buffer = variant.constantBuffers.emplace_back();
  buffer.name = name;
  buffer.byteSize = byteSize;
}

// Records a name and an index without looking for a declared buffer of that name, so the bind may
// come before or after the declaration.
void AddConstantBufferBind(ProgramVariantDecl& variant, std::string_view name, int32_t index) {
  variant.constantBufferBinds.push_back(ProgramBufferDecl{LabeledString(name), index});
}

ProgramStageDecl::~ProgramStageDecl() {
  for (ProgramVariantDecl* variant : variants) delete variant;
}

bool IsVariantExcludedForDevice(int32_t rendererKind, const char* tag) {
  if (tag == nullptr) return false;
  const auto contains = [tag](const char* pattern) { return std::strstr(tag, pattern) != nullptr; };
  // This kind takes untagged variants only, whatever the tag says.
  if (rendererKind == 5) return true;
  for (const texts::DeviceTagPattern& entry : texts::kDeviceTagPatterns) {
    // The first table entry for the renderer kind decides, as both paths below return. A kind with
    // no entry falls out of the loop and keeps the variant.
    if (entry.rendererKind != rendererKind) continue;
    if (!contains(entry.pattern)) return true;
    // On kind 2 a matching tag is not enough when the device is below the full feature level: the
    // tag must then hold the low-level pattern too.
    return rendererKind == 2 && GetDirect3D11FeatureLevel() < texts::kDirect3D11FullFeatureLevel &&
           !contains(texts::kDirect3D11LowLevelPattern);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Passes, alternatives, the tree

PassDecl::~PassDecl() = default;

NormalPassDecl::~NormalPassDecl() {
  // Slots the text did not write are null, and deleting null does nothing.
  for (ProgramStageDecl* stage : programStages) delete stage;
}

SubShaderDecl::~SubShaderDecl() {
  // The list mixes pass classes, so this relies on the virtual destructor of PassDecl to free the
  // members of each.
  for (PassDecl* pass : passes) delete pass;
}

ShaderParseTree::~ShaderParseTree() {
  for (SubShaderDecl* subShader : subShaders) delete subShader;
}

void DestroyShaderParseTree(ShaderParseTree* tree) { delete tree; }

}  // namespace orrery

/*
 * Builds a ShaderObject from a parse tree from the top down. CompileShaderTree calls
 * BuildShaderObject, which fills the default properties, then builds the sub-shaders, their passes
 * and the program variants of each stage. Two lists are handed through the calls: the
 * dependencies, by which other shaders are found by name, and the errors. The fallback's
 * sub-shaders are appended only after the shader's own, and the removal of what cannot run comes
 * last, so that it covers both. A sub-shader that cannot be completed is dropped whole, and a
 * shader left with none becomes a null result.
 */
#include "shader/runtime/ShaderTreeConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery {

namespace {

namespace names = shader_names;

// Passes append every id they use; the sub-shader keeps each once
// (KeepFirstOfEachId), in one pass over the list rather than a search per
// reference, which would be quadratic in the text's references.
void AddPropertyIdOnce(std::vector<int32_t>& ids, int32_t id) {
  // An id of -1 means the value is a plain number with no property behind it. Only the last entry
  // is compared, so 5, 5, 7, 5 is stored as 5, 7, 5 and the later 5 is left to KeepFirstOfEachId.
  if (id == -1) return;
  if (ids.empty() || ids.back() != id) ids.push_back(id);
}

// Compacts the list in place and keeps the order of first appearance: 5, 7, 5, 9 becomes 5, 7, 9.
// The write position never passes the read position, so no unread id is overwritten.
void KeepFirstOfEachId(std::vector<int32_t>& ids) {
  std::unordered_set<int32_t> seen;
  seen.reserve(ids.size());
  size_t kept = 0;
  for (const int32_t id : ids) {
    if (seen.insert(id).second) ids[kept++] = id;
  }
  ids.resize(kept);
}

void AddValueIds(std::vector<int32_t>& ids, const ShaderValueFloat& value) { AddPropertyIdOnce(ids, value.propertyId); }

void AddVectorIds(std::vector<int32_t>& ids, const ShaderValueVector& value) {
  // A property bound to the whole vector replaces its components, so their own ids are not added.
  if (value.vectorPropertyId != -1) {
    AddPropertyIdOnce(ids, value.vectorPropertyId);
    return;
  }
  for (const ShaderValueFloat& component : value.components) AddValueIds(ids, component);
}

// The declared bindings as a batch layout: each slot takes the low byte of
// its source (-1 becomes empty), the masks are copied.
void CopyChannelBindings(const ChannelBindingDecl& declared, VertexBatchLayout& channels) {
  for (int32_t slot = 0; slot < kBatchSlotCount; ++slot)
    channels.slots[slot] = declared.sources[slot] < 0 ? kBatchSlotEmpty : static_cast<uint8_t>(declared.sources[slot]);
  channels.targetMask = declared.targetMask;
  channels.sourceMask = declared.sourceMask;
  channels.UpdateDefault();
}

template <class List>
int32_t CappedCount(const List& list) {
  // The cap applies to each list by itself; entries beyond it are ignored without a report.
  const int32_t count = static_cast<int32_t>(list.size());
  return count < names::kMaxProgramParams ? count : names::kMaxProgramParams;
}

void AddParams(GpuProgramParamLayout& layout, const LabeledVector<ProgramParamDecl>& values,
               const LabeledVector<ProgramParamDecl>& matrices, int32_t buffer) {
  // Values and matrices are capped separately, so one call can add up to twice the cap. A buffer
  // of -1 stands for parameters outside any constant buffer.
  for (int32_t i = 0; i < CappedCount(values); ++i) {
    const ProgramParamDecl& param = values[static_cast<size_t>(i)];
    layout.AddVectorParam(param.name.CStr(), param.registerIndex, param.size, buffer);
  }
  for (int32_t i = 0; i < CappedCount(matrices); ++i) {
    const ProgramParamDecl& param = matrices[static_cast<size_t>(i)];
    layout.AddMatrixParam(param.name.CStr(), param.registerIndex, param.size, 4, buffer);
  }
}

int32_t RoundedBufferSize(int32_t declared) {
  // Zero and negative sizes give 0. Others are cut to the maximum first and then rounded up to a
  // multiple of 16: 20 becomes 35 and, with the low four bits cleared, 32.
  if (declared <= 0) return 0;
  if (declared > names::kMaxConstantBufferBytes) declared = names::kMaxConstantBufferBytes;
  return (declared + 15) & ~15;
}

}  // namespace

// The caller must release the returned set, as BuildShaderPass does after attaching it. Null
// declarations leave no entry at all, while unsupported ones leave an entry without a program.
ProgramVariantSet* BuildProgramVariantSet(const ProgramStageDecl& declaration, ShaderCompileErrorList* errors) {
  const int32_t count = static_cast<int32_t>(declaration.variants.Size());
  ProgramVariantSet* set = new ProgramVariantSet(count);
  for (int32_t v = 0; v < count; ++v) {
    const ProgramVariantDecl* decl = declaration.variants[static_cast<uint32_t>(v)];
    if (decl == nullptr) continue;
    if (!IsGpuProgramSupported(decl->text.CStr())) {
      // The keyword mask is stored even though there is no variant, so the set still knows that
      // this combination was declared.
      set->AddVariant(nullptr, decl->keywordMask);
      continue;
    }
    ProgramVariant* variant = new ProgramVariant(decl->text, errors);
    // The declared bindings count only when the new variant has no channel targets of its own. If
    // the declaration has none either, the position slot is bound as a last resort.
    if (variant->channels.targetMask == 0) {
      CopyChannelBindings(decl->channelBindings, variant->channels);
      if (variant->channels.targetMask == 0) variant->channels.Bind(0, kBatchSlotPosition);
    }
    GpuProgramParamLayout& layout = *variant->GetLayout(0);
    AddParams(layout, decl->valueParams, decl->matrixParams, -1);
    const int32_t bufferCount = std::min<int32_t>(static_cast<int32_t>(decl->constantBuffers.size()),
                                                  names::kMaxConstantBuffers);
    for (int32_t b = 0; b < bufferCount; ++b) {
      const ConstantBufferDecl& buffer = decl->constantBuffers[static_cast<size_t>(b)];
      // The bind index stays -1 unless a bind entry carries the buffer's name; with several such
      // entries the last one wins, as the loop does not stop at a match. A buffer of size 0 is
      // still recorded and added to the layout, but no device block is made for it.
      ProgramVariant::ConstantBufferInfo info = {MakePropertyNameId(buffer.name.CStr()),
                                                 RoundedBufferSize(buffer.byteSize), -1};
      for (const ProgramBufferDecl& bind : decl->constantBufferBinds) {
        if (bind.name.View() == buffer.name.View()) info.bindIndex = bind.index;
      }
      variant->constantBuffers.push_back(info);
      // Devices that keep one buffer per (name, size) make it now, before
      // any draw binds the program (through the queue in its order).
      if (variant->GetProgram() != nullptr && info.byteSize > 0)
        if (RenderDevice* device = GetRenderDevice()) device->CreateProgramConstantBlock(info.nameId, info.byteSize);
      const int32_t index = layout.AddConstantBuffer(buffer.name.CStr(), info.byteSize, info.bindIndex);
      // The index that AddConstantBuffer returned ties these parameters to their buffer, so the
      // buffer must be added before them.
      AddParams(layout, buffer.valueParams, buffer.matrixParams, index);
    }
    // Placed after the last AddParams call, so the vector and matrix parameters of every buffer
    // are in the layout when the lookup is built.
    layout.BuildLookup();
    for (int32_t t = 0; t < CappedCount(decl->textureParams); ++t) {
      const ProgramTextureDecl& texture = decl->textureParams[static_cast<size_t>(t)];
      layout.AddTextureParam(MakePropertyNameId(texture.name.CStr()), texture.textureUnit, texture.samplerUnit,
                             texture.dimension);
    }
    // A program that needs more textures than the device has units is marked failed but stays in
    // the set: with 16 units, 16 textures pass and 17 fail. The count is taken from the layout, so
    // the loop above must have run.
    if (variant->GetProgram() != nullptr &&
        static_cast<int32_t>(layout.GetTextureParams().size()) > GetGraphicsCapabilities().maxTextureImageUnits)
      variant->GetProgram()->failed = 1;
    for (int32_t i = 0; i < CappedCount(decl->bufferParams); ++i) {
      const ProgramBufferDecl& buffer = decl->bufferParams[static_cast<size_t>(i)];
      layout.AddIntegerParam(buffer.index, buffer.name.CStr());
    }
    set->AddVariant(variant, decl->keywordMask);
  }
  return set;
}

// The requirement mask a pass's needs_quality tag asks for; an unknown value
// is reported once and asks for nothing.
static uint16_t QualityRequirementOfTags(const ShaderTagMap& tags, ShaderCompileErrorList* errors) {
  // A negative tag id skips the search, and the pass is treated as one without the tag.
  const int32_t tagId = ShaderTagId(names::kQualityRequirementTag);
  const auto found = tagId >= 0 ? tags.find(tagId) : tags.end();
  if (found == tags.end() || found->second == ShaderTagId(names::kQualityRequirementNone)) return 0;
  if (found->second == ShaderTagId(names::kQualityRequirementOptional)) return names::kQualityRequirementOptionalBit;
  AddShaderCompileError(errors, FormatString(names::kUnknownQualityRequirementFormat, ShaderTagText(found->second)).View(),
                        -1, true, false);
  return 0;
}

// Copies the declared state, makes the device state objects, attaches the program stages and last
// collects property ids from the finished pass. The caller owns the result. Without a current
// device the three state objects are not made, but the rest of the pass is still filled.
ShaderPass* BuildShaderPass(const NormalPassDecl& declaration, ShaderCompileErrorList* errors,
                            std::vector<int32_t>& propertyIds) {
  const ShaderStateDecl& state = declaration.state;
  ShaderPass* pass = new ShaderPass;
  pass->kind = kPassNormal;
  pass->shininess = state.shininess;
  pass->alphaReference = state.alphaReference;
  pass->fogStart = state.fogStart;
  pass->fogEnd = state.fogEnd;
  pass->fogDensity = state.fogDensity;
  pass->color = state.color;
  pass->diffuse = state.diffuse;
  pass->ambient = state.ambient;
  pass->specular = state.specular;
  pass->emission = state.emission;
  pass->fogColor = state.fogColor;
  pass->lighting = state.lighting;
  pass->alphaToCoverage = state.alphaToCoverage;
  pass->separateSpecular = state.separateSpecular;
  pass->fogMode = state.fogMode;
  pass->colorMaterial = state.colorMaterialMode;
  // The fields are set by position, so this list must follow the member order of BlendStateDesc.
  pass->blendDesc = BlendStateDesc{state.srcBlend,  state.dstBlend,     state.srcBlendAlpha,
                                   state.dstBlendAlpha, state.blendOp, state.blendOpAlpha,
                                   state.colorMask, state.alphaCompare, state.alphaToCoverage};
  if (RenderDevice* device = GetRenderDevice()) {
    // The blend description lives in the pass and stays available after the call, while the depth
    // and raster descriptions are locals that end with this block.
    pass->blendState = device->CreateBlendState(&pass->blendDesc);
    DepthStateDesc depth = {};
    depth.depthWrite = state.depthWrite;
    depth.compareFunction = state.depthCompare;
    pass->depthState = device->CreateDepthState(&depth);
    RasterStateDesc raster = {};
    raster.cullMode = state.cullMode;
    // The constant bias is cut to a whole number toward zero, 1.9 to 1 and -1.9 to -1; the
    // slope-scaled bias keeps its fraction.
    raster.depthBias = std::trunc(state.offsetUnits);
    raster.slopeScaledDepthBias = state.offsetFactor;
    pass->rasterState = device->CreateRasterState(&raster);
  }
  CopyChannelBindings(state.channelBindings, pass->channels);
  pass->tags = state.tags;
  // Reads the tags from the pass, so they must have been copied first.
  pass->qualityRequirement = QualityRequirementOfTags(pass->tags, errors);
  pass->name.Assign(state.passName.View());
  // The loop stops at the smaller of the two counts, so neither the declaration's stages nor the
  // pass's slots are indexed past their end.
  for (int32_t i = 0; i < kProgramStageSlotCount && i < kProgramStageCount; ++i) {
    if (declaration.programStages[i] == nullptr) continue;
    ProgramVariantSet* set = BuildProgramVariantSet(*declaration.programStages[i], errors);
    pass->stageChannelMask |= pass->AttachStage(i, set);
    // Gives back the reference that came with the new set. This must follow AttachStage, since the
    // set is still in use until then.
    set->Release();
  }
  pass->textureStages.assign(declaration.textureStages.Data(),
                             declaration.textureStages.Data() + declaration.textureStages.Size());

  // Ids are appended with repeats, because several values may name the same property;
  // BuildSubShader removes the repeats once all passes are built.
  for (const ShaderValueFloat* value :
       {&pass->alphaReference, &pass->shininess, &pass->fogStart, &pass->fogEnd, &pass->fogDensity})
    AddValueIds(propertyIds, *value);
  for (const ShaderValueVector* value :
       {&pass->color, &pass->diffuse, &pass->ambient, &pass->specular, &pass->emission, &pass->fogColor})
    AddVectorIds(propertyIds, *value);
  for (const TextureCombinerStage& stage : pass->textureStages) {
    AddPropertyIdOnce(propertyIds, stage.matrixProperty);
    AddVectorIds(propertyIds, stage.constantColor);
  }
  return pass;
}

ShaderPass* BuildScreenCopyPass(const ScreenCopyPassDecl& declaration) {
  ShaderPass* pass = new ShaderPass;
  pass->kind = kPassScreenCopy;
  pass->name.Assign(declaration.name.View());
  pass->tags = declaration.tags;
  // The name is set only when the text gives a texture; otherwise the field keeps the value a new
  // ShaderPass has.
  if (!declaration.textureName.Empty()) pass->screenCopyName = MakePropertyNameId(declaration.textureName.CStr());
  return pass;
}

int32_t ResolveUsePass(const char* reference, SubShader& target, std::vector<ObjectRef>& dependencies,
                       bool resolveFromDependencies, ShaderCompileErrorList* errors) {
  const std::string text(reference != nullptr ? reference : "");
  // The last slash divides shader from pass, because shader names may contain slashes themselves:
  // "Effects/Glow/BASE" means pass "BASE" of shader "Effects/Glow". A reference with no slash, or
  // with its only slash in front, names no shader and is reported.
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    AddShaderCompileError(errors, std::string(names::kBadPassReferencePrefix) + text + "'", -1, false, false);
    return 0;
  }
  // A longer shader name cannot name a shader; nothing is appended.
  if (slash > names::kMaxPassReferenceShaderName) return 0;
  const std::string shaderName = text.substr(0, slash);
  const LabeledString passName(text.substr(slash + 1));
  ShaderAsset* shader = ResolveShaderReference(shaderName.c_str(), dependencies, resolveFromDependencies);
  // A shader that is not found or has no compiled form adds nothing and reports nothing here. The
  // caller sees the 0 and gives up its sub-shader.
  if (shader == nullptr || shader->GetCompiled() == nullptr) return 0;
  const SubShader* first = shader->GetCompiled()->GetSubShader(0);
  if (first == nullptr) return 0;
  std::vector<ShaderPass*> found;
  first->CollectPassesByName(passName, found);
  // Several passes may match the name; each is appended and counted.
  for (ShaderPass* pass : found) target.AppendPass(pass);
  return static_cast<int32_t>(found.size());
}

// Passes are added in the order of the text. A null declaration or an unknown kind is skipped, but
// a pass reference that yields nothing ends the whole build, since a sub-shader lacking one of its
// passes would draw something else than the text describes.
SubShader* BuildSubShader(const SubShaderDecl& declaration, std::vector<ObjectRef>& dependencies,
                          bool resolveFromDependencies, ShaderCompileErrorList* errors) {
  SubShader* subShader = new SubShader;
  subShader->passes.reserve(declaration.passes.Size());
  for (uint32_t i = 0; i < declaration.passes.Size(); ++i) {
    const PassDecl* pass = declaration.passes[i];
    if (pass == nullptr) continue;
    switch (pass->kind) {
      case kNormalPassDecl:
        subShader->AppendPass(
            BuildShaderPass(static_cast<const NormalPassDecl&>(*pass), errors, subShader->propertyIds));
        ++subShader->passCount;
        break;
      case kUsePassDecl: {
        const int32_t appended =
            ResolveUsePass(static_cast<const UsePassDecl&>(*pass).reference.CStr(), *subShader, dependencies,
                           resolveFromDependencies, errors);
        if (appended == 0) {
          // Passes already appended go with the sub-shader, and the null result makes
          // BuildShaderObject leave it out.
          delete subShader;
          return nullptr;
        }
        // One reference can bring in several passes, so the count grows by the number appended
        // rather than by one.
        subShader->passCount += appended;
        break;
      }
      case kScreenCopyPassDecl:
        subShader->AppendPass(BuildScreenCopyPass(static_cast<const ScreenCopyPassDecl&>(*pass)));
        ++subShader->passCount;
        break;
      default:
        break;
    }
  }
  KeepFirstOfEachId(subShader->propertyIds);
  subShader->tags = declaration.tags;
  subShader->lod = declaration.lod;
  return subShader;
}

// Must run after the shader's own sub-shaders are in the list, so that those of the fallback come
// behind them. Only a fallback that cannot be resolved is logged; one without a compiled form, or
// one that is this very shader, ends the call silently.
void ShaderObject::AppendFallbackSubShaders(std::vector<ObjectRef>& dependencies, bool resolveFromDependencies,
                                            const char* shaderName) {
  if (fallbackName.Empty()) return;
  ShaderAsset* fallback = ResolveShaderReference(fallbackName.CStr(), dependencies, resolveFromDependencies);
  if (fallback == nullptr || fallback->GetCompiled() == nullptr || fallback->GetCompiled() == this) {
    if (fallback == nullptr) LogPrintf(names::kMissingFallbackLogFormat, shaderName, fallbackName.CStr());
    return;
  }
  // Copied first: the fallback's list must not change while it is walked.
  const std::vector<SubShader*> source = fallback->GetCompiled()->subShaders;
  // Each sub-shader object is copied because RemoveUnsupportedSubShaders deletes entries of this
  // list, which must not touch those the fallback holds.
  for (const SubShader* subShader : source) subShaders.push_back(new SubShader(*subShader));
}

void ShaderObject::RemoveUnsupportedSubShaders(std::vector<ObjectRef>& dependencies, bool resolveFromDependencies,
                                               ShaderCompileErrorList*, const char* shaderName) {
  // A missing named dependency is only logged and removes nothing. In collecting mode these
  // lookups also put the named shaders into the dependencies list.
  for (const auto& [dependencyName, dependencyShader] : namedDependencies) {
    if (ResolveShaderReference(dependencyShader.CStr(), dependencies, resolveFromDependencies) == nullptr)
      LogPrintf(names::kMissingDependencyLogFormat, shaderName, dependencyName.CStr(), dependencyShader.CStr());
  }
  // Walks from the end so that an erase moves only entries already checked. The test compares
  // before it decrements, so three entries are visited as 2, 1, 0 and the unsigned index is never
  // used after wrapping.
  for (size_t i = subShaders.size(); i-- > 0;) {
    if (!subShaders[i]->RemoveUnsupportedPasses(defaultProperties)) {
      delete subShaders[i];
      subShaders.erase(subShaders.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Runs after the removal, so the masks are computed only for sub-shaders that stay and from the
  // passes they have left.
  for (SubShader* subShader : subShaders) subShader->ComputeChannelMask(defaultProperties);
}

// Returns an object even when no sub-shader is left in it; CompileShaderTree makes that check. The
// caller owns the result.
ShaderObject* BuildShaderObject(const ShaderParseTree& tree, std::vector<ObjectRef>& dependencies,
                                bool resolveFromDependencies, ShaderCompileErrorList* errors) {
  if (!resolveFromDependencies) dependencies.clear();
  ShaderObject* shader = new ShaderObject;
  // A shader naming itself as fallback gets a message and keeps an empty fallback name, which
  // makes AppendFallbackSubShaders return at once.
  if (!tree.fallbackName.Empty() && tree.fallbackName.View() == tree.name.View()) {
    AddShaderCompileError(errors, FormatString(names::kSelfFallbackWarningFormat, tree.name.CStr()).View(), 0, true,
                          false);
  } else {
    shader->fallbackName.Assign(tree.fallbackName.View());
  }
  for (const ShaderDependencyDecl& dependency : tree.dependencies)
    shader->namedDependencies.emplace_back(LabeledString(dependency.dependencyName.View()),
                                           LabeledString(dependency.shaderName.View()));

  // The sheet is filled before any fallback or removal step, because the check for unsupported
  // passes is given these defaults.
  MaterialPropertySheet* sheet = new MaterialPropertySheet;
  shader->defaultProperties = sheet;
  for (const ShaderPropertyDecl& property : tree.properties) {
    const int32_t id = MakePropertyNameId(property.name.CStr());
    if (id == kNoPropertyId) continue;  // beyond what the text may add to the name registry
    switch (property.kind) {
      case kShaderPropertyColor:
        // The id is marked as a colour first, so the sheet already knows its kind when the value
        // arrives.
        sheet->MarkColorProperty(id);
        sheet->SetVector(id, property.value);
        break;
      case kShaderPropertyVector: sheet->SetVector(id, property.value); break;
      case kShaderPropertyFloat:
      // A range is stored just like a float: only the first component is used.
      case kShaderPropertyRange: sheet->SetFloat(id, property.value[0]); break;
      case kShaderPropertyTexture: {
        TextureEntry entry;
        entry.binding = new TexturePropertyBinding;
        entry.binding->ConstructFromDeclaration(property.TextureDefault());
        sheet->AddTextureEntry(id, entry);
        break;
      }
      default: break;
    }
  }
  for (uint32_t i = 0; i < tree.subShaders.Size(); ++i) {
    if (tree.subShaders[i] == nullptr) continue;
    if (SubShader* subShader = BuildSubShader(*tree.subShaders[i], dependencies, resolveFromDependencies, errors))
      shader->subShaders.push_back(subShader);
  }
  shader->AppendFallbackSubShaders(dependencies, resolveFromDependencies, tree.name.CStr());
  // Comes after the fallback step so that copied sub-shaders are checked too, against this
  // shader's default properties.
  shader->RemoveUnsupportedSubShaders(dependencies, resolveFromDependencies, errors, tree.name.CStr());
  return shader;
}

// A null result still leaves the dependencies list as the build filled it, so a collecting caller
// can read the names. A quiet tree gives null without the warning.
ShaderObject* CompileShaderTree(bool resolveFromDependencies, std::vector<ObjectRef>& dependencies,
                                const ShaderParseTree& tree, ShaderCompileErrorList* errors) {
  ShaderObject* shader = BuildShaderObject(tree, dependencies, resolveFromDependencies, errors);
  if (!shader->subShaders.empty()) return shader;
  if (tree.quietWhenUnsupported == 0) AddShaderCompileError(errors, names::kNoUsableSubShaderWarning, -1, true, false);
  delete shader;
  return nullptr;
}

}  // namespace orrery

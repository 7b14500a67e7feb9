/*
 * Works out which parts of a shader can run on the current device and which sub-shader represents
 * it. Passes hold render state and shared variant sets, and report their support, light mode and
 * vertex channels. A sub-shader holds references to passes, weeds out unsupported ones and
 * condenses their light modes into category bits. The shader object then chooses by level of
 * detail and category, and reads the render queue from the chosen sub-shader's tags. Stages have
 * to be attached before support or channels are asked for, and SelectSubShader must run again when
 * sub-shaders, tags or limits change.
 */
#include "shader/runtime/ShaderObject.h"

#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/ScreenCopyServices.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery {

namespace {

namespace names = shader_names;

// The -1 ids mark every component, and the vector as a whole, as a literal with no property behind
// it.
ShaderValueVector MakeLiteralVector(float x, float y, float z, float w) {
  return ShaderValueVector{{{x, -1}, {y, -1}, {z, -1}, {w, -1}}, -1};
}

// Tag ids of the runtime's fixed tag texts, made once.
struct RuntimeTagIds {
  int32_t renderQueue;
  int32_t lightMode;
  int32_t lightOption;
  int32_t skipProjectors;
  int32_t skipProjectorsValue;
  int32_t keptModeA;
  int32_t keptModeB;
  int32_t droppableMode;
};

// The ids are made on the first call and then shared. The initialisers have to follow the field
// order of RuntimeTagIds: all fields are int32_t, so a swap would compile unnoticed.
const RuntimeTagIds& TagIds() {
  static const RuntimeTagIds ids = {
      ShaderTagId(names::kRenderQueueTag),     ShaderTagId(names::kLightModeTag),
      ShaderTagId(names::kLightOptionTag),     ShaderTagId(names::kSkipProjectorsTag),
      ShaderTagId(names::kSkipProjectorsValue), ShaderTagId(names::kKeptLightModeA),
      ShaderTagId(names::kKeptLightModeB),     ShaderTagId(names::kDroppableLightMode),
  };
  return ids;
}

// Folds only ASCII letters, so the result does not depend on the locale. Neither pointer may be
// null.
bool EqualIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a;
    char cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

// Returns -1 for a missing tag, so callers test for value >= 0 before turning the value into text.
int32_t FindTagValue(const ShaderTagMap& tags, int32_t tagId) {
  auto found = tags.find(tagId);
  return found != tags.end() ? found->second : -1;
}

// The texture-coordinate need of a texture generation mode: 1 = the normal,
// 0 = nothing, 2 = texture coordinates.
int32_t ChannelNeedOfTexGen(int32_t texGenMode) {
  switch (texGenMode) {
    case 1:
    case 4:
    case 5: return 1;
    case 2: return 0;
    // This also covers -1, the value callers start from before querying a binding, so a unit with
    // no known mode still gets texture coordinates.
    default: return 2;
  }
}

// Binds at most one source for the unit: need 1 feeds the shared normal slot from source 1, need 2
// feeds the unit's own slot from source 3, and need 0 binds nothing.
void BindForTexGen(VertexBatchLayout& channels, int32_t texGenMode, int32_t unit) {
  switch (ChannelNeedOfTexGen(texGenMode)) {
    case 1: channels.Bind(1, kBatchSlotNormal); break;
    case 2: channels.Bind(3, kBatchSlotTexUnit0 + unit); break;
    default: break;
  }
}

}  // namespace

// Accepts a known queue name in either letter case, alone or followed directly by an offset with
// an optional sign. For an entry whose queue is 2000, the suffix +10 gives 2010 and -10 gives
// 1990. On false, *queue is left untouched, so the caller's default survives.
bool ParseRenderQueueName(const char* text, int32_t* queue) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  std::string upper(text, length);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const names::RenderQueueName& entry : names::kRenderQueueNames) {
    const size_t nameLength = std::strlen(entry.name);
    if (upper.compare(0, nameLength, entry.name) != 0 || length < nameLength) continue;
    if (length == nameLength) {
      *queue = entry.queue;
      return true;
    }
    const char* rest = upper.c_str() + nameLength;
    const char* digits = rest;
    if (*digits == '+' || *digits == '-') ++digits;
    // A longer word that merely begins with this entry's name is no match here; the loop goes on
    // because a later entry may still fit it.
    if (*digits < '0' || *digits > '9') continue;
    // The offset is read as a 64-bit number and kept inside int32 so that a
    // huge offset in content cannot overflow.
    long long offset = std::strtoll(rest, nullptr, 10);
    long long value = static_cast<long long>(entry.queue) + offset;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    *queue = static_cast<int32_t>(value);
    return true;
  }
  return false;
}

// The position in the name table is the mode number that ComputeCategories switches on, so
// reordering the table changes how passes are categorised. Null and unknown names give -1.
int32_t LightModeIndexOfName(const char* text) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < names::kLightModeCount; ++i) {
    if (EqualIgnoreCase(text, names::kLightModeNames[i])) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- ShaderPass

ShaderPass::ShaderPass()
    : color(MakeLiteralVector(0, 0, 0, 1)),
      diffuse(MakeLiteralVector(0, 0, 0, 1)),
      ambient(MakeLiteralVector(0, 0, 0, 1)),
      specular(MakeLiteralVector(0, 0, 0, 1)),
      emission(MakeLiteralVector(0, 0, 0, 1)),
      fogColor(MakeLiteralVector(0, 0, 0, 0)),
      name(kLabelString) {}

// The combiner state was created by the device in IsSupported and has to be destroyed by it; with
// no device left, the handle is just dropped.
ShaderPass::~ShaderPass() {
  if (stageState != nullptr) {
    if (RenderDevice* device = GetRenderDevice()) device->DestroyTextureCombiners(&stageState);
    stageState = nullptr;
  }
  ReleaseStages();
}

void ShaderPass::Release() {
  if (--referenceCount <= 0) delete this;
}

// Gives back the reference AttachStage took for each stage. The slots are nulled, so a second call
// does nothing.
void ShaderPass::ReleaseStages() {
  for (ProgramVariantSet*& set : stages) {
    if (set != nullptr) set->Release();
    set = nullptr;
  }
}

int32_t ShaderPass::ComputeLightMode() {
  const RuntimeTagIds& ids = TagIds();
  // Without a light-mode tag the mode follows from the lighting state alone: 1 when lit, else 0.
  int32_t index = lighting != 0 ? 1 : 0;
  const int32_t value = FindTagValue(tags, ids.lightMode);
  if (value >= 0) {
    const char* text = ShaderTagText(value);
    index = LightModeIndexOfName(text);
    if (index < 0) {
      ReportErrorString(FormatString(names::kUnknownLightModeFormat, text), 0, __FILE__, __LINE__, kReportError);
      // An unknown mode name is reported but does not fail the pass, which goes on as mode 0.
      index = 0;
    }
  }
  int32_t flag = 0;
  const int32_t option = FindTagValue(tags, ids.lightOption);
  if (option >= 0) {
    std::string upper(ShaderTagText(option));
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A substring search, so the option is also found when the tag text lists other words around
    // it.
    flag = upper.find(names::kLightOptionText) != std::string::npos ? 1 : 0;
  }
  // The mode sits in the upper 16 bits and the option flag in bit 0: mode 4 with the option set
  // gives 0x00040001.
  lightModeWord = (index << 16) | flag;
  return index;
}

bool ShaderPass::IsBlendSupported() const {
  // A stage whose variant set was refused by AttachStage makes the pass unsupported here, before
  // the blend state is looked at.
  if (stageFailed != 0) return false;
  const BlendStateDesc* desc = &blendDesc;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if ((desc->sourceBlend == 3 || desc->sourceBlend == 6 || desc->destinationBlend == 2 ||
       desc->destinationBlend == 4) &&
      caps.hasBlendFlag2 == 0)
    return false;
  // Separate alpha blending is required only when the alpha settings differ from the colour ones,
  // so a pass that repeats the same values still runs on devices without it.
  if ((desc->sourceBlend != desc->sourceBlendAlpha || desc->destinationBlend != desc->destinationBlendAlpha ||
       desc->blendOperation != desc->blendOperationAlpha) &&
      caps.hasBlendFuncSeparate == 0)
    return false;
  auto isSubtract = [](int32_t op) { return op == 1 || op == 2; };
  auto isMinMax = [](int32_t op) { return op == 3 || op == 4; };
  if ((isSubtract(desc->blendOperation) || isSubtract(desc->blendOperationAlpha)) && caps.hasBlendSubtract == 0)
    return false;
  if ((isMinMax(desc->blendOperation) || isMinMax(desc->blendOperationAlpha)) && caps.hasBlendMinMax == 0)
    return false;
  return true;
}

// More than a query: for an ordinary pass it also creates the texture combiner state, which the
// pass then owns. The capability checks come first so that nothing is created for a pass that
// cannot run.
bool ShaderPass::IsSupported(const MaterialPropertySheet* sheet) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (kind == kPassScreenCopy) {
    return GetScreenCopyServices().renderTargetsAvailable() && caps.npotSupport >= 1 && caps.screenCopyFlag != 0;
  }
  // A device without fixed-function passes needs both a vertex and a fragment program; one of them
  // alone is not enough.
  if (caps.fixedFunctionPasses == 0 &&
      (stages[kVertexProgramStage] == nullptr || stages[kFragmentProgramStage] == nullptr))
    return false;
  if (!IsBlendSupported()) return false;
  // Existing combiner state means an earlier call succeeded, so it is reused instead of being
  // created again over the old handle.
  if (stageState != nullptr) return true;
  RenderDevice* device = GetRenderDevice();
  // Without a device (the content tool) there is nothing to check against.
  if (device == nullptr) return true;
  const bool litOrColored = lighting != 0 || stages[kVertexProgramStage] != nullptr ||
                            channels.slots[kBatchSlotColor] != kBatchSlotEmpty || colorMaterial != 0;
  device->CreateTextureCombiners(&stageState, static_cast<int32_t>(textureStages.size()),
                                 textureStages.empty() ? nullptr : textureStages.data(), sheet, litOrColored,
                                 separateSpecular != 0);
  // On failure the handle stays null, and a later call tries the creation again.
  return stageState != nullptr;
}

// Settles which vertex sources feed which slots. With no explicit bindings they are derived from
// lighting, colour material and textures. With explicit ones, only the slot that stands for all
// texture units has to be resolved: dropped when there is a vertex program, else spread over
// single units. The bindings are changed in place and depend on the textures bound in the sheet.
uint32_t ShaderPass::ComputeChannels(const MaterialPropertySheet* sheet) {
  if (channels.targetMask == 0) {
    channels.Bind(0, kBatchSlotPosition);
    if (lighting != 0) channels.Bind(1, kBatchSlotNormal);
    if (colorMaterial != 0) channels.Bind(2, kBatchSlotColor);
    for (size_t i = 0; i < textureStages.size(); ++i) {
      int32_t dimension = -1;
      int32_t texGen = -1;
      QueryTextureBindingInfo(sheet, textureStages[i].textureProperty, &dimension, &texGen);
      BindForTexGen(channels, texGen, static_cast<int32_t>(i));
    }
    // A fragment program without a vertex program samples textures that the texture stages may not
    // list, so each kept variant's texture parameters are bound too, with the parameter's position
    // as the unit.
    if (stages[kFragmentProgramStage] != nullptr && stages[kVertexProgramStage] == nullptr) {
      ProgramVariantSet* set = stages[kFragmentProgramStage];
      for (int32_t v = 0; v < set->GetCount(); ++v) {
        GpuProgramParamLayout* layout = set->GetVariant(v)->GetLayout(0);
        if (layout == nullptr) continue;
        const auto& params = layout->GetTextureParams();
        for (size_t j = 0; j < params.size(); ++j) {
          int32_t dimension = -1;
          int32_t texGen = -1;
          QueryTextureBindingInfo(sheet, params[j].id, &dimension, &texGen);
          BindForTexGen(channels, texGen, static_cast<int32_t>(j));
        }
      }
    }
  } else if (stages[kVertexProgramStage] != nullptr) {
    channels.Unbind(kBatchSlotAllTexUnits);
  } else {
    // Read before the slot is unbound below. If it holds source 3 and stages 0 and 2 have textures
    // with mode 0, source 3 goes to units 0 and 2; a stage with no binding or another mode gets
    // nothing from it.
    const uint8_t all = channels.slots[kBatchSlotAllTexUnits];
    if (all != kBatchSlotEmpty) {
      for (size_t i = 0; i < textureStages.size(); ++i) {
        if (sheet == nullptr) continue;
        TexturePropertyBinding* binding = sheet->GetTextureBinding(textureStages[i].textureProperty);
        if (binding != nullptr && binding->texGenMode == 0)
          channels.Bind(all, kBatchSlotTexUnit0 + static_cast<int32_t>(i));
      }
      channels.Unbind(kBatchSlotAllTexUnits);
    }
    channels.Bind(0, kBatchSlotPosition);
  }
  return stageChannelMask | channels.sourceMask;
}

bool ShaderPass::UsesSpecialKeywords() const {
  for (ProgramVariantSet* set : stages) {
    if (set != nullptr) {
      // AddVariant does not maintain this flag, so it is recomputed before being read.
      set->UpdateSpecialKeywordFlag();
      if (set->UsesSpecialKeywords()) return true;
    }
  }
  return false;
}

// The pass takes its own reference and the caller keeps its one. A null set or a bad index changes
// nothing, whereas an unusable set marks the whole pass as failed. The returned channel mask is 0
// in all these refused cases.
uint32_t ShaderPass::AttachStage(int32_t index, ProgramVariantSet* set) {
  if (set == nullptr || index < 0 || index >= kProgramStageCount) return 0;
  if (!set->IsUsable()) {
    stageFailed = 1;
    return 0;
  }
  // Taken before the old set is released, so attaching the set already in place cannot destroy it
  // in between.
  set->AddRef();
  if (stages[index] != nullptr) stages[index]->Release();
  stages[index] = set;
  return set->ChannelMask();
}

// ----------------------------------------------------------------- SubShader

SubShader::SubShader(const SubShader& other)
    : passes(other.passes),
      passCount(static_cast<int32_t>(other.passes.size())),
      tags(other.tags),
      channelMask(other.channelMask),
      lod(other.lod) {
  // The copy shares the pass objects instead of cloning them, so it needs a reference of its own
  // to each, matching the Release in the destructor.
  for (ShaderPass* pass : passes) pass->AddRef();
}

SubShader::~SubShader() {
  for (ShaderPass* pass : passes) pass->Release();
}

// Takes over the caller's reference, which the destructor later drops. PrependPass differs: it
// adds a reference, and the caller still has to release its own.
void SubShader::AppendPass(ShaderPass* pass) {
  if (pass != nullptr) passes.push_back(pass);
}

void SubShader::PrependPass(ShaderPass* pass) {
  if (pass == nullptr) return;
  pass->AddRef();
  passes.insert(passes.begin(), pass);
  ++passCount;
}

// Folds the passes' light modes into bits, where bit c means the sub-shader serves category c in
// SelectSubShader. Mode 5 sets no bit and is recorded only in its two flags.
void SubShader::ComputeCategories() {
  categoryBits = 0;
  hasModeFivePass = 0;
  modeFivePassUsesKeywords = 0;
  bool plainSeen = false;
  for (ShaderPass* pass : passes) {
    switch (pass->ComputeLightMode()) {
      case 0: plainSeen = true; break;
      case 1: categoryBits |= 1; break;
      case 2:
      case 3: categoryBits |= 2; break;
      case 4: categoryBits |= 4; break;
      case 5:
        hasModeFivePass = 1;
        if (pass->UsesSpecialKeywords()) modeFivePassUsesKeywords = 1;
        break;
      case 6:
      case 7: categoryBits |= 8; break;
      default: break;
    }
  }
  // Plain passes count only when no other pass set a bit. They then give 5, which is bits 0 and 2;
  // a plain pass next to a mode 1 pass leaves just bit 0.
  if (categoryBits == 0 && plainSeen) categoryBits = 5;
}

// The member receives the union over all passes, but the return value is the last pass's mask
// alone: masks 3 and 9 leave 11 in channelMask and return 9.
uint32_t SubShader::ComputeChannelMask(const MaterialPropertySheet* sheet) {
  channelMask = 0;
  uint32_t last = 0;
  for (ShaderPass* pass : passes) {
    last = pass->ComputeChannels(sheet);
    channelMask |= last;
  }
  return last;
}

// False means the sub-shader as a whole cannot be used; passes removed before that point stay
// removed. The index moves on only when a pass stays, because erasing shifts the next one into its
// place.
bool SubShader::RemoveUnsupportedPasses(const MaterialPropertySheet* sheet) {
  const RuntimeTagIds& ids = TagIds();
  const bool fixedFunction = GetGraphicsCapabilities().fixedFunctionPasses != 0;
  bool dropped = false;
  for (size_t i = 0; i < passes.size();) {
    ShaderPass* pass = passes[i];
    if (pass->IsSupported(sheet)) {
      ++i;
      continue;
    }
    const int32_t mode = FindTagValue(pass->tags, ids.lightMode);
    if (mode >= 0 && (mode == ids.keptModeA || mode == ids.keptModeB)) {
      // A pass in one of the two kept modes stays in the list even though it is unsupported, but
      // no longer counts, so passCount can be smaller than the list.
      --passCount;
      ++i;
      continue;
    }
    if (fixedFunction) {
      // With fixed-function passes available, only the droppable mode may go missing; any other
      // unsupported pass rejects the sub-shader at once.
      if (mode < 0 || mode != ids.droppableMode) return false;
    } else {
      dropped = true;
    }
    pass->Release();
    passes.erase(passes.begin() + static_cast<std::ptrdiff_t>(i));
    --passCount;
  }
  // Here only devices without fixed-function passes have set dropped. Having lost a pass, the
  // sub-shader survives only if each remaining one has a kept mode: a kept-mode pass left alone is
  // accepted, a supported pass of another mode beside it is not.
  if (!dropped) return true;
  if (passes.empty()) return false;
  for (ShaderPass* pass : passes) {
    const int32_t mode = FindTagValue(pass->tags, ids.lightMode);
    if (mode < 0 || (mode != ids.keptModeA && mode != ids.keptModeB)) return false;
  }
  keptUnsupportedPasses = 1;
  return true;
}

// Each pass appended carries a new reference that the owner of the list must release. Several
// passes may share a name, and all of them are added.
void SubShader::CollectPassesByName(const LabeledString& name, std::vector<ShaderPass*>& list) const {
  for (ShaderPass* pass : passes) {
    if (pass->name.View() == name.View()) {
      pass->AddRef();
      list.push_back(pass);
    }
  }
}

// -------------------------------------------------------------- ShaderObject

ShaderObject::ShaderObject() : fallbackName(kLabelString) {}

ShaderObject::~ShaderObject() {
  if (defaultProperties != nullptr) defaultProperties->Release();
  defaultProperties = nullptr;
  for (SubShader* subShader : subShaders) delete subShader;
  subShaders.clear();
}

// Refreshes the categories, finds the first sub-shader within the limit for each category, then
// reads queue and projector tags from the active one. Order in the list is priority: earlier
// sub-shaders win.
void ShaderObject::SelectSubShader() {
  for (SubShader* subShader : subShaders) subShader->ComputeCategories();
  const int32_t limit = maximumLod == -1 ? GetGlobalMaximumShaderLod() : maximumLod;
  activeSubShader = -1;
  const int32_t count = GetSubShaderCount();
  for (int32_t c = 0; c < 4; ++c) {
    firstSubShaderForCategory[c] = -1;
    for (int32_t i = 0; i < count; ++i) {
      const SubShader* subShader = subShaders[static_cast<size_t>(i)];
      if (subShader->lod > limit) continue;
      // The active sub-shader is the first within the limit, whatever its categories.
      if (activeSubShader < 0) activeSubShader = i;
      if ((subShader->categoryBits & (1u << c)) != 0) {
        firstSubShaderForCategory[c] = i;
        break;
      }
    }
  }
  for (int32_t c = 0; c < 4; ++c) {
    // A category gives up its sub-shader when an earlier category found one nearer the front.
    // Category 1 is exempt but still counts against later ones. Firsts of 0, 3, 2, 0 become 0, 3,
    // -1, 0: category 2 loses to category 0, and an equal index is kept.
    if (c == 1 || firstSubShaderForCategory[c] < 0) continue;
    for (int32_t earlier = 0; earlier < c; ++earlier) {
      if (firstSubShaderForCategory[earlier] >= 0 && firstSubShaderForCategory[earlier] < firstSubShaderForCategory[c]) {
        firstSubShaderForCategory[c] = -1;
        break;
      }
    }
  }
  // When each sub-shader exceeds the limit, the first is used anyway.
  if (activeSubShader < 0) activeSubShader = 0;

  // Defaults are set before the early return, so results of a previous selection do not linger.
  renderQueue = names::kDefaultRenderQueue;
  tagFlag = 0;
  const SubShader* active = GetActiveSubShader();
  if (active == nullptr) return;
  const RuntimeTagIds& ids = TagIds();
  const int32_t queueValue = FindTagValue(active->tags, ids.renderQueue);
  if (queueValue >= 0) {
    const char* text = ShaderTagText(queueValue);
    int32_t queue = 0;
    if (ParseRenderQueueName(text, &queue)) {
      renderQueue = queue;
    } else {
      ReportErrorString(FormatString("%s%s'", names::kUnknownRenderQueuePrefix, text), 0, __FILE__, __LINE__,
                        kReportError);
    }
  }
  tagFlag = FindTagValue(active->tags, ids.skipProjectors) == ids.skipProjectorsValue ? 1 : 0;
}

void ShaderObject::SetMaximumLod(int32_t lod) {
  // An unchanged value skips the selection, so after a change of the global limit SelectSubShader
  // has to be called directly. Setting -1 returns the shader to that global limit.
  if (lod == maximumLod) return;
  maximumLod = lod;
  SelectSubShader();
}

// Without activeOnly the first sub-shader that has the tag answers, even one beyond the current
// limit. Returns -1 when the tag is absent.
int32_t ShaderObject::FindTag(int32_t tagId, bool activeOnly) const {
  if (activeOnly) {
    const SubShader* active = GetActiveSubShader();
    return active != nullptr ? FindTagValue(active->tags, tagId) : -1;
  }
  for (const SubShader* subShader : subShaders) {
    const int32_t value = FindTagValue(subShader->tags, tagId);
    if (value >= 0) return value;
  }
  return -1;
}

// The result points into namedDependencies and is valid only while that list is unchanged. Names
// are compared exactly, and the first match wins.
const LabeledString* ShaderObject::FindDependency(const char* name) const {
  if (name == nullptr) return nullptr;
  const std::string_view wanted(name);
  for (const auto& pair : namedDependencies) {
    if (pair.first.View() == wanted) return &pair.second;
  }
  return nullptr;
}

}  // namespace orrery

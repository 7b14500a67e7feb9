// A compiled shader in memory: a ShaderObject holds SubShader alternatives,
// each an ordered list of ShaderPass objects. The compiler builds the tree
// (ShaderSourceCompiler), the shader asset owns it, and materials and the
// render pipeline read it: which sub-shader runs, in which render queue,
// with which passes (applied through ShaderPass::Apply).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/runtime/ProgramVariant.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

class MaterialPropertySheet;
class ShaderCompileErrorList;

using ShaderTagMap = std::map<int32_t, int32_t>;  // tag id -> value id

// Pass kinds.
inline constexpr int32_t kPassNormal = 0;
inline constexpr int32_t kPassScreenCopy = 2;

// Program stages: 1 the vertex program, 2 the fragment program.
inline constexpr int32_t kVertexProgramStage = 1;
inline constexpr int32_t kFragmentProgramStage = 2;

class ShaderPass {
 public:
  ShaderPass();
  ShaderPass(const ShaderPass&) = delete;
  ShaderPass& operator=(const ShaderPass&) = delete;

  // Plain (main-thread) reference count starting at 1.
  void AddRef() { ++referenceCount; }
  void Release();

  // Light-mode index from the tags (and sets lightModeWord).
  int32_t ComputeLightMode();
  int32_t GetLightModeIndex() const { return lightModeWord >> 16; }
  bool HasLightOption() const { return (lightModeWord & 1) != 0; }
  // Whether the current device can run the pass; creates stageState.
  bool IsSupported(const MaterialPropertySheet* sheet);
  bool IsBlendSupported() const;
  // Binds the vertex channels the pass needs; stageChannelMask | sourceMask.
  uint32_t ComputeChannels(const MaterialPropertySheet* sheet);
  // A stage-5 set uses a baked-lighting keyword.
  bool UsesSpecialKeywords() const;
  // Stores a usable set (one more reference) and returns its channel mask;
  // null returns 0; an unusable set marks the pass failed and returns 0.
  uint32_t AttachStage(int32_t index, ProgramVariantSet* set);
  void ReleaseStages();

  // Pass application (PassApplication.cpp).
  const VertexBatchLayout* Apply(const MaterialPropertySheet* sheet);
  const VertexBatchLayout* ApplyGpuState(const MaterialPropertySheet* sheet);

  // Render-state block.
  BlendStateHandle blendState = nullptr;
  // The description the blend state was made from (the support test reads
  // it; the device handle is opaque).
  BlendStateDesc blendDesc = {1, 0, 1, 0, 0, 0, 15, 0, 0};
  DepthStateHandle depthState = nullptr;
  RasterStateHandle rasterState = nullptr;
  ShaderValueFloat alphaReference = {0.0f, -1};
  ShaderValueFloat shininess = {0.0f, -1};
  uint8_t lighting = 0;
  uint8_t alphaToCoverage = 0;
  ShaderValueVector color;
  ShaderValueVector diffuse;
  ShaderValueVector ambient;
  ShaderValueVector specular;
  ShaderValueVector emission;
  uint8_t separateSpecular = 0;
  ShaderValueFloat fogStart = {0.0f, -1};
  ShaderValueFloat fogEnd = {1.0f, -1};
  ShaderValueFloat fogDensity = {1.0f, -1};
  ShaderValueVector fogColor;
  int32_t fogMode = 0;  // -1 = the global fog mode
  int32_t colorMaterial = 0;
  ProgramVariantSet* stages[kProgramStageCount] = {};
  uint8_t stageFailed = 0;

  VertexBatchLayout channels;
  uint32_t stageChannelMask = 0;
  LabeledString name;
  int32_t kind = kPassNormal;
  // What a quality level must allow for the pass to run (bit 0: the level's
  // optional-passes flag); from the pass's needs_quality tag.
  uint16_t qualityRequirement = 0;
  std::vector<TextureCombinerStage> textureStages;
  TextureCombinerHandle stageState = nullptr;
  int32_t referenceCount = 1;
  int32_t lightModeWord = 0;
  ShaderTagMap tags;
  int32_t screenCopyName = -1;

 private:
  ~ShaderPass();
};

class SubShader {
 public:
  SubShader() = default;
  // Shares the passes (one more reference each); passCount from the list
  // length; tags, channelMask and lod copied; the rest starts empty.
  SubShader(const SubShader& other);
  SubShader& operator=(const SubShader&) = delete;
  ~SubShader();

  void ComputeCategories();
  uint32_t ComputeChannelMask(const MaterialPropertySheet* sheet);
  // Drops or keeps unsupported passes; false when the sub-shader cannot run.
  bool RemoveUnsupportedPasses(const MaterialPropertySheet* sheet);
  // Appends (with one more reference) every pass named exactly `name`.
  void CollectPassesByName(const LabeledString& name, std::vector<ShaderPass*>& list) const;
  void PrependPass(ShaderPass* pass);
  // Takes over the caller's reference.
  void AppendPass(ShaderPass* pass);

  int32_t GetPassCount() const { return passCount; }
  ShaderPass* GetPass(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < passes.size() ? passes[static_cast<size_t>(index)] : nullptr;
  }

  std::vector<ShaderPass*> passes;
  int32_t passCount = 0;
  ShaderTagMap tags;
  uint32_t channelMask = 0;
  std::vector<int32_t> propertyIds;
  int32_t lod = 0;
  uint32_t categoryBits = 0;
  uint8_t hasModeFivePass = 0;
  uint8_t modeFivePassUsesKeywords = 0;
  uint8_t keptUnsupportedPasses = 0;
};

class ShaderObject {
 public:
  ShaderObject();
  ShaderObject(const ShaderObject&) = delete;
  ShaderObject& operator=(const ShaderObject&) = delete;
  ~ShaderObject();

  void SelectSubShader();
  void SetMaximumLod(int32_t lod);
  int32_t GetMaximumLod() const { return maximumLod; }
  int32_t FindTag(int32_t tagId, bool activeOnly) const;
  const LabeledString* FindDependency(const char* name) const;
  // The compiler's fallback and filter steps (ShaderTreeConversion.cpp);
  // shaderName is the name of the shader being compiled, for the log.
  void AppendFallbackSubShaders(std::vector<ObjectRef>& dependencies, bool resolveFromDependencies,
                                const char* shaderName);
  void RemoveUnsupportedSubShaders(std::vector<ObjectRef>& dependencies, bool resolveFromDependencies,
                                   ShaderCompileErrorList* errors, const char* shaderName);

  int32_t GetSubShaderCount() const { return static_cast<int32_t>(subShaders.size()); }
  SubShader* GetSubShader(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < subShaders.size() ? subShaders[static_cast<size_t>(index)]
                                                                         : nullptr;
  }
  SubShader* GetActiveSubShader() const { return GetSubShader(activeSubShader); }
  int32_t GetRenderQueue() const { return renderQueue; }
  MaterialPropertySheet* GetDefaultProperties() const { return defaultProperties; }

  std::vector<SubShader*> subShaders;
  int32_t firstSubShaderForCategory[4] = {-1, -1, -1, -1};
  int32_t activeSubShader = 0;
  int32_t renderQueue = 2000;
  int32_t maximumLod = -1;
  uint8_t tagFlag = 0;
  MaterialPropertySheet* defaultProperties = nullptr;  // one reference held
  LabeledString fallbackName;
  std::vector<std::pair<LabeledString, LabeledString>> namedDependencies;
};

// Reads a render-queue text ("SURFACES", "translucent+1", ...); false when
// no queue name matches.
bool ParseRenderQueueName(const char* text, int32_t* queue);

// Light-mode index of a light-mode name (ASCII case ignored), or -1.
int32_t LightModeIndexOfName(const char* text);

}  // namespace orrery

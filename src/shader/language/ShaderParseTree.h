// The parse tree of a shader-definition text (docs/shader-language.md): what
// ParseShaderDefinition returns and the conversion into shader objects
// reads. A tree holds the declared properties, the alternatives (sub-shaders,
// tried in order) with their passes, the fallback and the named
// dependencies. Every normal pass carries a full copy of the render state
// that was in force where it closed, so settings written in a group or an
// alternative are already folded into each pass.
//
// Values read from the text are stored as written: register indices, sizes,
// units and slots are plain int32 that may be negative or huge, and property
// ids may name properties that nothing defines. Whoever turns them into
// allocations or indices checks them first.
//
// Nodes are made with the global allocation; the tree owns everything it
// points to and is destroyed with DestroyShaderParseTree.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "core/memory/GrowableArray.h"
#include "core/memory/LabeledAllocator.h"
#include "core/text/LabeledString.h"
#include "render/device/RenderDeviceTypes.h"
#include "shader/language/ShaderStateCodes.h"
#include "shader/language/TextureDefaultDecl.h"
#include "shader/runtime/ShaderKeywords.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

class ShaderCompileErrorList;

// A float that may come from a property: {literal, property id}; id -1 means
// the literal is used.
using ShaderValue = ShaderValueFloat;

inline constexpr ShaderValue MakeLiteralShaderValue(float literal) { return ShaderValue{literal, -1}; }
// Four literals with no property ids.
ShaderValueVector MakeLiteralShaderVector(float x, float y, float z, float w);

// ---------------------------------------------------------------------------
// Properties

enum ShaderPropertyKind : int32_t {
  kShaderPropertyColor = 0,
  kShaderPropertyVector = 1,
  kShaderPropertyFloat = 2,
  kShaderPropertyRange = 3,
  kShaderPropertyTexture = 4,
};

struct ShaderPropertyDecl {
  LabeledString name;         // as written
  LabeledString description;  // the display text
  int32_t kind = kShaderPropertyFloat;
  int32_t flags = 0;  // bit 0: the "hidden" attribute
  // Colour and vector: the four components; float: value[0]; range:
  // default, minimum, maximum in value[0..2]; texture: all 0.
  float value[4] = {0, 0, 0, 0};
  // Texture only (empty, 5 and 0 for the other kinds).
  LabeledString textureMatrixName;
  LabeledString defaultTextureName;
  int32_t dimension = 5;
  int32_t texGenMode = 0;

  ShaderPropertyDecl() = default;
  ShaderPropertyDecl(std::string_view name, std::string_view description, int32_t kind, int32_t flags);
  // The texture fields as the texture binding of a default sheet takes them.
  TextureDefaultDecl TextureDefault() const;
};

using ShaderPropertyList = LabeledVector<ShaderPropertyDecl>;

// The AddPropertyDecl family: each appends one declaration of its kind.
void AddFloatPropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                          int32_t flags, float value);
// kind is kShaderPropertyColor or kShaderPropertyVector.
void AddVectorPropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                           int32_t kind, int32_t flags, const float value[4]);
void AddRangePropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                          int32_t flags, float defaultValue, float minimum, float maximum);
void AddTexturePropertyDecl(ShaderPropertyList& list, std::string_view name, std::string_view description,
                            int32_t flags, const TextureDefaultDecl& texture);

// ---------------------------------------------------------------------------
// Channel bindings: which vertex channel (0-5, VertexChannelNames.h) feeds
// which vertex input (1-28, ShaderStateCodes.h).

struct ChannelBindingDecl {
  int32_t sources[kBindingTargetCount];  // source channel per target; -1 = none
  uint32_t targetMask = 0;               // bit t: target t has a source
  uint32_t sourceMask = 0;               // bit s: source s is used

  ChannelBindingDecl();
};

// True when the source may feed the target; otherwise adds an error at line
// 0 naming both numbers. Any source (also an unknown one, -1) may feed
// 13-28; channel 0 feeds 1, 1 feeds 3, 2 feeds 2, and 3, 4 and 5 feed 4-12.
bool ValidateChannelBinding(int32_t source, int32_t target, ShaderCompileErrorList* errors);
// Stores the pair unless validation is asked for and fails. Targets outside
// 0-28 are ignored; source -1 sets no source bit.
void SetChannelBinding(ChannelBindingDecl& table, int32_t source, int32_t target, bool validate,
                       ShaderCompileErrorList* errors);
// Copies every bound target of `from` into `into`; other targets keep theirs.
void MergeChannelBindings(ChannelBindingDecl& into, const ChannelBindingDecl& from);

// ---------------------------------------------------------------------------
// Render state

// Tag ids (ShaderTagIds.h): name id -> value id.
using ShaderTagMap = std::map<int32_t, int32_t>;

struct ShaderStateDecl {
  LabeledString passName;  // upper-cased
  int32_t depthCompare = kCompareLessEqual;
  int32_t alphaCompare = kCompareOff;
  ShaderValue alphaReference = {0.0f, -1};
  ShaderValue shininess = {0.0f, -1};
  int32_t cullMode = kCullBack;
  uint8_t depthWrite = 1;
  uint8_t lighting = 0;
  uint8_t alphaToCoverage = 0;
  int32_t srcBlend = kBlendOne;
  int32_t dstBlend = kBlendZero;
  int32_t srcBlendAlpha = kBlendOne;
  int32_t dstBlendAlpha = kBlendZero;
  int32_t blendOp = kBlendOpAdd;
  int32_t blendOpAlpha = kBlendOpAdd;
  int32_t colorMask = kColorWriteAll;  // bit 3 red, 2 green, 1 blue, 0 alpha
  ShaderValueVector color;            // the constant colour; (0, 0, 0, 1)
  ShaderValueVector diffuse;          // material colours; (0, 0, 0, 1) each
  ShaderValueVector ambient;
  ShaderValueVector specular;
  ShaderValueVector emission;
  uint8_t separateSpecular = 0;
  // Fog: by default the four built-in fog properties with the global mode.
  ShaderValue fogStart;
  ShaderValue fogEnd;
  ShaderValue fogDensity;
  ShaderValueVector fogColor;
  int32_t fogMode = kFogModeGlobal;
  float offsetFactor = 0.0f;
  float offsetUnits = 0.0f;
  int32_t colorMaterialMode = kColorMaterialOff;
  ChannelBindingDecl channelBindings;
  ShaderTagMap tags;
  int32_t lod = 0;

  // The defaults above (InitDefaultShaderState).
  ShaderStateDecl();
};

// Puts every field back to its default; the fog fields take the ids of the
// four built-in fog properties.
void InitDefaultShaderState(ShaderStateDecl& state);
// Adds the pairs of `block` whose names `tags` does not hold yet.
void MergeShaderTags(ShaderTagMap& tags, const ShaderTagMap& block);

// ---------------------------------------------------------------------------
// Programs

struct ProgramParamDecl {
  LabeledString name;
  int32_t registerIndex = 0;
  int32_t size = 0;  // value: component count; matrix: rows (four columns)
};

struct ProgramTextureDecl {
  LabeledString name;
  int32_t textureUnit = 0;
  int32_t samplerUnit = 0;
  int32_t dimension = 5;
};

struct ProgramBufferDecl {
  LabeledString name;
  int32_t index = 0;
};

struct ConstantBufferDecl {
  LabeledString name;
  LabeledVector<ProgramParamDecl> matrixParams;
  LabeledVector<ProgramParamDecl> valueParams;
  int32_t byteSize = 0;
};

// One variant of one program stage: its text, its vertex inputs, the
// keywords it was built for and its parameters.
struct ProgramVariantDecl {
  LabeledString text;
  ChannelBindingDecl channelBindings;  // as declared (not validated)
  ShaderKeywordMask keywordMask = 0;
  LabeledVector<ProgramParamDecl> valueParams;   // outside constant buffers
  LabeledVector<ProgramParamDecl> matrixParams;  // outside constant buffers
  LabeledVector<ProgramTextureDecl> textureParams;
  LabeledVector<ProgramBufferDecl> bufferParams;
  LabeledVector<ConstantBufferDecl> constantBuffers;  // in text order
  LabeledVector<ProgramBufferDecl> constantBufferBinds;

  // Reserves 8 value, 4 matrix and 4 texture parameters.
  ProgramVariantDecl();
};

// While the variant holds a constant buffer, value and matrix parameters go
// into the last one instead of the variant's own lists.
void AddProgramValueParam(ProgramVariantDecl& variant, int32_t index, int32_t size, std::string_view name);
void AddProgramMatrixParam(ProgramVariantDecl& variant, int32_t index, std::string_view name, int32_t rows);
void AddProgramTextureParam(ProgramVariantDecl& variant, int32_t unit, std::string_view name, int32_t dimension,
                            int32_t sampler);
void AddProgramBufferParam(ProgramVariantDecl& variant, int32_t index, std::string_view name);
void AddConstantBufferDecl(ProgramVariantDecl& variant, std::string_view name, int32_t byteSize);
void AddConstantBufferBind(ProgramVariantDecl& variant, std::string_view name, int32_t index);

// The variants of one program stage of a pass, in text order; owned.
struct ProgramStageDecl {
  GrowableArray<ProgramVariantDecl*> variants;

  ProgramStageDecl() = default;
  ProgramStageDecl(const ProgramStageDecl&) = delete;
  ProgramStageDecl& operator=(const ProgramStageDecl&) = delete;
  ~ProgramStageDecl();
};

// True when a variant with this device tag is left out for the renderer
// kind (null tag: never). See ShaderLanguageTexts.h for the patterns.
bool IsVariantExcludedForDevice(int32_t rendererKind, const char* tag);

// ---------------------------------------------------------------------------
// Passes and alternatives

enum PassDeclKind : int32_t {
  kNormalPassDecl = 0,
  kUsePassDecl = 1,
  kScreenCopyPassDecl = 2,
};

class PassDecl {
 public:
  explicit PassDecl(int32_t passKind) : kind(passKind) {}
  PassDecl(const PassDecl&) = delete;
  PassDecl& operator=(const PassDecl&) = delete;
  virtual ~PassDecl();

  int32_t kind;
};

// Program stage slots of a pass: 1 vertex, 2 fragment, 3 geometry, 4 and 5
// the tessellation stages; slot 0 is never set by the language.
inline constexpr int32_t kProgramStageSlotCount = 6;

class NormalPassDecl final : public PassDecl {
 public:
  NormalPassDecl() : PassDecl(kNormalPassDecl) {}
  ~NormalPassDecl() override;

  ShaderStateDecl state;
  GrowableArray<TextureCombinerStage> textureStages;
  ProgramStageDecl* programStages[kProgramStageSlotCount] = {};  // owned; null = stage not written
};

// A reference to the passes of another shader: "shader name/PASS NAME", as
// written.
class UsePassDecl final : public PassDecl {
 public:
  UsePassDecl() : PassDecl(kUsePassDecl) {}

  LabeledString reference;
};

class ScreenCopyPassDecl final : public PassDecl {
 public:
  ScreenCopyPassDecl() : PassDecl(kScreenCopyPassDecl) {}

  LabeledString name;         // upper-cased
  LabeledString textureName;  // empty = the unnamed screen copy
  ShaderTagMap tags;
};

struct SubShaderDecl {
  GrowableArray<PassDecl*> passes;  // owned, in text order
  ShaderTagMap tags;                // of the state when the alternative closed
  int32_t lod = 0;

  SubShaderDecl() = default;
  SubShaderDecl(const SubShaderDecl&) = delete;
  SubShaderDecl& operator=(const SubShaderDecl&) = delete;
  ~SubShaderDecl();
};

struct ShaderDependencyDecl {
  LabeledString dependencyName;
  LabeledString shaderName;
};

struct ShaderParseTree {
  ShaderPropertyList properties;               // in text order
  GrowableArray<SubShaderDecl*> subShaders;    // owned, in text order
  LabeledString name;
  LabeledString fallbackName;                  // empty = none
  LabeledVector<ShaderDependencyDecl> dependencies;
  uint8_t quietWhenUnsupported = 0;            // no warning when no alternative can run

  ShaderParseTree() = default;
  ShaderParseTree(const ShaderParseTree&) = delete;
  ShaderParseTree& operator=(const ShaderParseTree&) = delete;
  ~ShaderParseTree();
};

// Destroys the tree and everything in it; null is ignored.
void DestroyShaderParseTree(ShaderParseTree* tree);

}  // namespace orrery

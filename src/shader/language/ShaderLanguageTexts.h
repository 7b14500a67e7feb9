// Every spelling of the shader-definition language, in one place: keywords,
// the names of values, the texts that definitions are compared against
// (program-stage names, device tags, the property attribute word, the
// built-in fog properties) and the messages of the front end.
// docs/shader-language.md describes the language with these spellings; the
// scanner classifies words with these tables, and the tests check that both
// agree.
#pragma once

#include <cstdint>
#include <string_view>

#include "shader/language/ShaderStateCodes.h"

namespace orrery {
namespace language_texts {

// Keywords. A keyword is recognised wherever a word stands, but the grammar
// also takes it as a name (of a property, parameter, tag or channel) where a
// name is expected, so keywords do not take names away from content.
enum ShaderKeyword : int32_t {
  kKeywordShader,
  kKeywordParams,
  kKeywordGroup,
  kKeywordAlternative,
  kKeywordPass,
  kKeywordReusePass,
  kKeywordScreenCopy,
  kKeywordFallback,
  kKeywordNote,
  kKeywordQuietWhenUnsupported,
  kKeywordDependsOn,
  kKeywordPassName,
  kKeywordDetailLevel,
  kKeywordMeta,
  kKeywordInputs,
  kKeywordMaterial,
  kKeywordAmbient,
  kKeywordDiffuse,
  kKeywordSpecular,
  kKeywordEmission,
  kKeywordShininess,
  kKeywordFog,
  kKeywordMode,
  kKeywordColor,
  kKeywordDensity,
  kKeywordRange,
  kKeywordLighting,
  kKeywordSeparateSpecular,
  kKeywordAlphaToCoverage,
  kKeywordDepthWrite,
  kKeywordColorMaterial,
  kKeywordDepthTest,
  kKeywordAlphaTest,
  kKeywordCull,
  kKeywordBlend,
  kKeywordBlendOp,
  kKeywordColorMask,
  kKeywordDepthOffset,
  kKeywordStage,
  kKeywordCombine,
  kKeywordConstantColor,
  kKeywordUvMatrix,
  kKeywordTexGen,
  kKeywordAnyDimension,
  kKeywordProgram,
  kKeywordVariant,
  kKeywordText,
  kKeywordKeywords,
  kKeywordFloat,
  kKeywordVector,
  kKeywordVec4,
  kKeywordMatrix,
  kKeywordTexture,
  kKeywordBuffer,
  kKeywordConstantBuffer,
  kKeywordConstantBufferSlot,
  kKeywordOn,
  kKeywordOff,
  kKeywordCount
};

inline constexpr const char* kKeywordSpellings[kKeywordCount] = {
    "shader",
    "params",
    "group",
    "alternative",
    "pass",
    "reuse_pass",
    "screen_copy",
    "fallback",
    "note",
    "quiet_when_unsupported",
    "depends_on",
    "pass_name",
    "detail_level",
    "meta",
    "inputs",
    "material",
    "ambient",
    "diffuse",
    "specular",
    "emission",
    "shininess",
    "fog",
    "mode",
    "color",
    "density",
    "range",
    "lighting",
    "separate_specular",
    "alpha_to_coverage",
    "depth_write",
    "color_material",
    "depth_test",
    "alpha_test",
    "cull",
    "blend",
    "blend_op",
    "color_mask",
    "depth_offset",
    "stage",
    "combine",
    "constant_color",
    "uv_matrix",
    "texgen",
    "any_dimension",
    "program",
    "variant",
    "text",
    "keywords",
    "float",
    "vector",
    "vec4",
    "matrix",
    "texture",
    "buffer",
    "constant_buffer",
    "constant_buffer_slot",
    "on",
    "off",
};

// Value names. Each class is recognised only in the scanner mode that its
// keyword opens (see ValueMode): right after the keyword, or, for blend,
// blend_op and combine, up to the end of the setting.
struct ValueName {
  const char* text;
  int32_t value;
};

inline constexpr ValueName kCompareNames[] = {
    {"never", kCompareNever},
    {"less", kCompareLess},
    {"equal", kCompareEqual},
    {"less_equal", kCompareLessEqual},
    {"not_greater", kCompareLessEqual},
    {"greater", kCompareGreater},
    {"not_equal", kCompareNotEqual},
    {"greater_equal", kCompareGreaterEqual},
    {"always", kCompareAlways},
};

inline constexpr ValueName kBlendFactorNames[] = {
    {"zero", kBlendZero},
    {"0", kBlendZero},
    {"none", kBlendZero},
    {"one", kBlendOne},
    {"1", kBlendOne},
    {"full", kBlendOne},
    {"dst_color", kBlendDestinationColor},
    {"src_color", kBlendSourceColor},
    {"one_minus_dst_color", kBlendOneMinusDestinationColor},
    {"src_alpha", kBlendSourceAlpha},
    {"one_minus_src_color", kBlendOneMinusSourceColor},
    {"dst_alpha", kBlendDestinationAlpha},
    {"one_minus_dst_alpha", kBlendOneMinusDestinationAlpha},
    {"src_alpha_saturate", kBlendSourceAlphaSaturate},
    {"one_minus_src_alpha", kBlendOneMinusSourceAlpha},
};

inline constexpr ValueName kBlendOperationNames[] = {
    {"add", kBlendOpAdd},
    {"subtract", kBlendOpSubtract},
    {"reverse_subtract", kBlendOpReverseSubtract},
    {"min", kBlendOpMin},
    {"max", kBlendOpMax},
};

inline constexpr ValueName kCullNames[] = {
    {"front", kCullFront},
    {"back", kCullBack},
};

inline constexpr ValueName kFogModeNames[] = {
    {"off", kFogNone},
    {"linear", kFogLinear},
    {"exponential", kFogExponential},
    {"exponential_squared", kFogExponentialSquared},
    {"global", kFogModeGlobal},
};

inline constexpr ValueName kColorMaterialNames[] = {
    {"emission", kColorMaterialEmission},
    {"ambient_and_diffuse", kColorMaterialAmbientDiffuse},
};

// Binding targets (after "->" in an inputs block).
inline constexpr ValueName kBindingTargetNames[] = {
    {"position", 1},     {"color", 2},        {"vertex_color", 2}, {"normal", 3},       {"texcoord", 4},
    {"texcoord0", 5},    {"texcoord1", 6},    {"texcoord2", 7},    {"texcoord3", 8},    {"texcoord4", 9},
    {"texcoord5", 10},   {"texcoord6", 11},   {"texcoord7", 12},   {"attribute0", 13},  {"attribute1", 14},
    {"attribute2", 15},  {"attribute3", 16},  {"attribute4", 17},  {"attribute5", 18},  {"attribute6", 19},
    {"attribute7", 20},  {"attribute8", 21},  {"attribute9", 22},  {"attribute10", 23}, {"attribute11", 24},
    {"attribute12", 25}, {"attribute13", 26}, {"attribute14", 27}, {"attribute15", 28},
};

// Texture dimensions (after "texture").
inline constexpr ValueName kTextureDimensionNames[] = {
    {"2d", 2}, {"flat", 2}, {"3d", 3}, {"cube", 4}, {"any", 5},
};

// Texture-coordinate generation (after "texgen").
inline constexpr ValueName kTexGenNames[] = {
    {"sphere", kTexGenSphereMap},
    {"object_plane", kTexGenObjectLinear},
    {"eye_plane", kTexGenEyeLinear},
    {"reflection_vector", kTexGenReflectionMap},
    {"normal_vector", kTexGenNormalMap},
};

// Combine expressions (after "combine", up to the ";"): operand sources,
// the alpha selector, the one-minus modifier, scales, the named operations
// of the two-operand form and the three-operand functions. The value of a
// function is the mark ORed into its middle operand.
inline constexpr ValueName kCombinerSourceNames[] = {
    {"previous", kCombinerPrevious},
    {"texture", kCombinerTexture},
    {"constant", kCombinerConstant},
    {"primary", kCombinerPrimary},
};
inline constexpr const char* kCombinerAlphaName = "alpha";
inline constexpr const char* kCombinerOneMinusName = "one_minus";
inline constexpr ValueName kCombinerScaleNames[] = {
    {"x1", 1},
    {"x2", 2},
    {"x4", 4},
};
inline constexpr ValueName kCombinerOperationNames[] = {
    {"replace", kCombinerReplace},   {"modulate", kCombinerModulate},
    {"add", kCombinerAdd},           {"add_signed", kCombinerAddSigned},
    {"subtract", kCombinerSubtract}, {"interpolate_constant", kCombinerInterpolate},
    {"dot3", kCombinerDot3},         {"dot3_rgba", kCombinerDot3Rgba},
};
inline constexpr ValueName kCombinerFunctionNames[] = {
    {"interpolate", kCombinerInterpolateMark},
    {"multiply_add", kCombinerMultiplyAddMark},
    {"multiply_add_signed", kCombinerMultiplyAddSignedMark},
    {"multiply_subtract", kCombinerMultiplySubtractMark},
};

// Colour-mask words (after "color_mask"): any word of letters, digits and
// underscores; each r, g, b or a (either case) adds its bit, anything else
// adds nothing, so "none" or "0" writes no channel.

// Directives: a line directive sets the number of the next line; the two
// message directives add their message as a warning or an error.
inline constexpr const char* kLineDirective = "%line";
inline constexpr const char* kWarningDirective = "%warning";
inline constexpr const char* kErrorDirective = "%error";

// Program-stage names, in slot order 1-5.
inline constexpr int32_t kProgramStageNameCount = 5;
inline constexpr const char* kProgramStageNames[kProgramStageNameCount] = {"vtx", "frg", "geo", "tcs", "tes"};

// Device tags of program variants: a variant whose tag does not contain the
// pattern of the renderer kind is left out (kinds 4, 7 and unknown kinds
// keep every variant; kind 5 keeps none).
struct DeviceTagPattern {
  int32_t rendererKind;
  const char* pattern;
};
inline constexpr DeviceTagPattern kDeviceTagPatterns[] = {
    {0, "opengl"},       {1, "direct3d9"},    {2, "direct3d11"},   {3, "device_kind3"}, {6, "device_kind6"},
    {8, "gles2"},        {9, "device_kind9"}, {10, "gles_other"},
};
// The second pattern a Direct3D 11 variant must hold while the device runs
// below feature level 3.
inline constexpr const char* kDirect3D11LowLevelPattern = "direct3d11_level9";
inline constexpr int32_t kDirect3D11FullFeatureLevel = 3;

// The property attribute that sets bit 0 of the flags (compared without
// regard to ASCII case); other attribute names are accepted and ignored.
inline constexpr const char* kHiddenAttributeWord = "hidden";
inline constexpr int32_t kPropertyFlagHidden = 1;

// The built-in properties that every pass's fog follows by default.
inline constexpr const char* kFogStartPropertyName = "orr_FogStart";
inline constexpr const char* kFogEndPropertyName = "orr_FogEnd";
inline constexpr const char* kFogDensityPropertyName = "orr_FogDensity";
inline constexpr const char* kFogColorPropertyName = "orr_FogColor";

// Text of tag ids that name nothing.
inline constexpr const char* kUnknownShaderTagText = "<unknown tag>";

// Messages. Every message of the front end goes into the compile's error
// list with the line it concerns.
inline constexpr const char* kSyntaxErrorMessage = "Unexpected text for a shader definition";
inline constexpr const char* kStackExhaustedMessage = "The definition nests too deeply to be read";
inline constexpr const char* kUnterminatedCommentMessage = "A comment is not closed before the end of the text";
inline constexpr const char* kEmptyWarningDirectiveMessage = "%warning needs a message and a line end";
inline constexpr const char* kEmptyErrorDirectiveMessage = "%error needs a message and a line end";
inline constexpr const char* kUnknownProgramStageMessage = "Not a program stage name.";  // 25 characters
inline constexpr const char* kDuplicateProgramStageFormat = "Program stage '%s' is written twice in one pass";
inline constexpr const char* kChannelBindingFormat = "Vertex channel %d cannot feed vertex input %d";
inline constexpr const char* kTooManyStatesMessage =
    "The definition expands into more render settings than its size allows";
inline constexpr const char* kUnreadableTextMessage = "The definition text could not be read";
inline constexpr const char* kUnknownSharedTextFormat = "No shared program text '%s' is declared before this point";
inline constexpr const char* kSharedTextTwiceFormat = "Shared program text '%s' is declared twice; the later one is kept";
inline constexpr const char* kTooMuchProgramTextMessage =
    "The definition's program texts, with their shared texts, come to more than its size allows";
// The one format through which scanner and parser messages pass.
inline constexpr const char* kParseMessageFormat = "%s";

}  // namespace language_texts
}  // namespace orrery

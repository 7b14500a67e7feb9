// The fixed texts of the compiled-shader runtime: keyword names, tag names
// and values, light-mode names, render-queue names and messages. Shader
// texts name these (tag blocks, keyword lists), so they are part of the
// shader-definition language as content writes it.
#pragma once

#include <cstdint>

namespace orrery {
namespace shader_names {

// The built-in keywords, indices 0-18 in this order. 0-4 name the kind of
// the light a pass is drawn for (LightComponent::SetKeyword: a spot, a
// directional light without and with a cookie, a point light without and
// with a cookie). Indices 6, 7 and 8 are the baked-lighting keywords that
// program variant sets watch. 18 is on while the deferred path's light
// buffer holds light itself (a high-dynamic-range camera) rather than its
// exp2-encoded form.
inline constexpr int32_t kBuiltinKeywordCount = 19;
inline constexpr const char* kBuiltinKeywords[kBuiltinKeywordCount] = {
    "CONE",                   // 0
    "SUN_PLAINLY",            // 1
    "SUN_THROUGH_COOKIE",     // 2
    "GLOBE",                  // 3
    "GLOBE_COOKIE",           // 4
    "SUN_STENCIL",            // 5
    "BAKED_ONE_MAP",          // 6
    "BAKED_TWO_MAPS",         // 7
    "BAKED_NO_MAP",           // 8
    "SHADE_FILTER",           // 9
    "SHADE_CASCADE_SPHERES",  // 10
    "SHADE_HARDWARE",         // 11
    "SHADE_SPHERE",           // 12
    "SHADE_NEVER",            // 13
    "SHADE_PROJECTED",        // 14
    "PER_VERTEX_LIT",         // 15
    "DEPTH_IN_ALPHA",         // 16
    "PARTICLES_FADING",       // 17
    "LIGHT_BUFFER_HIGH_DR",   // 18
};
inline constexpr int32_t kBakedKeywordIndices[3] = {6, 7, 8};

// Sub-shader tag that names the render queue, and the queue names (compared
// upper-cased; a name may be followed by a signed offset, "SURFACES+10").
inline constexpr const char* kRenderQueueTag = "order";
struct RenderQueueName {
  const char* name;
  int32_t queue;
};
inline constexpr RenderQueueName kRenderQueueNames[5] = {
    {"UNDERLAYER", 1000}, {"SURFACES", 2000}, {"ALPHACLIP", 2450}, {"TRANSLUCENT", 3000}, {"TOPMOST", 4000},
};
inline constexpr int32_t kDefaultRenderQueue = 2000;

// Pass tag that names the light mode, and the ten light modes by index.
inline constexpr const char* kLightModeTag = "lightpass";
inline constexpr int32_t kLightModeCount = 10;
inline constexpr const char* kLightModeNames[kLightModeCount] = {
    "always",            // 0: drawn on every path
    "per_vertex",        // 1: vertex-lit path
    "main_forward",      // 2: forward path, main light
    "more_forward",      // 3: forward path, each further light
    "vertex_baked",      // 4: vertex-lit path with baked light
    "baked_layers",      // 5: baked light with the baked-lighting keywords
    "deferred_geometry", // 6: deferred path, geometry pass
    "deferred_finish",   // 7: deferred path, final pass
    "shadow_write",      // 8: shadow-map writer
    "shadow_gathered",   // 9: screen-space shadow gatherer
};
// Light-mode values whose unsupported passes are kept (not drawn) and the
// one whose unsupported passes are dropped on fixed-function devices.
inline constexpr const char* kKeptLightModeA = "shadow_write";
inline constexpr const char* kKeptLightModeB = "shadow_gathered";
inline constexpr const char* kDroppableLightMode = "baked_layers";

// Pass tag whose value, upper-cased, holds kLightOptionText to set the
// light-mode option flag.
inline constexpr const char* kLightOptionTag = "light_features";
inline constexpr const char* kLightOptionText = "OPTIONAL";

// Sub-shader tag that, with the value kSkipProjectorsValue, sets the
// shader's tag flag (projectors leave such shaders alone).
inline constexpr const char* kSkipProjectorsTag = "skip_projectors";
inline constexpr const char* kSkipProjectorsValue = "true";

// Pass tag naming what a quality level must allow for the pass to run:
// kQualityRequirementOptional sets bit 0 of the pass's requirement mask (the
// quality level's optional-passes flag), kQualityRequirementNone none. The
// mask is 16 bits; bit 0 is the only one a quality level can meet.
inline constexpr const char* kQualityRequirementTag = "needs_quality";
inline constexpr const char* kQualityRequirementOptional = "optional_passes";
inline constexpr const char* kQualityRequirementNone = "none";
inline constexpr uint16_t kQualityRequirementOptionalBit = 1;
inline constexpr const char* kUnknownQualityRequirementFormat =
    "Unknown value '%s' of the pass tag 'needs_quality'; the pass runs at every quality level";

// Messages.
inline constexpr const char* kUnknownRenderQueuePrefix = "Unknown queue in '";  // then the value and "'"
inline constexpr const char* kUnknownLightModeFormat = "Unknown light pass '%s'; the pass is drawn as 'always'";

// Conversion of parse trees into shader objects.
inline constexpr const char* kNoUsableSubShaderWarning = "No sub-shader of this shader can run on this device";
inline constexpr const char* kSelfFallbackWarningFormat = "Shader '%s' names itself as its fallback; it is ignored";
inline constexpr const char* kBadPassReferencePrefix = "Pass reference is not of the form shader/pass name: '";
inline constexpr const char* kMissingFallbackLogFormat = "Shader '%s': fallback shader '%s' was not found\n";
inline constexpr const char* kMissingDependencyLogFormat = "Shader '%s': dependency '%s' names shader '%s', which was not found\n";
// Longest shader name a pass reference may carry.
inline constexpr size_t kMaxPassReferenceShaderName = 255;
// Parameters one program variant may declare per list, and constant buffers
// per variant; texts that declare more are cut there (the device layouts
// index parameters with 16-bit numbers).
inline constexpr int32_t kMaxProgramParams = 1024;
// Reported once by a text that names more new keywords, property names or
// tags than one text may add (ShaderNameBudget.h); the names beyond are not
// kept.
inline constexpr const char* kNameBudgetExceededMessage =
    "the text names more new keywords, property names or tags than one shader may add; the rest are ignored";
// Reported once by a text whose new keywords were refused because the
// shader texts of the run together added as many as texts may
// (kNewKeywordsForAllTexts).
inline constexpr const char* kKeywordShareOfRunUsedMessage =
    "the shader texts loaded so far have added as many keywords as content may; this text's new keywords are "
    "ignored";
inline constexpr int32_t kMaxConstantBuffers = 64;
// The largest constant buffer a text may declare, in bytes.
inline constexpr int32_t kMaxConstantBufferBytes = 65536;

}  // namespace shader_names
}  // namespace orrery

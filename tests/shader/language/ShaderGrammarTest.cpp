/*
 * Feeds short shader definitions to the parser and checks the tree and the messages that come
 * back, from single render settings through scopes, passes, texture stages, programs and
 * properties to error recovery. Parse returns a tree, or null when the text was given up, together
 * with a list of errors; Messages turns that list into texts that begin with the line number.
 * Tables of cases share one test body each, and ParsePass wraps a fragment in one alternative with
 * one pass so that a row holds just the text under test. Property references are compared as ids,
 * with -1 for none, and settings as their stored numbers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ShaderLanguageTestSupport.h"
#include "core/text/FormatString.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery::shader_grammar_test {
namespace {

namespace texts = language_texts;

int32_t Id(const char* name) { return MakePropertyNameId(name); }

// The pass index counts passes of every kind in written order, so with a reuse_pass and two screen
// copies in front the first normal pass has index 3. The kind is tested before the cast, since the
// downcast is valid for that kind alone; an index out of range or another kind gives null.
const NormalPassDecl* NormalPass(const ShaderParseTree& tree, uint32_t subShader = 0, uint32_t pass = 0) {
  if (subShader >= tree.subShaders.Size()) return nullptr;
  const SubShaderDecl* decl = tree.subShaders[subShader];
  if (pass >= decl->passes.Size() || decl->passes[pass]->kind != kNormalPassDecl) return nullptr;
  return static_cast<const NormalPassDecl*>(decl->passes[pass]);
}

// Parses one alternative with one pass holding `body`.
ParseResult ParsePass(const std::string& body, int32_t rendererKind = 4) {
  return Parse("shader \"t\" { alternative { pass { " + body + " } } }", rendererKind);
}

// A vector can hold a number or a property id per component, or one id for the whole. The literals
// are compared exactly and each id must be -1, so a number that came along with a stray reference
// fails too.
void ExpectLiteralVector(const ShaderValueVector& vector, float x, float y, float z, float w) {
  const float expected[4] = {x, y, z, w};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vector.components[i].literal, expected[i]) << "component " << i;
    EXPECT_EQ(vector.components[i].propertyId, -1) << "component " << i;
  }
  EXPECT_EQ(vector.vectorPropertyId, -1);
}

// --- render settings: one pass, one setting, the fields it gives ---------------

struct SettingCase {
  const char* name;
  const char* settings;
  std::function<void(const ShaderStateDecl&)> check;
};

class RenderSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(RenderSettings, SetTheirFields) {
  ParseResult result = ParsePass(GetParam().settings);
  ASSERT_NE(result.tree, nullptr) << GetParam().settings;
  EXPECT_TRUE(result.errors.Empty()) << ::testing::PrintToString(Messages(result.errors));
  const NormalPassDecl* pass = NormalPass(*result.tree);
  ASSERT_NE(pass, nullptr);
  GetParam().check(pass->state);
}

// Each row gives one pass's text and the fields it must set. Rows such as CullBack and
// DepthTestLessEqual expect the default value, so they first write another one; otherwise a
// setting that is ignored would pass. Detail levels lose their fraction toward zero, 250.9 to 250
// and -3.7 to -3, and a number too large for 32 bits is held at INT32_MAX.
const SettingCase kSettingCases[] = {
    {"PassNameUpperCased", "pass_name \"forward_Base 2\";",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.passName, "FORWARD_BASE 2"); }},
    {"DetailLevelTruncated", "detail_level 250.9;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.lod, 250); }},
    {"NegativeDetailLevelTruncatedTowardZero", "detail_level -3.7;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.lod, -3); }},
    {"HugeDetailLevelHeld", "detail_level 99999999999999999999;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.lod, INT32_MAX); }},
    {"ThreeComponentColorHasOpaqueAlpha", "color (1, 0.5, 0.25);",
     [](const ShaderStateDecl& s) { ExpectLiteralVector(s.color, 1, 0.5f, 0.25f, 1); }},
    {"FourComponentColor", "color (0, 0.5, 1, 0.25);",
     [](const ShaderStateDecl& s) { ExpectLiteralVector(s.color, 0, 0.5f, 1, 0.25f); }},
    {"ColorFromAProperty", "color tint;",
     [](const ShaderStateDecl& s) {
       // A property name for the whole colour fills only the vector id. The components stay at 0
       // with no id of their own, so their zeros say nothing about the colour.
       EXPECT_EQ(s.color.vectorPropertyId, Id("tint"));
       for (const ShaderValueFloat& c : s.color.components) {
         EXPECT_EQ(c.literal, 0.0f);
         EXPECT_EQ(c.propertyId, -1);
       }
     }},
    {"ColorComponentsFromProperties", "color (tint_r, 0, 1, color);",
     [](const ShaderStateDecl& s) {
       // Numbers and names may be mixed per component. A component that names a property keeps the
       // literal 0, and the vector id stays -1.
       EXPECT_EQ(s.color.components[0].propertyId, Id("tint_r"));
       EXPECT_EQ(s.color.components[0].literal, 0.0f);
       EXPECT_EQ(s.color.components[1].propertyId, -1);
       EXPECT_EQ(s.color.components[2].literal, 1.0f);
       EXPECT_EQ(s.color.components[3].propertyId, Id("color")) << "a keyword serves as a name";
       EXPECT_EQ(s.color.vectorPropertyId, -1);
     }},
    {"LightingOn", "lighting on;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.lighting, 1); }},
    {"SeparateSpecularOn", "separate_specular on;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.separateSpecular, 1); }},
    {"AlphaToCoverageOn", "alpha_to_coverage on;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.alphaToCoverage, 1); }},
    {"DepthWriteOff", "depth_write off;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthWrite, 0); }},
    {"LightingOnThenOff", "lighting on; lighting off;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.lighting, 0); }},
    {"ColorMaterialEmission", "color_material emission;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.colorMaterialMode, 1); }},
    {"ColorMaterialAmbientAndDiffuse", "color_material ambient_and_diffuse;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.colorMaterialMode, 2); }},
    {"DepthTestNever", "depth_test never;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 1); }},
    {"DepthTestLess", "depth_test less;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 2); }},
    {"DepthTestEqual", "depth_test equal;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 3); }},
    {"DepthTestLessEqual", "depth_test greater; depth_test less_equal;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 4); }},
    {"DepthTestNotGreater", "depth_test greater; depth_test not_greater;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 4); }},
    {"DepthTestGreater", "depth_test greater;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 5); }},
    {"DepthTestNotEqual", "depth_test not_equal;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 6); }},
    {"DepthTestGreaterEqual", "depth_test greater_equal;",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 7); }},
    {"DepthTestAlways", "depth_test always;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 8); }},
    {"DepthTestOff", "depth_test off;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.depthCompare, 0); }},
    {"AlphaTestWithANumber", "alpha_test greater 0.5;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.alphaCompare, 5);
       EXPECT_EQ(s.alphaReference.literal, 0.5f);
       EXPECT_EQ(s.alphaReference.propertyId, -1);
     }},
    {"AlphaTestWithAProperty", "alpha_test greater_equal cutoff;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.alphaCompare, 7);
       EXPECT_EQ(s.alphaReference.literal, 0.0f);
       EXPECT_EQ(s.alphaReference.propertyId, Id("cutoff"));
     }},
    {"AlphaTestOffKeepsTheReference", "alpha_test less 0.3; alpha_test off;",
     [](const ShaderStateDecl& s) {
       // Turning the test off clears the comparison to 0 but leaves 0.3 in place, so off is told
       // by alphaCompare and not by the reference.
       EXPECT_EQ(s.alphaCompare, 0);
       EXPECT_EQ(s.alphaReference.literal, 0.3f);
     }},
    {"CullFront", "cull front;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.cullMode, 1); }},
    {"CullBack", "cull off; cull back;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.cullMode, 2); }},
    {"CullOff", "cull off;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.cullMode, 0); }},
    {"BlendTwoFactorsForColorAndAlpha", "blend src_alpha one_minus_src_alpha;",
     [](const ShaderStateDecl& s) {
       // One pair serves colour and alpha alike, so 5 and 10 appear twice. The comma in the next
       // row splits the two.
       EXPECT_EQ(s.srcBlend, 5);
       EXPECT_EQ(s.dstBlend, 10);
       EXPECT_EQ(s.srcBlendAlpha, 5);
       EXPECT_EQ(s.dstBlendAlpha, 10);
     }},
    {"BlendFourFactors", "blend dst_color src_color, one_minus_dst_color one_minus_src_color;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.srcBlend, 2);
       EXPECT_EQ(s.dstBlend, 3);
       EXPECT_EQ(s.srcBlendAlpha, 4);
       EXPECT_EQ(s.dstBlendAlpha, 6);
     }},
    {"BlendRemainingFactors", "blend dst_alpha one_minus_dst_alpha, src_alpha_saturate zero;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.srcBlend, 7);
       EXPECT_EQ(s.dstBlend, 8);
       EXPECT_EQ(s.srcBlendAlpha, 9);
       EXPECT_EQ(s.dstBlendAlpha, 0);
     }},
    {"BlendSpellingsOfZeroAndOne", "blend 0 1, none full;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.srcBlend, 0);
       EXPECT_EQ(s.dstBlend, 1);
       EXPECT_EQ(s.srcBlendAlpha, 0);
       EXPECT_EQ(s.dstBlendAlpha, 1);
     }},
    {"BlendOff", "blend src_alpha one; blend off;",
     [](const ShaderStateDecl& s) {
       // Off is stored as the factors one and zero, 1 and 0, the same four values an empty pass
       // has.
       EXPECT_EQ(s.srcBlend, 1);
       EXPECT_EQ(s.dstBlend, 0);
       EXPECT_EQ(s.srcBlendAlpha, 1);
       EXPECT_EQ(s.dstBlendAlpha, 0);
     }},
    {"BlendOperationForBoth", "blend_op max;",
     [](const ShaderStateDecl& s) {
       // Without a comma the operation goes to both fields; with one, as in the next row, the
       // first is for colour and the second for alpha.
       EXPECT_EQ(s.blendOp, 4);
       EXPECT_EQ(s.blendOpAlpha, 4);
     }},
    {"BlendOperationsForColorThenAlpha", "blend_op reverse_subtract, min;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.blendOp, 2);
       EXPECT_EQ(s.blendOpAlpha, 3);
     }},
    {"BlendOperationSubtractAndAdd", "blend_op subtract, add;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.blendOp, 1);
       EXPECT_EQ(s.blendOpAlpha, 0);
     }},
    {"ColorMaskLetters", "color_mask bgR;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.colorMask, 14); }},
    {"ColorMaskWithoutLetters", "color_mask 0;", [](const ShaderStateDecl& s) { EXPECT_EQ(s.colorMask, 0); }},
    {"DepthOffset", "depth_offset -1, 2.5;",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.offsetFactor, -1.0f);
       EXPECT_EQ(s.offsetUnits, 2.5f);
     }},
    {"MaterialSetsOnlyWhatItNames", "material { diffuse (1, 0, 0, 1); shininess 0.7; }",
     [](const ShaderStateDecl& s) {
       ExpectLiteralVector(s.diffuse, 1, 0, 0, 1);
       ExpectLiteralVector(s.ambient, 0, 0, 0, 1);
       ExpectLiteralVector(s.specular, 0, 0, 0, 1);
       ExpectLiteralVector(s.emission, 0, 0, 0, 1);
       EXPECT_EQ(s.shininess.literal, 0.7f);
     }},
    {"MaterialFromProperties",
     "material { ambient amb; diffuse dif; specular (1, 1, 1); emission glow; shininess shininess; }",
     [](const ShaderStateDecl& s) {
       // In `shininess shininess` the first word is the setting and the second a property name, as
       // words of the grammar may serve as names. The three numbers of specular get 1 as the
       // fourth.
       EXPECT_EQ(s.ambient.vectorPropertyId, Id("amb"));
       EXPECT_EQ(s.diffuse.vectorPropertyId, Id("dif"));
       ExpectLiteralVector(s.specular, 1, 1, 1, 1);
       EXPECT_EQ(s.emission.vectorPropertyId, Id("glow"));
       EXPECT_EQ(s.shininess.propertyId, Id("shininess"));
     }},
    {"FogBlock", "fog { mode linear; color (1, 1, 1, 1); density 0.5; range 2, far_plane; }",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.fogMode, 1);
       ExpectLiteralVector(s.fogColor, 1, 1, 1, 1);
       EXPECT_EQ(s.fogDensity.literal, 0.5f);
       EXPECT_EQ(s.fogDensity.propertyId, -1);
       EXPECT_EQ(s.fogStart.literal, 2.0f);
       EXPECT_EQ(s.fogEnd.propertyId, Id("far_plane"));
     }},
    {"FogModesAndDefaults", "fog { mode exponential_squared; }",
     [](const ShaderStateDecl& s) {
       EXPECT_EQ(s.fogMode, 3);
       EXPECT_EQ(s.fogStart.propertyId, Id(texts::kFogStartPropertyName));
       EXPECT_EQ(s.fogColor.vectorPropertyId, Id(texts::kFogColorPropertyName));
     }},
    {"FogModeOff", "fog { mode off; }", [](const ShaderStateDecl& s) { EXPECT_EQ(s.fogMode, 0); }},
    {"FogModeExponentialThenGlobal", "fog { mode exponential; } fog { mode global; }",
     [](const ShaderStateDecl& s) { EXPECT_EQ(s.fogMode, -1); }},
    {"TagsLaterPairInOneBlockWins", "meta { kind = \"first\"; KIND = \"second\"; other = third; }",
     [](const ShaderStateDecl& s) {
       // Tag names match whatever their case, so KIND replaces kind. Quoted and bare values make
       // the same ids.
       EXPECT_EQ(s.tags, (ShaderTagMap{{ShaderTagId("kind"), ShaderTagId("second")},
                                       {ShaderTagId("other"), ShaderTagId("third")}}));
     }},
    {"TagsOfALaterBlockDoNotReplace", "meta { kind = \"first\"; } meta { \"kind\" = \"second\"; }",
     [](const ShaderStateDecl& s) {
       // Across blocks the rule turns round: the first block's pair stays. An alternative's tags
       // thus hold against a pass's, as the scope test further down shows.
       EXPECT_EQ(s.tags, (ShaderTagMap{{ShaderTagId("kind"), ShaderTagId("first")}}));
     }},
    {"Inputs", "inputs { vertex -> position; NORMAL -> normal; color -> vertex_color; texcoord -> texcoord0; "
               "tangent -> attribute3; }",
     [](const ShaderStateDecl& s) {
       // sources is indexed by the target and holds the source channel, and each mask has one bit
       // per index. Here position is 1, vertex_color 2, normal 3, texcoord0 5 and attribute3 16;
       // the sources are vertex 0, normal 1, color 2, texcoord 3 and tangent 5, so sourceMask is 1
       // + 2 + 4 + 8 + 32 = 0x2F. Source and target share names such as normal but not numbers.
       const ChannelBindingDecl& b = s.channelBindings;
       EXPECT_EQ(b.sources[1], 0);
       EXPECT_EQ(b.sources[3], 1);
       EXPECT_EQ(b.sources[2], 2);
       EXPECT_EQ(b.sources[5], 3);
       EXPECT_EQ(b.sources[16], 5);
       EXPECT_EQ(b.targetMask, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 16));
       EXPECT_EQ(b.sourceMask, 0x2Fu);
     }},
    {"InputsOfTwoBlocksMerge", "inputs { texcoord1 -> texcoord; } inputs { texcoord -> texcoord; "
                               "tangent -> texcoord7; }",
     [](const ShaderStateDecl& s) {
       // The later block rebinds target 4 from texcoord1, source 4, to texcoord, source 3. The
       // mask still has bit 4: a source bit stays set once its pair has been taken, even if the
       // pair is replaced.
       EXPECT_EQ(s.channelBindings.sources[4], 3);
       EXPECT_EQ(s.channelBindings.sources[12], 5);
       EXPECT_EQ(s.channelBindings.sourceMask, (1u << 3) | (1u << 4) | (1u << 5));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, RenderSettings, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// These are the values that unset fields fall back to, and other tests lean on them. Depth test 4
// is less_equal, cull 2 is back, blend 1 and 0 is off, colour mask 15 is one more than the 14 that
// the letters b, g and r give, and fog mode -1 is global. The fog values are bound to named
// properties instead of numbers.
TEST(RenderSettingsDefaults, AnEmptyPassHasTheDefaultState) {
  ParseResult result = ParsePass("");
  ASSERT_NE(result.tree, nullptr);
  const ShaderStateDecl& s = NormalPass(*result.tree)->state;
  EXPECT_EQ(s.depthCompare, 4);
  EXPECT_EQ(s.cullMode, 2);
  EXPECT_EQ(s.depthWrite, 1);
  EXPECT_EQ(s.srcBlend, 1);
  EXPECT_EQ(s.dstBlend, 0);
  EXPECT_EQ(s.srcBlendAlpha, 1);
  EXPECT_EQ(s.dstBlendAlpha, 0);
  EXPECT_EQ(s.colorMask, 15);
  EXPECT_EQ(s.fogMode, -1);
  EXPECT_EQ(s.fogStart.propertyId, Id(texts::kFogStartPropertyName));
  EXPECT_EQ(s.fogEnd.propertyId, Id(texts::kFogEndPropertyName));
  EXPECT_EQ(s.fogDensity.propertyId, Id(texts::kFogDensityPropertyName));
  EXPECT_EQ(s.fogColor.vectorPropertyId, Id(texts::kFogColorPropertyName));
  EXPECT_EQ(s.lod, 0);
  EXPECT_TRUE(s.tags.empty());
  EXPECT_TRUE(s.passName.Empty());
}

TEST(RenderSettingsInputs, PairsOutsideTheTableAreErrorsWithoutALineAndAreLeftOut) {
  ParseResult result = ParsePass("\n\ninputs { vertex -> normal; normal -> normal; bogus -> position; "
                                 "bogus -> attribute0; }");
  ASSERT_NE(result.tree, nullptr) << "a binding error leaves the tree whole";
  EXPECT_EQ(Messages(result.errors), (std::vector<std::string>{"0: Vertex channel -1 cannot feed vertex input 1",
                                                               "0: Vertex channel 0 cannot feed vertex input 3"}));
  const ChannelBindingDecl& b = NormalPass(*result.tree)->state.channelBindings;
  EXPECT_EQ(b.targetMask, 1u << 3) << "an unknown channel feeds nothing";
  EXPECT_EQ(b.sources[3], 1);
  EXPECT_EQ(b.sources[13], -1);
  EXPECT_EQ(b.sourceMask, 1u << 1);
}

// --- scopes ----------------------------------------------------------------------

TEST(RenderSettingScopes, AGroupSettingReachesOnlyAlternativesOpenedAfterIt) {
  // Alternatives in a group are listed flat, in written order with those outside: indexes 0 and 1
  // are the group's and 2 follows it. The first was closed before depth_test always was read, so
  // it keeps 4, less_equal; the second starts from always, 8, and its second pass overrides that
  // with less, 2.
  ParseResult result = Parse(R"(shader "t" {
    group {
      alternative { pass { } }
      depth_test always;
      alternative { pass { } pass { depth_test less; } }
    }
    alternative { pass { } }
  })");
  ASSERT_NE(result.tree, nullptr);
  ASSERT_EQ(result.tree->subShaders.Size(), 3u);
  EXPECT_EQ(NormalPass(*result.tree, 0)->state.depthCompare, 4);
  EXPECT_EQ(NormalPass(*result.tree, 1, 0)->state.depthCompare, 8);
  EXPECT_EQ(NormalPass(*result.tree, 1, 1)->state.depthCompare, 2);
  EXPECT_EQ(NormalPass(*result.tree, 2)->state.depthCompare, 4) << "the group's setting ends with the group";
}

// A pass takes the alternative's settings as they stand when it opens. The first pass sees blend
// one one, dstBlend 1, but still culls back, 2; cull off is written after it and so reaches the
// second pass only. The next alternative starts from the defaults again, dstBlend 0.
TEST(RenderSettingScopes, AnAlternativeSettingReachesLaterPassesOnly) {
  ParseResult result = Parse(R"(shader "t" {
    alternative { blend one one; pass { } cull off; pass { } }
    alternative { pass { } }
  })");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(NormalPass(*result.tree, 0, 0)->state.dstBlend, 1);
  EXPECT_EQ(NormalPass(*result.tree, 0, 0)->state.cullMode, 2);
  EXPECT_EQ(NormalPass(*result.tree, 0, 1)->state.cullMode, 0);
  EXPECT_EQ(NormalPass(*result.tree, 1, 0)->state.dstBlend, 0);
}

// Material blocks at different levels are merged field by field: the pass names diffuse alone, so
// ambient and shininess come from the alternative and specular, named nowhere, from the default.
TEST(RenderSettingScopes, AMaterialBlockKeepsTheColoursItDoesNotName) {
  ParseResult result = Parse(R"(shader "t" {
    alternative {
      material { ambient (1, 1, 1, 1); shininess 0.5; }
      pass { material { diffuse (0, 1, 0, 1); } }
    }
  })");
  ASSERT_NE(result.tree, nullptr);
  const ShaderStateDecl& s = NormalPass(*result.tree)->state;
  ExpectLiteralVector(s.ambient, 1, 1, 1, 1);
  ExpectLiteralVector(s.diffuse, 0, 1, 0, 1);
  ExpectLiteralVector(s.specular, 0, 0, 0, 1);
  EXPECT_EQ(s.shininess.literal, 0.5f);
}

// An alternative is given its state when it closes, so its level is 300, the last one written, and
// not the 100 in force when the pass opened or the pass's own 5. Tags work the other way: the pass
// starts with the alternative's queue_kind a, its own b for that name is dropped, and pass_kind is
// added to the pass without showing up in the alternative.
TEST(RenderSettingScopes, APassKeepsItsAlternativesTagsAndTheAlternativeKeepsItsStateAtClose) {
  ParseResult result = Parse(R"(shader "t" {
    alternative {
      meta { queue_kind = "a"; }
      detail_level 100;
      pass { meta { queue_kind = "b"; pass_kind = "c"; } detail_level 5; }
      detail_level 300;
    }
  })");
  ASSERT_NE(result.tree, nullptr);
  const SubShaderDecl& sub = *result.tree->subShaders[0];
  EXPECT_EQ(sub.lod, 300);
  EXPECT_EQ(sub.tags, (ShaderTagMap{{ShaderTagId("queue_kind"), ShaderTagId("a")}}));
  const ShaderStateDecl& pass = NormalPass(*result.tree)->state;
  EXPECT_EQ(pass.lod, 5);
  EXPECT_EQ(pass.tags, (ShaderTagMap{{ShaderTagId("queue_kind"), ShaderTagId("a")},
                                     {ShaderTagId("pass_kind"), ShaderTagId("c")}}));
}

// --- passes ------------------------------------------------------------------------

TEST(PassKinds, ReusePassAndScreenCopyKeepTheirTexts) {
  // A reuse reference and a texture name keep their case, while pass names are upper-cased, in a
  // screen copy as in a normal pass. The short form screen_copy; leaves name and texture empty.
  // The copy's two meta blocks follow the rule for render settings: a stays 1 from the first block
  // and b is added from the second.
  ParseResult result = Parse(R"(shader "t" {
    alternative {
      reuse_pass "Other/Shader/forward";
      screen_copy;
      screen_copy { pass_name "grab_it"; texture "background"; meta { a = "1"; } meta { a = "2"; b = "3"; } }
      pass { pass_name "lower"; }
    }
  })");
  ASSERT_NE(result.tree, nullptr);
  const SubShaderDecl& sub = *result.tree->subShaders[0];
  ASSERT_EQ(sub.passes.Size(), 4u);
  ASSERT_EQ(sub.passes[0]->kind, kUsePassDecl);
  EXPECT_EQ(static_cast<const UsePassDecl*>(sub.passes[0])->reference, "Other/Shader/forward") << "as written";
  ASSERT_EQ(sub.passes[1]->kind, kScreenCopyPassDecl);
  const auto* plain = static_cast<const ScreenCopyPassDecl*>(sub.passes[1]);
  EXPECT_TRUE(plain->name.Empty());
  EXPECT_TRUE(plain->textureName.Empty());
  const auto* copy = static_cast<const ScreenCopyPassDecl*>(sub.passes[2]);
  EXPECT_EQ(copy->name, "GRAB_IT");
  EXPECT_EQ(copy->textureName, "background");
  EXPECT_EQ(copy->tags, (ShaderTagMap{{ShaderTagId("a"), ShaderTagId("1")}, {ShaderTagId("b"), ShaderTagId("3")}}));
  EXPECT_EQ(NormalPass(*result.tree, 0, 3)->state.passName, "LOWER");
}

// --- texture stages -------------------------------------------------------------------

struct CombineCase {
  const char* name;
  const char* stage;
  // The bytes, from the top, are scale, first operand, operation and second operand. In 0x02010103
  // for `texture * primary x2` that is scale 2, texture 1, multiply 1 and primary 3; previous is 0
  // and constant 2.
  uint32_t color;
  // A combine without a comma gives both words the same value. After a comma the alpha expression
  // adds 4 to each operand: `previous * texture` is 0x01000101 as colour and 0x01040105 as alpha.
  uint32_t alpha;
};

class TextureStageCombiners : public ::testing::TestWithParam<CombineCase> {};

TEST_P(TextureStageCombiners, GiveTheirWords) {
  ParseResult result = ParsePass(GetParam().stage);
  ASSERT_NE(result.tree, nullptr) << GetParam().stage;
  EXPECT_TRUE(result.errors.Empty()) << ::testing::PrintToString(Messages(result.errors));
  const NormalPassDecl* pass = NormalPass(*result.tree);
  ASSERT_EQ(pass->textureStages.Size(), 1u);
  const TextureCombinerStage& stage = pass->textureStages[0];
  EXPECT_EQ(stage.textureProperty, Id("albedo"));
  EXPECT_EQ(stage.colorCombiner, GetParam().color) << std::hex << stage.colorCombiner;
  EXPECT_EQ(stage.alphaCombiner, GetParam().alpha) << std::hex << stage.alphaCombiner;
}

// one_minus adds 8 to an operand and .alpha adds 4, so `one_minus texture.alpha` is 1 + 4 + 8 =
// 0x0D. Forms with three operands keep one of them in the low bits of the operation byte, and
// which one differs: interpolate puts its third there, 0x80 + constant 2 = 0x82, and multiply_add
// its second, 0xA0 + primary 3 = 0xA3. A stage without a combine takes the texture for both words,
// with the alpha bits set in the second.
INSTANTIATE_TEST_SUITE_P(
    Table, TextureStageCombiners,
    ::testing::Values(
        CombineCase{"NoBody", "stage albedo;", 0x01010000u, 0x01050004u},
        CombineCase{"EmptyBody", "stage albedo { }", 0x01010000u, 0x01050004u},
        CombineCase{"OneOperand", "stage albedo { combine texture; }", 0x01010000u, 0x01010000u},
        CombineCase{"FixedMultiply", "stage albedo { combine texture * primary; }", 0x01010103u, 0x01010103u},
        CombineCase{"Scale", "stage albedo { combine texture * primary x2; }", 0x02010103u, 0x02010103u},
        CombineCase{"NamedOperation", "stage albedo { combine previous add texture x4; }", 0x04000201u,
                    0x04000201u},
        CombineCase{"ColorThenAlpha", "stage albedo { combine texture, previous; }", 0x01010000u, 0x01040004u},
        CombineCase{"AlphaExpressionGetsAlphaBits", "stage albedo { combine previous * texture, previous * texture; }",
                    0x01000101u, 0x01040105u},
        CombineCase{"OneMinusAlpha", "stage albedo { combine one_minus texture.alpha * constant x1; }", 0x010D0102u,
                    0x010D0102u},
        CombineCase{"Parentheses", "stage albedo { combine (previous) subtract (one_minus (primary)); }", 0x0100040Bu,
                    0x0100040Bu},
        CombineCase{"Replace", "stage albedo { combine texture replace primary; }", 0x01010003u, 0x01010003u},
        CombineCase{"Modulate", "stage albedo { combine texture modulate primary; }", 0x01010103u, 0x01010103u},
        CombineCase{"AddSigned", "stage albedo { combine texture add_signed primary; }", 0x01010303u, 0x01010303u},
        CombineCase{"InterpolateConstant", "stage albedo { combine texture interpolate_constant primary; }",
                    0x01010503u, 0x01010503u},
        CombineCase{"Dot3", "stage albedo { combine texture dot3 primary; }", 0x01010603u, 0x01010603u},
        CombineCase{"Dot3Rgba", "stage albedo { combine texture dot3_rgba primary; }", 0x01010703u, 0x01010703u},
        CombineCase{"Interpolate", "stage albedo { combine interpolate(texture, previous, constant); }", 0x01018200u,
                    0x01018200u},
        CombineCase{"InterpolateByOneMinusAlpha",
                    "stage albedo { combine interpolate(texture, previous, one_minus constant.alpha) x2; }",
                    0x02018E00u, 0x02018E00u},
        CombineCase{"MultiplyAdd", "stage albedo { combine multiply_add(texture, primary, previous); }", 0x0101A300u,
                    0x0101A300u},
        CombineCase{"MultiplyAddSigned", "stage albedo { combine multiply_add_signed(texture, primary, previous); }",
                    0x0101C300u, 0x0101C300u},
        CombineCase{"MultiplySubtract", "stage albedo { combine multiply_subtract(texture, primary, constant); }",
                    0x0101E302u, 0x0101E302u}),
    [](const ::testing::TestParamInfo<CombineCase>& info) { return std::string(info.param.name); });

// Stages keep their written order. A constant colour with three components gets 1 as its fourth,
// while a stage that has none is left at 0 there, with hasConstantColor at 0; the flag, not the
// colour, tells the two apart. A matrix that is not named is -1.
TEST(TextureStages, ConstantColourMatrixAndOrder) {
  ParseResult result = ParsePass(
      "stage first { constant_color (1, 0.5, tint_b); uv_matrix first_transform; } stage second; "
      "stage third { constant_color tint; }");
  ASSERT_NE(result.tree, nullptr);
  const NormalPassDecl* pass = NormalPass(*result.tree);
  ASSERT_EQ(pass->textureStages.Size(), 3u);
  const TextureCombinerStage& first = pass->textureStages[0];
  EXPECT_EQ(first.textureProperty, Id("first"));
  EXPECT_EQ(first.matrixProperty, Id("first_transform"));
  EXPECT_EQ(first.hasConstantColor, 1);
  EXPECT_EQ(first.constantColor.components[1].literal, 0.5f);
  EXPECT_EQ(first.constantColor.components[2].propertyId, Id("tint_b"));
  EXPECT_EQ(first.constantColor.components[3].literal, 1.0f);
  const TextureCombinerStage& second = pass->textureStages[1];
  EXPECT_EQ(second.textureProperty, Id("second"));
  EXPECT_EQ(second.matrixProperty, -1);
  EXPECT_EQ(second.hasConstantColor, 0);
  EXPECT_EQ(second.constantColor.components[3].literal, 0.0f);
  EXPECT_EQ(second.constantColor.components[3].propertyId, -1);
  EXPECT_EQ(pass->textureStages[2].constantColor.vectorPropertyId, Id("tint"));
}

// --- programs ----------------------------------------------------------------------------

std::vector<std::string> VariantTexts(const ProgramStageDecl* stage) {
  std::vector<std::string> texts;
  if (stage == nullptr) return texts;
  for (const ProgramVariantDecl* variant : stage->variants) texts.emplace_back(variant->text.View());
  return texts;
}

// Slots 1 to 5 are vtx, frg, geo, tcs and tes, and slot 0 stays empty; that is why the expected
// text for a slot is at slot - 1. A stage name may be bare or quoted.
TEST(ProgramBlocks, StageNamesChooseTheirSlots) {
  ParseResult result = ParsePass(R"(
    program vtx { variant { text "v"; } }
    program "frg" { variant { text "f"; } }
    program geo { variant { text "g"; } }
    program tcs { variant { text "c"; } }
    program tes { variant { text "e"; } })");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty());
  const NormalPassDecl* pass = NormalPass(*result.tree);
  EXPECT_EQ(pass->programStages[0], nullptr);
  const char* expected[] = {"v", "f", "g", "c", "e"};
  for (int slot = 1; slot <= 5; ++slot) {
    EXPECT_EQ(VariantTexts(pass->programStages[slot]), std::vector<std::string>{expected[slot - 1]});
  }
}

TEST(ProgramBlocks, UnknownStageIsAnErrorAtItsLineAndLeavesNoStage) {
  ParseResult result = ParsePass("\n program vertex { variant { text \"v\"; } }\n");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(Messages(result.errors), std::vector<std::string>{"2: Not a program stage name."});
  EXPECT_EQ(std::string(texts::kUnknownProgramStageMessage).size(), 25u);
  for (const ProgramStageDecl* stage : NormalPass(*result.tree)->programStages) EXPECT_EQ(stage, nullptr);
}

// The second block replaces the first as a whole, with no merging of variants, and the error
// stands at the second block's line.
TEST(ProgramBlocks, ASecondBlockForOneStageIsAnErrorAndWins) {
  ParseResult result = ParsePass("program frg { variant { text \"first\"; } }\n"
                                 "program frg { variant { text \"second\"; } variant { text \"third\"; } }");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(Messages(result.errors), std::vector<std::string>{"2: Program stage 'frg' is written twice in one pass"});
  EXPECT_EQ(VariantTexts(NormalPass(*result.tree)->programStages[2]),
            (std::vector<std::string>{"second", "third"}));
}

struct ExclusionCase {
  const char* name;
  int32_t rendererKind;
  std::vector<std::string> kept;
};

class ProgramVariantDevices : public ::testing::TestWithParam<ExclusionCase> {};

// A variant's string is a list of device names parted by spaces, and one match is enough: `gles2
// opengl` is kept for OpenGL and for Gles2. A variant without the string is kept for each kind in
// the table, and kinds 4 and 7 keep all five. Kinds 2 and 5 match none of the names here and are
// left with the untagged one.
TEST_P(ProgramVariantDevices, KeepTheVariantsTaggedForTheDevice) {
  ParseResult result = ParsePass(R"(program vtx {
      variant "opengl" { text "gl"; keywords never_registered_for_other_devices; }
      variant "gles2 opengl" { text "both"; }
      variant "gles2" { text "es"; }
      variant "direct3d9" { text "dx9"; }
      variant { text "any"; }
    })",
                                 GetParam().rendererKind);
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty());
  EXPECT_EQ(VariantTexts(NormalPass(*result.tree)->programStages[1]), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramVariantDevices,
    ::testing::Values(ExclusionCase{"OpenGL", 0, {"gl", "both", "any"}}, ExclusionCase{"Direct3D9", 1, {"dx9", "any"}},
                    ExclusionCase{"Direct3D11", 2, {"any"}}, ExclusionCase{"NullDevice", 4, {"gl", "both", "es", "dx9", "any"}},
                    ExclusionCase{"Kind5", 5, {"any"}}, ExclusionCase{"FixedGles", 7, {"gl", "both", "es", "dx9", "any"}},
                    ExclusionCase{"Gles2", 8, {"both", "es", "any"}}),
    [](const ::testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.name); });

// One variant holds many kinds of body item at once. Which list a value lands in depends on its
// place: before constant_buffer it goes to the variant, after it into the buffer. That is why
// valueParams has 3 entries and matrixParams 2 although the text writes one more of each.
TEST(ProgramVariants, BodyItemsFillTheDeclaration) {
  ParseResult result = ParsePass(R"(program vtx { variant "opengl" {
      text `first`;
      text `second
            line`;
      inputs { vertex -> normal; texcoord -> attribute2; }
      keywords KEY_ONE "KEY_TWO";
      float gloss : 2.9;
      vector tint : 0;
      vector "tint rgb"[3] : 1;
      matrix orr_MatrixMVP : 4;
      matrix world[3] : 8;
      texture 2d albedo : 5;
      texture cube sky : 6, 9;
      texture 3d volume;
      texture any anything;
      buffer particles : 3;
      constant_buffer per_draw[64];
      vector inside : 0;
      matrix inside_matrix : 1;
      constant_buffer_slot per_draw : 2;
    } })");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty()) << "bindings inside a variant are not checked";
  const ProgramStageDecl* stage = NormalPass(*result.tree)->programStages[1];
  ASSERT_NE(stage, nullptr);
  ASSERT_EQ(stage->variants.Size(), 1u);
  const ProgramVariantDecl& v = *stage->variants[0];
  EXPECT_EQ(v.text, "second\n            line") << "the last text wins";
  EXPECT_EQ(v.channelBindings.sources[3], 0);
  EXPECT_EQ(v.channelBindings.sources[15], 3);
  EXPECT_EQ(v.keywordMask, KeywordBit(ShaderKeywordIndex("KEY_ONE")) | KeywordBit(ShaderKeywordIndex("KEY_TWO")));
  ASSERT_EQ(v.valueParams.size(), 3u);
  EXPECT_EQ(v.valueParams[0].name, "gloss");
  EXPECT_EQ(v.valueParams[0].registerIndex, 2);
  // A float has size 1 and a vector 4; a count in brackets, as in "tint rgb"[3], takes the place
  // of the 4. Matrices work alike, 4 without a count and 3 with [3].
  EXPECT_EQ(v.valueParams[0].size, 1);
  EXPECT_EQ(v.valueParams[1].size, 4);
  EXPECT_EQ(v.valueParams[2].name, "tint rgb");
  EXPECT_EQ(v.valueParams[2].size, 3);
  ASSERT_EQ(v.matrixParams.size(), 2u);
  EXPECT_EQ(v.matrixParams[0].size, 4);
  EXPECT_EQ(v.matrixParams[1].registerIndex, 8);
  EXPECT_EQ(v.matrixParams[1].size, 3);
  ASSERT_EQ(v.textureParams.size(), 4u);
  // One number sets both units, so albedo has 5 and 5; two numbers, as for sky, set the texture
  // unit and then the sampler unit. Dimensions are 2 for 2d, 3 for 3d, 4 for cube and 5 for any.
  EXPECT_EQ(v.textureParams[0].textureUnit, 5);
  EXPECT_EQ(v.textureParams[0].samplerUnit, 5);
  EXPECT_EQ(v.textureParams[0].dimension, 2);
  EXPECT_EQ(v.textureParams[1].textureUnit, 6);
  EXPECT_EQ(v.textureParams[1].samplerUnit, 9);
  EXPECT_EQ(v.textureParams[1].dimension, 4);
  EXPECT_EQ(v.textureParams[2].textureUnit, 2) << "the short form takes the count of earlier textures";
  EXPECT_EQ(v.textureParams[2].samplerUnit, 2);
  EXPECT_EQ(v.textureParams[2].dimension, 3);
  EXPECT_EQ(v.textureParams[3].textureUnit, 3);
  EXPECT_EQ(v.textureParams[3].dimension, 5);
  ASSERT_EQ(v.bufferParams.size(), 1u);
  EXPECT_EQ(v.bufferParams[0].index, 3);
  ASSERT_EQ(v.constantBuffers.size(), 1u);
  EXPECT_EQ(v.constantBuffers[0].name, "per_draw");
  EXPECT_EQ(v.constantBuffers[0].byteSize, 64);
  ASSERT_EQ(v.constantBuffers[0].valueParams.size(), 1u) << "values after a constant buffer go into it";
  EXPECT_EQ(v.constantBuffers[0].valueParams[0].name, "inside");
  ASSERT_EQ(v.constantBuffers[0].matrixParams.size(), 1u);
  ASSERT_EQ(v.constantBufferBinds.size(), 1u);
  EXPECT_EQ(v.constantBufferBinds[0].index, 2);
}

// An empty list is allowed and gives a mask of 0. A second list replaces the first, unlike inputs
// blocks, which merge, so only the bit of GRAMMAR_C is left.
TEST(ProgramVariants, KeywordListsAndTheirMasks) {
  ParseResult result = ParsePass(R"(program frg {
      variant { keywords; }
      variant { keywords GRAMMAR_A GRAMMAR_B; keywords GRAMMAR_C; }
    })");
  ASSERT_NE(result.tree, nullptr);
  const ProgramStageDecl* stage = NormalPass(*result.tree)->programStages[2];
  EXPECT_EQ(stage->variants[0]->keywordMask, 0u);
  EXPECT_EQ(stage->variants[1]->keywordMask, KeywordBit(ShaderKeywordIndex("GRAMMAR_C"))) << "a later list replaces";
}

// --- shared program texts ------------------------------------------------------------------

struct SharedTextCase {
  const char* name;
  const char* shaderItems;  // written before the alternative
  const char* variantItems;
  std::vector<std::string> texts;  // of the vertex stage's variants
  std::vector<std::string> messages;
};

class SharedProgramTexts : public ::testing::TestWithParam<SharedTextCase> {};

TEST_P(SharedProgramTexts, AssembleEachVariantsTextFromItsParts) {
  const SharedTextCase& c = GetParam();
  ParseResult result = Parse(std::string("shader \"t\" {\n") + c.shaderItems +
                             "\nalternative { pass { program vtx {\n" + c.variantItems + "\n} } }\n}");
  ASSERT_NE(result.tree, nullptr) << ::testing::PrintToString(Messages(result.errors));
  EXPECT_EQ(Messages(result.errors), c.messages);
  EXPECT_EQ(VariantTexts(NormalPass(*result.tree)->programStages[1]), c.texts);
}

// Parts are joined in order with nothing put between them: T, -, T and T give T-TT. A name may
// come before or after a literal piece and may repeat. An unknown name is reported and adds
// nothing, so `a` top `b` gives ab and the variant stays. A variant without a text item still
// counts and has an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedProgramTexts,
    ::testing::Values(
        SharedTextCase{"WholeTextAsBefore", "", "variant { text `whole\ntext`; }", {"whole\ntext"}, {}},
        SharedTextCase{"QuotedWholeText", "", "variant { text \"quoted\"; }", {"quoted"}, {}},
        SharedTextCase{"OneSharedText", "text top `TOP\n`;", "variant { text top; }", {"TOP\n"}, {}},
        SharedTextCase{"PartsJoinInOrder", "text top `TOP\n`; text rest `REST\n`;",
                       "variant { text top `#define A\n` rest; } variant { text `#define B\n` rest top; }",
                       {"TOP\n#define A\nREST\n", "#define B\nREST\nTOP\n"}, {}},
        SharedTextCase{"QuotedPartsAndRepeatedNames", "text top \"T\";", "variant { text top \"-\" top top; }",
                       {"T-TT"}, {}},
        SharedTextCase{"KeywordsAreNamesToo", "text pass `P`; text inputs `I`;",
                       "variant { text pass inputs; inputs { vertex -> position; } }", {"PI"}, {}},
        SharedTextCase{"TheLastTextItemCounts", "text top `TOP`;", "variant { text top; text `own`; }", {"own"}, {}},
        SharedTextCase{"EveryVariantKeepsItsOwnParts", "text top `TOP`;",
                       "variant { text top `1`; } variant { text `2` top; } variant { }", {"TOP1", "2TOP", ""}, {}},
        SharedTextCase{"ALaterDeclarationIsKeptWithAnError", "text top `OLD`;\ntext top `NEW`;",
                       "variant { text top; }", {"NEW"},
                       {"3: " + std::string(FormatString(texts::kSharedTextTwiceFormat, "top").View())}},
        SharedTextCase{"AnUnknownNameIsAnErrorAtItsLine", "", "\n\nvariant { text `a` top `b`; }", {"ab"},
                       {"6: " + std::string(FormatString(texts::kUnknownSharedTextFormat, "top").View())}}),
    [](const ::testing::TestParamInfo<SharedTextCase>& info) { return std::string(info.param.name); });

TEST(SharedProgramTexts, ASharedTextDeclaredAfterItsUseIsStillUnknownThere) {
  ParseResult result = Parse(R"(shader "t" {
    alternative { pass { program vtx { variant { text late; } } } }
    text late `LATE`;
    alternative { pass { program vtx { variant { text late; } } } }
  })");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(Messages(result.errors),
            std::vector<std::string>{"2: " + std::string(FormatString(texts::kUnknownSharedTextFormat, "late").View())});
  ASSERT_EQ(result.tree->subShaders.Size(), 2u);
  EXPECT_EQ(VariantTexts(NormalPass(*result.tree, 1)->programStages[1]), std::vector<std::string>{"LATE"});
}

TEST(SharedProgramTexts, VariantsLeftOutForTheDeviceAssembleNothingButReportUnknownNames) {
  const std::string text = R"(shader "t" {
    text top `TOP`;
    alternative { pass { program vtx {
      variant "gles2" { text top `es`; }
      variant "gles2" { text missing; }
      variant "opengl" { text top `gl`; }
    } } }
  })";
  for (const int32_t rendererKind : {0, 8}) {
    SCOPED_TRACE(rendererKind);
    ParseResult result = Parse(text, rendererKind);
    ASSERT_NE(result.tree, nullptr);
    EXPECT_EQ(Messages(result.errors),
              std::vector<std::string>{
                  "5: " + std::string(FormatString(texts::kUnknownSharedTextFormat, "missing").View())});
    const std::vector<std::string> expected =
        rendererKind == 0 ? std::vector<std::string>{"TOPgl"} : std::vector<std::string>{"TOPes", ""};
    EXPECT_EQ(VariantTexts(NormalPass(*result.tree)->programStages[1]), expected);
  }
}

// A short text naming a large shared text many times would assemble far
// more than it holds; the parse stops once the texts outgrow the budget
// (16 MB and 64 bytes per byte of the definition).
std::string NamingDefinition(size_t sharedBytes, int variants, int namesPerVariant) {
  // The shared text is written once and each use costs the 4 bytes of ` big`, so the definition
  // stays about as long as sharedBytes while the assembled size is sharedBytes * variants *
  // namesPerVariant.
  std::string text = "shader \"t\" {\n text big `" + std::string(sharedBytes, 'x') + "`;\n";
  text += " alternative { pass { program vtx {\n";
  for (int v = 0; v < variants; ++v) {
    text += "  variant { text";
    for (int n = 0; n < namesPerVariant; ++n) text += " big";
    text += "; }\n";
  }
  return text + " } } }\n}\n";
}

TEST(SharedProgramTexts, AssemblingMoreThanTheDefinitionJustifiesStopsTheParse) {
  // The definition is about 70 KB long, which at 64 bytes per byte allows some 4.5 MB on top of
  // the 16 MB. The text asked for is about three times that.
  const std::string text = NamingDefinition(64u << 10, 40, 25);  // 1,000 names of 64 KB: 64 MB
  ParseResult result = Parse(text);
  EXPECT_EQ(result.tree, nullptr);
  const std::vector<std::string> messages = Messages(result.errors);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find(texts::kTooMuchProgramTextMessage), std::string::npos) << messages.front();
}

// A long definition does not earn 64 bytes per byte without end: the
// content tool hands the parser texts of up to 16 MB made of includes, and
// such a text could otherwise assemble a gigabyte. 70 names of a 1 MB text
// stay under 16 MB + 64 bytes per byte (about 80 MB) but not under the
// ceiling.
TEST(SharedProgramTexts, ALongDefinitionStillStopsAtTheCeiling) {
  const std::string text = NamingDefinition(1u << 20, 7, 10);  // 70 names of 1 MB: 70 MB
  ParseResult result = Parse(text);
  EXPECT_EQ(result.tree, nullptr);
  const std::vector<std::string> messages = Messages(result.errors);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find(texts::kTooMuchProgramTextMessage), std::string::npos) << messages.front();
}

TEST(SharedProgramTexts, ManyNamesWithinTheBudgetAssembleWhole) {
  // 12.5 MB is below the fixed 16 MB, so the length of the definition does not matter here. Each
  // variant comes to 20 * 65,536 = 1,310,720 bytes.
  const std::string text = NamingDefinition(64u << 10, 10, 20);  // 200 names of 64 KB: 12.5 MB
  ParseResult result = Parse(text);
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty()) << ::testing::PrintToString(Messages(result.errors));
  const ProgramStageDecl* stage = NormalPass(*result.tree)->programStages[1];
  ASSERT_EQ(stage->variants.Size(), 10u);
  for (const ProgramVariantDecl* variant : stage->variants) {
    EXPECT_EQ(variant->text.Size(), 20u * (64u << 10));
  }
}

// --- properties -----------------------------------------------------------------------------

TEST(PropertyDeclarations, EveryKind) {
  // The fifteen declarations are checked by index in written order, since names need not be
  // unique: gloss is both entry 4 and entry 13. The optional block after a texture's default sets
  // its matrix name and texgen mode.
  ParseResult result = Parse(R"(shader "t" { params {
    tint "Tint" color = (1, 0.5, 0.25, 0.75);
    rgb "RGB" color = (0.1, 0.2, 0.3);
    wind "Wind" vector = (1, 2, 3, 4);
    offset "Offset" vec4 = (5, 6, 7);
    gloss "Gloss" float = 0.5;
    cutoff "Cut-off" range(-1, 2) = 0.25;
    albedo "Albedo" texture 2d = "white";
    flat_one "Flat" texture flat = "grey";
    volume "Volume" texture 3d = "black";
    sky "Sky" texture cube = "black" { uv_matrix sky_rotation; texgen reflection_vector; any_dimension; };
    anything "Any" texture any = "" { texgen sphere; uv_matrix "quoted matrix"; };
    @hidden @other secret "Secret" float = 1;
    @HiDdEn shown_not "Hidden too" float = 2;
    @visible gloss "Duplicate names are kept" float = 3;
    color "A keyword as a name" color = (0, 0, 0, 0);
  } })");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty()) << ::testing::PrintToString(Messages(result.errors));
  const ShaderPropertyList& p = result.tree->properties;
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[0].name, "tint");
  EXPECT_EQ(p[0].description, "Tint");
  EXPECT_EQ(p[0].kind, kShaderPropertyColor);
  EXPECT_EQ(p[0].value[3], 0.75f);
  // A colour has dimension 5 as well, the value that `any` gives a texture, so it is the kind and
  // not the dimension that marks a texture.
  EXPECT_EQ(p[0].dimension, 5);
  EXPECT_EQ(p[1].value[3], 1.0f) << "three components give w = 1";
  EXPECT_EQ(p[2].kind, kShaderPropertyVector);
  EXPECT_EQ(p[2].value[3], 4.0f);
  EXPECT_EQ(p[3].kind, kShaderPropertyVector);
  EXPECT_EQ(p[3].value[3], 1.0f);
  EXPECT_EQ(p[4].kind, kShaderPropertyFloat);
  EXPECT_EQ(p[4].value[0], 0.5f);
  EXPECT_EQ(p[5].kind, kShaderPropertyRange);
  // A range keeps its default first, then the lower and the upper bound: range(-1, 2) = 0.25 is
  // stored as 0.25, -1, 2.
  EXPECT_EQ(p[5].value[0], 0.25f);
  EXPECT_EQ(p[5].value[1], -1.0f);
  EXPECT_EQ(p[5].value[2], 2.0f);
  EXPECT_EQ(p[6].kind, kShaderPropertyTexture);
  EXPECT_EQ(p[6].defaultTextureName, "white");
  EXPECT_EQ(p[6].dimension, 2);
  EXPECT_EQ(p[6].texGenMode, 0);
  EXPECT_TRUE(p[6].textureMatrixName.Empty());
  for (float v : p[6].value) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(p[7].dimension, 2);
  EXPECT_EQ(p[8].dimension, 3);
  EXPECT_EQ(p[9].dimension, 4) << "the declared dimension wins over any_dimension";
  EXPECT_EQ(p[9].textureMatrixName, "sky_rotation");
  // Texgen modes are 0 for none, 1 sphere, 2 object_plane, 3 eye_plane, 4 reflection_vector and 5
  // normal_vector; the next test covers the three that are not used here.
  EXPECT_EQ(p[9].texGenMode, 4);
  const TextureDefaultDecl sky = p[9].TextureDefault();
  EXPECT_EQ(sky.matrixPropertyName, "sky_rotation");
  EXPECT_EQ(sky.defaultTextureName, "black");
  EXPECT_EQ(sky.dimension, 4);
  EXPECT_EQ(p[10].dimension, 5);
  EXPECT_EQ(p[10].texGenMode, 1);
  EXPECT_EQ(p[10].textureMatrixName, "quoted matrix");
  // @hidden is matched without regard to case and sets flags to 1. @other and @visible add no flag
  // and raise no error, as the empty message list above shows.
  EXPECT_EQ(p[11].flags, 1);
  EXPECT_EQ(p[12].flags, 1);
  EXPECT_EQ(p[13].flags, 0);
  EXPECT_EQ(p[13].name, "gloss");
  EXPECT_EQ(p[14].name, "color");
}

// A later params block replaces the earlier one whole, so dropped is gone and three entries are
// left; nothing is merged, unlike with meta blocks.
TEST(PropertyDeclarations, TexGenNamesAndALaterBlockReplaces) {
  ParseResult result = Parse(R"(shader "t" {
    params { dropped "Dropped" float = 1; }
    params {
      a "A" texture 2d = "" { texgen object_plane; };
      b "B" texture 2d = "" { texgen eye_plane; };
      c "C" texture 2d = "" { texgen normal_vector; };
    }
  })");
  ASSERT_NE(result.tree, nullptr);
  const ShaderPropertyList& p = result.tree->properties;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].texGenMode, 2);
  EXPECT_EQ(p[1].texGenMode, 3);
  EXPECT_EQ(p[2].texGenMode, 5);
}

TEST(PropertyDeclarations, AnEmptyBlockLeavesNoProperties) {
  ParseResult result = Parse("shader \"t\" { params { } }");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.tree->properties.empty());
}

// --- the shader ------------------------------------------------------------------------------

TEST(ShaderItems, NameFallbackDependenciesAndTheQuietConstruct) {
  // The two fallbacks show that the last one counts, and the text after note is not part of the
  // name. Dependencies add up in written order instead. A shader with no alternative still gives a
  // tree.
  ParseResult result = Parse(R"(shader "Folder/Name" {
    depends_on "base" "Folder/Base";
    fallback "Folder/First";
    depends_on "shadow" "Folder/Shadow";
    fallback "Folder/Second" note "only the name counts";
    quiet_when_unsupported;
  })");
  ASSERT_NE(result.tree, nullptr);
  const ShaderParseTree& tree = *result.tree;
  EXPECT_EQ(tree.name, "Folder/Name");
  EXPECT_EQ(LastParsedShaderName(), "Folder/Name");
  EXPECT_EQ(tree.fallbackName, "Folder/Second");
  ASSERT_EQ(tree.dependencies.size(), 2u);
  EXPECT_EQ(tree.dependencies[0].dependencyName, "base");
  EXPECT_EQ(tree.dependencies[0].shaderName, "Folder/Base");
  EXPECT_EQ(tree.dependencies[1].dependencyName, "shadow");
  EXPECT_EQ(tree.quietWhenUnsupported, 1);
  EXPECT_TRUE(tree.subShaders.Empty());
}

TEST(ShaderItems, WithoutThemTheTreeIsEmpty) {
  ParseResult result = Parse("shader \"Bare\" { }");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.tree->fallbackName.Empty());
  EXPECT_TRUE(result.tree->dependencies.empty());
  EXPECT_EQ(result.tree->quietWhenUnsupported, 0);
  EXPECT_TRUE(result.tree->properties.empty());
}

// --- errors and their lines ---------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  const char* text;
  // Errors the parser recovers from leave the tree in place, so a returned tree does not mean a
  // text without errors. It is false in rows such as an empty text or an alternative left open at
  // the end.
  bool treeReturned;
  std::vector<std::string> messages;
};

class GrammarErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GrammarErrors, CarryTheirLines) {
  ParseResult result = Parse(GetParam().text);
  EXPECT_EQ(result.tree != nullptr, GetParam().treeReturned);
  EXPECT_EQ(Messages(result.errors), GetParam().messages);
}

const std::string kSyntax = texts::kSyntaxErrorMessage;

INSTANTIATE_TEST_SUITE_P(
    Table, GrammarErrors,
    ::testing::Values(
        ErrorCase{"EmptyText", "", false, {"1: " + kSyntax}},
        ErrorCase{"OnlyAComment", "// nothing\n", false, {"2: " + kSyntax}},
        ErrorCase{"TextAfterTheShader", "shader \"a\" { }\nshader \"b\" { }", false, {"2: " + kSyntax}},
        ErrorCase{"UnclosedAlternative", "shader \"a\" {\n alternative {\n pass { }\n", false, {"4: " + kSyntax}},
        ErrorCase{"BadSettingRecovers", "shader \"a\" {\n alternative {\n pass {\n depth_test sometimes;\n"
                                        " cull off;\n }\n }\n}",
                  true, {"4: " + kSyntax}},
        ErrorCase{"TwoBadSettingsTwoMessages", "shader \"a\" { alternative { pass {\n blend one;\n"
                                               " depth_write on;\n cull;\n } } }",
                  true, {"2: " + kSyntax, "4: " + kSyntax}},
        ErrorCase{"ErrorsCloserThanThreeTokensAreOneMessage",
                  "shader \"a\" { alternative { pass {\n blend one;\n cull;\n } } }", true, {"2: " + kSyntax}},
        ErrorCase{"MissingSemicolonBeforeTheBrace", "shader \"a\" { alternative { pass {\n cull off\n } } }", true,
                  {"3: " + kSyntax}},
        ErrorCase{"ExponentInANumber", "shader \"a\" {\n alternative { detail_level 1e5; } }", true,
                  {"2: " + kSyntax}},
        ErrorCase{"UnknownCharacter", "shader \"a\" {\n\n # }", true, {"3: " + kSyntax}},
        ErrorCase{"UnknownCharacterBeforeTheShader", "\n# shader \"a\" { }", false, {"2: " + kSyntax}},
        ErrorCase{"UnterminatedCommentEndsTheText", "shader \"a\" {\n /* open", false,
                  {"2: " + std::string(texts::kUnterminatedCommentMessage), "2: " + kSyntax}},
        ErrorCase{"ErrorDirectiveLeavesTheTree", "shader \"a\" {\n%error not finished\n}\n", true,
                  {"2: not finished"}},
        ErrorCase{"WarningDirective", "%warning draft\nshader \"a\" { }\n", true, {"1: draft (w)"}},
        ErrorCase{"ValueNamesAfterBlendAreValuesEvenInATag",
                  "shader \"a\" { alternative {\n meta { blend = one; } meta { blend = \"one\"; } } }", true,
                  {"2: " + kSyntax}},
        ErrorCase{"LineDirectiveMovesMessages", "%line 40\nshader \"a\" {\n cull;\n}", true, {"41: " + kSyntax}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::shader_grammar_test

/*
 * Checks the pieces a parse tree is built from by calling their functions directly, without a
 * parser: tag ids, channel binding tables, the device test for variants, default render state and
 * the routing of program parameters. Tag ids come from a register shared by the whole process, so
 * those tests use texts of their own and compare ids with each other instead of with fixed
 * numbers. Binding and device rules are written as tables of cases for parameterized tests. The
 * Direct3D 11 feature level is shared state too, so each device case sets it first and resets it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "render/device/Direct3D11FeatureLevel.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::shader_parse_tree_test {
namespace {

// --- tag ids -----------------------------------------------------------------

TEST(ShaderTagIds, NewTextsCountUpAndLetterCaseSharesAnId) {
  // The consecutive ids below hold only if these texts are new to the register and nothing else
  // registers a text in between.
  const int32_t first = ShaderTagId("tag-test-Alpha");
  const int32_t second = ShaderTagId("tag-test-beta");
  const int32_t third = ShaderTagId("tag-test-gamma");
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(ShaderTagId("TAG-TEST-ALPHA"), first);
  // The view covers 14 characters and stops before the X, so the lookup has to respect the view's
  // length and cannot rely on a terminator.
  EXPECT_EQ(ShaderTagId(std::string_view("tag-test-alphaX", 14)), first);
  EXPECT_STREQ(ShaderTagText(first), "tag-test-Alpha") << "the spelling first seen";
  EXPECT_STREQ(ShaderTagText(-1), language_texts::kUnknownShaderTagText);
  // An id far beyond those handed out here must still give a text, 13 characters long.
  EXPECT_EQ(std::string(ShaderTagText(1 << 30)).size(), 13u);
}

TEST(ShaderTagIds, ThreadsThatRegisterTheSameTextsAgreeOnTheirIds) {
  std::vector<std::vector<int32_t>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &seen] {
      // All threads register the same texts in the same order, so they collide on new entries;
      // each one writes only to its own list.
      for (int i = 0; i < 200; ++i) seen[t].push_back(ShaderTagId("tag-thread-" + std::to_string(i)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// --- channel bindings ----------------------------------------------------------

struct BindingCase {
  // Channel number, or -1 for an unknown source.
  int32_t source;
  // Index into the table's sources and also the bit number in targetMask.
  int32_t target;
  bool accepted;
};

class ChannelBindingValidation : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ChannelBindingValidation, FollowsTheTable) {
  const BindingCase& c = GetParam();
  ShaderCompileErrorList errors;
  ChannelBindingDecl table;
  SetChannelBinding(table, c.source, c.target, true, &errors);
  EXPECT_EQ(errors.Empty(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(table.sources[c.target], c.source);
    // Source 1 on target 3, for example, gives a targetMask of 8 and a sourceMask of 2.
    EXPECT_EQ(table.targetMask, 1u << c.target);
    // An unknown source sets no source bit; the condition also keeps the test from shifting by -1,
    // which is undefined.
    EXPECT_EQ(table.sourceMask, c.source >= 0 ? 1u << c.source : 0u);
  } else {
    EXPECT_EQ(table.targetMask, 0u);
    ASSERT_EQ(errors.Size(), 1u);
    EXPECT_EQ(errors.begin()->line, 0);
    EXPECT_EQ(errors.begin()->warning, 0);
    const std::string message(errors.begin()->message.View());
    EXPECT_NE(message.find(std::to_string(c.source)), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(c.target)), std::string::npos) << message;
  }
}

// Whether a pair is accepted depends on both numbers: target 1 takes source 0 but refuses 1, 5 and
// -1, while target 20 takes both 0 and -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelBindingValidation,
    ::testing::Values(BindingCase{0, 1, true}, BindingCase{0, 3, false}, BindingCase{0, 2, false},
                    BindingCase{1, 3, true}, BindingCase{1, 1, false}, BindingCase{2, 2, true},
                    BindingCase{2, 5, false}, BindingCase{3, 4, true}, BindingCase{3, 12, true},
                    BindingCase{4, 5, true}, BindingCase{5, 9, true}, BindingCase{5, 1, false},
                    BindingCase{3, 3, false}, BindingCase{-1, 20, true}, BindingCase{-1, 1, false},
                    BindingCase{0, 20, true}, BindingCase{5, 13, true}, BindingCase{2, 28, true}),
    [](const ::testing::TestParamInfo<BindingCase>& info) {
      // GoogleTest wants unique names made of letters, digits and underscores, so a minus sign
      // cannot appear. Source 0 on target 1 becomes Channel0ToInput1Accepted.
      const BindingCase& c = info.param;
      return std::string(c.source < 0 ? "Unknown" : "Channel" + std::to_string(c.source)) + "ToInput" +
             std::to_string(c.target) + (c.accepted ? "Accepted" : "Refused");
    });

TEST(ChannelBindings, MergeCopiesOnlyBoundTargets) {
  ChannelBindingDecl into;
  SetChannelBinding(into, 0, 1, false, nullptr);
  SetChannelBinding(into, 1, 3, false, nullptr);
  ChannelBindingDecl from;
  SetChannelBinding(from, 3, 1, false, nullptr);
  SetChannelBinding(from, -1, 14, false, nullptr);
  // Target 1 is bound on both sides, so the incoming source 3 replaces 0; target 3 is bound only
  // in the first table and keeps source 1.
  MergeChannelBindings(into, from);
  EXPECT_EQ(into.sources[1], 3);
  EXPECT_EQ(into.sources[3], 1);
  EXPECT_EQ(into.sources[14], -1) << "an unknown source is no binding to merge";
  EXPECT_EQ(into.targetMask, (1u << 1) | (1u << 3));
  // Bit 0 stays set although no target reads channel 0 after the merge. The mask is joined and not
  // rebuilt, so a set bit does not prove that the channel is still in use.
  EXPECT_EQ(into.sourceMask, (1u << 0) | (1u << 1) | (1u << 3));
}

TEST(ChannelBindings, TargetsOutsideTheTableAreIgnored) {
  ChannelBindingDecl table;
  // Target 28 is accepted in the table above, so 29 probes just past it and -3 the other side.
  SetChannelBinding(table, 0, 29, false, nullptr);
  SetChannelBinding(table, 0, -3, false, nullptr);
  EXPECT_EQ(table.targetMask, 0u);
  EXPECT_EQ(table.sourceMask, 0u);
}

// --- device tags ----------------------------------------------------------------

struct DeviceTagCase {
  const char* name;
  int32_t kind;
  // One tag or several separated by spaces. Null means untagged and is kept, while an empty text
  // counts as a tag that matches nothing for kind 0.
  const char* tag;
  // Makes a difference only in the rows for kind 2: "direct3d11" is kept at level 3 and excluded
  // at level 1.
  int32_t featureLevel;
  bool excluded;
};

class VariantExclusion : public ::testing::TestWithParam<DeviceTagCase> {};

TEST_P(VariantExclusion, FollowsTheRendererKind) {
  const DeviceTagCase& c = GetParam();
  SetDirect3D11FeatureLevel(c.featureLevel);
  EXPECT_EQ(IsVariantExcludedForDevice(c.kind, c.tag), c.excluded);
  // Reached even after a failed check, since EXPECT_EQ does not leave the function; otherwise this
  // level would carry over into later tests.
  SetDirect3D11FeatureLevel(0);
}

// The rows show three behaviours. Kinds such as 0 and 8 look for their own tag in the list, kind 5
// drops a variant as soon as it is tagged, and kinds 4, 7 and 42 keep whatever tag they are given.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantExclusion,
    ::testing::Values(DeviceTagCase{"UntaggedNeverExcluded", 0, nullptr, 0, false},
                    DeviceTagCase{"OpenGLKeepsItsTag", 0, "opengl", 0, false},
                    DeviceTagCase{"OpenGLKeepsAListHoldingItsTag", 0, "gles2 opengl", 0, false},
                    DeviceTagCase{"OpenGLDropsOtherTags", 0, "gles2", 0, true},
                    DeviceTagCase{"Direct3D9", 1, "direct3d9", 0, false},
                    DeviceTagCase{"Direct3D9DropsDirect3D11", 1, "direct3d11", 0, true},
                    DeviceTagCase{"Direct3D11FullLevelKeepsItsTag", 2, "direct3d11", 3, false},
                    DeviceTagCase{"Direct3D11LowLevelNeedsTheLowTag", 2, "direct3d11", 1, true},
                    DeviceTagCase{"Direct3D11LowLevelKeepsTheLowTag", 2, "direct3d11_level9", 1, false},
                    DeviceTagCase{"Direct3D11FullLevelKeepsTheLowTag", 2, "direct3d11_level9", 3, false},
                    DeviceTagCase{"Kind3", 3, "device_kind3", 0, false},
                    DeviceTagCase{"Kind6", 6, "opengl", 0, true},
                    DeviceTagCase{"Gles2", 8, "gles2", 0, false},
                    DeviceTagCase{"Gles2DropsOpenGL", 8, "opengl", 0, true},
                    DeviceTagCase{"Kind9", 9, "device_kind9", 0, false},
                    DeviceTagCase{"Kind10", 10, "gles_other", 0, false},
                    DeviceTagCase{"Kind5DropsEveryTag", 5, "opengl gles2 direct3d9", 0, true},
                    DeviceTagCase{"Kind5KeepsUntagged", 5, nullptr, 0, false},
                    DeviceTagCase{"NullDeviceKeepsEveryTag", 4, "whatever", 0, false},
                    DeviceTagCase{"FixedGlesKeepsEveryTag", 7, "direct3d9", 0, false},
                    DeviceTagCase{"UnknownKindKeepsEveryTag", 42, "x", 0, false},
                    DeviceTagCase{"EmptyTagDroppedByOpenGL", 0, "", 0, true}),
    [](const ::testing::TestParamInfo<DeviceTagCase>& info) { return std::string(info.param.name); });

// --- render state -----------------------------------------------------------------

TEST(ShaderStateDecls, DefaultsFollowTheGlobalFogAndDrawOpaque) {
  // Nothing is set here, so the checks pin what a declaration holds before any setting is applied
  // to it.
  const ShaderStateDecl state;
  EXPECT_TRUE(state.passName.Empty());
  EXPECT_EQ(state.depthCompare, 4);
  EXPECT_EQ(state.alphaCompare, 0);
  EXPECT_EQ(state.cullMode, 2);
  EXPECT_EQ(state.depthWrite, 1);
  EXPECT_EQ(state.srcBlend, 1);
  EXPECT_EQ(state.dstBlend, 0);
  EXPECT_EQ(state.srcBlendAlpha, 1);
  EXPECT_EQ(state.dstBlendAlpha, 0);
  EXPECT_EQ(state.colorMask, 15);
  EXPECT_EQ(state.fogMode, -1);
  // The expected ids are looked up by name, so the test does not depend on id numbers.
  EXPECT_EQ(state.fogStart.propertyId, MakePropertyNameId(language_texts::kFogStartPropertyName));
  EXPECT_EQ(state.fogEnd.propertyId, MakePropertyNameId(language_texts::kFogEndPropertyName));
  EXPECT_EQ(state.fogDensity.propertyId, MakePropertyNameId(language_texts::kFogDensityPropertyName));
  EXPECT_EQ(state.fogColor.vectorPropertyId, MakePropertyNameId(language_texts::kFogColorPropertyName));
  EXPECT_EQ(state.fogColor.components[3].literal, 0.0f);
  EXPECT_EQ(state.diffuse.components[3].literal, 1.0f);
  // Unlike the fog colour, diffuse names no property and rests on its literal components.
  EXPECT_EQ(state.diffuse.vectorPropertyId, -1);
  EXPECT_EQ(state.channelBindings.targetMask, 0u);
  EXPECT_EQ(state.lod, 0);
}

TEST(ShaderStateDecls, TagMergeKeepsTheEarlierValue) {
  ShaderTagMap tags = {{1, 10}};
  // Key 1 is in both maps and keeps 10; key 2 is new and is added. This is the reverse of
  // MergeChannelBindings, where the incoming source wins.
  MergeShaderTags(tags, {{1, 11}, {2, 20}});
  EXPECT_EQ(tags, (ShaderTagMap{{1, 10}, {2, 20}}));
}

// --- program variants -------------------------------------------------------------

TEST(ProgramVariantDecls, ParametersAfterAConstantBufferGoIntoIt) {
  ProgramVariantDecl variant;
  // Checked before anything is added, because the room has to be there from construction.
  EXPECT_GE(variant.valueParams.capacity(), 8u);
  EXPECT_GE(variant.matrixParams.capacity(), 4u);
  EXPECT_GE(variant.textureParams.capacity(), 4u);
  // No constant buffer has been declared yet, so this one stays in the variant's own list.
  AddProgramValueParam(variant, 0, 4, "tint");
  // From here on, value and matrix parameters go into this buffer, which makes the order of the
  // calls part of the meaning.
  AddConstantBufferDecl(variant, "per_draw", 64);
  AddProgramValueParam(variant, 1, 1, "gloss");
  AddProgramMatrixParam(variant, 2, "world", 3);
  AddConstantBufferBind(variant, "per_draw", 2);
  // Texture and buffer parameters stay with the variant even though a constant buffer has been
  // declared.
  AddProgramTextureParam(variant, 1, "albedo", 2, 3);
  AddProgramBufferParam(variant, 4, "particles");
  ASSERT_EQ(variant.valueParams.size(), 1u);
  EXPECT_TRUE(variant.matrixParams.empty());
  ASSERT_EQ(variant.constantBuffers.size(), 1u);
  const ConstantBufferDecl& buffer = variant.constantBuffers[0];
  EXPECT_EQ(buffer.byteSize, 64);
  ASSERT_EQ(buffer.valueParams.size(), 1u);
  EXPECT_EQ(buffer.valueParams[0].name, "gloss");
  ASSERT_EQ(buffer.matrixParams.size(), 1u);
  EXPECT_EQ(buffer.matrixParams[0].size, 3);
  EXPECT_EQ(variant.constantBufferBinds[0].index, 2);
  EXPECT_EQ(variant.textureParams[0].samplerUnit, 3);
  EXPECT_EQ(variant.bufferParams[0].name, "particles");
}

}  // namespace
}  // namespace orrery::shader_parse_tree_test
